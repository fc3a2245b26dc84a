// A record of the subclient configuration library: two numbers and eleven
// fixed-size texts that describe one subclient's files. A new record holds 0
// and empty texts.
#pragma once

#include <cstdint>

struct subclientFiles {
    static const int kTextCount = 11;
    static const int kTextSize = 1024;

    subclientFiles() : m_number1(0), m_number2(0)
    {
        for (int i = 0; i < kTextCount; ++i) m_text[i][0] = '\0';
    }

    int64_t m_number1;
    int64_t m_number2;
    char m_text[kTextCount][kTextSize];
};
