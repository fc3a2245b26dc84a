// The subclient configuration loader over the central-server world: the
// three XML replies, the filter lists, the query time in every request and
// the failures of each step.
#include "content/SubclientConfiguration.h"

#include "ContentTestSupport.h"
#include "appmanager/ApplicationId.h"
#include "fssubclientcfg/SubclientConf.h"
#include "content/ContentContext.h"
#include "messages/AppMessages.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using contenttest::Contents;
using contenttest::HasMessage;

namespace {

// The healthy baseline, returned by value so that each test can alter its own copy before defining
// it. The filter list for KX_YESFILES_BACKUP_FILTERS is left out on purpose of the lookup: Load
// still has to store an empty list under that key.
SCentralServerSubclient FileSystemSubclient()
{
    SCentralServerSubclient s;
    s.appType = 29;
    s.clientId = 7;
    s.instanceId = 8;
    s.backupsetId = 9;
    s.backupsetContentReply = zutest::ReadFile(zutest::FixturePath("subclientconfig/backupset_content.xml"));
    s.extensionGroupingReply = zutest::ReadFile(zutest::FixturePath("subclientconfig/extension_grouping.xml"));
    s.modifiedFilesReply = zutest::ReadFile(zutest::FixturePath("subclientconfig/modified_files.xml"));
    s.filters[KX_YESDIRS_BACKUP_FILTERS] = {"/home/keep"};
    s.filters[KX_NODIRS_BACKUP_FILTERS] = {"/home/*/cache", "/tmp"};
    s.filters[KX_NOFILES_BACKUP_FILTERS] = {"*.o"};
    return s;
}

class SubclientConfigurationTest : public ::testing::Test {
protected:
    // The id 57 is the one the tests' application ids name. A second call on the same server
    // changes what the next request is answered with, which several tests use between two loads.
    void Define(const SCentralServerSubclient& s) { m_server.World().DefineSubclient(57, s); }
    CZuError LoadOnce(CSubclientConfiguration& configuration)
    {
        ApplicationId id("2:57");
        return configuration.Load(id, id.getSubclient(nullptr), true);
    }

