// The share mount commands against the fake mount and umount: the exact
// argument vectors, the outcomes of each umount answer, the option rewrites,
// the mount-table look-ups and the cleanup by prefix.
#include "PlatformTestSupport.h"

#include "baseutil/KxNamedMutex.h"
#include "config/KxMntTab.h"
#include "platform/Unix/FileShareAutoMount.h"
#include "platform/Unix/FileShareAutoMountPrivate.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

typedef FileShareAutoMount FSAM;
typedef std::vector<std::string> Argv;

// The commands run as root here; elsewhere they go through sudo.
Argv Expected(Argv argv)
{
    // Expected vectors are written without sudo. For a non-root run, {"mount", "filer1:/vol",
    // "/m/A"} becomes {"sudo", "mount", "filer1:/vol", "/m/A"}, the same shape MountArgv()
    // rebuilds, so one table of cases serves both users.
    if (geteuid() != 0) argv.insert(argv.begin(), "sudo");
    return argv;
}

class FileShareAutoMountTest : public ::testing::Test {
protected:
    // Makes a real directory in the test's temporary directory. Only the mounting is faked:
    // unmount removes the folder for real, and the tests tell its outcome by whether the folder is
    // still there.
    std::string Folder(const std::string& name)
    {
        std::string path = m_dir.File(name);
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    bool Exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    // Rebuilds the whole command line of one recorded call. The fake's argv leaves out the
    // command's own name, so it is put back in front; for a non-root user the outer command is
    // sudo and "mount" is already its first argument.
    Argv MountArgv(size_t index = 0)
    {
        std::vector<zutest::SFakeCall> calls = m_world.fake.Calls(geteuid() == 0 ? "mount" : "sudo");
        // Returns a marker instead of reading past the end, so that a mount that never ran shows
        // up as an ordinary mismatch in the caller's comparison.
        if (index >= calls.size()) return {"<no call>"};
        Argv argv = calls[index].argv;
        argv.insert(argv.begin(), geteuid() == 0 ? "mount" : "sudo");
        return argv;
    }

    // gtest builds a new fixture for each test, so recorded calls, scripted answers and the mount
    // table start afresh and call numbers can be counted from the beginning of a test.
    platformtest::SFakeWorld m_world;
    zutest::CTempDir m_dir;
};

TEST_F(FileShareAutoMountTest, MountPassesEachValueAsOneArgument)
{
    // The expected vector holds the command as root runs it; Expected() adds sudo at the
    // comparison.
    struct Case {
        const char* name;
        std::string device, folder, type, options;
        FSAM::FIX_MOUNT_OPTIONS force;
        Argv expected;
    };
    // Forcing a mode drops the opposite item and appends the wanted one: "ro,soft" forced to
    // read-write loses "ro" and gains "rw" at the end, giving "soft,rw". The "--" appears only
    // where the device or the folder begins with a dash. An option list such as "-v" needs no such
    // guard of its own, because it directly follows "-o" and is taken as its value.
    const Case cases[] = {
        {"options as given", "filer1:/vol", "/m/A", "", "soft,rw", FSAM::FIX_MOUNT_NONE,
         {"mount", "-o", "soft,rw", "filer1:/vol", "/m/A"}},
        {"forced read-write", "filer1:/vol", "/m/A", "", "ro,soft", FSAM::FIX_MOUNT_RW,
         {"mount", "-o", "soft,rw", "filer1:/vol", "/m/A"}},
        {"forced read-only of nothing", "filer1:/vol", "/m/A", "", "", FSAM::FIX_MOUNT_RO,
         {"mount", "-o", "ro", "filer1:/vol", "/m/A"}},
        {"type only", "filer1:/vol", "/m/A", "nfs4", "", FSAM::FIX_MOUNT_NONE,
         {"mount", "-t", "nfs4", "filer1:/vol", "/m/A"}},
        {"neither type nor options", "filer1:/vol", "/m/A", "", "", FSAM::FIX_MOUNT_NONE,
         {"mount", "filer1:/vol", "/m/A"}},
        {"shell characters stay text", "filer1:/vol/a b;rm -rf /", "/m/$(id) 'x'", "nfs", "soft,`id`",
         FSAM::FIX_MOUNT_NONE, {"mount", "-t", "nfs", "-o", "soft,`id`", "filer1:/vol/a b;rm -rf /", "/m/$(id) 'x'"}},
        {"a device like an option", "-oremount", "/m/A", "", "", FSAM::FIX_MOUNT_NONE,
         {"mount", "--", "-oremount", "/m/A"}},
        {"an option list like an option", "filer1:/vol", "-m", "", "-v", FSAM::FIX_MOUNT_NONE,
         {"mount", "-o", "-v", "--", "filer1:/vol", "-m"}},
    };
    // The fake keeps the calls of all cases in one list, so the n-th case is compared with the
    // n-th call. This holds only while each case runs exactly one command, which is why a failing
    // mount ends the test at once.
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With false for the fifth argument the command runs without asking first whether the
        // folder is already a mount point; CheckedMountRunsNothingOnAMountPoint covers true.
        CZuError err = FSAM::mount(c.device, c.folder, c.type, c.options, false, c.force);
        ASSERT_FALSE(err.IsError()) << err.AsString();
        EXPECT_EQ(Expected(c.expected), MountArgv(index++));
    }
}

