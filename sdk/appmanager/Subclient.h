// The application manager's subclient as far as this library asks it
// anything: the number of data readers (backup streams) configured on it and
// its content entries. The content comes from the central-server world
// (appmanager/CentralServerWorld.h) by subclient id; the number of streams is
// what tests set on the object. The real class reads both from the central
// management server's subclient properties.
#pragma once

class BackupContent;

class Subclient {
public:
    Subclient() : m_subclientId(0), m_numberOfStreams(0), m_result(0) {}
    explicit Subclient(unsigned long subclientId) : m_subclientId(subclientId), m_numberOfStreams(0), m_result(0) {}
    virtual ~Subclient() {}

    unsigned long getSubclientId() const { return m_subclientId; }

    // 0 on success with count set; any other result is a failure.
    virtual int getNumberOfStreams(int& count, void* context)
    {
        (void)context;
        if (m_result == 0) count = m_numberOfStreams;
        return m_result;
    }

    // Appends the subclient's content entries in their configured order:
    // 0, or the server's failure.
    virtual int getContent(BackupContent& content, void* context);

    // What getNumberOfStreams answers.
    void setNumberOfStreams(int count, int result = 0)
    {
        m_numberOfStreams = count;
        m_result = result;
    }

private:
    unsigned long m_subclientId;
    int m_numberOfStreams;
    int m_result;
};
