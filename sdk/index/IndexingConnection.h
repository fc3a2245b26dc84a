// The platform's client of the indexing service, through which the job-info
// publishers send a backup's archive files, path metadata and file headers.
// One thread at a time uses a connection.
//
// Stand-in: nothing leaves the process. Every call is recorded, with deep
// copies of what it was given, in the indexing-service world
// (index/IndexingServiceWorld.h), where tests read the calls back and script
// a call's result. A connection must be initialised with success before it
// sends: a send before that answers -1 (recorded all the same).
#pragma once

#include "index/IdxMetadataMessages.h"
#include "index/XFileHeader.h"

#include <cstdint>

typedef uint32_t KXBkpLevel; // 1 is a full backup

// An archive file as the indexing service names it.
struct ArchiveFileId_t {
    uint32_t plexonId = 0;
    uint32_t aGroupNumber = 0;
    uint32_t aFileNumber = 0;
};

static_assert(sizeof(ArchiveFileId_t) == 12, "ArchiveFileId_t is three 32-bit numbers");

struct SIndexingCall;

class IndexingConnection {
public:
    IndexingConnection();
    IndexingConnection(const IndexingConnection&) = delete;
    IndexingConnection& operator=(const IndexingConnection&) = delete;
    ~IndexingConnection();

    // 0 when ready. Null texts are taken as empty.
    int initialize(uint64_t plexonId, uint64_t appId, uint64_t connectionId, KXBkpLevel backupLevel,
                   const char* connectionName, const char* connectionHost, const char* hostName, uint64_t flags);
    void setStreamJobId(uint64_t jobId);
    int sendAfileInfo(ArchiveFileId_t* afile, bool flag, uint64_t number1, uint64_t number2);
    int sendMetaDataInfo(IdxMetadata::IdxMetaData* message);
    int sendFileInfo(CXFileHeader* header, uint64_t fileSequence, const char* text, uint64_t value);
    int sendIndexingV2Command(Indexing::IdxCommand* command);
    int backupDone(int status);

    // This connection's number in the world (1 for the first made since the
    // world's last reset).
    unsigned long GetSerial() const { return m_serial; }

private:
    int Answer(SIndexingCall& call);
    int SendMessage(const char* name, const CNMessageBase* message);

    unsigned long m_serial;
    bool m_initialized;
};
