#include "contentindex/IDBBackup.h"
#include "contentindex/SolrUtils.h"

#include "foundation/ZuError.h"
#include "messages/SolrMessages.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const char* const kRoles[][3] = {
    {"Mail Index", "Mail_Index", "Mail_Index_MetaData.kxf"},
    {"Tramo Drive", "Tramo_Drive", "Tramo_Drive_MetaData.kxf"},
    {"Content Insight", "Content_Insight", "Content_Insight_MetaData.kxf"},
    {"Package Depot", "Package_Depot", "Package_Depot_MetaData.kxf"},
    {"Log Watch", "Log_Watch", "Log_Watch_MetaData.kxf"},
    {"Array Reports", "Array_Reports", "Array_Reports_MetaData.kxf"},
    {"Share Index", "Share_Index", "Share_Index_MetaData.kxf"},
    {"Case Review", "Case_Review", "Case_Review_MetaData.kxf"},
    {"Site Insight", "Site_Insight", "Site_Insight_MetaData.kxf"},
    {"Files Index", "Files_Index", "Files_Index_MetaData.kxf"},
};

class CInterfaceOnly : public IDBBackup {
public:
    CZuError ProcessRestorePath(const std::string&, std::string&, bool&) override { return CZuError::Success(); }
    CZuError GetOutOfPlaceRestorePath(const std::string&, const std::string&, std::string&, bool&) override
    {
        return CZuError::Success();
    }
};

} // namespace

TEST(SolrRoleTable, EveryRowBothWays)
{
    CSolrUtils utils;
    for (const auto& row : kRoles) {
        SCOPED_TRACE(row[0]);
        std::string collect, metadata, role;
        ASSERT_FALSE(utils.GetCollectFileName(row[0], collect).IsError());
        ASSERT_FALSE(utils.GetMetaDataFileName(row[0], metadata).IsError());
        EXPECT_EQ(row[1], collect);
        EXPECT_EQ(row[2], metadata);
        EXPECT_TRUE(utils.IsSolrDBRole(row[0]));
        EXPECT_FALSE(utils.IsSolrDBRole(row[1]));
        EXPECT_TRUE(utils.IsSolrDBCollect(row[1]));
        EXPECT_EQ(0, utils.GetRoleNameFromCollectName(std::string("/jr/12/") + row[2], role));
        EXPECT_EQ(row[0], role);
    }
}

TEST(SolrRoleTable, DisplayNamesIgnoreCaseButNotBlanks)
{
    CSolrUtils utils;
    std::string out = "kept";
    ASSERT_FALSE(utils.GetCollectFileName("MAIL INDEX", out).IsError());
    EXPECT_EQ("Mail_Index", out);
    ASSERT_FALSE(utils.GetMetaDataFileName("files index", out).IsError());
    EXPECT_EQ("Files_Index_MetaData.kxf", out);

    out = "kept";
    CZuError e = utils.GetCollectFileName("Mail Index ", out);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("No collect name found for role [Mail Index ]", e.GetMessage());
    EXPECT_EQ("kept", out);
    e = utils.GetMetaDataFileName(" Files Index", out);
    EXPECT_EQ("No metadata file name found for role [ Files Index]", e.GetMessage());
    EXPECT_EQ("kept", out);
    EXPECT_FALSE(utils.IsSolrDBRole("Files_Index"));

    // Collect names are found anywhere in a text, letter case significant.
    EXPECT_TRUE(utils.IsSolrDBCollect("Site_Insight"));
    EXPECT_FALSE(utils.IsSolrDBCollect("site_insight"));
    std::string role = "kept";
    EXPECT_EQ(0, utils.GetRoleNameFromCollectName("/a/share_index_metadata.kxf", role));
    EXPECT_EQ("", role);
}

