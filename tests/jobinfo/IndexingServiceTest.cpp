/*
 * Checks the recording indexing service and the scripted archive manager that answer while a
 * CScopedIndexingService is in scope, plus the zeroed file header and the splitting of host names.
 * Connections write into one shared list of calls, which keeps deep copies and the number of the
 * connection. A connection must be initialised successfully before it accepts a send, and scripted
 * results can make a chosen call fail.
 */
#include "index/HostName.h"
#include "index/IndexingConnection.h"
#include "index/IndexingServiceWorld.h"
#include "index/XFileHeader.h"
#include "testing/IndexingServiceTesting.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(XFileHeader, NewHeaderIsAllZeroBytes)
{
    // Looking at raw bytes also covers any padding, which a check member by member would miss.
    CXFileHeader header;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&header);
    for (size_t i = 0; i < sizeof(header); ++i) ASSERT_EQ(0, bytes[i]) << "byte " << i;
}

TEST(IndexingConnection, RecordsDeepCopiesOfWhatItIsGiven)
{
    zutest::CScopedIndexingService service;
    IndexingConnection connection;
    ASSERT_EQ(0, connection.initialize(1, 2, 3, 4, "name", "client*host", "host", 0x29));

    IdxMetadata::IdxMetaData message;
    message.PathObject()->setstring(16, "before");
    CXFileHeader header;
    header.m_sequence = 9;
    ArchiveFileId_t afile;
    afile.aFileNumber = 5;
    EXPECT_EQ(0, connection.sendMetaDataInfo(&message));
    EXPECT_EQ(0, connection.sendFileInfo(&header, 9, nullptr, 0));
    EXPECT_EQ(0, connection.sendAfileInfo(&afile, true, 10, 11));
    // What the caller changes afterwards does not reach what was sent.
    message.PathObject()->setstring(16, "after");
    header.m_sequence = 10;
    afile.aFileNumber = 6;

    const std::vector<SIndexingCall> calls = service.Indexing().Calls();
    ASSERT_EQ(4u, calls.size());
    // Numbers and texts are kept in argument order, each in a list of its own.
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, 0x29}), calls[0].numbers);
    EXPECT_EQ((std::vector<std::string>{"name", "client*host", "host"}), calls[0].texts);
    EXPECT_EQ("before", calls[1].message.getobject(1)->getstring(16));
    // The copy keeps its message type and not just its fields.
    EXPECT_TRUE(IdxMetadata::IdxMetaData::IsA(calls[1].message));
    EXPECT_EQ(9u, calls[2].header.m_sequence);
    // A null text is recorded as such, so it can be told from an empty one.
    EXPECT_TRUE(calls[2].nullText);
    EXPECT_EQ(5u, calls[3].afile.aFileNumber);
    // The bool argument is stored as 1, ahead of the two numbers.
    EXPECT_EQ((std::vector<uint64_t>{1, 10, 11}), calls[3].numbers);
    EXPECT_EQ(1u, calls[3].connection);
}

TEST(IndexingConnection, SendsBeforeASuccessfulInitializeAreRefused)
{
    zutest::CScopedIndexingService service;
    IndexingConnection never;
    CXFileHeader header;
    EXPECT_EQ(-1, never.sendFileInfo(&header, 0, nullptr, 0));

    // Makes the first initialize return 5. The connection then counts as uninitialised, so its
    // backupDone is refused with -1 like a send on a connection that was not initialised at all.
    service.Indexing().SetResult("initialize", 1, 5);
    IndexingConnection failed;
    EXPECT_EQ(5, failed.initialize(0, 0, 0, 0, nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(-1, failed.backupDone(1));
    EXPECT_EQ(2u, failed.GetSerial());
    // Refused calls are recorded too: the first connection's send, the failed initialize and the
    // refused backupDone.
    EXPECT_EQ(3u, service.Indexing().Calls().size());
}

TEST(IndexingConnection, ScriptedResultsHitTheNthCallOrEveryCall)
{
    zutest::CScopedIndexingService service;
    IndexingConnection connection;
    ASSERT_EQ(0, connection.initialize(0, 0, 0, 0, "", "", "", 1));
    // The second argument picks which call gets the result: 2 hits the second backupDone and
    // leaves its neighbours at 0, while 0, used further down, hits every call.
    service.Indexing().SetResult("backupDone", 2, 7);
    EXPECT_EQ(0, connection.backupDone(1));
    EXPECT_EQ(7, connection.backupDone(1));
    EXPECT_EQ(0, connection.backupDone(1));
    service.Indexing().SetResult("sendIndexingV2Command", 0, 3);
    Indexing::IdxCommand command;
    EXPECT_EQ(3, connection.sendIndexingV2Command(&command));
    EXPECT_EQ(3, connection.sendIndexingV2Command(&command));
}

TEST(ArchiveManager, AnswersDefinedArchiveFilesAndScriptedFailures)
{
    zutest::CScopedIndexingService service;
    GetAfileInfoRetCC_t record;
    record.afileNumber = 12;
    record.plexonId = 3;
    record.appId = 8;
    service.ArchiveManager().DefineArchiveFile(record);

    ArMgrClientAPI api;
    GetAfileInfoArgsCC_t args;
    args.afileId = 12;
    args.plexonId = 3;
    GetAfileInfoRetCC_t answer;
    // An archive file is found by its number and plexonId together.
    EXPECT_EQ(0, api.getAfileInfo(&args, &answer));
    EXPECT_EQ(8u, answer.appId);
    args.plexonId = 4; // another deployment's archive file 12 is unknown
    GetAfileInfoRetCC_t untouched;
    EXPECT_EQ(1168, api.getAfileInfo(&args, &untouched));
    EXPECT_EQ(0u, untouched.appId);
    // The failure is set by number alone and takes precedence over the record still defined for
    // 12.
    service.ArchiveManager().FailArchiveFile(12, 30);
    args.plexonId = 3;
    EXPECT_EQ(30, api.getAfileInfo(&args, &answer));
    // The answered, the unknown and the failed request all count.
    EXPECT_EQ(3u, service.ArchiveManager().Requests().size());
}

TEST(DemangleHostName, SplitsTheMangledForm)
{
    struct Row {
        const char* mangled;
        const char* client;
        const char* host;
        int port;
        int flags;
    };
    // The parts are client, host, port and flags, separated by '*'. Missing numbers become 0, and
    // a name without '*' serves as both client and host.
    const Row rows[] = {
        {"client1*host1.example*8400*2", "client1", "host1.example", 8400, 2},
        {"client1*host1", "client1", "host1", 0, 0},
        {"plainhost", "plainhost", "plainhost", 0, 0},
        {"", "", "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mangled);
        // The start values occur in no row, so an output left unwritten would show.
        std::string client = "x", host = "x";
        int port = -1, flags = -1;
        DemangleHostName(row.mangled, client, host, port, flags);
        EXPECT_EQ(row.client, client);
        EXPECT_EQ(row.host, host);
        EXPECT_EQ(row.port, port);
        EXPECT_EQ(row.flags, flags);
    }
}

} // namespace
