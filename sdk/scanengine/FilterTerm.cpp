#include "scanengine/FilterTerm.h"

#include <algorithm>
#include <map>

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

std::string CFilterTerm::GetFilterPrefix() const
{
    size_t wild = m_pattern.find_first_of("*?");
    for (size_t open = m_pattern.find('['); open != std::string::npos && open < wild;
         open = m_pattern.find('[', open + 1)) {
        if (m_pattern.find(']', open + 1) != std::string::npos) {
            wild = open;
            break;
        }
    }
    if (wild == std::string::npos) return m_pattern;
    size_t slash = m_pattern.rfind('/', wild);
    return slash == std::string::npos ? std::string() : m_pattern.substr(0, slash);
}

bool CFilterTerm::Matches(const std::string& text) const
{
    return !m_pattern.empty() && CFilterSet::MatchesPattern(m_pattern, text);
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

} // namespace

// A pattern as a machine of states, one per token: a literal byte, "?", a
// set, "*" (a run of stars of length one) or "**" (any longer run, which
// spans what "**" followed by "*" spans). The machine is run over the text
// with its set of live states as a bit set, one bit per state, so each byte
// of the text costs a few word operations per 64 states whatever the
// pattern holds.
//
// Edges: a token that takes one byte moves to the next state; "*" stays on
// any byte but "/", "**" on any byte, and both may also move on without a
// byte; a "/" followed by a run of exactly two stars and then "/" or the
// end may also skip both without a byte, since "/**" standing for whole
// components may stand for none.
class CFilterPattern {
public:
    explicit CFilterPattern(const std::string& pattern);

    // which: the text itself, its ancestor folders (each text before a "/"
    // after its first byte), or both; steps counts the words updated.
    enum EWhich { WHOLE = 1, ANCESTORS = 2 };
    bool Matches(const std::string& text, int which, size_t& steps) const;

private:
    typedef std::vector<uint64_t> Bits;

    void SetBit(Bits& bits, size_t state) const { bits[state / 64] |= uint64_t(1) << (state % 64); }
    bool Accepts(const uint64_t* live) const { return (live[m_states / 64] >> (m_states % 64)) & 1; }
    // Adds every state the live ones reach without a byte.
    void Close(uint64_t* live, uint64_t* added, size_t& steps) const;

    size_t m_states; // tokens; the state after the last one accepts
    size_t m_words;
    bool m_closes;   // some state moves on without a byte
    Bits m_star;     // "*" tokens
    Bits m_anyStar;  // "**" tokens
    Bits m_moveOn;   // both: they may move on without a byte
    Bits m_skip;     // "/" that may skip itself and the "**" after it
    Bits m_anyByte;  // "?" tokens: every byte but "/"
    // The literal and set tokens that take a byte, by byte: an index into
    // m_takes, 0 for none. Bytes that the same tokens take share an entry.
    unsigned short m_takeOf[256];
    std::vector<Bits> m_takes;
};

CFilterPattern::CFilterPattern(const std::string& pattern) : m_states(0), m_words(0), m_closes(false)
{
    struct SToken {
        char kind; // 'l' literal, '?', '[', '*', 'A' for "**"
        char byte;
        bool skip;
        std::string set; // after its "[", the closing "]" included
    };
    std::vector<SToken> tokens;
    const char* p = pattern.data();
    const char* end = p + pattern.size();
    while (p < end) {
        SToken token{'l', *p, false, std::string()};
        if (*p == '*') {
            const char* run = p;
            while (p < end && *p == '*') ++p;
            token.kind = p - run == 1 ? '*' : 'A';
            // "/**" then "/" or the end: the "/" before may skip the run.
            if (p - run == 2 && (p == end || *p == '/') && !tokens.empty() && tokens.back().kind == 'l' &&
                tokens.back().byte == '/')
                tokens.back().skip = true;
            tokens.push_back(token);
            continue;
        }
        if (*p == '?') {
            token.kind = '?';
        } else if (*p == '[') {
            size_t len = SetLength(p + 1, end);
            if (len != 0) {
                token.kind = '[';
                token.set.assign(p + 1, len);
                p += len + 1;
                tokens.push_back(token);
                continue;
            }
        }
        ++p;
        tokens.push_back(token);
    }

    m_states = tokens.size();
    m_words = (m_states + 1 + 63) / 64;
    for (Bits* bits : {&m_star, &m_anyStar, &m_moveOn, &m_skip, &m_anyByte}) bits->assign(m_words, 0);
    for (unsigned short& index : m_takeOf) index = 0;
    m_takes.emplace_back(); // index 0: none
    bool sets = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const SToken& token = tokens[i];
        switch (token.kind) {
        case '*':
            SetBit(m_star, i);
            SetBit(m_moveOn, i);
            m_closes = true;
            break;
        case 'A':
            SetBit(m_anyStar, i);
            SetBit(m_moveOn, i);
            m_closes = true;
            break;
        case '?':
            SetBit(m_anyByte, i);
            break;
        case '[':
            sets = true;
            break;
        default: {
            unsigned char byte = static_cast<unsigned char>(token.byte);
            if (m_takeOf[byte] == 0) {
                m_takeOf[byte] = static_cast<unsigned short>(m_takes.size());
                m_takes.emplace_back(m_words, 0);
            }
            SetBit(m_takes[m_takeOf[byte]], i);
            if (token.skip) {
                SetBit(m_skip, i);
                m_closes = true;
            }
        }
        }
    }
    if (!sets) return;
    // Each byte's own entry: its literals and the sets that take it (a set
    // never takes "/").
    std::vector<Bits> byByte(256);
    for (int byte = 0; byte < 256; ++byte) {
        Bits take = m_takeOf[byte] != 0 ? m_takes[m_takeOf[byte]] : Bits(m_words, 0);
        for (size_t i = 0; i < tokens.size(); ++i)
            if (tokens[i].kind == '[' && byte != '/' &&
                InSet(tokens[i].set.data(), tokens[i].set.size(), static_cast<char>(byte)))
                SetBit(take, i);
        byByte[byte] = take;
    }
    m_takes.assign(1, Bits());
    std::map<Bits, unsigned short> shared;
    for (int byte = 0; byte < 256; ++byte) {
        if (std::all_of(byByte[byte].begin(), byByte[byte].end(), [](uint64_t w) { return w == 0; })) {
            m_takeOf[byte] = 0;
            continue;
        }
        std::pair<std::map<Bits, unsigned short>::iterator, bool> entry =
            shared.insert(std::make_pair(byByte[byte], static_cast<unsigned short>(m_takes.size())));
        if (entry.second) m_takes.push_back(byByte[byte]);
        m_takeOf[byte] = entry.first->second;
    }
}

