// The central-server stand-in: application ids by their text form, the
// subclient and its content answered from the process-wide world.
#include "appmanager/ApplicationId.h"
#include "appmanager/BackupContent.h"
#include "appmanager/ClientApplicationList.h"
#include "appmanager/KXClient.h"
#include "fssubclientcfg/SubclientConf.h"
#include "testing/ScopedCentralServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the texts out in their order, so that a content can be compared with a plain vector.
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

    // valid is the result expected from getApplicationId, 0 for success. "042" is read as the
    // number 42, and "43" is well formed but unknown, hence 1168. Zero, blanks, a sign, an empty
    // text and a number beyond 64 bits are refused with 87.
    const struct {
        const char* text;
        int valid;
    } rows[] = {{"42", 0}, {"042", 0}, {"43", 1168}, {"0", 87}, {"", 87}, {"-42", 87}, {" 42", 87}, {"42 ", 87},
                {"99999999999999999999", 87}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ApplicationId id(row.text);
        EXPECT_EQ(id.getApplicationId(nullptr), row.valid);
        // 7 is a marker: a failed call must leave the caller's variable alone. getAppType answers
        // 1168 for malformed ids too, where getApplicationId says 87.
        unsigned long type = 7;
        EXPECT_EQ(id.getAppType(type, nullptr), row.valid == 0 ? 0 : 1168);
        EXPECT_EQ(type, row.valid == 0 ? 25u : 7u);
        EXPECT_EQ(id.getSubclient(nullptr) != nullptr, row.valid == 0);
    }

    ApplicationId id("42");
    Subclient* fetched = id.getSubclient(nullptr);
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched, id.getSubclient(nullptr)); // owned by the id, made once
    // One content goes through both ways of reading, and each appends its entries. That gives /a
    // and /b twice, and the server counts two reads.
    BackupContent content;
    EXPECT_EQ(fetched->getContent(content, nullptr), 0);
    SubclientConf config(42);
    EXPECT_EQ(config.getFiles(content, nullptr, false), 0);
    EXPECT_EQ(Entries(content), (std::vector<std::string>{"/a", "/b", "/a", "/b"}));
    EXPECT_EQ(server.World().ContentReads(42), 2u);

    // The id has already handed out its subclient, yet it must answer null now: the server is
    // asked again on later calls. The fetched pointer is not used after this point.
    server.World().Reset();
    EXPECT_EQ(id.getApplicationId(nullptr), 1168);
    EXPECT_EQ(id.getSubclient(nullptr), nullptr);
    EXPECT_EQ(server.World().ContentReads(42), 0u);
}

TEST(CentralServerWorld, FailuresAnswerAsDefined)
{
    zutest::CScopedCentralServer server;
    // Each result is set on its own, so one failing answer need not disturb another: the id is
    // still accepted although its type, its subclient and its content all fail.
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
    // Subclient 4 was never defined, which gives 1168 and not the 53 configured for subclient 3.
    // Neither failure may add entries to the content.
    EXPECT_EQ(Subclient(4).getContent(content, nullptr), 1168);
    EXPECT_EQ(content.size(), 0u);
}

} // namespace

// Looks clients up by id and by name, then lists backup sets for a client and subclients for a
// set, each filtered by application type.
TEST(CentralServerWorld, ClientsByIdListTheirBackupSetsAndSubclients)
{
    zutest::CScopedCentralServer server;
    SCentralServerClient client;
    client.clientId = 4;
    client.jobResultsDirectory = "/jr/4";
    server.World().DefineClient("four", client);
    SCentralServerBackupSet set;
    set.clientId = 4;
    set.appType = 29;
    set.name = "second";
    set.flags = 3;
    // Deliberately not in ascending order: subclients come back as they were given, 41 before 40,
    // whereas backup sets come back by id, 11 before 12, although 12 was defined first.
    set.subclients = {{41, "sc41"}, {40, "sc40"}};
    server.World().DefineBackupSet(12, set);
    // The same variable is altered and defined again; the lists below show that each set keeps the
    // values it had when it was defined.
    set.name = "first";
    set.subclients.clear();
    server.World().DefineBackupSet(11, set);
    // Set 10 belongs to the same client but to type 33, so the query for type 29 must leave it
    // out.
    set.appType = 33;
    server.World().DefineBackupSet(10, set);

    std::string directory = "untouched";
    EXPECT_EQ(KXClient(4u).getjobResultDirectory(directory, nullptr), 0);
    EXPECT_EQ(directory, "/jr/4");
    EXPECT_EQ(KXClient("four", false, 0).getjobResultDirectory(directory, nullptr), 0);
    // Restored because the successful call by name has overwritten it; the unknown client must not
    // touch it.
    directory = "untouched";
    EXPECT_EQ(KXClient(5u).getjobResultDirectory(directory, nullptr), 1168);
    EXPECT_EQ(directory, "untouched");

    ClientApplicationList list;
    std::vector<unsigned int> ids, flags;
    std::vector<std::string> names;
    EXPECT_EQ(list.getBackupSetList(ids, names, flags, 4, 29, 1, nullptr, 13), 0);
    EXPECT_EQ(ids, (std::vector<unsigned int>{11, 12}));
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(flags, (std::vector<unsigned int>{3, 3}));
    EXPECT_EQ(list.getBackupSetList(ids, names, flags, 5, 29, 1, nullptr, 13), 1168);

    // Both vectors still hold the backup sets, and the comparisons below expect subclients alone.
    ids.clear();
    names.clear();
    EXPECT_EQ(list.getSubclientList(ids, names, 29, 12, nullptr, 13), 0);
    EXPECT_EQ(ids, (std::vector<unsigned int>{41, 40}));
    EXPECT_EQ(names, (std::vector<std::string>{"sc41", "sc40"}));
    EXPECT_EQ(list.getSubclientList(ids, names, 33, 12, nullptr, 13), 1168); // another application type
    EXPECT_EQ(list.getSubclientList(ids, names, 29, 99, nullptr, 13), 1168);

    // Defining "four" again replaces the client, and the configured result is returned although
    // its backup sets still exist.
    client.backupSetListResult = 8;
    server.World().DefineClient("four", client);
    EXPECT_EQ(list.getBackupSetList(ids, names, flags, 4, 29, 1, nullptr, 13), 8);
}
