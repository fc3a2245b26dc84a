#include "ContentIndexTestSupport.h"
#include "CoreReplyBuilders.h"

#include "contentindex/SolrIndexApi.h"
#include "contentindex/SolrIndexApiPrivate.h"

#include "foundation/FXPath.h"
#include "messages/ClientDatabaseMessages.h"
#include "testing/IndexingConfigTesting.h"
#include "testing/ScenarioProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using citest::Core;
using citest::CRecorder;
using citest::FillList;
using citest::Reply;
using citest::RestoreStatus;

namespace {

const unsigned long kUrlProcedure = 0x0D4F58D3;
const unsigned int kClient = 9;

// The central server names the index server at the URL, with id 4.
void DefineIndexServer(zutest::CScopedCentralServer& central, const std::string& url)
{
    central.World().SetStoredProcedure(kUrlProcedure, [url](const std::string&, std::string& reply) {
        EVGui::IndexServerList list;
        EVGui::AnalyticsEngine server;
        server.setstring(EVGui::AnalyticsEngine::FIELD_URL, url);
        server.setint64(EVGui::AnalyticsEngine::FIELD_INDEX_SERVER_ID, 4);
        list.getlistobject(EVGui::IndexServerList::FIELD_SERVERS, true)->push_back(server);
        reply = citest::Text(list);
        return 0;
    });
}

std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

// The slot of a virtual member in the Itanium C++ ABI (x86-64): the member
// pointer holds 1 + the byte offset of its entry in the virtual table.
template <typename F> long Slot(F member)
{
    static_assert(sizeof(F) == 2 * sizeof(void*), "an Itanium member pointer");
    uintptr_t word = 0;
    memcpy(&word, &member, sizeof(word));
    return static_cast<long>((word - 1) / sizeof(void*));
}

class SolrIndexApiTest : public citest::CContentIndexFixture {
protected:
    void SetUp() override
    {
        citest::CContentIndexFixture::SetUp();
        m_settings.Set("FileSystemAgent", "bRestoreFromKxCloud", "0");
        DefineIndexServer(m_central, m_server.BaseUrl());
    }
    size_t UrlLookups() { return m_central.World().StoredProcedureCalls().size(); }
    zutest::CTempDir m_metadata;
    zutest::CScopedIndexingConfig m_indexing;
};

const std::string kAdmin = "/solr/api/admin/operations/";

} // namespace

#if defined(__x86_64__)
TEST(SolrIndexApiLayout, SlotOrderThatDerivedInterfacesRelyOn)
{
    EXPECT_EQ(2, Slot(&CSolrIndexApi::IsInitialized));
    EXPECT_EQ(3, Slot(&CSolrIndexApi::Initialize));
    EXPECT_EQ(4, Slot(&CSolrIndexApi::StartBackup));
    EXPECT_EQ(5, Slot(&CSolrIndexApi::GetAllFiles));
    EXPECT_EQ(6, Slot(&CSolrIndexApi::SaveMetaData));
    EXPECT_EQ(7, Slot(&CSolrIndexApi::EndBackup));
    EXPECT_EQ(8, Slot(&CSolrIndexApi::CheckDBStatus));
    EXPECT_EQ(9, Slot(&CSolrIndexApi::StartRestore));
    EXPECT_EQ(10, Slot(&CSolrIndexApi::ProcessRestorePath));
    EXPECT_EQ(11, Slot(&CSolrIndexApi::GetOutOfPlaceRestorePath));
    EXPECT_EQ(12, Slot(&CSolrIndexApi::StopRestore));
    EXPECT_EQ(13, Slot(&CSolrIndexApi::CheckSolrRoleStatus));
    EXPECT_EQ(14, Slot(&CSolrIndexApi::ProcessCore));
    EXPECT_EQ(15, Slot(&CSolrIndexApi::ReadAndUpdateMetadata));

    EXPECT_EQ(2, Slot(&CSolrIndexApiPrivate::GetSolrURL));
    EXPECT_EQ(3, Slot(&CSolrIndexApiPrivate::GetAllFiles));
    EXPECT_EQ(4, Slot(&CSolrIndexApiPrivate::GetMailIndexDbProps));
    EXPECT_EQ(5, Slot(&CSolrIndexApiPrivate::GetMailIndexDir));
    EXPECT_EQ(6, Slot(&CSolrIndexApiPrivate::GetMailIndexMetaDataFiles));
    EXPECT_TRUE(std::has_virtual_destructor<CSolrIndexApi>::value);
    EXPECT_TRUE(std::has_virtual_destructor<CSolrIndexApiPrivate>::value);
}
#endif