TEST_F(FileShareAutoMountTest, FailedMountIsTheStatusWithTheCommandAndItsTexts)
{
    // Call number 0 scripts the answer for every call that has no script of its own; other
    // numbers, counted from 1, pick a single call. The answer starts with the exit status, the
    // standard output and the error output.
    m_world.fake.Script("mount", 0, {32, std::string("out text"), std::string("mount.nfs: access denied"), 0, 0});
    CZuError err = FSAM::mount("filer1:/vol", "/m/A", "", "soft", false, FSAM::FIX_MOUNT_NONE);
    // The exit status of mount itself becomes the error number, so 32 here is mount's status and
    // not a system errno.
    ASSERT_TRUE(FXErrorUtil::IsErrNo(err, 32)) << err.AsString();
    std::string command = geteuid() == 0 ? "mount -o soft filer1:/vol /m/A" : "sudo mount -o soft filer1:/vol /m/A";
    EXPECT_EQ("Mount of [filer1:/vol] under [/m/A] failed, [32] [" + command + "] [out text] [mount.nfs: access denied]",
              err.GetMessage());
}

TEST_F(FileShareAutoMountTest, CheckedMountRunsNothingOnAMountPoint)
{
    std::string folder = Folder("A");
    std::string link = m_dir.File("link");
    // The table below names the real folder while mount is given the link, so the first half
    // passes only if the path is resolved before it is compared with the table.
    ASSERT_EQ(0, ::symlink(folder.c_str(), link.c_str()));
    // The folder is a mount point of another device: already mounted.
    m_world.fake.WriteTable({{"other:/x", folder, "nfs", "rw"}});
    // The folder alone decides: another device is mounted there, yet the call succeeds and runs
    // nothing, and the forced read-write mode has no effect on the existing mount.
    EXPECT_FALSE(FSAM::mount("filer1:/vol", link, "", "", true, FSAM::FIX_MOUNT_RW).IsError());
    EXPECT_TRUE(m_world.fake.Calls("mount").empty());

    // The device is mounted elsewhere only: the mount goes ahead, on the
    // folder as the caller named it.
    m_world.fake.WriteTable({{"filer1:/vol", "/elsewhere", "nfs", "rw"}});
    EXPECT_FALSE(FSAM::mount("filer1:/vol", link, "", "", true, FSAM::FIX_MOUNT_RW).IsError());
    // MountArgv() reads the first recorded call, so this also relies on the earlier checked mount
    // having run no command. The empty option list forced to read-write becomes just "rw".
    EXPECT_EQ(Expected({"mount", "-o", "rw", "filer1:/vol", link}), MountArgv());
}

TEST_F(FileShareAutoMountTest, CredentialsAreMaskedInLogsAndErrors)
{
    zutest::CCaptureLog log(7);
    // The key "Password" is matched whatever its case, and "client_secret" counts as a credential
    // key too, while "username=u" stays readable because it carries no password.
    const std::string options = "username=u,Password=s3cr3t,soft,client_secret=k3y";
    // The helper repeats the bare value with no "password=" before it. Masking by key alone would
    // let it through, so the values found in the option list must also be replaced in the
    // command's output.
    m_world.fake.Script("mount", 0, {13, std::string(), std::string("denied for password s3cr3t"), 0, 0});
    CZuError err = FSAM::mount("filer1:/vol", "/m/A", "", options, false, FSAM::FIX_MOUNT_RW);
    ASSERT_TRUE(FXErrorUtil::IsErrNo(err, 13));
    // The command gets the credential, as one argument.
    EXPECT_EQ(Expected({"mount", "-o", "username=u,Password=s3cr3t,soft,client_secret=k3y,rw", "filer1:/vol", "/m/A"}),
              MountArgv());
    // The error and every captured log line are joined into one text, so a leak in any of them
    // fails the two searches and the whole text is printed.
    std::string everything = err.AsString();
    for (const std::string& line : log.Writer().Texts()) everything += "\n" + line;
    EXPECT_EQ(std::string::npos, everything.find("s3cr3t")) << everything;
    EXPECT_EQ(std::string::npos, everything.find("k3y")) << everything;
    // The masked value is shown in single quotes as part of the command line, unlike the plain
    // "soft" in the failed mount test. The forced "rw" is already in it, whereas the log line
    // checked next shows the list before the change.
    EXPECT_NE(std::string::npos, err.GetMessage().find("-o 'username=u,Password=****,soft,client_secret=****,rw'")) << err.GetMessage();
    EXPECT_TRUE(log.Writer().Contains("Original Mount Options [username=u,Password=****,soft,client_secret=****]"));
}

