// The application manager's subclient as far as this library asks it
// anything: the number of data readers (backup streams) configured on it.
// Tests set what it answers; the real class reads it from the central
// management server's subclient properties.
#pragma once

class Subclient {
public:
    Subclient() : m_numberOfStreams(0), m_result(0) {}
    virtual ~Subclient() {}

    // 0 on success with count set; any other result is a failure.
    virtual int getNumberOfStreams(int& count, void* context)
    {
        (void)context;
        if (m_result == 0) count = m_numberOfStreams;
        return m_result;
    }

    // What getNumberOfStreams answers.
    void setNumberOfStreams(int count, int result = 0)
    {
        m_numberOfStreams = count;
        m_result = result;
    }

private:
    int m_numberOfStreams;
    int m_result;
};