TEST_F(SolrIndexApiTest, InitialisedOnDemandAndAgainAfterAFailure)
{
    CSolrIndexApi api(kClient, m_metadata.Path(), "Files Index", nullptr, false);
    EXPECT_FALSE(api.IsInitialized());

    // What needs no server initialises nothing.
    ASSERT_FALSE(api.SaveMetaData().IsError());
    EXPECT_EQ("", zutest::ReadFile(m_metadata.File("Files_Index_MetaData.kxf")));
    FileDetail file;
    EXPECT_EQ("Object not initialized, call GetFolder first", api.GetNextFile(file).GetMessage());
    std::string real = "(untouched)";
    bool skip = false;
    ASSERT_FALSE(api.ProcessRestorePath("/[Files Index]/[c1]", real, skip).IsError());
    EXPECT_TRUE(skip);
    EXPECT_EQ("(untouched)", real);
    EXPECT_EQ(0u, UrlLookups());

    m_central.World().SetStoredProcedure(kUrlProcedure, [](const std::string&, std::string&) { return 5; });
    CRecorder recorder;
    CZuError e = api.GetAllFiles(recorder);
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to initialize")) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to get solr URL. DB returned [5]"));
    EXPECT_FALSE(api.IsInitialized());
    EXPECT_TRUE(api.CheckDBStatus().IsError());
    EXPECT_EQ(2u, UrlLookups()); // tried again
    EXPECT_TRUE(m_server.Requests().empty());

    DefineIndexServer(m_central, m_server.BaseUrl());
    m_server.Script("/solr/api/admin/cores/Files%20Index", "c1");
    App::SolrCoreIndex c1 = Core("c1", 3);
    FillList(*c1.indexFiles(), "/srv/c1/index", {{"seg", 1, 0}});
    m_server.Script(kAdmin + "backup/start/c1,", Reply({c1}));
    ASSERT_FALSE(api.GetAllFiles(recorder).IsError());
    EXPECT_TRUE(api.IsInitialized());
    EXPECT_EQ((std::vector<std::string>{"Files Index/c1/Index | /srv/c1/index/seg | 4"}), recorder.Lines());
    EXPECT_TRUE(m_indexing.World().Calls().empty()); // not the Mail Index role
    EXPECT_EQ("c1||3\n", zutest::ReadFile(m_metadata.File("Files_Index_MetaData.kxf")));
    EXPECT_EQ(3u, UrlLookups());
}

TEST_F(SolrIndexApiTest, PullEnumerationThroughTheInterface)
{
    CSolrIndexApi api(kClient, m_metadata.Path(), "Files Index", nullptr, false);
    m_server.Script("/solr/api/admin/cores/Files%20Index", "c1");
    App::SolrCoreIndex c1 = Core("c1", 3);
    FillList(*c1.indexFiles(), "/srv/c1/index", {{"seg", 1, 0}});
    FillList(*c1.configFiles(), "/srv/c1/conf", {});
    m_server.Script(kAdmin + "backup/start/c1,", Reply({c1}));
    std::string folder;
    ASSERT_FALSE(api.GetFolder(folder).IsError());
    EXPECT_TRUE(api.IsInitialized());
    EXPECT_EQ("/srv/c1/index", folder);
    FileDetail file;
    ASSERT_FALSE(api.GetNextFile(file).IsError());
    EXPECT_EQ("/srv/c1/index/seg", file.m_strPath);
    EXPECT_TRUE(FXErrorUtil::IsWin32(api.GetNextFile(file), 18));
    ASSERT_FALSE(api.GetFolder(folder).IsError());
    EXPECT_EQ("/srv/c1/conf", folder);
    EXPECT_TRUE(FXErrorUtil::IsWin32(api.GetNextFile(file), 18));
    EXPECT_TRUE(FXErrorUtil::IsWin32(api.GetFolder(folder), 259));
    // The pull walk leaves the map empty, so the metadata file too.
    ASSERT_FALSE(api.SaveMetaData().IsError());
    EXPECT_EQ("", zutest::ReadFile(m_metadata.File("Files_Index_MetaData.kxf")));
}

