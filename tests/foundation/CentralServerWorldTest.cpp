// The central-server stand-in: application ids by their text form, the
// subclient and its content answered from the process-wide world.
#include "appmanager/ApplicationId.h"
#include "appmanager/BackupContent.h"
#include "fssubclientcfg/SubclientConf.h"
#include "testing/ScopedCentralServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Entries(const BackupContent& content)
{
    std::vector<std::string> entries;
    for (BackupContent::const_iterator it = content.begin(); it != content.end(); ++it) entries.push_back(**it);
    return entries;
}

TEST(CentralServerWorld, ApplicationIdsNameSubclientsTheServerKnows)
{
    zutest::CScopedCentralServer server;
    server.World().DefineSubclient(42, SCentralServerSubclient(25, {"/a", "/b"}));

    const struct {
        const char* text;
        int valid;
    } rows[] = {{"42", 0}, {"042", 0}, {"43", 1168}, {"0", 87}, {"", 87}, {"-42", 87}, {" 42", 87}, {"42 ", 87},
                {"99999999999999999999", 87}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ApplicationId id(row.text);
        EXPECT_EQ(id.getApplicationId(nullptr), row.valid);
        unsigned long type = 7;
        EXPECT_EQ(id.getAppType(type, nullptr), row.valid == 0 ? 0 : 1168);
        EXPECT_EQ(type, row.valid == 0 ? 25u : 7u);
        EXPECT_EQ(id.getSubclient(nullptr) != nullptr, row.valid == 0);
    }

    ApplicationId id("42");
    Subclient* fetched = id.getSubclient(nullptr);
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched, id.getSubclient(nullptr)); // owned by the id, made once
    BackupContent content;
    EXPECT_EQ(fetched->getContent(content, nullptr), 0);
    SubclientConf config(42);
    EXPECT_EQ(config.getFiles(content, nullptr, false), 0);
    EXPECT_EQ(Entries(content), (std::vector<std::string>{"/a", "/b", "/a", "/b"}));
    EXPECT_EQ(server.World().ContentReads(42), 2u);

    server.World().Reset();
    EXPECT_EQ(id.getApplicationId(nullptr), 1168);
    EXPECT_EQ(id.getSubclient(nullptr), nullptr);
    EXPECT_EQ(server.World().ContentReads(42), 0u);
}

TEST(CentralServerWorld, FailuresAnswerAsDefined)
{
    zutest::CScopedCentralServer server;
    SCentralServerSubclient subclient(25, {"/a"});
    subclient.appTypeResult = 5;
    subclient.configReadable = false;
    subclient.contentResult = 53;
    server.World().DefineSubclient(3, subclient);
    ApplicationId id("3");
    EXPECT_EQ(id.getApplicationId(nullptr), 0);
    unsigned long type = 7;
    EXPECT_EQ(id.getAppType(type, nullptr), 5);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(id.getSubclient(nullptr), nullptr);
    BackupContent content;
    EXPECT_EQ(SubclientConf(3).getFiles(content, nullptr, false), 53);
    EXPECT_EQ(Subclient(4).getContent(content, nullptr), 1168);
    EXPECT_EQ(content.size(), 0u);
}

} // namespace