void CFilterPattern::Close(uint64_t* live, uint64_t* added, size_t& steps) const
{
    // Edges without a byte lead one or two states forward: repeat until a
    // pass adds nothing.
    for (;;) {
        steps += m_words;
        uint64_t carry1 = 0;
        uint64_t carry2 = 0;
        uint64_t grown = 0;
        for (size_t w = 0; w < m_words; ++w) {
            const uint64_t move = live[w] & m_moveOn[w];
            const uint64_t skip = live[w] & m_skip[w];
            added[w] = (move << 1) | carry1 | (skip << 2) | carry2;
            carry1 = move >> 63;
            carry2 = skip >> 62;
            grown |= added[w] & ~live[w];
        }
        if (grown == 0) return;
        for (size_t w = 0; w < m_words; ++w) live[w] |= added[w];
    }
}

bool CFilterPattern::Matches(const std::string& text, int which, size_t& steps) const
{
    // The state after the last token lies within the last word, and no edge
    // leads past it.
    Bits storage(m_words * 3, 0);
    uint64_t* live = storage.data();
    uint64_t* next = live + m_words;
    uint64_t* scratch = next + m_words;
    live[0] = 1;
    if (m_closes) Close(live, scratch, steps);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const bool slash = byte == '/';
        if (slash && i > 0 && (which & ANCESTORS) != 0 && Accepts(live)) return true;
        steps += m_words;
        // The tokens that take this byte move on; the stars stay.
        const uint64_t* take = m_takeOf[byte] != 0 ? m_takes[m_takeOf[byte]].data() : nullptr;
        uint64_t carry = 0;
        uint64_t any = 0;
        for (size_t w = 0; w < m_words; ++w) {
            uint64_t taken = live[w] & ((take != nullptr ? take[w] : 0) | (slash ? 0 : m_anyByte[w]));
            next[w] = (taken << 1) | carry | (live[w] & (m_anyStar[w] | (slash ? 0 : m_star[w])));
            carry = taken >> 63;
            any |= next[w];
        }
        if (any == 0) return false; // no state is left to reach the end
        std::swap(live, next);
        if (m_closes) Close(live, scratch, steps);
    }
    return (which & WHOLE) != 0 && Accepts(live);
}

CZuError CFilterSet::AddFilterItem(const std::string& pattern, BFilterNodeState state)
{
    if (pattern.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "empty filter pattern");
    std::string body = pattern;
    if (body.size() > 1 && body.back() == '/') body.pop_back(); // only folders above the path
    std::shared_ptr<const CFilterPattern> compiled = std::make_shared<CFilterPattern>(body);
    m_items.emplace_back(pattern, state);
    m_compiled.push_back(compiled);
    return CZuError::Success();
}

bool CFilterSet::MatchesPattern(const std::string& pattern, const std::string& text)
{
    size_t steps = 0;
    return MatchesPattern(pattern, text, steps);
}

bool CFilterSet::MatchesPattern(const std::string& pattern, const std::string& text, size_t& steps)
{
    return CFilterPattern(pattern).Matches(text, CFilterPattern::WHOLE, steps);
}

bool CFilterSet::AnyMatches(BFilterNodeState state, const std::string& path) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].second != state) continue;
        // A trailing "/" asks only about the ancestor folders: each text
        // before a "/" after the first byte ("/" itself is no candidate).
        const std::string& pattern = m_items[i].first;
        bool foldersOnly = pattern.size() > 1 && pattern.back() == '/';
        int which = CFilterPattern::ANCESTORS | (foldersOnly ? 0 : CFilterPattern::WHOLE);
        size_t steps = 0;
        if (m_compiled[i]->Matches(path, which, steps)) return true;
    }
    return false;
}

bool CFilterSet::IsIn(int applies, const CFilterTermTestString& path) const
{
    if ((applies & FILTER_APPLIES_TO_ALL) == 0) return false;
    const std::string& text = path.GetString();
    return AnyMatches(FILTER_NODE_STATE, text) && !AnyMatches(FILTER_NODE_STATE_EXCEPTION, text);
}