// Every form in which the mount helpers take a credential from the option
// list is masked whole, in the log lines and in the error of a failed mount,
// also where the helper repeats it (unescaped) or quotes a credential of
// its own; the command itself gets the list unchanged.
TEST_F(FileShareAutoMountTest, EveryCredentialFormIsMaskedWhole)
{
    // A doubled comma is an escaped comma inside a value, and a single one ends the item. In
    // "soft,pass=a1,,,,b2,vers=3.0" the four commas are two literal ones, so the value runs on
    // through "b2" and only "vers=3.0" survives. A user name is masked only when it contains "%",
    // and then whole, domain included. The secrets are fragments that must appear nowhere;
    // "cretPw" catches a mask that stops one character short.
    const struct {
        std::string options, masked, helperSays;
        std::vector<std::string> secrets;
    } cases[] = {
        {"username=backup%S3cretPw,soft", "username=****,soft", "bad password S3cretPw for backup%S3cretPw",
         {"S3cretPw", "cretPw"}},
        {"user=DOM/backup%S3cretPw", "user=****", "", {"S3cretPw", "backup%"}},
        {"USER=backup%S3cretPw", "USER=****", "", {"S3cretPw"}},
        {"password=S3c,,retPw,soft", "password=****,soft", "password S3c,retPw refused", {"S3c", "retPw"}},
        {"soft,pass=a1,,,,b2,vers=3.0", "soft,pass=****,vers=3.0", "", {"a1", "b2"}},
        {"sec=ntlmssp,password2=N3wPw,,,,", "sec=ntlmssp,password2=****", "", {"N3wPw"}},
        {"secret=AQD9k2==,name=admin", "secret=****,name=admin", "", {"AQD9k2"}},
        {"credentials=/etc/cifs.cred,soft", "credentials=/etc/cifs.cred,soft",
         "Credential formatted incorrectly: password=Fr0mF1le,,x and user=u%Fr0mF1le2 'pass=Fr0mF1le3'",
         {"Fr0mF1le"}},
        // No credential: as it stands.
        {"username=backup,a,,b,domain=D", "username=backup,a,,b,domain=D", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(c.masked, CMountOptionSecrets::Mask(c.options));
        // Each case gets a fake of its own, so the single-call check and the index 0 below hold
        // for every case and no scripted answer carries over to the next.
        zutest::CScopedFakeCommands fake;
        // The helper's words go to both outputs, and the error output also echoes the raw option
        // list, so both streams must be masked. In the credentials file case the password is not
        // in the options at all and can be recognised only by its form in the helper's text.
        fake.Script("mount", 0, {13, c.helperSays, "mount error(13): " + c.helperSays + " [" + c.options + "]", 0, 0});
        zutest::CCaptureLog log(7);
        CZuError err = FSAM::mount("//filer1/vol", "/m/A", "cifs", c.options, false, FSAM::FIX_MOUNT_NONE);
        ASSERT_TRUE(FXErrorUtil::IsErrNo(err, 13)) << err.AsString();
        ASSERT_EQ(1u, fake.Calls("mount").size());
        // The call of mount itself is compared here, not that of sudo, so the vector has neither a
        // command name nor a sudo prefix whichever user runs the test.
        EXPECT_EQ(Argv({"-t", "cifs", "-o", c.options, "//filer1/vol", "/m/A"}), fake.Calls("mount")[0].argv);
        EXPECT_NE(std::string::npos, err.GetMessage().find(c.masked)) << err.GetMessage();
        std::vector<std::string> texts = log.Writer().Texts();
        texts.push_back(err.AsString());
        texts.push_back(err.GetMessage());
        // In the credentials file case one fragment, "Fr0mF1le", is the beginning of all three
        // quoted passwords, so this single search covers them all.
        for (const std::string& secret : c.secrets) {
            for (const std::string& text : texts) EXPECT_EQ(std::string::npos, text.find(secret)) << text;
        }
    }
}

TEST(FileShareAutoMountOptions, UpdateMountOptions)
{
    struct Case {
        std::string options;
        // Kept as an int so that the table can hold 5, a value that is none of the named modes;
        // such a value must leave the list alone.
        int force;
        std::string expected;
    };
    // Every item equal to the opposite mode is removed, not just the first: "ro,soft,ro" forced to
    // read-write becomes "soft" and then "soft,rw". When nothing remains, as with "ro" alone, the
    // new item stands without a leading comma. In "password=x,,ro,soft,ro" the first item is
    // "password=x,,ro", so only the last "ro" goes.
    const Case cases[] = {
        {"rw,hard,intr", FSAM::FIX_MOUNT_RO, "hard,intr,ro"},
        {"ro", FSAM::FIX_MOUNT_RW, "rw"},
        {"", FSAM::FIX_MOUNT_RW, "rw"},
        {"", FSAM::FIX_MOUNT_RO, "ro"},
        {"ro,soft,ro", FSAM::FIX_MOUNT_RW, "soft,rw"},
        {"RW,rwsize=8", FSAM::FIX_MOUNT_RO, "RW,rwsize=8,ro"}, // whole items, case-sensitive
        {"a,,b", FSAM::FIX_MOUNT_RO, "a,,b,ro"},               // an empty item is kept
        // A password's escaped comma: its "ro" is the password's.
        {"password=x,,ro,soft,ro", FSAM::FIX_MOUNT_RW, "password=x,,ro,soft,rw"},
        {"rw,soft", 5, "rw,soft"},
        {"rw,soft", FSAM::FIX_MOUNT_NONE, "rw,soft"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " forced " + std::to_string(c.force));
        zutest::CCaptureLog log(0);
        std::string options = c.options;
        FSAM::updateMountOptions(options, static_cast<FSAM::FIX_MOUNT_OPTIONS>(c.force));
        EXPECT_EQ(c.expected, options);
        // Only the two forcing modes write a log line, and exactly one; NONE and the unnamed value
        // 5 must stay silent.
        bool changed = c.force == FSAM::FIX_MOUNT_RO || c.force == FSAM::FIX_MOUNT_RW;
        EXPECT_EQ(changed ? 1u : 0u, log.Writer().Texts().size());
        if (changed) {
            // Both lists pass through the mask, so the password case expects stars here although
            // the option string itself keeps the password.
            EXPECT_EQ("Original Mount Options [" + CMountOptionSecrets::Mask(c.options) + "], changed to [" +
                          CMountOptionSecrets::Mask(c.expected) + "]",
                      log.Writer().Texts()[0]);
        }
    }
}

TEST_F(FileShareAutoMountTest, UnmountOutcomeOfEachAnswer)
{
    struct Case {
        const char* name;
        int status;
        std::string out, err;
        bool removed;
    };
    // All five answers count as success and differ only in whether the folder is removed. The test
    // writes no mount table entry for these folders, so the status and the text decide: status 1
    // with "not mounted" keeps the folder, while status 32 with nearly the same text removes it.
    const Case cases[] = {
        {"status 0", 0, "", "", true},
        {"status 32 without a busy text", 32, "", "umount: /x: not mounted.", true},
        {"mountpoint not found", 1, "", "umount: mountpoint not found", true},
        {"not mounted", 1, "", "umount: /x: not mounted", false},
        {"nothing to unmount", 1, "Cannot find anything to unmount", "", false},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, because an earlier one may already have been removed by its
        // unmount.
        std::string folder = Folder("F" + std::to_string(index));
        m_world.fake.Script("umount", 0, {c.status, c.out, c.err, 0, 0});
        CZuError err = FSAM::unmount(folder);
        EXPECT_FALSE(err.IsError()) << err.AsString();
        EXPECT_EQ(c.removed, !Exists(folder));
        std::vector<zutest::SFakeCall> calls = m_world.fake.Calls("umount");
        // The index moves on here, after the folder name has used its old value. One more call per
        // case shows that none of these answers leads to a second attempt.
        ASSERT_EQ(++index, calls.size());
        EXPECT_EQ(Argv({folder}), calls.back().argv);
    }
}

TEST_F(FileShareAutoMountTest, UnmountRefusesTheRootAndGuardsOperands)
{
    // The root is refused before any command is run, as the empty call list below confirms.
    CZuError err = FSAM::unmount("/");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINVAL));
    EXPECT_EQ("Invalid path received to unmount, root filesystem not allowed", err.GetMessage());
    EXPECT_TRUE(m_world.fake.Calls("umount").empty());

    // "umount -a" would unmount everything.
    m_world.fake.WriteTable({{"filer1:/vol", "-a", "nfs", "rw"}});
    EXPECT_FALSE(FSAM::unmount("-a").IsError());
    std::vector<zutest::SFakeCall> calls = m_world.fake.Calls("umount");
    ASSERT_EQ(1u, calls.size());
    // The "--" ends option parsing, so umount takes "-a" as the name of a mount point.
    EXPECT_EQ(Argv({"--", "-a"}), calls[0].argv);
}

