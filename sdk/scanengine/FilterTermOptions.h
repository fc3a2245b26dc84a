// The options word of a wildcard filter term: bits 0 and 1 hold the case
// state; the other bits are further options.
#pragma once

#include <cstdint>

enum FILTER_CASE_STATE : int32_t {
    FILTER_CASE_DEFAULT = 0,     // the file system's rule
    FILTER_CASE_SENSITIVE = 1,
    FILTER_CASE_INSENSITIVE = 2,
};

class BFilterTermOptions {
public:
    explicit BFilterTermOptions(FILTER_CASE_STATE state) : m_word(0) { Select(state); }

    void Select(FILTER_CASE_STATE state) { m_word = (m_word & ~0x3u) | (static_cast<uint32_t>(state) & 0x3u); }
    uint32_t GetWord() const { return m_word; }
    void SetWord(uint32_t word) { m_word = word; }

private:
    uint32_t m_word;
};
