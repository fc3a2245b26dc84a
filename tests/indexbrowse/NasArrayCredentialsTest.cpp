// The array logins of a NAS backup and its SnapDiff limit.
#include "NasTestSupport.h"

#include "snapmgmt/KXPassword.h"

using namespace nastest;

namespace {

// The three passwords differ, so an expected value also tells whose entry it was taken from: the
// array's, the cluster's or the partner's.
const char kPassword[] = "s3cret-Pa55";
const char kClusterPassword[] = "clu$ter-pw";
const char kPartnerPassword[] = "partner-pw";

struct SCredentials {
    std::string arrayName, cluster, host, login, password;
    // Starts at a value none of the entries uses, so the 11 expected later must have been set by
    // the call.
    int controlHostId = -5;
    std::string partner, partnerLogin, partnerPassword;
};

class NasArrayCredentials : public CNasTest {
protected:
    // Stores the password encrypted, as the lookup expects to find it, and returns a copy of the
    // entry. A test can damage that copy and define it again under the same id to replace the good
    // one.
    SMControlHostInfo Entry(int id, const std::string& arrayId, const std::string& user, const std::string& password,
                            const std::string& ip, unsigned flags = 0)
    {
        SMControlHostInfo entry;
        entry.setControlHostId(id);
        entry.setSMArrayId(arrayId);
        entry.setSMHostUserName(user);
        entry.setSMHostPassword(KXPassword::encrypt(password));
        entry.setSMHostIP(ip);
        entry.setSMHostFlags(flags);
        m_snap.World().DefineEntry(entry);
        return entry;
    }
    // The fields are both input and output: arrayName selects the array, and the call fills or
    // clears the others. Tests put old values in them to see that they do not survive.
    bool Get(SCredentials& c)
    {
        return Publisher().GetArrayCredentials(c.arrayName, c.cluster, c.host, c.login, c.password, c.controlHostId,
                                               c.partner, c.partnerLogin, c.partnerPassword);
    }
};

TEST_F(NasArrayCredentials, AFileServerGivesItsOwnLogin)
{
    Entry(11, "fs1", "admin", kPassword, "10.0.0.1");
    // Without tunneling the array is treated as a file server, which logs in with its own account
    // and has no cluster.
    m_snap.World().DefineConfigInt(11, "SMCONFIG_NAME_USE_TUNNELING", 0);
    SCredentials c;
    c.arrayName = "fs1";
    c.cluster = "stale";
    ASSERT_TRUE(Get(c));
    EXPECT_EQ("fs1", c.arrayName);
    // The "stale" cluster name is cleared, so a caller reusing its variables does not carry a
    // cluster over from an earlier array.
    EXPECT_EQ("", c.cluster);
    EXPECT_EQ("10.0.0.1", c.host);
    EXPECT_EQ("admin", c.login);
    EXPECT_EQ(kPassword, c.password);
    EXPECT_EQ(11, c.controlHostId);
    EXPECT_EQ("", c.partner);
}

// With tunneling the login and password come from the cluster's entry, while name, host and
// control host id stay those of the vserver: 11, not the cluster's 20.
TEST_F(NasArrayCredentials, AVserverGivesItsClustersLoginAndPartner)
{
    Entry(11, "vs1", "vsadmin", kPassword, "vserver-name");
    Entry(20, "cluster-if", "cladmin", kClusterPassword, "10.0.0.9");
    Entry(30, "partner-fs", "padmin", kPartnerPassword, "10.0.0.7");
    // Links entry 11 to entry 20, which is how the vserver finds its cluster.
    m_snap.World().DefineCluster(11, 20);
    m_snap.World().DefineConfigInt(11, "SMCONFIG_NAME_USE_TUNNELING", 1);
    // With tunneling and without the flag the partner is the cluster's.
    m_snap.World().DefineConfigStr(20, "SMCONFIG_NAME_NETAPP_METROCLUSTER_PARTNER", "partner-fs");
    // A decoy: asking the vserver for its partner would give "nobody", for which there is no
    // entry, and the partner checks below would fail.
    m_snap.World().DefineConfigStr(11, "SMCONFIG_NAME_NETAPP_METROCLUSTER_PARTNER", "nobody");
    SCredentials c;
    c.arrayName = "vs1";
    ASSERT_TRUE(Get(c));
    EXPECT_EQ("vs1", c.arrayName);
    EXPECT_EQ("cluster-if", c.cluster);
    EXPECT_EQ("vserver-name", c.host);
    EXPECT_EQ("cladmin", c.login);
    EXPECT_EQ(kClusterPassword, c.password);
    EXPECT_EQ(11, c.controlHostId);
    EXPECT_EQ("partner-fs", c.partner);
    EXPECT_EQ("padmin", c.partnerLogin);
    EXPECT_EQ(kPartnerPassword, c.partnerPassword);
}

// The 4 passed to Entry is the flag. With it the partner name is read from the array's own
// configuration, here that of entry 11.
TEST_F(NasArrayCredentials, TheMetroClusterFlagAsksTheArraysOwnPartner)
{
    Entry(11, "fs1", "admin", kPassword, "10.0.0.1", 4);
    Entry(30, "partner-fs", "padmin", kPartnerPassword, "10.0.0.7");
    m_snap.World().DefineConfigStr(11, "SMCONFIG_NAME_NETAPP_METROCLUSTER_PARTNER", "partner-fs");
    SCredentials c;
    c.arrayName = "fs1";
    ASSERT_TRUE(Get(c)); // no tunneling value: a file server
    EXPECT_EQ("fs1", c.arrayName);
    EXPECT_EQ("partner-fs", c.partner);
    EXPECT_EQ(kPartnerPassword, c.partnerPassword);

    // An empty partner name, or one unknown, gives empty partner outputs.
    for (const char* name : {"", "unknown"}) {
        SCOPED_TRACE(name);
        m_snap.World().DefineConfigStr(11, "SMCONFIG_NAME_NETAPP_METROCLUSTER_PARTNER", name);
        SCredentials again;
        again.arrayName = "fs1";
        // An old partner name has to be cleared in both cases, or the caller would take it for the
        // partner of this array.
        again.partner = "stale";
        ASSERT_TRUE(Get(again));
        EXPECT_EQ("", again.partner);
        EXPECT_EQ("", again.partnerLogin);
        EXPECT_EQ("", again.partnerPassword);
    }

    // A partner password that does not decrypt leaves it empty; still true.
    SMControlHostInfo broken = Entry(30, "partner-fs", "padmin", kPartnerPassword, "10.0.0.7");
    broken.setSMHostPassword("not encrypted");
    m_snap.World().DefineEntry(broken);
    m_snap.World().DefineConfigStr(11, "SMCONFIG_NAME_NETAPP_METROCLUSTER_PARTNER", "partner-fs");
    zutest::CCaptureLog log;
    SCredentials last;
    last.arrayName = "fs1";
    // The partner is optional: its login is still returned and the call succeeds, unlike a failure
    // of the array's own password, which makes the call return false.
    ASSERT_TRUE(Get(last));
    EXPECT_EQ("padmin", last.partnerLogin);
    EXPECT_EQ("", last.partnerPassword);
    EXPECT_TRUE(log.Writer().Contains("Unable to decrypt encrypted password for array management entry[partner-fs]. Error [13]."));
}

// Goes through the failures in the order the call can meet them: no name, no entry for the array,
// no entry for its cluster, and a password that cannot be decrypted.
TEST_F(NasArrayCredentials, FailuresGiveFalse)
{
    SCredentials c;
    zutest::CCaptureLog log;
    EXPECT_FALSE(Get(c));
    EXPECT_TRUE(log.Writer().Contains("Invalid parameters. Array name is empty."));

    // Answers lookups that find no entry. It stays set for the rest of the test and so also serves
    // the missing cluster below.
    m_snap.World().SetLookupError(7, "no such array");
    c.arrayName = "fs1";
    EXPECT_FALSE(Get(c));
    EXPECT_TRUE(log.Writer().Contains(
        "Unable to get NAS client host info (login, password). Spoolkeeper returned error [7:no such array]."));

    // Tunneling without a cluster entry.
    Entry(11, "fs1", "admin", kPassword, "vserver-name");
    m_snap.World().DefineConfigInt(11, "SMCONFIG_NAME_USE_TUNNELING", 1);
    // The previous failure logged the same error text; without clearing, the next check would be
    // met by the old line.
    log.Writer().Clear();
    EXPECT_FALSE(Get(c));
    EXPECT_TRUE(log.Writer().Contains("Spoolkeeper returned error [7:no such array]"));
    // The host lookup message ends with a full stop after the bracket and this one does not, so
    // the check shows that the failure came from the cluster step.
    EXPECT_FALSE(log.Writer().Contains("[7:no such array]."));
    EXPECT_EQ("", c.login);
    EXPECT_EQ("", c.password);

    // A stored password that does not decrypt: false, and no text that
    // could pass for a password is handed out.
    SMControlHostInfo broken = Entry(11, "fs1", "admin", kPassword, "10.0.0.1");
    broken.setSMHostPassword("enc:zz");
    m_snap.World().DefineEntry(broken);
    // Turns the array back into a file server, so the call gets past the cluster step and reaches
    // the decryption.
    m_snap.World().DefineConfigInt(11, "SMCONFIG_NAME_USE_TUNNELING", 0);
    c.password = "previous";
    EXPECT_FALSE(Get(c));
    // The login is already filled in when decryption fails, so a caller has to go by the return
    // value. The password is emptied: neither "previous" nor the stored text may remain.
    EXPECT_EQ("admin", c.login);
    EXPECT_EQ("", c.password);
}

// Tunneling and the flag are combined so that one call handles all three entries; with the flag
// set, the partner comes from entry 11 even though there is a cluster.
TEST_F(NasArrayCredentials, NoPasswordReachesAnyLogLine)
{
    Entry(11, "vs1", "vsadmin", kPassword, "vserver-name", 4);
    Entry(20, "cluster-if", "cladmin", kClusterPassword, "10.0.0.9");
    Entry(30, "partner-fs", "padmin", kPartnerPassword, "10.0.0.7");
    m_snap.World().DefineCluster(11, 20);
    m_snap.World().DefineConfigInt(11, "SMCONFIG_NAME_USE_TUNNELING", 1);
    m_snap.World().DefineConfigStr(11, "SMCONFIG_NAME_NETAPP_METROCLUSTER_PARTNER", "partner-fs");
    zutest::CCaptureLog log(1000, 0xFFFFFFFFu);
    SCredentials c;
    c.arrayName = "vs1";
    ASSERT_TRUE(Get(c));
    // Makes sure the secret was really decrypted in this run. Had the call given up earlier, its
    // absence from the log would prove nothing.
    ASSERT_EQ(kPartnerPassword, c.partnerPassword);
    // A failing decryption logs too; its text must not carry the secret either.
    SMControlHostInfo broken = Entry(30, "partner-fs", "padmin", kPartnerPassword, "10.0.0.7");
    // A genuine encrypted password with one character added, so the text handed to the failing
    // decryption still contains the real one.
    broken.setSMHostPassword(KXPassword::encrypt(kPartnerPassword) + "Z");
    m_snap.World().DefineEntry(broken);
    SCredentials again;
    again.arrayName = "vs1";
    ASSERT_TRUE(Get(again));

    // Guards against an empty capture, for which the checks below would pass without having looked
    // at anything.
    ASSERT_FALSE(log.Writer().Lines().empty());
    // The encrypted forms are searched for as well as the plain ones.
    for (const std::string& secret :
         {std::string(kPassword), std::string(kClusterPassword), std::string(kPartnerPassword),
          KXPassword::encrypt(kPassword), KXPassword::encrypt(kClusterPassword), KXPassword::encrypt(kPartnerPassword)})
        EXPECT_FALSE(log.Writer().Contains(secret)) << secret;
}

// Platform types 1 and 3 give flavour 1, types 2 and 6 give flavour 2, and the others tried, 0 and
// 8 included, fall back to 4.
TEST_F(NasArrayCredentials, ThePlatformTypeChoosesTheServiceFlavour)
{
    Entry(11, "fs1", "admin", kPassword, "10.0.0.1");
    const std::pair<const char*, int> rows[] = {{"3", 1}, {"1", 1}, {"2", 2}, {"6", 2}, {"4", 4}, {"0", 4}, {"8", 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        m_settings.Set("Platforms", "nPlatformType", row.first);
        SCredentials c;
        c.arrayName = "fs1";
        ASSERT_TRUE(Get(c));
        // The world collects flavours across the rows, so the last one belongs to the call just
        // made.
        EXPECT_EQ(row.second, m_snap.World().Flavours().back());
    }
}

TEST(NasPassword, TheStandInCipherRoundTripsWithinItsBuffer)
{
    KXPassword cipher;
    char buffer[8];
    // Capacity on the way in, text length on the way out. The first call changes it from 8 to 7,
    // so it has to be set again before the next one.
    unsigned long size = sizeof(buffer);
    ASSERT_NE(0, cipher.decrypt(KXPassword::encrypt("1234567").c_str(), buffer, &size));
    EXPECT_STREQ("1234567", buffer);
    EXPECT_EQ(7u, size);
    size = sizeof(buffer);
    // Seven characters and the terminating null fill the 8 bytes exactly. Eight characters would
    // need 9, which gives 122, ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(0, cipher.decrypt(KXPassword::encrypt("12345678").c_str(), buffer, &size));
    EXPECT_EQ(122u, cipher.getLastError());
    EXPECT_EQ(0, cipher.decrypt("plain", buffer, &size));
    // 13 is ERROR_INVALID_DATA, given for text that was never encrypted; the credentials tests
    // find the same number in the log.
    EXPECT_EQ(13u, cipher.getLastError());
    EXPECT_EQ(std::string::npos, KXPassword::encrypt("secret").find("secret"));
}

// Ties the tested subclient to client 9, under whose id the additional setting is looked up.
class NasSnapDiffMax : public CNasTest {
protected:
    void SetUp() override
    {
        CNasTest::SetUp();
        SCentralServerClient client;
        client.clientId = 9;
        m_server.World().DefineClient("nasclient", client);
        Subclient([](SCentralServerSubclient& r) { r.clientId = 9; });
    }
    // Passes the start value in and returns what the call left there, so a result equal to the
    // start means that nothing was decided. Without an error argument an unexpected error fails
    // the test here; with one, the caller checks it.
    int Determine(bool ontap92, KXAppType appType, int start, CZuError* error = nullptr)
    {
        int value = start;
        const unsigned long plexonId = kPlexonId, appId = kAppId;
        CZuError e = Publisher().DetermineSnapDiffMax(ontap92, appType, plexonId, appId, value);
        if (error != nullptr) *error = e;
        EXPECT_TRUE(error != nullptr || !e.IsError()) << e.AsString();
        return value;
    }
};

TEST_F(NasSnapDiffMax, WhichSettingWins)
{
    struct Row {
        const char* name;
        bool ontap92;
        KXAppType appType;
        const char* additional; // null: not set
        const char* local;      // null: not set
        int expected;
    };
    // The additional setting counts from 1 to 16276 and comes first: 100 beats a local 200. The
    // local one counts up to 4096 and just for type 13. If neither is usable, ONTAP 9.2 gives 4096
    // and older versions keep the start value of 77, so a local 4097 ends as 4096 or 77 depending
    // on the version.
    const Row rows[] = {
        {"additional at its top", true, 5, "16276", nullptr, 16276},
        {"additional above its range", true, 5, "16277", nullptr, 4096},
        {"additional 0", true, 5, "0", nullptr, 4096},
        {"additional beats local", true, 13, "100", "200", 100},
        {"local at its top", false, 13, nullptr, "4096", 4096},
        {"local above its range, ONTAP 9.2", true, 13, nullptr, "4097", 4096},
        {"local above its range, older ONTAP", false, 13, nullptr, "4097", 77},
        {"local only for type 13", false, 5, nullptr, "300", 77},
        {"nothing set", false, 13, nullptr, nullptr, 77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An unset value is reported as error 1168, ERROR_NOT_FOUND, which differs from the row
        // where the setting exists and is 0.
        m_server.World().DefineSetting(9, "NAS_SnapDiffMax",
                                       row.additional != nullptr ? SCentralServerSetting{atoi(row.additional), 0}
                                                                 : SCentralServerSetting{0, 1168});
        // Removes the local value of the previous row. Otherwise the last row would find the 300
        // of the row before it and return that instead of 77.
        CSettingsStore::Remove("NAS", "SnapDiffMax");
        if (row.local != nullptr) m_settings.Set("NAS", "SnapDiffMax", row.local);
        EXPECT_EQ(row.expected, Determine(row.ontap92, row.appType, 77));
    }
    const std::vector<SCentralServerSettingRead> reads = m_server.World().SettingReads();
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(9, reads[0].clientId);
    EXPECT_EQ(3, reads[0].number);
    EXPECT_EQ("NAS_SnapDiffMax", reads[0].name);
    EXPECT_EQ("NexwardDB.Client", reads[0].table);
}

// A client id of 0 means there is no client to ask, so the 100 defined for client 0 must be
// ignored and the local 300 wins.
TEST_F(NasSnapDiffMax, ClientIdZeroSkipsTheAdditionalSettingAndFailuresAreReported)
{
    Subclient([](SCentralServerSubclient& r) { r.clientId = 0; });
    m_server.World().DefineSetting(0, "NAS_SnapDiffMax", SCentralServerSetting{100, 0});
    m_settings.Set("NAS", "SnapDiffMax", "300");
    EXPECT_EQ(300, Determine(false, 13, 77));
    // The setting was not even requested, which is stronger than having been read and dropped.
    EXPECT_TRUE(m_server.World().SettingReads().empty());

    Subclient([](SCentralServerSubclient& r) { r.clientReadable = false; });
    CZuError e;
    // When the client id cannot be read, the error is returned and the value is still set to the
    // 4096 for ONTAP 9.2. The local 300, still present, is not used.
    EXPECT_EQ(4096, Determine(true, 13, 77, &e));
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    // An application id with no subclient behind it makes GetClientId fail with the same code.
    const unsigned long plexonId = kPlexonId, unknownApp = 999;
    unsigned long clientId = 0;
    EXPECT_TRUE(FXErrorUtil::IsWin32(Publisher().GetClientId(clientId, plexonId, unknownApp), 1627));
}

} // namespace
