// The application manager's subclient as far as this library asks it
// anything: the number of data readers (backup streams) configured on it and
// its content entries. The content comes from the central-server world
// (appmanager/CentralServerWorld.h) by subclient id; the number of streams is
// what tests set on the object. The real class reads both from the central
// management server's subclient properties.
#pragma once

#include <string>
#include <vector>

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

    // The configuration answers of the central-server world's record: 0, the
    // record's failure, or 1168 for a subclient the world does not know.
    // The start of the last backup in Unix seconds.
    virtual int getLastBackupStartTime(int& seconds, void* context);
    // The backup set's content and the extension groupings as XML text; the
    // five ids, the query time and the flag are recorded in the world's
    // requests, the vector is left as it is.
    virtual int getFSBackupsetContent(unsigned long long id1, unsigned long long id2, unsigned long long id3,
                                      unsigned long long id4, unsigned long long id5, unsigned long long queryTime,
                                      bool flag, std::string& backupsetContent, std::string& extensionGrouping,
                                      std::vector<unsigned long long>& ids, void* context);
    virtual int getSubclientName(std::string& name, void* context);
    // The subclient's GUID text; empty when the server has none for it.
    virtual std::string getGUIDStr(void* context);

    // The stored backup reference times, copied out through a temporary
    // property: 0 with the text (empty when none is stored), or the record's
    // failure; 1168 for a subclient the world does not know.
    virtual int copyBkpRefTime(std::string& text, bool flag1, bool flag2, void* context);
    // Removes the stored reference times: 0, or 1168 for an unknown subclient.
    virtual int removeBkpRefTime(bool flag1, bool flag2, void* context);
    // The force-full-scan property: 0 with its text, 524289 when it is not
    // set, or the record's read failure.
    virtual int getForceFullScanInfo(std::string& text, void* context);
    // Writes the property: 0, or the record's write failure (the old value
    // kept). Every value written is recorded in the world's requests.
    virtual int setForceFullScanInfo(const std::string& value, void* context);

    // The preserve-access-times property into flag: 0, the record's read
    // failure (flag untouched), or 1168 for an unknown subclient.
    virtual int isPreserveFileAccessTimes(bool& flag, int reserved);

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

// Whether the client of a subclient is indexed with indexing V2, from the
// client's properties: 0 with the answer, the record's failure (answer
// untouched), or 1168 for a subclient the world does not know.
int shouldUseIndexingV2(unsigned long plexonId, int subclientId, bool& useV2);
