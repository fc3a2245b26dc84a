/*
 * Supplies the parts for mounting and unmounting shares through external commands: argument
 * vectors, the reading of umount's answer, mount table checks and the masking of passwords in
 * text. An SUnmountTarget describes one unmount: UnmountCommand turns it into arguments,
 * UnmountOutcome judges a run that ended, and UnmountDidNotEnd handles one that was killed, using
 * the target's callbacks to check and clean up. In CMountOptionSecrets, Mask and the constructor
 * both walk the result of Items, and Scrub uses the values the constructor collected.
 */
#include "platform/Unix/FileShareAutoMountPrivate.h"

#include "config/KxMntTab.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"
#include "platform/Unix/PlatformCommand.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

const char* const FileShareAutoMountPrivate::kMutexName = "automount_mutex";

namespace {
// -1 until the first mount of the process has read the configuration. Only
// written with the named mutex held; atomic since readers of other threads
// look at it before they know whether they must read it.
std::atomic<int> g_fixMountOptions{-1};
} // namespace

int FileShareAutoMountPrivate::ForcingSwitch()
{
    int value = g_fixMountOptions.load();
    if (value != -1) return value;
    static const char* const kSection = "FileSystemAgent";
    static const char* const kName = "FixMountOptions";
    uint64_t configured = 0;
    KXPlatformInfo platformInfo;
    if (platformInfo.getNumber(kSection, kName, &configured) == 0) {
        value = 1;
    } else {
        // Just the low 32 bits are kept: a configured 4294967298 (2^32 + 2) becomes 2.
        value = static_cast<int>(static_cast<uint32_t>(configured));
        KXLOG(0, "Registry key [%s/%s] exists with value [%lu],%s updating Auto Mount options to force ro or rw",
              kSection, kName, static_cast<unsigned long>(configured), configured == 0 ? "NOT" : "");
    }
    g_fixMountOptions.store(value);
    return value;
}

bool FileShareAutoMountPrivate::RunningAsRoot() { return geteuid() == 0; }

std::vector<std::string> FileShareAutoMountPrivate::Command(const char* program, const std::vector<std::string>& options,
                                                            const std::vector<std::string>& operands)
{
    std::vector<std::string> argv;
    if (!RunningAsRoot()) argv.push_back("sudo");
    argv.push_back(program);
    argv.insert(argv.end(), options.begin(), options.end());
    // One "--" covers all operands after it, so the search stops at the first that needs it.
    // Option "-l" with operand "-x" gives a non-root caller: sudo umount -l -- -x.
    for (const std::string& operand : operands) {
        if (!operand.empty() && operand[0] == '-') {
            argv.push_back("--");
            break;
        }
    }
    argv.insert(argv.end(), operands.begin(), operands.end());
    return argv;
}

bool FileShareAutoMountPrivate::SaysBusy(const std::string& output, const std::string& errorOutput)
{
    for (const std::string* text : {&output, &errorOutput}) {
        if (text->find("busy") != std::string::npos || text->find("Busy") != std::string::npos) return true;
    }
    return false;
}

// The order of the tests matters. Status 32 is settled by the busy text alone; the texts further
// down are read for other nonzero statuses only. Status 1 with "umount: /a: not mounted" gives
// NOT_MOUNTED, and a text that matches nothing counts as a failed attempt.
FileShareAutoMountPrivate::EUnmountOutcome FileShareAutoMountPrivate::UnmountOutcome(int status, const std::string& output,
                                                                                     const std::string& errorOutput)
{
    auto says = [&](const char* text) {
        return output.find(text) != std::string::npos || errorOutput.find(text) != std::string::npos;
    };
    if (status == 0) return UNMOUNTED;
    if (status == 32) return SaysBusy(output, errorOutput) ? ATTEMPT_FAILED : UNMOUNTED;
    if (says("mountpoint not found")) return UNMOUNTED;
    if (says("not mounted") || says("Cannot find anything to unmount")) return NOT_MOUNTED;
    return ATTEMPT_FAILED;
}

// The name test is by substring, so "password2" matches as "password" does. A user name by itself
// is no secret: user=bob stays readable, user=bob%pw does not.
bool CMountOptionSecrets::IsCredential(const std::string& name, const std::string& value)
{
    if (FXString::FindString(name, "pass", false) != 0 || FXString::FindString(name, "secret", false) != 0) return true;
    const bool userName = FXString::CompareNoCase(name, "user") == 0 || FXString::CompareNoCase(name, "username") == 0;
    return userName && value.find('%') != std::string::npos;
}