TEST_F(FileShareAutoMountTest, UnmountKeepsAFolderThatIsNotEmpty)
{
    std::string folder = Folder("A");
    zutest::WriteFile(folder + "/left", "x");
    m_world.fake.WriteTable({{"filer1:/vol", folder, "nfs", "rw"}});
    zutest::CCaptureLog log(0);
    // The share itself is unmounted, so a folder that cannot be removed is only logged and the
    // call still succeeds. Removal must stay a plain rmdir: a recursive delete would take the file
    // that was left in the folder.
    EXPECT_FALSE(FSAM::unmount(folder).IsError());
    EXPECT_TRUE(Exists(folder + "/left"));
    EXPECT_TRUE(m_world.fake.Table().empty());
    EXPECT_TRUE(log.Writer().Contains("Failed to rmdir [" + folder + "], errno 39 [Directory not empty]"));
}

// Five runs two seconds apart, then the failure; the folder stays. The
// mutex is held throughout: a mount of another process started meanwhile
// runs only after the last attempt.
TEST_F(FileShareAutoMountTest, BusyFolderFailsAfterFiveAttempts)
{
    std::string folder = Folder("A");
    // The busy text is what matters: status 32 without it counted as success in
    // UnmountOutcomeOfEachAnswer, where the folder was not in the mount table either.
    m_world.fake.Script("umount", 0, {32, std::string(), "umount: " + folder + ": target is busy.", 0, 0});
    int childStatus = -1;
    std::string childOutput;
    // The competing mount runs in a process of its own, because the mutex has to exclude other
    // processes. A thread starts it, since the unmount below blocks the main thread through all
    // its attempts. The wait for the first umount is bounded at 500 times 10 ms, about five
    // seconds.
    std::thread other([&] {
        // Once the first attempt has run, the unmount holds the mutex.
        for (int i = 0; i < 500 && m_world.fake.Calls("umount").empty(); ++i) usleep(10000);
        childStatus = platformtest::RunChild("mount", {"filer1:/vol", "/m/B"}, childOutput);
    });
    CZuError err = FSAM::unmount(folder);
    // The thread writes childStatus and childOutput, so neither may be read before this join.
    other.join();
    ASSERT_EQ(0, childStatus) << childOutput;
    std::vector<zutest::SFakeCall> mounts = m_world.fake.Calls(geteuid() == 0 ? "mount" : "sudo");
    ASSERT_EQ(1u, mounts.size());
    EXPECT_GE(mounts[0].start, m_world.fake.Calls("umount").back().end);
    // A busy folder is reported as EBUSY instead of umount's own status; the 32 remains visible in
    // the message.
    ASSERT_TRUE(FXErrorUtil::IsErrNo(err, EBUSY)) << err.AsString();
    std::string command = geteuid() == 0 ? "umount " + folder : "sudo umount " + folder;
    EXPECT_EQ("BUSY: Failed to unmount [" + folder + "], [32] [" + command + "] [] [umount: " + folder +
                  ": target is busy.]",
              err.GetMessage());
    EXPECT_TRUE(Exists(folder));
    std::vector<zutest::SFakeCall> calls = m_world.fake.Calls("umount");
    ASSERT_EQ(5u, calls.size());
    // Measured from the end of one attempt to the start of the next. The limit lies slightly below
    // two seconds to allow for inexact clocks and timers.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].start - calls[i - 1].end, 1.9);
}

