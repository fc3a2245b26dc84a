/*
 * Formats, searches, splits, trims and replaces text in byte strings; lengths and positions count
 * bytes, not characters. Most functions change the string they are given and report whether or how
 * often they did, while the formatting functions and CopyAndReplaceAll return a new one. Format
 * goes through FormatV, both Split forms through SplitInto, and the prefix and suffix functions
 * cut only after a match test has passed.
 */
#include "foundation/FXString.h"

#include <cstdio>

// Tries a stack buffer first and formats a second time only for long results. A null format or a
// formatting error gives an empty string.
std::string FXString::FormatV(const char* format, va_list ap)
{
    if (format == nullptr) return std::string();
    char small[512];
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and ap stays fresh
    // for the second.
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n leaves out the terminator: 511 characters still fit in the 512 bytes, 512 need the second
    // pass.
    if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
    // One byte more for the terminator that vsnprintf writes; the resize below drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&out[0], out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FXString::Format(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string s = FormatV(format, ap);
    va_end(ap);
    return s;
}

int FXString::FindString(const char* text, const char* sought, bool caseSensitive)
{
    // Null on either side counts as not found, whereas an empty sought text is found in any text.
    if (text == nullptr || sought == nullptr) return 0;
    if (caseSensitive) return strstr(text, sought) != nullptr ? 1 : 0;
    return strcasestr(text, sought) != nullptr ? 1 : 0;
}

namespace {
// Appends to pieces without clearing them. "a,,b" split at "," gives "a", "" and "b", or just "a"
// and "b" with dropEmpty.
template <typename Container>
void SplitInto(const std::string& text, const std::string& separator, Container& pieces, bool dropEmpty)
{
    auto add = [&](std::string piece) {
        if (!dropEmpty || !piece.empty()) pieces.push_back(std::move(piece));
    };
    // An empty separator would match at start again and again without moving on, so the text is
    // handed over as one piece.
    if (separator.empty()) {
        add(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            // The rest after the last separator is a piece too, so "a," ends with an empty one
            // unless those are dropped.
            add(text.substr(start));
            return;
        }
        add(text.substr(start, pos - start));
        start = pos + separator.length();
    }
}
} // namespace

void FXString::Split(const std::string& text, const std::string& separator, std::vector<std::string>& pieces, int flag)
{
    // Only bit 1 of the flag counts; it drops empty pieces.
    SplitInto(text, separator, pieces, (flag & 1) != 0);
}

void FXString::Split(const std::string& text, const std::string& separator, std::list<std::string>& pieces, int flag)
{
    SplitInto(text, separator, pieces, (flag & 1) != 0);
}

void FXString::Trim(std::string& s, const char* set)
{
    // set is a list of single characters, not a word. If the text has no others, nothing is kept.
    size_t first = s.find_first_not_of(set);
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    size_t last = s.find_last_not_of(set);
    s = s.substr(first, last - first + 1);
}

void FXString::TrimLeft(std::string& s, const char* set)
{
    // When every character is in the set, the search gives npos and erase empties the string.
    s.erase(0, s.find_first_not_of(set));
}

void FXString::TrimRight(std::string& s, const char* set)
{
    size_t last = s.find_last_not_of(set);
    if (last == std::string::npos)
        s.clear();
    else
        s.erase(last + 1);
}

bool FXString::RemoveRight(std::string& s, const std::string& suffix)
{
    if (!MatchRight(s, suffix)) return false;
    // The match above guarantees that the suffix is no longer than s, so the subtraction cannot
    // wrap.
    s.erase(s.length() - suffix.length());
    return true;
}

bool FXString::ReplaceLeftNoCase(std::string& s, const std::string& prefix, const std::string& replacement)
{
    if (!MatchLeftNoCase(s, prefix)) return false;
    s.replace(0, prefix.length(), replacement);
    return true;
}

bool FXString::ReplaceLeft(std::string& s, const std::string& prefix, const std::string& replacement)
{
    if (!MatchLeft(s, prefix)) return false;
    s.replace(0, prefix.length(), replacement);
    return true;
}

bool FXString::RemoveLeftNoCase(std::string& s, const std::string& prefix) { return ReplaceLeftNoCase(s, prefix, ""); }

size_t FXString::ReplaceAll(std::string& s, const std::string& from, const std::string& to, size_t start)
{
    if (from.empty()) return 0;
    size_t count = 0;
    // The search resumes behind the inserted text, so replacing "a" by "aa" ends. Matches formed
    // by a replacement are not seen: removing "ab" from "aabb" leaves "ab" and counts 1.
    for (size_t pos = s.find(from, start); pos != std::string::npos; pos = s.find(from, pos + to.length())) {
        s.replace(pos, from.length(), to);
        ++count;
    }
    return count;
}

// Builds the result in one pass from the stretches between matches, so the tail is not shifted at
// each replacement as in ReplaceAll.
std::string FXString::CopyAndReplaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(from, start);
        if (pos == std::string::npos) break;
        out.append(text, start, pos - start);
        out += to;
        start = pos + from.length();
    }
    out.append(text, start, std::string::npos);
    return out;
}

// Each character of delimiters separates by itself and runs count as one, so unlike Split no empty
// tokens arise: ",a,,b" gives "a" and "b". Tokens are appended.
void Tokenize(const std::string& input, std::vector<std::string>& tokens, const std::string& delimiters)
{
    size_t start = input.find_first_not_of(delimiters, 0);
    // Input without any token leaves both positions at npos, and the loop is not entered.
    size_t end = input.find_first_of(delimiters, start == std::string::npos ? input.size() : start);
    while (start != std::string::npos || end != std::string::npos) {
        if (start == std::string::npos) break;
        tokens.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = input.find_first_not_of(delimiters, end == std::string::npos ? input.size() : end);
        end = start == std::string::npos ? std::string::npos : input.find_first_of(delimiters, start);
    }
}

// Replaces the last occurrence wherever it stands, not only one at the end of s.
bool FXString::ReplaceRightNoCase(std::string& s, const std::string& from, const std::string& to)
{
    if (from.empty() || from.size() > s.size()) return false;
    // Starts one too high because the test decrements before the body runs: 5 characters and a
    // from of 2 start at 4, and the body sees 3 down to 0. The size check above keeps the unsigned
    // start from wrapping.
    for (size_t pos = s.size() - from.size() + 1; pos-- > 0;) {
        if (_strnicmp(s.c_str() + pos, from.c_str(), from.size()) == 0) {
            s.replace(pos, from.size(), to);
            return true;
        }
    }
    return false;
}
