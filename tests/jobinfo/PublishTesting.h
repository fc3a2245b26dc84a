// A job with a snapshot, its archive files and backup paths, over the
// stand-ins of the archive manager, the indexing service, the central server
// (the subclient's GUID) and the GUID functions, all empty at the start and
// the end of each test.
#pragma once

#include "appmanager/CentralServerWorld.h"
#include "filters/BackupPathInfo.h"
#include "foundation/FaultInjection.h"
#include "guid/GuidApi.h"
#include "guid/GuidStandIn.h"
#include "index/ArchiveManager.h"
#include "index/IndexingServiceWorld.h"
#include "index/SMVolSnapInfo.h"
#include "testing/IndexingServiceTesting.h"
#include "testing/ScopedCentralServer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jobinfo {

const uint64_t kPlexonId = 7;
const uint64_t kAppId = 42;
const uint64_t kJobId = 900;
const char* const kAppGuid = "APP-GUID-42";

inline std::string ObjectGuid(const std::string& path)
{
    std::string guid;
    GetObjectGuid(path, false, '/', &guid);
    return guid;
}

inline std::string VersionGuid(const std::string& path, int64_t mtime, int64_t ctime, uint64_t size)
{
    std::string guid;
    GetVersionGuid(path, kAppGuid, mtime, ctime, size, 0, false, '/', &guid, 0);
    return guid;
}

class CPublishTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CGuidStandIn::Reset();
        FXFaultInjection::Reset();
        SCentralServerSubclient subclient;
        subclient.guid = kAppGuid;
        m_server.World().DefineSubclient(kAppId, subclient);
        m_snapshot = boost::make_shared<SMVolSnapInfo>();
    }
    void TearDown() override
    {
        CGuidStandIn::Reset();
        FXFaultInjection::Reset();
    }

    // A volume written to archive file afile, known to the archive manager.
    GetAfileInfoRetCC_t AddVolume(const std::string& sourcePath, uint64_t afile, int smVolumeId = 0)
    {
        GetAfileInfoRetCC_t record;
        record.afileNumber = afile;
        record.aGroupNumber = 100 + afile;
        record.plexonId = kPlexonId;
        record.appId = kAppId;
        record.backupLevel = 0x100000002ull; // the level is the low half: 2
        record.creationTime = 1700000000 + afile;
        record.creationTimeExtra = 55 + afile;
        record.jobId = kJobId;
        m_indexing.ArchiveManager().DefineArchiveFile(record);
        m_snapshot->addVolume(SMVolumeInfo(sourcePath, afile, kPlexonId, smVolumeId));
        return record;
    }

    CBackupPathInfoPtr AddPath(const std::string& backupPath, const std::string& mountPath,
                               const std::string& view = std::string())
    {
        CBackupPathInfoPtr record = boost::make_shared<CBackupPathInfo>(backupPath, view, mountPath);
        m_paths.push_back(record);
        return record;
    }

    std::vector<SIndexingCall> Calls(const std::string& name = std::string())
    {
        return m_indexing.Indexing().Calls(name);
    }
    std::vector<std::string> CallNames()
    {
        std::vector<std::string> names;
        for (const SIndexingCall& call : Calls()) names.push_back(call.name);
        return names;
    }

    zutest::CScopedCentralServer m_server;
    zutest::CScopedIndexingService m_indexing;
    SMVolSnapInfoPtr m_snapshot;
    CBackupPathInfoArray m_paths;
};

} // namespace jobinfo

#include "indexbrowse/JobInfoIndexLiveBrowseFileSystem.h"
#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"
#include "indexbrowse/JobInfoIndexVSSSnap.h"

#include <cstring>

namespace jobinfo {

// A publisher whose working state tests may read and whose connection they
// may open without a publication.
template <class Publisher> class CExposed : public Publisher {
public:
    using Publisher::Publisher;
    using Publisher::m_mapNextFileSequence;
    using Publisher::m_nCurrentAfileNumber;
    using Publisher::m_pIndexingConnection;
    using Publisher::m_pPrivate;

    void Connect()
    {
        m_pIndexingConnection = boost::make_shared<IndexingConnection>();
        ASSERT_EQ(0, m_pIndexingConnection->initialize(0, 0, 0, 0, "", "", "", 1));
    }
};

// The nested record at a path of field numbers; null when one is missing.
inline const CNMessageBase* RecordAt(const CNMessageBase& message, const std::vector<int>& path)
{
    const CNMessageBase* record = &message;
    for (int field : path) {
        record = record->getobject(field);
        if (record == nullptr) return nullptr;
    }
    return record;
}

// One expected field of a sent message: the record at path, its field id,
// and a text or a number.
struct SExpectedField {
    size_t call;
    std::vector<int> path;
    int id;
    std::string text;
    long long number;
    bool isText;
};

inline SExpectedField Text(size_t call, std::vector<int> path, int id, const std::string& text)
{
    return SExpectedField{call, std::move(path), id, text, 0, true};
}

inline SExpectedField Number(size_t call, std::vector<int> path, int id, long long number)
{
    return SExpectedField{call, std::move(path), id, std::string(), number, false};
}

inline void ExpectFields(const std::vector<SIndexingCall>& calls, const std::vector<SExpectedField>& fields)
{
    for (const SExpectedField& f : fields) {
        SCOPED_TRACE(::testing::Message() << "call " << f.call << " field " << f.id);
        ASSERT_LT(f.call, calls.size());
        const CNMessageBase* record = RecordAt(calls[f.call].message, f.path);
        ASSERT_NE(nullptr, record);
        if (f.isText) {
            std::string value;
            EXPECT_EQ(eCNMsgSuccess, record->getstring(f.id, value));
            EXPECT_EQ(f.text, value);
        } else {
            long long value = 0;
            EXPECT_EQ(eCNMsgSuccess, record->getint64(f.id, value));
            EXPECT_EQ(f.number, value);
        }
    }
}

// The bytes of a file header as the index receives it.
inline std::vector<unsigned char> ExpectedHeader(const std::string& path, bool isFile, bool isMountPath,
                                                 uint64_t sequence)
{
    std::vector<unsigned char> bytes(1160, 0);
    auto put32 = [&](size_t offset, uint32_t value) { memcpy(&bytes[offset], &value, 4); };
    auto put64 = [&](size_t offset, uint64_t value) { memcpy(&bytes[offset], &value, 8); };
    put32(0, 3);
    put32(4, 0x50C0);
    put32(12, static_cast<uint32_t>(path.size()));
    put64(16, isFile ? 0x8000 : 0x4000);
    put64(48, isMountPath ? 0x100000000000ull : 0);
    put64(88, sequence);
    put32(96, 0x2F);
    put32(100, 0x80000000u);
    memcpy(&bytes[132], path.data(), std::min<size_t>(path.size(), 1027));
    return bytes;
}

inline std::vector<unsigned char> HeaderBytes(const CXFileHeader& header)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&header);
    return std::vector<unsigned char>(p, p + sizeof(header));
}

} // namespace jobinfo