TEST_F(FileShareAutoMountTest, OtherFailureIsTheLastStatus)
{
    std::string folder = Folder("A");
    m_world.fake.Script("umount", 0, {1, std::string("o"), std::string("umount: bad"), 0, 0});
    // Calls 1 to 4 get status 1 from the general script and the fifth gets status 2. The error
    // must carry the status and both texts of that last attempt, "o5" and "umount: worse", and not
    // those of the first.
    m_world.fake.Script("umount", 5, {2, std::string("o5"), std::string("umount: worse"), 0, 0});
    CZuError err = FSAM::unmount(folder);
    ASSERT_TRUE(FXErrorUtil::IsErrNo(err, 2)) << err.AsString();
    EXPECT_EQ("Failed to unmount [" + folder + "], [o5] [umount: worse]", err.GetMessage());
    EXPECT_EQ(5u, m_world.fake.Calls("umount").size());
    EXPECT_TRUE(Exists(folder));
}

TEST_F(FileShareAutoMountTest, GetMountDetail)
{
    m_world.fake.WriteTable({{"filer1:/vol", "/m/one", "nfs", "rw,a"},
                             {"filer1:/vol", "/m/two", "nfs4", "rw,b"},
                             {"other:/x", "/m/folder/", "nfs", "ro"},
                             {"filer1:/vol", "/m/three", "nfs", "rw,c"}});
    std::string folder = "untouched", type = "untouched", options = "untouched";
    // The folder's entry wins over every device entry.
    EXPECT_FALSE(FSAM::getMountDetail("filer1:/vol", "/m/folder", &folder, &type, &options).IsError());
    // "/m/folder" matches the entry "/m/folder/", so a trailing slash does not matter in the
    // comparison, and the path comes back as the table spells it. The entry also belongs to
    // another device than the one asked for.
    EXPECT_EQ("/m/folder/", folder);
    EXPECT_EQ("nfs", type);
    EXPECT_EQ("ro", options);
    // Without it, the last entry of the device.
    EXPECT_FALSE(FSAM::getMountDetail("filer1:/vol", "/m/none", &folder, &type, &options).IsError());
    EXPECT_EQ("/m/three", folder);
    EXPECT_EQ("rw,c", options);

    // Reset so that the checks below can prove that a failed look-up leaves all three outputs as
    // they were.
    folder = type = options = "untouched";
    CZuError err = FSAM::getMountDetail("filer9:/vol", "/m/none", &folder, &type, &options);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_EQ("Filesystem not mounted device [filer9:/vol] path [/m/none]", err.GetMessage());
    EXPECT_EQ("untouched", folder);
    EXPECT_EQ("untouched", type);
    EXPECT_EQ("untouched", options);
    // Both the device and the folder are in the table, so the null type pointer alone causes the
    // EINVAL: all three outputs are required.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FSAM::getMountDetail("filer1:/vol", "/m/one", &folder, nullptr, &options), EINVAL));
}

