// Filter patterns: the scan engine's matcher answers as the plain recursive
// match does (which tries the rest of the pattern at every position a star
// may end, memoised here so that it stays a slow reference and not a hang),
// for a pattern against one text and for a set's decision over a path and
// its ancestor folders, and it never takes more than (text length + 1) x
// (pattern length + 2) x words steps.
#include "FuzzSupport.h"

#include "scanengine/FilterTerm.h"

#include <algorithm>
#include <vector>

namespace {

// The bytes patterns and paths are made of: every byte the rules treat apart,
// and a few plain ones, so that short inputs match often.
const char kAlphabet[] = "*/?[]!^-abc";

class CReference {
public:
    CReference(const std::string& pattern, const std::string& text)
        : m_p(pattern), m_t(text), m_memo((pattern.size() + 1) * (text.size() + 1), -1)
    {
    }

    bool Match() { return At(0, 0); }

private:
    static size_t SetLength(const std::string& p, size_t at)
    {
        size_t q = at;
        if (q < p.size() && (p[q] == '!' || p[q] == '^')) ++q;
        if (q < p.size() && p[q] == ']') ++q;
        while (q < p.size() && p[q] != ']') ++q;
        return q < p.size() ? q - at + 1 : 0;
    }

    static bool InSet(const std::string& p, size_t at, size_t len, char c)
    {
        size_t end = at + len - 1;
        bool negate = at < end && (p[at] == '!' || p[at] == '^');
        if (negate) ++at;
        bool found = false;
        for (size_t q = at; q < end; ++q) {
            if (q + 2 < end && p[q + 1] == '-') {
                if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(p[q]) &&
                    static_cast<unsigned char>(c) <= static_cast<unsigned char>(p[q + 2]))
                    found = true;
                q += 2;
            } else if (p[q] == c) {
                found = true;
            }
        }
        return found != negate;
    }

    bool At(size_t p, size_t t)
    {
        signed char& memo = m_memo[p * (m_t.size() + 1) + t];
        if (memo < 0) memo = Compute(p, t) ? 1 : 0;
        return memo == 1;
    }

    bool Compute(size_t p, size_t t)
    {
        const size_t pend = m_p.size();
        const size_t tend = m_t.size();
        if (p == pend) return t == tend;
        if (m_p[p] == '/' && pend - p >= 3 && m_p[p + 1] == '*' && m_p[p + 2] == '*' &&
            (p + 3 == pend || m_p[p + 3] == '/') && At(p + 3, t))
            return true;
        if (m_p[p] == '*' && p + 1 < pend && m_p[p + 1] == '*') {
            for (size_t s = t; s <= tend; ++s)
                if (At(p + 2, s)) return true;
            return false;
        }
        if (m_p[p] == '*') {
            for (size_t s = t;; ++s) {
                if (At(p + 1, s)) return true;
                if (s == tend || m_t[s] == '/') return false;
            }
        }
        if (t == tend) return false;
        if (m_p[p] == '?') return m_t[t] != '/' && At(p + 1, t + 1);
        if (m_p[p] == '[') {
            size_t len = SetLength(m_p, p + 1);
            if (len != 0) return m_t[t] != '/' && InSet(m_p, p + 1, len, m_t[t]) && At(p + len + 1, t + 1);
        }
        return m_p[p] == m_t[t] && At(p + 1, t + 1);
    }

    const std::string& m_p;
    const std::string& m_t;
    std::vector<signed char> m_memo;
};

bool ReferenceMatch(const std::string& pattern, const std::string& text)
{
    return CReference(pattern, text).Match();
}

// A set of one pattern: the path or one of its ancestor folders matches, a
// trailing "/" asking only about the ancestors.
bool ReferenceIsIn(std::string pattern, const std::string& path)
{
    bool foldersOnly = pattern.size() > 1 && pattern.back() == '/';
    if (foldersOnly) pattern.pop_back();
    if (!foldersOnly && ReferenceMatch(pattern, path)) return true;
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
        if (ReferenceMatch(pattern, path.substr(0, slash))) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte splits the rest into the pattern and the text.
    const size_t patternLength = std::min<size_t>(data[0] % 40, size - 1);
    std::string pattern;
    std::string text;
    for (size_t i = 1; i < size && text.size() < 96; ++i) {
        // A byte with its top bit set picks from the alphabet; the others
        // stand for themselves, so a seed reads as it is written.
        char c = data[i] & 0x80 ? kAlphabet[data[i] % (sizeof(kAlphabet) - 1)] : static_cast<char>(data[i]);
        (i <= patternLength ? pattern : text) += c;
    }

    size_t steps = 0;
    const bool matched = CFilterSet::MatchesPattern(pattern, text, steps);
    FUZZ_CHECK(matched == ReferenceMatch(pattern, text));
    const size_t words = (pattern.size() + 64) / 64;
    FUZZ_CHECK(steps <= (text.size() + 1) * (pattern.size() + 2) * words);

    if (!pattern.empty()) {
        CFilterSet set;
        CZuError e = set.AddFilterItem(pattern, FILTER_NODE_STATE);
        FUZZ_CHECK(!e.IsError());
        FUZZ_CHECK(set.IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString(text)) == ReferenceIsIn(pattern, text));
    }
    return 0;
}