TEST(SolrRoleTable, ListFormats)
{
    CSolrUtils utils;
    std::string list = "old";
    utils.GetFormattedCoreName(CoreNameGenerationIDMap(), list);
    EXPECT_EQ("", list);
    utils.GetFormattedCoreName(CoreNameGenerationIDMap{{"c2", 7}, {"c1", 3}}, list);
    EXPECT_EQ("c1,c2,", list);
    utils.GetFormattedCoreName(CoreNameGenerationIDMap{{"only", 1}}, list);
    EXPECT_EQ("only,", list);

    CSolrUtils::GetFormattedCollectionName(std::vector<std::string>{}, list);
    EXPECT_EQ("", list);
    CSolrUtils::GetFormattedCollectionName(std::vector<std::string>{"a"}, list);
    EXPECT_EQ("a", list);
    CSolrUtils::GetFormattedCollectionName(std::vector<std::string>{"b", "a", "c"}, list);
    EXPECT_EQ("b,a,c", list);
    std::list<CollectionInfo> collections(2);
    collections.front().m_strName = "z";
    collections.back().m_strName = "y";
    CSolrUtils::GetFormattedCollectionName(collections, list);
    EXPECT_EQ("z,y", list);
}

TEST(SolrRoleTable, RecordsCopyEveryField)
{
    CollectionInfo c;
    EXPECT_FALSE(c.m_bCollectionType);
    c.m_strName = "coll";
    c.m_strDataPath = "/data";
    c.m_bCollectionType = true;
    c.m_mapShards["shard1"].m_strName = "shard1";
    c.m_mapShards["shard1"].m_mapReplicaPaths["node1"] = "/r1";
    c.m_mapConfigPaths["host"] = "/conf";
    CollectionInfo copy;
    copy = c;
    EXPECT_EQ("coll", copy.m_strName);
    EXPECT_EQ("/data", copy.m_strDataPath);
    EXPECT_TRUE(copy.m_bCollectionType);
    EXPECT_EQ("/r1", copy.m_mapShards["shard1"].m_mapReplicaPaths["node1"]);
    EXPECT_EQ("/conf", copy.m_mapConfigPaths["host"]);
}

TEST(SolrRoleTable, ServicesAreNotSupported)
{
    EXPECT_EQ("Not supported on UNIX", CSolrUtils::StartSolrService("", "").GetMessage());
    EXPECT_TRUE(FXErrorUtil::IsWin32(CSolrUtils::StopSolrService("a", "b"), 774));
}