TEST_F(FileShareAutoMountTest, UnmountAllWithPrefixGoesOnAfterFailures)
{
    zutest::CRecordEvents events;
    std::string prefix = m_dir.File("AutoMnt_1");
    // Table order: ok, fails, outside, ok (a text prefix: AutoMnt_12 too), fails.
    m_world.fake.WriteTable({{"f:/a", prefix + "_a", "nfs", "rw"},
                             {"f:/b", prefix + "_b", "nfs", "rw"},
                             {"f:/c", m_dir.File("Other"), "nfs", "rw"},
                             {"f:/d", prefix + "2", "nfs", "rw"},
                             {"f:/e", prefix + "_e", "nfs", "rw"}});
    // The numbers follow from five attempts for each failing folder: call 1 is "_a", 2 to 6 are
    // "_b", 7 is the folder ending in "2", and 8 to 12 are "_e". If the number of attempts
    // changes, both ranges must move with it.
    for (int call = 2; call <= 6; ++call) m_world.fake.Script("umount", call, {3, std::string(), std::string("b fails"), 0, 0});
    for (int call = 8; call <= 12; ++call) m_world.fake.Script("umount", call, {4, std::string(), std::string("e fails"), 0, 0});
    CZuError err = FSAM::unmountAllWithPrefix(prefix);
    // The first failure is returned, status 3 from "_b"; the later status 4 from "_e" does not
    // replace it.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, 3)) << err.AsString();
    std::vector<std::string> targets;
    for (const zutest::SFakeCall& call : m_world.fake.Calls("umount")) targets.push_back(call.argv.back());
    std::vector<std::string> expected = {prefix + "_a"};
    for (int i = 0; i < 5; ++i) expected.push_back(prefix + "_b");
    expected.push_back(prefix + "2");
    for (int i = 0; i < 5; ++i) expected.push_back(prefix + "_e");
    EXPECT_EQ(expected, targets);
    std::vector<zutest::RecordedEvent> sent = events.Events();
    // One event for each folder that could not be unmounted, not one for each attempt, so ten
    // failed calls give two events. Each carries only the folder's path.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0x07000113u, sent[0].id);
    EXPECT_EQ(std::vector<std::string>({prefix + "_b"}), sent[0].insertions);
    EXPECT_EQ(std::vector<std::string>({prefix + "_e"}), sent[1].insertions);
}

