#include "jobresults/StoreResults.h"

#include "foundation/RegularFile.h"
#include "foundation/TrustedPath.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct SWorld {
    std::mutex lock;
    std::string root;
    std::string directory;
    std::string restoreResults;
    bool failDirectory = false;
    int openRawResult = 0;
    int putLineFailFrom = 0;
    int putLineCalls = 0;
};

SWorld& World()
{
    static SWorld world;
    return world;
}

std::string Root()
{
    if (!World().root.empty()) return World().root;
    const char* tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

StoreResults::StoreResults(unsigned int clientId, long long jobId, bool, const char*) : m_clientId(clientId), m_jobId(jobId)
{
}

StoreResults::~StoreResults()
{
    if (m_out >= 0) close(m_out);
}

const char* StoreResults::getDirectory()
{
    std::lock_guard<std::mutex> hold(World().lock);
    if (World().failDirectory) return nullptr;
    if (!World().directory.empty()) {
        m_directory = World().directory;
        return m_directory.c_str();
    }
    const std::string folder = Root() + "/J" + std::to_string(m_jobId);
    if (m_checked && folder == m_directory) return m_directory.c_str();
    m_checked = false;
    m_directory = folder;
    mkdir(m_directory.c_str(), 0755);
    // A folder that was there already is used only when it is the caller's
    // own and no one else can write it: another user who made it first
    // could put links and FIFOs at the names of the job's files.
    struct stat status;
    if (lstat(m_directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        KXLOG(-1, "Refusing the job results folder [%s]: not a folder of this process's own that no one else can write",
              m_directory.c_str());
        return nullptr;
    }
    // Only the caller can rename or replace its own folder when no other
    // user can rename entries of the root: a root of the caller's or of
    // root's that no one else can write, or that is sticky (as the temporary
    // folder is). Then the check holds for the store's life.
    struct stat root;
    m_checked = lstat(Root().c_str(), &root) == 0 && S_ISDIR(root.st_mode) &&
                FXTrustedPath::OnlyTrustedMayRename(root.st_uid, root.st_mode);
    return m_directory.c_str();
}

int StoreResults::openRaw(int kind, std::string& path)
{
    {
        std::lock_guard<std::mutex> hold(World().lock);
        if (World().openRawResult != 0) return World().openRawResult;
    }
    if (kind != 2) return 87;
    {
        std::lock_guard<std::mutex> hold(World().lock);
        if (!World().restoreResults.empty()) {
            path = World().restoreResults;
            return 0;
        }
    }
    const char* dir = getDirectory();
    if (dir == nullptr) return 3;
    path = std::string(dir) + "/restore.out";
    return 0;
}

int StoreResults::putLine(const std::string& line, bool)
{
    {
        std::lock_guard<std::mutex> hold(World().lock);
        ++World().putLineCalls;
        if (World().putLineFailFrom != 0 && World().putLineCalls >= World().putLineFailFrom) return 5;
    }
    // A line end would split the line, and a line ending in the torn-line
    // mark would read as torn: either would not read back as it was put.
    if (line.find_first_of(std::string("\n") + FXRegularFile::kTornLineMark) != std::string::npos) {
        KXLOG(-1, "Refusing a restore result line that holds a line end or a NUL byte");
        return 87;
    }
    std::string path;
    if (openRaw(2, path) != 0) return 3;
    // The file opened for the line before, while the name still leads to it
    // and it is still a file of one name of the owner it had. In the job's
    // checked folder no one but the caller (and root) can rename or replace
    // it, and a file unlinked there has no name left: a look at the
    // descriptor tells all of that. Elsewhere the name is looked up.
    struct stat now;
    // The size the look above read, of the very file m_out holds: after
    // a whole line of this store's, the append needs no look of its own.
    off_t sizeNow = -1;
    if (m_out >= 0 &&
        (path != m_outPath || (m_outInChecked ? fstat(m_out, &now) : lstat(path.c_str(), &now)) != 0 ||
         !S_ISREG(now.st_mode) || now.st_dev != m_outStatus.st_dev || now.st_ino != m_outStatus.st_ino ||
         now.st_nlink != 1 || now.st_uid != m_outStatus.st_uid)) {
        close(m_out);
        m_out = -1;
    } else if (m_out >= 0) {
        sizeNow = now.st_size;
    }
    if (m_out < 0) {
        m_outEnd.Forget();
        // Only a file of the caller's own: never through a link, never a FIFO.
        // Read as well: the append looks at how the file ends.
        m_out = FXRegularFile::OpenOwn(path, O_RDWR | O_CREAT | O_APPEND, 0666, m_outStatus);
        if (m_out < 0) {
            KXLOG(-1, "Cannot open the restore results file [%s]: %s", path.c_str(), strerror(errno));
            return 5;
        }
        m_outPath = path;
        std::lock_guard<std::mutex> hold(World().lock);
        m_outInChecked = m_checked && World().directory.empty() && World().restoreResults.empty() &&
                         path == m_directory + "/restore.out";
    }
    // The line and its line end whole, never glued to the part of one that
    // failed or was killed, which stays as a torn line that readers pass
    // over (other processes of the job may append to the file: nothing is
    // cut).
    const std::string text = line + "\n";
    bool torn = false;
    if (FXRegularFile::AppendWhole(m_out, text.data(), text.size(), &torn, m_outEnd, sizeNow) == 0) return 0;
    if (torn) KXLOG(-1, "A torn line stays in the restore results file [%s]: readers pass over it", m_outPath.c_str());
    return m_outEnd.unplaced ? 6 : 5;
}

void CJobResultsWorld::SetRoot(const std::string& root)
{
    std::lock_guard<std::mutex> hold(World().lock);
    World().root = root;
}

void CJobResultsWorld::SetDirectory(const std::string& dir)
{
    std::lock_guard<std::mutex> hold(World().lock);
    World().directory = dir;
}

void CJobResultsWorld::SetRestoreResultsFile(const std::string& path)
{
    std::lock_guard<std::mutex> hold(World().lock);
    World().restoreResults = path;
}

void CJobResultsWorld::FailDirectory(bool fail)
{
    std::lock_guard<std::mutex> hold(World().lock);
    World().failDirectory = fail;
}

void CJobResultsWorld::FailOpenRaw(int result)
{
    std::lock_guard<std::mutex> hold(World().lock);
    World().openRawResult = result;
}

void CJobResultsWorld::FailPutLineFrom(int nth)
{
    std::lock_guard<std::mutex> hold(World().lock);
    World().putLineFailFrom = nth;
    World().putLineCalls = 0;
}

void CJobResultsWorld::Reset()
{
    std::lock_guard<std::mutex> hold(World().lock);
    World().root.clear();
    World().directory.clear();
    World().restoreResults.clear();
    World().failDirectory = false;
    World().openRawResult = 0;
    World().putLineFailFrom = 0;
    World().putLineCalls = 0;
}