// Drops just the one comma between two items, so joining the texts with "," gives the list back.
// "ro,password=a,,b,uid=0" gives "ro", "password=a,,b" and "uid=0"; an empty list gives one empty
// item.
std::vector<CMountOptionSecrets::SItem> CMountOptionSecrets::Items(const std::string& options)
{
    std::vector<SItem> items;
    size_t begin = 0;
    for (;;) {
        size_t end = options.find(',', begin);
        if (end == std::string::npos) end = options.size();
        SItem item;
        const size_t eq = options.find('=', begin);
        if (eq != std::string::npos && eq < end) {
            item.credential = IsCredential(options.substr(begin, eq - begin), options.substr(eq + 1, end - eq - 1));
            // The value goes on past every run of two commas or more.
            while (item.credential && end + 1 < options.size() && options[end + 1] == ',') {
                // In "password=a,,b,ro" end starts at index 10, the skip reaches "b" at 12 and the
                // next comma is at 13. No comma follows that one, so the value ends there. A run
                // that closes the list is taken whole.
                end = options.find_first_not_of(',', end);
                end = end == std::string::npos ? options.size() : options.find(',', end);
                if (end == std::string::npos) end = options.size();
            }
        }
        item.text = options.substr(begin, end - begin);
        items.push_back(item);
        if (end >= options.size()) break;
        begin = end + 1;
    }
    return items;
}