// A prefix that ends in a job id takes the folders of that job, not those of
// jobs whose ids begin with it; a prefix that ends in "_" takes every folder
// that begins with it.
TEST_F(FileShareAutoMountTest, UnmountAllWithTheJobsPrefixTakesThatJobOnly)
{
    const std::string base = m_dir.File("AutoMnt_2_7_");
    // For the prefix ending in "12" the next character decides: "12_G1" and "12" itself belong to
    // the job, while "120_G2", "129_G3" and "12x" do not. The rule does not hold for every prefix
    // ending in a digit: in the test before, "AutoMnt_1" also takes "AutoMnt_12".
    const Argv folders = {base + "12_G1", base + "120_G2", base + "12", base + "129_G3", base + "12x"};
    std::vector<KxMntTab::Entry> table;
    // The last two characters of each folder name give every entry a device of its own.
    for (const std::string& f : folders) table.push_back({"f:/" + f.substr(f.size() - 2), f, "nfs", "rw"});
    // Returns the targets of all umount calls since the test began, so the second expectation
    // below starts with the two folders of the first run.
    auto unmounted = [&] {
        Argv targets;
        for (const zutest::SFakeCall& call : m_world.fake.Calls("umount")) targets.push_back(call.argv.back());
        return targets;
    };
    m_world.fake.WriteTable(table);
    EXPECT_FALSE(FSAM::unmountAllWithPrefix(base + "12").IsError());
    EXPECT_EQ(Argv({base + "12_G1", base + "12"}), unmounted());

    // The first run took its two entries out of the table, so the table is written again to offer
    // all five folders to the shorter prefix.
    m_world.fake.WriteTable(table);
    EXPECT_FALSE(FSAM::unmountAllWithPrefix(base).IsError());
    EXPECT_EQ(Argv({base + "12_G1", base + "12", base + "12_G1", base + "120_G2", base + "12", base + "129_G3",
                    base + "12x"}),
              unmounted());
}

// Status 32 is also what umount ends with when it refuses; a text in another
// language says nothing the library knows. The mount table tells.
TEST_F(FileShareAutoMountTest, AnUnmountIsDecidedByTheMountTable)
{
    std::string folder = Folder("A");
    m_world.fake.WriteTable({{"filer1:/vol", folder, "nfs", "rw"}});
    // Only the first call is scripted, and its refusal leaves the folder in the table, so the
    // status 32 is not believed and a second attempt follows. The string is split after \xa9
    // because a hex escape takes in every hex digit that follows, and the "e" would be read as
    // part of it.
    m_world.fake.Script("umount", 1, {32, std::string(), "umount: " + folder + " : cible occup\xc3\xa9" "e.", 0, 0});
    EXPECT_FALSE(FSAM::unmount(folder).IsError());
    // The second attempt unmounted it (the fake's own answer).
    EXPECT_EQ(2u, m_world.fake.Calls("umount").size());
    EXPECT_TRUE(m_world.fake.Table().empty());
    EXPECT_FALSE(Exists(folder));

    // Five refusals that look like success: a failure, and the folder stays.
    folder = Folder("B");
    m_world.fake.WriteTable({{"filer1:/vol", folder, "nfs", "rw"}});
    m_world.fake.Script("umount", 0, {0, std::string(), std::string(), 0, 0});
    // The first half used calls 1 and 2, so the five attempts on the second folder are calls 3 to
    // 7, which gives the total of seven checked below.
    for (int call = 3; call <= 7; ++call) m_world.fake.Script("umount", call, {32, std::string(), std::string("?"), 0, 0});
    CZuError err = FSAM::unmount(folder);
    // Without a known busy text the error keeps umount's own status 32 and does not become EBUSY.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, 32)) << err.AsString();
    EXPECT_EQ(7u, m_world.fake.Calls("umount").size());
    EXPECT_TRUE(Exists(folder));
}