TEST(SolrCloudMetaDataFile, ReadsOnlyTheFirstLine)
{
    zutest::CTempDir dir;
    FileScan::SolrCloudInfo written;
    FileScan::SolrCloudEntity entity;
    entity.setName("coll_a");
    written.entities()->push_back(entity);
    std::string text;
    ASSERT_EQ(eCNMsgSuccess, written.serialize(text, false));
    zutest::WriteFile(dir.File("solrCloudMetaData.kxf"), text + "\nnot a message\n");

    FileScan::SolrCloudInfo read;
    ASSERT_FALSE(CSolrUtils::ReadCloudMetaDataFile(dir.Path(), read).IsError());
    EXPECT_EQ(written, read);

    zutest::WriteFile(dir.File("solrCloudMetaData.kxf"), "not a message\n" + text + "\n");
    CZuError e = CSolrUtils::ReadCloudMetaDataFile(dir.Path(), read);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ(0u, e.GetMessage().find("Failed to deserialize FileScan::SolrCloudInfo, error="));

    zutest::WriteFile(dir.File("solrCloudMetaData.kxf"), "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(CSolrUtils::ReadCloudMetaDataFile(dir.Path(), read), 774));

    e = CSolrUtils::ReadCloudMetaDataFile(dir.File("missing"), read);
    EXPECT_EQ("Failed to open could metadata file [" + dir.File("missing") + "/solrCloudMetaData.kxf]", e.GetMessage());
}

TEST(SolrUrlNames, EncodedByteForByte)
{
    struct Case {
        const char* name;
        const char* encoded;
    } cases[] = {
        {"core_a-1.x~", "core_a-1.x~"},
        {"Files Index", "Files%20Index"},
        {"a/../b", "a%2F..%2Fb"},
        {"c?d&e=f#g", "c%3Fd%26e%3Df%23g"},
        {"x,y", "x%2Cy"},
        {"100%", "100%25"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
        {"...", "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_FALSE(CSolrUtils::EncodeUrlName(c.name, out).IsError());
        EXPECT_EQ(c.encoded, out);
    }
    for (const char* refused : {"", ".", ".."}) {
        SCOPED_TRACE(refused);
        std::string out = "kept";
        CZuError e = CSolrUtils::EncodeUrlName(refused, out);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ("kept", out);
    }
}

TEST(SolrUrlNames, LoggableUrlHasNoCredentials)
{
    EXPECT_EQ("http://host:8080/solr/x", CSolrUtils::GetLoggableUrl("http://user:secret@host:8080/solr/x"));
    EXPECT_EQ("https://host/p?q=a@b", CSolrUtils::GetLoggableUrl("https://u@host/p?q=a@b"));
    EXPECT_EQ("http://host/a@b", CSolrUtils::GetLoggableUrl("http://host/a@b"));
    EXPECT_EQ("http://127.0.0.1:1", CSolrUtils::GetLoggableUrl("http://a:b:c@d@127.0.0.1:1"));
    // Every form in which libcurl takes user information from the URL.
    const std::pair<const char*, const char*> forms[] = {
        {"http:/u:pw@h/x", "http:/h/x"},
        {"https:///u:pw@h/x", "https:///h/x"},
        {"HTTP://u:pw@h", "HTTP://h"},
        {"u:pw@h/x", "h/x"},
        {"pw@h:1?q", "h:1?q"},
        {"http:\\\\u:pw@h/x", "h/x"},
        {"http://u:pw@h#f@g", "http://h#f@g"},
        {"", ""},
        {"@", ""},
        // Marks a password may hold.
        {"https://solradmin:Hunter2=x@h:8983/solr", "https://h:8983/solr"},
        {"https://solr'admin:Hun'ter2@h", "https://h"},
        {"http://u:p\"w;(x)!$&*+,@h/x", "http://h/x"},
        {"http://u:p%40w\\x@h", "http://h"},
    };
    for (const auto& form : forms) EXPECT_EQ(form.second, CSolrUtils::GetLoggableUrl(form.first)) << form.first;
}

TEST(SolrUrlNames, LoggableTextIsTheStartOfTheTextWithoutUserInformation)
{
    EXPECT_EQ("<s url=\"http://h:1/x\" other='https:///h2'/>",
              CSolrUtils::GetLoggableText("<s url=\"http://u:pw@h:1/x\" other='https:///a:b@c@h2'/>"));
    EXPECT_EQ("<u>h</u> plain", CSolrUtils::GetLoggableText("<u>u:pw@h</u> plain"));
    // The whole user information, whatever marks the password holds and
    // however the text around the URL is marked up.
    const std::pair<const char*, const char*> forms[] = {
        {"<s url=\"https://solradmin:Hunter2=x@h:1/solr\"/>", "<s url=\"https://h:1/solr\"/>"},
        {"<s url='https://solradmin:Hun\"ter2@h'/>", "<s url='https://h'/>"},
        {"<s url=\"https://solr'admin:Hun'ter2@h\"/>", "<s url=\"https://h\"/>"},
        {"{\"url\":\"https://admin:p\\\"w=x@h/\",\"mail\":\"a\"}", "{\"url\":\"https://h/\",\"mail\":\"a\"}"},
        {"<u>https://admin:p\"w\\x@h/</u>", "<u>https://h/</u>"},
        {"url=https://u:a=b@h?x=y", "url=https://h?x=y"},
        {"http:/u:p=w@h and http:\\\\u:p=w@h", "http:/h and http:\\\\h"},
        // Without a scheme: the word up to its "@", quotes and "=" included.
        {"host=\"solradmin:Hun=ter2@h\" key='u:p'w@h'", "host=\"h\" h'"},
        {"https://h/p?q=a@b#x@y, \"https://h\" a@b", "https://h/p?b#y, \"https://h\" b"},
    };
    for (const auto& form : forms) EXPECT_EQ(form.second, CSolrUtils::GetLoggableText(form.first)) << form.first;
    const std::string big = "http://u:pw@h/" + std::string(5000, 'a');
    const std::string shown = CSolrUtils::GetLoggableText(big);
    EXPECT_EQ("http://h/" + std::string(4096 - 9, 'a') + "... [5014 bytes]", shown);
    // A URL cut by the 4096th byte loses its user information too.
    const std::string cut = std::string(4090, 'b') + " http://user:secret@host/";
    EXPECT_EQ(std::string::npos, CSolrUtils::GetLoggableText(cut).find("secret"));
}

TEST(DBBackupInterface, OwnBodiesSucceedAndDoNothing)
{
    CInterfaceOnly backup;
    IDBBackup& i = backup;
    CSolrItemCallBack callback;
    EXPECT_FALSE(i.IsInitialized());
    EXPECT_FALSE(i.Initialize().IsError());
    EXPECT_FALSE(i.StartBackup().IsError());
    EXPECT_FALSE(i.GetAllFiles(callback).IsError());
    EXPECT_FALSE(i.SaveMetaData().IsError());
    EXPECT_FALSE(i.EndBackup().IsError());
    EXPECT_FALSE(i.CheckDBStatus().IsError());
    EXPECT_FALSE(i.StartRestore().IsError());
    EXPECT_FALSE(i.StopRestore().IsError());
    EXPECT_FALSE(callback.OnItem(boost::shared_ptr<FileDetail>()).IsError());

    FileDetail d;
    EXPECT_EQ("", d.m_strPath);
    EXPECT_EQ("", d.m_strEntryText);
    EXPECT_EQ("", d.m_strPseudoPath);
    EXPECT_EQ(0, d.m_llSize);
    EXPECT_EQ(0, d.m_iStripLevel);
    d.m_strPath = "/p";
    d.m_llSize = 5;
    FileDetail& same = d;
    d = same;
    EXPECT_EQ("/p", d.m_strPath);
    EXPECT_EQ(5, d.m_llSize);
}

TEST(SolrMessages, AbsentFieldsReadAsSuccessAndEmpty)
{
    App::SolrCoreIndex core;
    EXPECT_EQ(0, App::GenericResp::ReturnVal(App::SolrCoreIndex::Resp(core)));
    EXPECT_EQ("", App::SolrCoreIndex::CoreName(core));
    App::GenericResp fresh;
    EXPECT_EQ(0, fresh.getReturnVal());
    EXPECT_NE(App::GenericResp::RETURN_COMMIT_POINT_EXISTS, fresh.getReturnVal());

    // (5) and (5, 8) are two fields: the generation and the core's status.
    core.setint64(App::SolrCoreIndex::FIELD_GENERATION, 12);
    App::GenericResp::SetStatus(*core.resp(), -3, "bad");
    EXPECT_EQ(12, App::SolrCoreIndex::Generation(core));
    EXPECT_EQ(-3, App::GenericResp::ReturnVal(App::SolrCoreIndex::Resp(core)));

    // returnVal is judged on its low 32 bits.
    App::GenericResp wide;
    wide.setReturnVal(0x100000000LL);
    EXPECT_EQ(0, wide.getReturnVal());
    wide.setReturnVal(0x1FFFFFFFELL);
    EXPECT_EQ(-2, wide.getReturnVal());

    App::SolrIndexBackup reply;
    reply.cores()->push_back(core);
    std::string text;
    ASSERT_EQ(eCNMsgSuccess, reply.serialize(text, false));
    App::SolrIndexBackup back;
    ASSERT_EQ(eCNMsgSuccess, back.unserialize(text));
    EXPECT_EQ(reply, back);
    EXPECT_TRUE(App::SolrCoreIndex::IsA(App::SolrIndexBackup::Cores(back)->front()));
}
