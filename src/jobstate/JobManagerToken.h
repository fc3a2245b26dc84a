// The job manager's token of a job: three numbers separated by ":". Only the
// second, the phase, is compared (a job run again in the same phase).
#pragma once

#include <cstdint>
#include <string>

class CJobManagerToken {
public:
    // Never fails: a piece that is missing or does not begin with a number
    // (decimal, "0x" hexadecimal or leading-zero octal) gives 0; pieces after
    // the third are ignored.
    explicit CJobManagerToken(const std::string& token);
    ~CJobManagerToken() {}

    int32_t GetPhase() const { return m_phase; }
    uint64_t GetFirst() const { return m_first; }
    int32_t GetThird() const { return m_third; }

private:
    uint64_t m_first;
    int32_t m_phase;
    int32_t m_third;
};