TEST_F(FileShareAutoMountTest, CommandsRunInTheCLocale)
{
    const char* old = getenv("LC_ALL");
    // Copied before setenv, which may invalidate the string getenv returned. Afterwards the old
    // pointer serves only to tell whether the variable was set at all.
    const std::string before = old != nullptr ? old : "";
    // A foreign locale in the calling process shows that the commands get "C" from the library and
    // do not merely inherit it. This matters because umount's answers are recognised by their
    // English texts.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::string folder = Folder("A");
    ASSERT_FALSE(FSAM::mount("filer1:/vol", folder, "", "", false, FSAM::FIX_MOUNT_NONE).IsError());
    ASSERT_FALSE(FSAM::unmount(folder).IsError());
    for (const char* command : {"mount", "umount"}) {
        std::vector<zutest::SFakeCall> calls = m_world.fake.Calls(geteuid() == 0 ? command : "sudo");
        ASSERT_FALSE(calls.empty()) << command;
        EXPECT_EQ("C", calls[0].environment["LC_ALL"]) << command;
    }
    if (old != nullptr)
        setenv("LC_ALL", before.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// A command that does not end is killed at its time limit: a hung mount
// fails, a hung umount reports the share stale at once (no second attempt),
// and the named mutex is free again for every other mount and unmount.
TEST_F(FileShareAutoMountTest, HungCommandsEndAtTheirTimeLimit)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nMountCommandTimeout", "1");
    settings.Set("FileSystemAgent", "nUmountCommandTimeout", "1");
    // The 60 makes the fake command outlast the one-second limit set above, so it can end only by
    // being killed.
    m_world.fake.Script("mount", 0, {0, std::nullopt, std::nullopt, 60, 0});
    CZuError err = FSAM::mount("filer1:/vol", "/m/A", "", "password=s3cr3t", false, FSAM::FIX_MOUNT_NONE);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ETIMEDOUT)) << err.AsString();
    EXPECT_NE(std::string::npos, err.GetMessage().find("did not end within 1 seconds and was killed")) << err.GetMessage();
    // The time limit error quotes the command as well, so its credentials must be masked there
    // just as in an ordinary failure.
    EXPECT_EQ(std::string::npos, err.AsString().find("s3cr3t"));

    const std::string folder = Folder("A");
    m_world.fake.WriteTable({{"filer1:/vol", folder, "nfs", "rw"}});
    m_world.fake.Script("umount", 0, {0, std::nullopt, std::nullopt, 60, 0});
    err = FSAM::unmount(folder);
    // A hung umount gives ESTALE where a hung mount gives ETIMEDOUT, so a caller can tell a share
    // that does not answer from a command that was merely slow.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ESTALE)) << err.AsString();
    EXPECT_EQ("Stale share: failed to unmount [" + folder + "], the command did not end within 1 seconds and was killed [" +
                  (geteuid() == 0 ? "" : "sudo ") + "umount " + folder + "], still mounted",
              err.GetMessage());
    std::vector<zutest::SFakeCall> calls = m_world.fake.Calls("umount");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0, calls[0].end) << "the hung umount was not killed";
    EXPECT_TRUE(Exists(folder));
    // Taking the mutex under the same name succeeds only if both timed-out commands let it go on
    // their error paths.
    KxNamedMutex mutex("automount_mutex");
    EXPECT_TRUE(mutex.lock());
}

// Where the setting allows, a share that does not answer is detached lazily
// (which asks nothing of its server) and its folder removed; still stale.
TEST_F(FileShareAutoMountTest, AStaleShareIsDetachedLazilyWhereAllowed)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nUmountCommandTimeout", "1");
    settings.Set("FileSystemAgent", "nLazyUnmountOnTimeout", "1");
    const std::string folder = Folder("A");
    m_world.fake.WriteTable({{"filer1:/vol", folder, "nfs", "rw"}});
    // Only the first call hangs. The second, the lazy one, gets the fake's own answer, which takes
    // the entry out of the table.
    m_world.fake.Script("umount", 1, {0, std::nullopt, std::nullopt, 60, 0});
    CZuError err = FSAM::unmount(folder);
    // The result stays ESTALE although the share is detached and its folder gone, so the caller
    // still learns that the server did not answer.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ESTALE)) << err.AsString();
    EXPECT_NE(std::string::npos, err.GetMessage().find("], detached lazily")) << err.GetMessage();
    std::vector<zutest::SFakeCall> calls = m_world.fake.Calls("umount");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(Argv({"-l", folder}), calls[1].argv);
    EXPECT_TRUE(m_world.fake.Table().empty());
    EXPECT_FALSE(Exists(folder));
}

} // namespace