    // As a fixture member it is built anew for each test, so definitions and recorded requests do
    // not carry over.
    zutest::CScopedCentralServer m_server;
};

TEST_F(SubclientConfigurationTest, LoadDecodesEveryReplyAndFilterList)
{
    Define(FileSystemSubclient());
    CSubclientConfiguration configuration;
    // Has to come before Load, because the backup set query, the filter reads and the modified
    // files request all carry this time.
    ASSERT_FALSE(configuration.SetQueryTime(CTimeStamp::FromUnixTime(1700000000)).IsError());
    CZuError e = LoadOnce(configuration);
    ASSERT_FALSE(e.IsError()) << e.AsString();

    const auto& subclients = configuration.GetSubclients();
    // Load keeps every subclient of the backup set reply, not just the one asked for, so 58 is
    // here beside 57.
    ASSERT_EQ(subclients.size(), 2u);
    const CSubclientInfo& own = *subclients.at(57);
    EXPECT_EQ(own.m_name, "default");
    EXPECT_EQ(Contents(own.m_content), (std::vector<std::string>{"/home", "/data/projects"}));
    // A later record of an id replaces the earlier one.
    EXPECT_EQ(subclients.at(58)->m_name, "logs");
    EXPECT_EQ(Contents(subclients.at(58)->m_content), std::vector<std::string>{"/var/log"});

    // One list for each of the four filter kinds, including the one the server holds nothing for.
    ASSERT_EQ(own.m_filters.size(), 4u);
    EXPECT_EQ(Contents(*own.m_filters.at(KX_YESDIRS_BACKUP_FILTERS)), std::vector<std::string>{"/home/keep"});
    EXPECT_EQ(Contents(*own.m_filters.at(KX_NODIRS_BACKUP_FILTERS)),
              (std::vector<std::string>{"/home/*/cache", "/tmp"}));
    EXPECT_TRUE(own.m_filters.at(KX_YESFILES_BACKUP_FILTERS)->empty());
    EXPECT_EQ(Contents(*own.m_filters.at(KX_NOFILES_BACKUP_FILTERS)), std::vector<std::string>{"*.o"});

    // Only filter items allow root wildcards, each on a context of its own.
    for (const auto& list : own.m_filters)
        for (const CContentItemPtr& item : *list.second) EXPECT_TRUE(item->GetContext()->IsAllowRootWildcards());
    for (const CContentItemPtr& item : own.m_content) EXPECT_FALSE(item->GetContext()->IsAllowRootWildcards());
    const CContentItemList& nodirs = *own.m_filters.at(KX_NODIRS_BACKUP_FILTERS);
    // Two items of the same list must not share a context, so a change to the context of one
    // leaves the other alone.
    EXPECT_NE(nodirs.front()->GetContext(), nodirs.back()->GetContext());

    EXPECT_EQ(Contents(configuration.GetNewContentSinceLastBackup()),
              (std::vector<std::string>{"/data/new1", "/data/new2"}));

    boost::shared_ptr<CExtensionGroupings> groupings = configuration.GetExtensionGroupings();
    // Asserted before the pointer is followed, since a configuration without groupings returns an
    // empty one.
    ASSERT_TRUE(groupings);
    ASSERT_EQ(groupings->m_groupings.size(), 2u);
    EXPECT_EQ(Contents(groupings->m_groupings.at("Images")->m_extensions),
              (std::vector<std::string>{"*.jpg", "*.png"})); // "\/\/" taken out
    EXPECT_EQ(Contents(groupings->m_groupings.at("Audio")->m_extensions),
              (std::vector<std::string>{"*.mp3", "*.ogg"}));
    for (const CContentItemPtr& item : groupings->m_groupings.at("Images")->m_extensions)
        EXPECT_FALSE(item->GetContext()->IsAllowRootWildcards());

    // What the server was asked.
    const SCentralServerRequests asked = m_server.World().Requests();
    // The order is client, application type, instance, backup set and subclient, matching the
    // values 7, 29, 8, 9 and 57 defined above.
    EXPECT_EQ(std::vector<unsigned long long>(asked.backupsetIds, asked.backupsetIds + 5),
              (std::vector<unsigned long long>{7, 29, 8, 9, 57}));
    EXPECT_EQ(asked.backupsetQueryTime, 1700000000);
    EXPECT_TRUE(asked.backupsetFlag);
    EXPECT_EQ(asked.filterDate, 1700000000);
    // Compared as a sequence, so the order of the four reads is fixed as well as their number.
    EXPECT_EQ(asked.filterReads, (std::vector<int>{2, 4, 3, 5}));
    App::GetModifiedFileListReq request;
    // The request was recorded in serialized form and has to be decoded first. Field 1 then holds
    // the subclient id and field 3 the query time.
    ASSERT_EQ(request.unserialize(asked.modifiedFileRequest), eCNMsgSuccess);
    EXPECT_EQ(request.getint64(1), 57);
    EXPECT_EQ(request.getint64(3), 1700000000);

    // The handed-out groupings outlive the configuration; a second Load
    // appends the new content again.
    ASSERT_FALSE(LoadOnce(configuration).IsError());
    // Two new paths from each of the two loads. A caller that wants only the latest ones needs a
    // fresh configuration.
    EXPECT_EQ(configuration.GetNewContentSinceLastBackup().size(), 4u);
    // The first groupings are still held here, so their address cannot be reused and a different
    // pointer proves that Load built a new object.
    EXPECT_NE(configuration.GetExtensionGroupings(), groupings);
}

TEST_F(SubclientConfigurationTest, AClearQueryTimeAsksForZeroSeconds)
{
    SCentralServerSubclient s = FileSystemSubclient();
    // An empty reply is not a failure: Load succeeds, the new content stays empty and a log line
    // says so.
    s.modifiedFilesReply.clear();
    Define(s);
    zutest::CCaptureLog log(2);
    CSubclientConfiguration configuration;
    ASSERT_FALSE(LoadOnce(configuration).IsError());
    const SCentralServerRequests asked = m_server.World().Requests();
    // A query time that was never set is still sent, as zero. A server that was not asked at all
    // shows -1, as the test of a subclient outside the file system relies on.
    EXPECT_EQ(asked.backupsetQueryTime, 0);
    EXPECT_EQ(asked.filterDate, 0);
    App::GetModifiedFileListReq request;
    ASSERT_EQ(request.unserialize(asked.modifiedFileRequest), eCNMsgSuccess);
    EXPECT_EQ(request.getint64(3), 0);
    EXPECT_TRUE(configuration.GetNewContentSinceLastBackup().empty());
    EXPECT_TRUE(log.Writer().Contains("GetModifiedFileListReq response empty, no new subclient content added since "
                                      "previous backup, result=[0]"));
}

TEST_F(SubclientConfigurationTest, LastBackupStartBecomesTheQueryTime)
{
    SCentralServerSubclient s = FileSystemSubclient();
    s.lastBackupStartTime = 1600000000;
    Define(s);
    ApplicationId id("57");
    CSubclientConfiguration configuration;
    ASSERT_FALSE(configuration.SetLastBackupTimeAsQueryTime(id.getSubclient(nullptr)).IsError());
    EXPECT_EQ(configuration.GetQueryTime().AsUnixTime(), 1600000000);

    // A start time of zero gives the same value as a default-constructed time stamp, so it
    // replaces the earlier 1600000000 with a clear query time.
    s.lastBackupStartTime = 0;
    Define(s);
    ASSERT_FALSE(configuration.SetLastBackupTimeAsQueryTime(id.getSubclient(nullptr)).IsError());
    EXPECT_EQ(configuration.GetQueryTime().AsUnixTime(), 0);
    EXPECT_TRUE(configuration.GetQueryTime() == CTimeStamp());

    // A recognizable value, so the check after the refused call can tell that the old query time
    // was kept.
    ASSERT_FALSE(configuration.SetQueryTime(CTimeStamp::FromUnixTime(5)).IsError());
    s.lastBackupResult = 61;
    Define(s);
    CZuError e = configuration.SetLastBackupTimeAsQueryTime(id.getSubclient(nullptr));
    // The server's own result number is passed on in its own error family, not turned into a Win32
    // code.
    EXPECT_EQ(e.GetFamily(), EZuErrorFamily::KXResult);
    EXPECT_EQ(e.GetNumber(), 61);
    EXPECT_TRUE(HasMessage(e, "getLastBackupStartTime failed"));
    EXPECT_EQ(configuration.GetQueryTime().AsUnixTime(), 5);
    EXPECT_TRUE(HasMessage(configuration.SetLastBackupTimeAsQueryTime(nullptr), "Subclient is NULL"));
}

TEST_F(SubclientConfigurationTest, ANonFileSystemSubclientLoadsNothing)
{
    SCentralServerSubclient s = FileSystemSubclient();
    s.fileSystem = false;
    Define(s);
    CSubclientConfiguration configuration;
    // Load reports success here, so a caller has to look at the subclients to learn that nothing
    // was loaded.
    ASSERT_FALSE(LoadOnce(configuration).IsError());
    EXPECT_TRUE(configuration.GetSubclients().empty());
    EXPECT_FALSE(configuration.GetExtensionGroupings());
    // The backup set was never requested, so the subclient's kind is checked before the server is
    // asked for content.
    EXPECT_EQ(m_server.World().Requests().backupsetQueryTime, -1);

    ApplicationId id("57");
    // A null subclient is an error, unlike one that is merely outside the file system.
    CZuError e = configuration.Load(id, nullptr, false);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_TRUE(HasMessage(e, "Subclient is NULL"));
}

// Load does not roll back. Groupings are stored before the subclient records, so a record without
// an id leaves groupings but no records, while a refused filter read leaves both records and the
// groupings.
TEST_F(SubclientConfigurationTest, EachStepsFailureStopsLoadAndKeepsWhatCameBefore)
{
    struct Row {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*breakIt)(SCentralServerSubclient&);
        EZuErrorFamily family;
        int number;
        const char* message;
        size_t subclients;  // records stored before the failure
        // Whether the groupings had already been stored when the step failed.
        bool groupings;
    } rows[] = {
        {"server refuses the backup set", [](SCentralServerSubclient& s) { s.backupsetResult = 5; },
         EZuErrorFamily::KXResult, 5, "getFSBackupsetContent failed, SubclientId=[57]", 0, false},
        {"groupings do not parse", [](SCentralServerSubclient& s) { s.extensionGroupingReply = "<a><b></a>"; },
         EZuErrorFamily::Win32, 13, "LoadFromString failed, ExtensionGrouping=[<a><b></a>]", 0, false},
        {"content without subclientId",
         [](SCentralServerSubclient& s) {
             // The entity has a name but no id, so it cannot be filed under a key and the record
             // count stays at 0.
             s.backupsetContentReply = "<App_BackupSetInfo><subClientList><subClientEntity subclientName=\"x\"/>"
                                       "</subClientList></App_BackupSetInfo>";
         },
         EZuErrorFamily::Win32, 1168, "Attribute not found, name=[subclientId]", 0, true},
        {"server refuses the new content", [](SCentralServerSubclient& s) { s.modifiedFilesResult = 9; },
         EZuErrorFamily::KXResult, 9,
         "Zeverodo failed to recognize GetModifiedFileListReq request, no new content information retrieved", 2, true},
        {"own id not in the backup set",
         [](SCentralServerSubclient& s) {
             // The reply is well formed and its one record, 58, is stored. Load still fails
             // because 57, the id it was asked for, is not among the records.
             s.backupsetContentReply = "<App_BackupSetInfo><subClientList><subClientEntity subclientId=\"58\" "
                                       "subclientName=\"x\"/></subClientList></App_BackupSetInfo>";
         },
         EZuErrorFamily::Win32, 774, "No content loaded, SubclientId=[57]", 1, true},
        {"a filter read refused", [](SCentralServerSubclient& s) { s.filterResults[KX_NODIRS_BACKUP_FILTERS] = 3; },
         EZuErrorFamily::KXResult, 3, "GetRawFilterItems(KX_NODIRS_BACKUP_FILTERS) failed", 2, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from a healthy copy, so only its own fault is present when Define
        // replaces the previous row's subclient.
        SCentralServerSubclient s = FileSystemSubclient();
        r.breakIt(s);
        Define(s);
        // A new configuration per row makes the counts below start from nothing.
        CSubclientConfiguration configuration;
        CZuError e = LoadOnce(configuration);
        ASSERT_TRUE(e.IsError());
        EXPECT_EQ(e.GetFamily(), r.family) << e.AsString();
        EXPECT_EQ(e.GetNumber(), r.number) << e.AsString();
        EXPECT_TRUE(HasMessage(e, r.message)) << e.AsString();
        EXPECT_EQ(configuration.GetSubclients().size(), r.subclients);
        EXPECT_EQ(static_cast<bool>(configuration.GetExtensionGroupings()), r.groupings);
    }
}

TEST_F(SubclientConfigurationTest, AnEmptyFilterListReplacesAnEarlierOne)
{
    SCentralServerSubclient s = FileSystemSubclient();
    Define(s);
    CSubclientConfiguration configuration;
    ASSERT_FALSE(LoadOnce(configuration).IsError());
    s.filters.erase(KX_NODIRS_BACKUP_FILTERS);
    Define(s);
    ASSERT_FALSE(LoadOnce(configuration).IsError());
    // The lookup throws if the key is gone, so the list has to be present and empty. Leftover
    // items would go on filtering paths that the server no longer names.
    EXPECT_TRUE(configuration.GetSubclients().at(57)->m_filters.at(KX_NODIRS_BACKUP_FILTERS)->empty());
}

} // namespace
