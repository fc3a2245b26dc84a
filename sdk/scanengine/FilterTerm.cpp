#include "scanengine/FilterTerm.h"

bool CFilterTerm::IsWildcardItem(const std::string& pattern)
{
    if (pattern.find_first_of("*?") != std::string::npos) return true;
    size_t open = pattern.find('[');
    return open != std::string::npos && pattern.find(']', open + 1) != std::string::npos;
}

CZuError CFilterTerm::LoadRaw(const std::string& pattern)
{
    m_pattern = pattern;
    if (pattern.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "empty filter pattern");
    return CZuError::Success();
}

bool CFilterTerm::Matches(const std::string& text) const
{
    return !m_pattern.empty() && CFilterSet::MatchesPattern(m_pattern, text);
}

CZuError CFilterSet::AddFilterItem(const std::string& pattern, BFilterNodeState state)
{
    if (pattern.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "empty filter pattern");
    m_items.emplace_back(pattern, state);
    return CZuError::Success();
}

namespace {

// The length of the character set at p (just past its "["), 0 when no "]"
// closes it, in which case the "[" is an ordinary character.
size_t SetLength(const char* p, const char* end)
{
    const char* q = p;
    if (q < end && (*q == '!' || *q == '^')) ++q;
    if (q < end && *q == ']') ++q;
    while (q < end && *q != ']') ++q;
    return q < end ? static_cast<size_t>(q - p + 1) : 0;
}

bool InSet(const char* set, size_t len, char c)
{
    const char* end = set + len - 1; // the closing "]"
    bool negate = set < end && (*set == '!' || *set == '^');
    if (negate) ++set;
    bool found = false;
    for (const char* q = set; q < end; ++q) {
        if (q + 2 < end && q[1] == '-') {
            if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(q[0]) &&
                static_cast<unsigned char>(c) <= static_cast<unsigned char>(q[2]))
                found = true;
            q += 2;
        } else if (*q == c) {
            found = true;
        }
    }
    return found != negate;
}

bool Match(const char* p, const char* pend, const char* t, const char* tend)
{
    while (p < pend) {
        // "/**" as whole components may also stand for none of them.
        if (p[0] == '/' && pend - p >= 3 && p[1] == '*' && p[2] == '*' && (p + 3 == pend || p[3] == '/') &&
            Match(p + 3, pend, t, tend))
            return true;
        if (p[0] == '*' && p + 1 < pend && p[1] == '*') {
            const char* rest = p + 2;
            for (const char* s = t; s <= tend; ++s)
                if (Match(rest, pend, s, tend)) return true;
            return false;
        }
        if (*p == '*') {
            for (const char* s = t;; ++s) {
                if (Match(p + 1, pend, s, tend)) return true;
                if (s == tend || *s == '/') return false;
            }
        }
        if (t == tend) return false;
        if (*p == '?') {
            if (*t == '/') return false;
            ++p;
            ++t;
            continue;
        }
        if (*p == '[') {
            size_t len = SetLength(p + 1, pend);
            if (len != 0) {
                if (*t == '/' || !InSet(p + 1, len, *t)) return false;
                p += len + 1;
                ++t;
                continue;
            }
        }
        if (*p != *t) return false;
        ++p;
        ++t;
    }
    return t == tend;
}

} // namespace

bool CFilterSet::MatchesPattern(const std::string& pattern, const std::string& text)
{
    return Match(pattern.data(), pattern.data() + pattern.size(), text.data(), text.data() + text.size());
}

bool CFilterSet::AnyMatches(BFilterNodeState state, const std::string& path) const
{
    for (const auto& item : m_items) {
        if (item.second != state) continue;
        std::string pattern = item.first;
        bool foldersOnly = pattern.size() > 1 && pattern.back() == '/';
        if (foldersOnly) pattern.pop_back();
        if (!foldersOnly && MatchesPattern(pattern, path)) return true;
        // The ancestors, longest first; "/" itself is no candidate.
        for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            if (MatchesPattern(pattern, path.substr(0, slash))) return true;
        }
    }
    return false;
}

bool CFilterSet::IsIn(int applies, const CFilterTermTestString& path) const
{
    if ((applies & FILTER_APPLIES_TO_ALL) == 0) return false;
    const std::string& text = path.GetString();
    return AnyMatches(FILTER_NODE_STATE, text) && !AnyMatches(FILTER_NODE_STATE_EXCEPTION, text);
}