// Collects the strings that Scrub has to replace. "user=dom/bob%pw" gives "dom/bob%pw" and also
// "pw", in case the password is repeated without the user name; "password=a,,b" gives "a,,b" and
// "a,b".
CMountOptionSecrets::CMountOptionSecrets(const std::string& options)
{
    for (const SItem& item : Items(options)) {
        if (!item.credential) continue;
        const std::string value = item.text.substr(item.text.find('=') + 1);
        std::string unescaped = value;
        FXString::ReplaceAll(unescaped, ",,", ",");
        for (const std::string& form : {value, unescaped}) {
            const size_t percent = form.find('%');
            if (percent != std::string::npos && percent + 1 < form.size()) m_values.push_back(form.substr(percent + 1));
            // An empty value, as in "password=", must stay out, since Scrub hands each entry to
            // ReplaceAll as the text to look for.
            if (!form.empty()) m_values.push_back(form);
        }
    }
    // The longest first, so that no part of a longer one is left beside a
    // shorter one's mask; each once (a value without an escaped comma is its
    // own unescaped form), as each is a pass over every text scrubbed.
    std::sort(m_values.begin(), m_values.end(), [](const std::string& a, const std::string& b) {
        // Ties are ordered by content so that equal strings end up side by side; unique below
        // drops only adjacent duplicates.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    m_values.erase(std::unique(m_values.begin(), m_values.end()), m_values.end());
}

std::string CMountOptionSecrets::Mask(const std::string& options)
{
    std::string masked;
    bool first = true;
    for (const SItem& item : Items(options)) {
        if (!first) masked += ',';
        first = false;
        masked += item.credential ? item.text.substr(0, item.text.find('=') + 1) + "****" : item.text;
    }
    return masked;
}

std::string CMountOptionSecrets::Scrub(const std::string& text) const
{
    std::string scrubbed = text;
    for (const std::string& value : m_values) FXString::ReplaceAll(scrubbed, value, "****");
    // Credential items the text shows of itself: each "name=value" whose
    // name is a credential's, up to a blank, a quote or a single comma.
    size_t eq = scrubbed.find('=');
    while (eq != std::string::npos) {
        size_t nameBegin = eq;
        while (nameBegin > 0 && (isalnum(static_cast<unsigned char>(scrubbed[nameBegin - 1])) ||
                                 scrubbed[nameBegin - 1] == '_' || scrubbed[nameBegin - 1] == '-'))
            --nameBegin;
        size_t end = eq + 1;
        // A comma ends the value only when it stands alone; one with a comma right before or after
        // it is stepped over, in line with how Items extends a credential. Reading end - 1 stays
        // in range because end begins one past the "=".
        while (end < scrubbed.size() && !isspace(static_cast<unsigned char>(scrubbed[end])) && scrubbed[end] != '"' &&
               scrubbed[end] != '\'' &&
               (scrubbed[end] != ',' || (end + 1 < scrubbed.size() && scrubbed[end + 1] == ',') ||
                scrubbed[end - 1] == ','))
            ++end;
        const std::string value = scrubbed.substr(eq + 1, end - eq - 1);
        if (nameBegin < eq && value != "****" && IsCredential(scrubbed.substr(nameBegin, eq - nameBegin), value)) {
            scrubbed.replace(eq + 1, end - eq - 1, "****");
            // The new value fills eq + 1 to eq + 4, so the search goes on at eq + 5; the old end
            // was an index into the text before the replacement.
            end = eq + 5;
        }
        eq = scrubbed.find('=', end);
    }
    return scrubbed;
}

std::string FileShareAutoMountPrivate::HeldFolderName(int fd)
{
    // The name works only while fd stays open in this process, so it must not be closed before the
    // command has ended. Descriptor 7 of process 412 gives "/proc/412/fd/7".
    return FXString::Format("/proc/%d/fd/%d", static_cast<int>(::getpid()), fd);
}

std::string FileShareAutoMountPrivate::RealPathByParent(const std::string& folder)
{
    std::string parent, last, real;
    if (FXPath::SplitParentPath(folder, parent, last).IsError() || parent.empty() || last.empty() ||
        FXPath::MakeRealPath(parent, real).IsError())
        return folder;
    FXPath::Append(real, last, 0).IgnoreError(); // never fails
    return real;
}

bool FileShareAutoMountPrivate::StillMounted(const std::string& folder)
{
    std::vector<KxMntTab::Entry> entries;
    if (KxMntTab::getAll(entries).IsError()) return false;
    const std::string real = RealPathByParent(folder);
    for (const KxMntTab::Entry& entry : entries) {
        if (FXPath::IsSamePathAs(entry.m_dir, folder) || FXPath::IsSamePathAs(entry.m_dir, real)) return true;
    }
    return false;
}

void FileShareAutoMountPrivate::RemoveFolder(const std::string& folder)
{
    // rmdir takes only an empty directory, so files left in the folder are not deleted. A folder
    // already gone counts as removed. errno is copied before the log call, which may change it.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        int e = errno;
        KXLOG(0, "Failed to rmdir [%s], errno %d [%s]", folder.c_str(), e, FXErrorUtil::ErrNoText(e).c_str());
    }
}

FileShareAutoMountPrivate::SUnmountTarget FileShareAutoMountPrivate::ByPath(const std::string& folder)
{
    SUnmountTarget target;
    target.folder = folder;
    target.stillMounted = [folder] { return StillMounted(folder); };
    target.removeFolder = [folder] { RemoveFolder(folder); };
    return target;
}

std::vector<std::string> FileShareAutoMountPrivate::UnmountCommand(const SUnmountTarget& target,
                                                                   std::vector<std::string> options)
{
    // A held folder's name would otherwise be resolved into a path, to be
    // looked up again when the unmount is made.
    if (!target.held.empty()) options.push_back("--no-canonicalize");
    return Command("umount", options, {target.held.empty() ? target.folder : target.held});
}

CZuError FileShareAutoMountPrivate::UnmountDidNotEnd(const SUnmountTarget& target, const std::string& commandLine,
                                                     const std::string& failure, bool timedOut)
{
    const std::string& folder = target.folder;
    if (!timedOut)
        return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "Failed to unmount [%s], %s [%s]", folder.c_str(), failure.c_str(),
                                       commandLine.c_str());
    KXLOG(-1, "Unmount of [%s] did not end (%s): the share does not answer, it is stale", folder.c_str(),
          failure.c_str());
    uint64_t lazy = 0;
    bool detached = false;
    // getNumber returns 0 for a setting that is absent, so by default no lazy detach is tried.
    if (KXPlatformInfo::getNumber("FileSystemAgent", "nLazyUnmountOnTimeout", &lazy) != 0 && lazy != 0) {
        // A lazy detach asks nothing of the share's server.
        const std::vector<std::string> argv = UnmountCommand(target, {"-l"});
        CPlatformCommand::SResult run = CPlatformCommand::Run(CPlatformCommand::KIND_UMOUNT, argv);
        // Exit status 0 is not enough: the mount table must no longer show the mount either,
        // because the folder is removed on the strength of this flag.
        detached = run.Ended() && run.status == 0 && !target.stillMounted();
        KXLOG(0, "Lazy detach of [%s]: %s [%d] [%s]", folder.c_str(), detached ? "detached" : "failed", run.status,
              run.Reason().c_str());
        if (detached) target.removeFolder();
    }
    return FXErrorUtil::ErrorErrNo(FXLOC, ESTALE, "Stale share: failed to unmount [%s], %s [%s], %s", folder.c_str(),
                                   failure.c_str(), commandLine.c_str(),
                                   detached ? "detached lazily" : "still mounted");
}

bool FileShareAutoMountPrivate::EndsInJobId(const std::string& lastName)
{
    if (FXString::CompareLeftFSCase(lastName, "AutoMnt") != 0) return false;
    std::vector<std::string> fields;
    FXString::Split(lastName, "_", fields, 0);
    // The emptiness test is needed because find_first_not_of answers npos for an empty string too,
    // which would pass as all digits. "AutoMnt_2_7_1234" passes, "AutoMnt_2_7_12_x" has five
    // fields and does not.
    if (fields.size() != 4 || fields[3].empty()) return false;
    return fields[3].find_first_not_of("0123456789") == std::string::npos;
}

bool FileShareAutoMountPrivate::PrefixTakes(const std::string& folder, const std::string& prefix, bool prefixEndsInJobId)
{
    if (FXString::CompareLeftFSCase(folder, prefix) != 0) return false;
    // Equal lengths must return before the next line reads the character after the prefix. That
    // character keeps job ids apart: prefix "AutoMnt_2_7_12" takes "AutoMnt_2_7_12_a" but not
    // "AutoMnt_2_7_123".
    if (!prefixEndsInJobId || folder.size() == prefix.size()) return true;
    return folder[prefix.size()] == '_' || folder[prefix.size()] == '/';
}
