// String helpers of the foundation: compares and matches under three case
// rules (exact, no case, the file system's case rule, case-sensitive here),
// Windows-style names of the C library's string calls, formatting, splitting.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <strings.h>
#include <cstring>
#include <cstdlib>
#include <vector>

inline int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }
inline int _strnicmp(const char* a, const char* b, unsigned long n) { return strncasecmp(a, b, n); }
inline int _strfscmp(const char* a, const char* b) { return strcmp(a, b); }
inline int _strnfscmp(const char* a, const char* b, unsigned long n) { return strncmp(a, b, n); }
inline unsigned long long _strtoui64(const char* text, char** end, int base) { return strtoull(text, end, base); }
inline long long _strtoi64(const char* text, char** end, int base) { return strtoll(text, end, base); }

class FXString {
public:
    static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static std::string FormatV(const char* format, va_list ap);

    static int Compare(const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()); }
    static int CompareNoCase(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()); }
    static int CompareNoCase(const char* a, const char* b) { return _stricmp(a, b); }
    static int CompareFSCase(const std::string& a, const std::string& b) { return _strfscmp(a.c_str(), b.c_str()); }
    static int CompareLeftNoCase(const std::string& a, const std::string& b)
    {
        return _strnicmp(a.c_str(), b.c_str(), b.length());
    }
    static int CompareLeftFSCase(const std::string& a, const std::string& b)
    {
        return _strnfscmp(a.c_str(), b.c_str(), b.length());
    }
    static int CompareLeftFSCase(const char* a, const char* b) { return _strnfscmp(a, b, strlen(b)); }

    static bool Matches(const std::string& a, const std::string& b) { return a == b; }
    static bool MatchesNoCase(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) == 0; }
    static bool MatchesFSCase(const std::string& a, const std::string& b) { return _strfscmp(a.c_str(), b.c_str()) == 0; }
    static bool MatchLeft(const std::string& a, const std::string& b)
    {
        return b.length() <= a.length() && a.compare(0, b.length(), b) == 0;
    }
    static bool MatchLeftNoCase(const std::string& a, const std::string& b)
    {
        return b.length() <= a.length() && _strnicmp(a.c_str(), b.c_str(), b.length()) == 0;
    }
    static bool MatchRight(const std::string& a, const std::string& b)
    {
        return b.length() <= a.length() && a.compare(a.length() - b.length(), b.length(), b) == 0;
    }
    static bool MatchRightNoCase(const std::string& a, const std::string& b)
    {
        return b.length() <= a.length() && _strnicmp(a.c_str() + (a.length() - b.length()), b.c_str(), b.length()) == 0;
    }

    // Non-zero when the sought text occurs in the text. The flag asks for a
    // case-sensitive search (callers pass true); false ignores case.
    static int FindString(const char* text, const char* sought, bool caseSensitive);
    static int FindString(const std::string& text, const char* sought, bool caseSensitive)
    {
        return FindString(text.c_str(), sought, caseSensitive);
    }

    // Pieces between occurrences of the separator, in order. Flags 0 keep
    // every empty piece; flags 1 drop them (so an empty text, or one made of
    // separators only, gives no piece).
    static void Split(const std::string& text, const std::string& separator, std::vector<std::string>& pieces, int flag = 0);
    static void Split(const std::string& text, const std::string& separator, std::list<std::string>& pieces, int flag = 0);

    // A copy of the text, unchanged.
    static std::string ToString(const std::string& text) { return text; }
    static void Trim(std::string& s, const char* set);
    static void TrimLeft(std::string& s, const char* set);
    static void TrimRight(std::string& s, const char* set);
    static void TrimWhiteSpace(std::string& s) { Trim(s, " \t"); }
    // Remove one occurrence of the prefix or suffix (exact case) when the
    // text begins or ends with it, never a repeat ("//" loses one "/");
    // true when one was removed.
    static bool RemoveRight(std::string& s, const std::string& suffix);
    static bool RemoveLeft(std::string& s, const std::string& prefix) { return ReplaceLeft(s, prefix, ""); }
    static bool ReplaceLeftNoCase(std::string& s, const std::string& prefix, const std::string& replacement);
    // Replaces the prefix when the text begins with it (exact case).
    static bool ReplaceLeft(std::string& s, const std::string& prefix, const std::string& replacement);
    // Removes the prefix when the text begins with it, ignoring case.
    static bool RemoveLeftNoCase(std::string& s, const std::string& prefix);
    // Replaces every occurrence from the start position on, left to right and
    // without rescanning what was put in; returns how many. An empty searched
    // text replaces nothing.
    static size_t ReplaceAll(std::string& s, const std::string& from, const std::string& to, size_t start = 0);
    // Replaces the rightmost occurrence found without regard to case; false
    // (text unchanged) when there is none or the searched text is empty.
    static bool ReplaceRightNoCase(std::string& s, const std::string& from, const std::string& to);
    static std::string CopyAndReplaceAll(const std::string& text, const std::string& from, const std::string& to);
};

// Byte-wise, case-sensitive order of names and paths (the file system's case
// rule on this platform). Transparent, so that a lookup compares a component
// of the path in place instead of copying it into a string first; names never
// hold a NUL, so the view compare gives strcmp's order.
struct __less_fscase_cmp {
    typedef void is_transparent;

    bool operator()(const std::string& a, const std::string& b) const { return strcmp(a.c_str(), b.c_str()) < 0; }
    bool operator()(const std::string& a, std::string_view b) const { return Less(a.data(), a.size(), b.data(), b.size()); }
    bool operator()(std::string_view a, const std::string& b) const { return Less(a.data(), a.size(), b.data(), b.size()); }

private:
    // Sibling names mostly differ in their first byte: decide that without a
    // call into memcmp.
    static bool Less(const char* a, size_t na, const char* b, size_t nb)
    {
        if (na != 0 && nb != 0 && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
        int c = memcmp(a, b, na < nb ? na : nb);
        return c != 0 ? c < 0 : na < nb;
    }
};

// Ordering of string sets and maps that ignore case.
struct __less_nocase_cmp {
    bool operator()(const std::string& a, const std::string& b) const { return _stricmp(a.c_str(), b.c_str()) < 0; }
};

// Splits at every character of the delimiter set; appends the non-empty
// pieces to the vector, which is not cleared first.
void Tokenize(const std::string& input, std::vector<std::string>& tokens, const std::string& delimiters);