TEST_F(SolrIndexApiTest, OutOfPlaceDestinationsNeedNoServer)
{
    CSolrIndexApi api(kClient, "", "Mail Index", nullptr, false);
    struct Case {
        const char* path;
        const char* destination;
    } cases[] = {
        {"/[Mail Index]/[usermbx0]/Index/seg/_0.cfs", "/restore/to/seg/_0.cfs"},
        {"/[Mail Index]/[usermbx0]/Config/lang/stop.txt", "/restore/to/usermbx0/Config/lang/stop.txt"},
        {"/[Mail Index]/[usermbx0]/MetaData/props.dat", "/restore/to/KxIdxLuceneDB/props.dat"},
        {"/[Mail Index]/[usermbx0]", "(untouched)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string destination = "(untouched)";
        bool skip = false;
        ASSERT_FALSE(api.GetOutOfPlaceRestorePath(c.path, "/restore/to/", destination, skip).IsError());
        EXPECT_EQ(c.destination, destination);
    }
    std::string destination;
    bool skip = false;
    EXPECT_EQ("Error: Unsupported path [/[Mail Index]/[u]/Index/../../etc], file type mismatch",
              api.GetOutOfPlaceRestorePath("/[Mail Index]/[u]/Index/../../etc", "/restore/to", destination, skip).GetMessage());
    EXPECT_FALSE(api.IsInitialized());
    EXPECT_EQ(0u, UrlLookups());
    EXPECT_TRUE(m_server.Requests().empty());
}

// The release of a commit point by an object of another process that knows
// only the metadata file (run by the round trip below).
class DISABLED_SolrIndexApiScenario : public ::testing::Test {
protected:
    zutest::CScopedInstallation m_installation;
    zutest::CScopedCentralServer m_central;
    zutest::CTempDir m_home;
};

TEST_F(DISABLED_SolrIndexApiScenario, ReleaseFromTheMetadataFile)
{
    std::filesystem::copy_file(zutest::HttpGetPluginPath(), m_home.File("libhttpget.so"));
    SInstallationInstance instance;
    instance.name = "Instance001";
    instance.baseHomeDirectory = m_home.Path();
    m_installation.World().DefineInstance(instance);
    DefineIndexServer(m_central, Env("CI_SERVER_URL"));

    CSolrIndexApi api(kClient, Env("CI_METADATA_DIR"), "Mail Index", nullptr, false);
    CZuError e = api.CheckDBStatus();
    EXPECT_FALSE(e.IsError()) << e.AsString();
    e = api.EndBackup();
    EXPECT_FALSE(e.IsError()) << e.AsString();
}

TEST_F(SolrIndexApiTest, RoundTripOfTheMailIndexRole)
{
    // The Mail Index properties name one user and one journal metadata file.
    SIndexingConfigClient mail;
    App::SolrCoreIndex props;
    FillList(*props.metaDataFiles(), "/mail/meta/", {{"u.dat", 5, 1}, {"j.dat", 6, 2}});
    mail.dbProps.cores()->push_back(props);
    mail.indexingDir = "/mail/index";
    m_indexing.World().DefineClient(kClient, mail);

    // Backup: the cores, a commit point found running, cleared and made.
    App::SolrCoreIndex user = Core("usermbx0", 11);
    FillList(*user.indexFiles(), "/mail/u0/index/", {{"seg_1", 10, 0}, {"seg_2", 20, 0}});
    FillList(*user.configFiles(), "/mail/u0/conf", {{"solrconfig.xml", 3, 0}});
    App::SolrCoreIndex journal = Core("journalmbx0", 5000000000LL);
    FillList(*journal.indexFiles(), "/mail/j0/index", {{"seg_a", 30, 0}});
    FillList(*journal.configFiles(), "/mail/j0/conf", {});
    const std::string start = kAdmin + "backup/start/usermbx0,journalmbx0,";
    m_server.Script("/solr/api/admin/cores/Mail%20Index", "usermbx0,journalmbx0");
    m_server.Script(start, Reply({Core("usermbx0", 0, 1, "Backup is currently running!"), Core("journalmbx0", 0)}));
    m_server.Script(kAdmin + "backup/complete/usermbx0,journalmbx0,", Reply({Core("usermbx0", 0), Core("journalmbx0", 0)}));
    m_server.Script(start, Reply({user, journal}));
    {
        CSolrIndexApi backup(kClient, m_metadata.Path(), "Mail Index", nullptr, false);
        CRecorder recorder;
        CZuError e = backup.GetAllFiles(recorder);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        EXPECT_EQ((std::vector<std::string>{
                      "Mail Index/usermbx0/MetaData | /mail/meta/u.dat | 3",
                      "Mail Index/journalmbx0/MetaData | /mail/meta/j.dat | 3",
                      "Mail Index/usermbx0/Index | /mail/u0/index/seg_1 | 4",
                      "Mail Index/usermbx0/Index | /mail/u0/index/seg_2 | 4",
                      "Mail Index/usermbx0/Config | /mail/u0/conf/solrconfig.xml | 4",
                      "Mail Index/journalmbx0/Index | /mail/j0/index/seg_a | 4",
                  }),
                  recorder.Lines());
        EXPECT_EQ(20, recorder.files[3].m_llSize);
        EXPECT_EQ("entry:seg_2", recorder.files[3].m_strEntryText);
    }
    EXPECT_EQ((std::vector<std::string>{"/solr/api/admin/cores/Mail%20Index", start,
                                        kAdmin + "backup/complete/usermbx0,journalmbx0,", start}),
              m_server.Targets());
    EXPECT_EQ("journalmbx0||5000000000\nusermbx0||11\n", zutest::ReadFile(m_metadata.File("Mail_Index_MetaData.kxf")));
    ASSERT_FALSE(m_indexing.World().Calls().empty());
    EXPECT_EQ("getIndexingDbProps", m_indexing.World().Calls()[0].name);
    EXPECT_EQ(4u, m_indexing.World().Calls()[0].indexServerId);

    // Status check and release from another process, in map order.
    m_server.Reset();
    const std::string cores = "journalmbx0,usermbx0,";
    std::string good = Reply({Core("journalmbx0", 5000000000LL), Core("usermbx0", 11)});
    m_server.Script(kAdmin + "backup/status/" + cores, good);
    m_server.Script(kAdmin + "backup/status/" + cores, good);
    m_server.Script(kAdmin + "backup/complete/" + cores, good);
    zutest::SScenarioOptions options;
    options.environment = {{"CI_SERVER_URL", m_server.BaseUrl()}, {"CI_METADATA_DIR", m_metadata.Path()}};
    zutest::SScenarioResult released = zutest::RunScenario("DISABLED_SolrIndexApiScenario.ReleaseFromTheMetadataFile", options);
    EXPECT_TRUE(released.passed) << released.output;
    EXPECT_EQ((std::vector<std::string>{kAdmin + "backup/status/" + cores, kAdmin + "backup/status/" + cores,
                                        kAdmin + "backup/complete/" + cores}),
              m_server.Targets());

    // Restore in place: the role comes from the first path.
    m_server.Reset();
    m_server.Script(kAdmin + "restore/status/usermbx0", Reply({RestoreStatus("usermbx0", "/srv/u0/index", "/srv/u0/conf")}));
    m_server.Script(kAdmin + "restore/start/journalmbx0?overwrite=true", Reply({Core("journalmbx0", 0)}));
    m_server.Script(kAdmin + "restore/status/journalmbx0", Reply({RestoreStatus("journalmbx0", "/srv/j0/index", "/srv/j0/conf")}));
    m_server.Script(kAdmin + "restore/complete/" + cores, Reply({Core("journalmbx0", 0), Core("usermbx0", 0)}));
    zutest::CTempDir restored;
    Indexing::DbProps description;
    description.setstring(1, "restored");
    zutest::WriteFile(restored.File("props.xml"), citest::Text(description));
    {
        CSolrIndexApi restore(kClient, restored.Path(), "Files Index", nullptr, true);
        struct Case {
            const char* path;
            const char* real;
        } cases[] = {
            {"/[Mail Index]/[usermbx0]/MetaData/u.dat", "/mail/index/u.dat"},
            {"/[Mail Index]/[usermbx0]/Index/seg_1", "/srv/u0/index/seg_1"},
            {"/[Mail Index]/[usermbx0]/Config/solrconfig.xml", "/srv/u0/conf/solrconfig.xml"},
            {"/[Mail Index]/[journalmbx0]/Index/seg_a", "/srv/j0/index/seg_a"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            if (std::string(c.path).find("journalmbx0") != std::string::npos) {
                ASSERT_FALSE(restore.ProcessCore("journalmbx0").IsError());
                ASSERT_FALSE(restore.ProcessCore("journalmbx0").IsError());
            }
            std::string real;
            bool skip = false;
            CZuError e = restore.ProcessRestorePath(c.path, real, skip);
            ASSERT_FALSE(e.IsError()) << e.AsString();
            EXPECT_FALSE(skip);
            EXPECT_EQ(c.real, real);
        }
        ASSERT_FALSE(restore.ReadAndUpdateMetadata(restored.File("props.xml"), false).IsError());
        ASSERT_FALSE(restore.StopRestore().IsError());
        // The first path named the role.
        ASSERT_FALSE(restore.SaveMetaData().IsError());
        EXPECT_TRUE(FXFile::DoesFileExist(restored.File("Mail_Index_MetaData.kxf")));
    }
    EXPECT_EQ((std::vector<std::string>{kAdmin + "restore/status/usermbx0", kAdmin + "restore/start/journalmbx0?overwrite=true",
                                        kAdmin + "restore/status/journalmbx0", kAdmin + "restore/complete/" + cores}),
              m_server.Targets());
    SIndexingConfigCall last = m_indexing.World().Calls().back();
    EXPECT_EQ("setIndexingDbProps", last.name);
    EXPECT_EQ(citest::Text(description), last.props);
    EXPECT_FALSE(last.flag);

    // Without StopRestore, the destructor completes what was started. An
    // object initialised already keeps its role whatever the paths name.
    m_server.Reset();
    m_server.Script(kAdmin + "restore/start/usermbx0?overwrite=true", Reply({Core("usermbx0", 0)}));
    m_server.Script(kAdmin + "restore/status/usermbx0", Reply({RestoreStatus("usermbx0", "/srv/u0/index", "/srv/u0/conf")}));
    m_server.Script(kAdmin + "restore/complete/usermbx0,", Reply({Core("usermbx0", 0)}));
    {
        CSolrIndexApi restore(kClient, restored.Path(), "Files Index", nullptr, true);
        ASSERT_FALSE(restore.ProcessCore("usermbx0").IsError());
        std::string real;
        bool skip = false;
        ASSERT_FALSE(restore.ProcessRestorePath("/[Mail Index]/[usermbx0]/Index/seg", real, skip).IsError());
        EXPECT_EQ("/srv/u0/index/seg", real);
        ASSERT_FALSE(restore.SaveMetaData().IsError());
        EXPECT_TRUE(FXFile::DoesFileExist(restored.File("Files_Index_MetaData.kxf")));
    }
    EXPECT_EQ((std::vector<std::string>{kAdmin + "restore/start/usermbx0?overwrite=true", kAdmin + "restore/status/usermbx0",
                                        kAdmin + "restore/complete/usermbx0,"}),
              m_server.Targets());
}
