// The one place where the adversary test of the restore calls the library:
// a restore job as a caller drives it, step by step. The driver and the
// judge know nothing of the library's calls, so that another form of the
// job (an object of its own, a call for data the caller writes) needs only
// another adapter.
#pragma once

#include "filemeta/KxLongPathHandler.h"
#include "filemeta/Unix/KxFsACL.h"

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace lptest {

// Each call answers 0 or an errno value (the library's refusal), never
// throws: the judge looks at the tree, not at the answers.
class CRestoreAdapter {
public:
    // The job begins when its destination is named: "/" for a restore in
    // place (every walk from "/"). The handler is made here, by the thread
    // that begins the job, before any restore of the process runs on
    // another.
    int Begin(const std::string& destination)
    {
        m_destination = destination;
        if (Handler() == nullptr) return EPERM;
        return KxLongPathHandler::SetJobDestination(destination) == 0 ? 0 : Error();
    }
    // The end of the job, as its caller ends it.
    void End()
    {
        m_attributes.clear();
        KxLongPathHandler::EndJob();
        KxLongPathHandler::ReleaseHandler();
    }
    // The job stops and a later run of the same restore goes on with it: a
    // new job, begun when the destination is named again, which knows none
    // of the items of the last.
    void Restart()
    {
        End();
        KxLongPathHandler::SetJobDestination(m_destination);
    }
    // Another job of the same process runs meanwhile: it names its own
    // destination (which ends this job) and restores one file there; then
    // this restore names its destination again, a new job. The caller keeps
    // what its attributes left for after the owner and mode.
    void OtherJob(const std::string& destination, const std::string& file)
    {
        KxLongPathHandler::SetJobDestination(destination);
        int fd = Handler()->openRestoreFile_long(file, nullptr, true, destination);
        if (fd >= 0) {
            if (write(fd, "other job", 9) != 9) {
                // the other job's own failure; nothing of ours
            }
            close(fd);
        }
        Handler()->chmod_long(file, 0600);
        KxLongPathHandler::SetJobDestination(m_destination);
    }

    // A folder made (and its missing parents): the folders made go to created.
    int MakeFolder(const std::string& path, std::map<std::string, bool>& created)
    {
        std::string buffer = path;
        return KxLongPathHandler::CreateDirsIteratively_Long(&buffer[0], &created, Named()) == 1 ? 0 : Error();
    }
    // The data step the library makes: fd gets the file to write.
    int OpenData(const std::string& path, bool truncate, std::map<std::string, bool>& created, int& fd)
    {
        fd = Handler()->openRestoreFile_long(path, &created, truncate, Named());
        return fd >= 0 ? 0 : Error();
    }
    // The library's writing calls, as a caller writes a file of its own
    // through them: fd (or stream), which the caller closes.
    int OpenLong(const std::string& path, int flags, unsigned mode, int& fd)
    {
        fd = Handler()->open_long(path, flags, mode);
        return fd >= 0 ? 0 : Error();
    }
    int CreatLong(const std::string& path, unsigned mode, int& fd)
    {
        fd = Handler()->creat_long(path, mode);
        return fd >= 0 ? 0 : Error();
    }
    int FopenLong(const std::string& path, const char* mode, FILE*& stream)
    {
        stream = Handler()->fopen_long(path, mode);
        return stream != nullptr ? 0 : Error();
    }
    int TruncateLong(const std::string& path, long length)
    {
        return Handler()->truncate_long(path, length) == 0 ? 0 : Error();
    }
    // The caller's own file for an item's data, made as a caller makes it:
    // new, in the folder the job reaches (what stood at the name removed
    // first). fd is the caller's.
    int CallerMakes(const std::string& path, int& fd)
    {
        fd = -1;
        std::string name;
        const int folder = KxLongPathHandler::OpenRestoreFolder(path, Named(), name);
        if (folder < 0) return Error();
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        fd = openat(folder, name.c_str(), flags, 0600);
        if (fd < 0 && errno == EEXIST && unlinkat(folder, name.c_str(), 0) == 0)
            fd = openat(folder, name.c_str(), flags, 0600);
        const int result = fd >= 0 ? 0 : Error();
        close(folder);
        return result;
    }
    // The library's link step, the link owned as the backup gives it from
    // the call that makes it.
    int MakeLink(const std::string& path, const std::string& target, unsigned uid, unsigned gid)
    {
        return Handler()->symlink_long(path, target, uid, gid) == 0 ? 0 : Error();
    }
    // Another thread of the process ends every job (EndJob()) while this
    // one restores, which knows nothing of it and names its destination
    // again.
    void EndedByAnotherThread()
    {
        std::thread([] { KxLongPathHandler::EndJob(); }).join();
        KxLongPathHandler::SetJobDestination(m_destination);
    }
    // A job at destination, below this restore's, begun by the same
    // process (a restore of a part of the tree beside it).
    int Nest(const std::string& destination)
    {
        return KxLongPathHandler::SetJobDestination(destination) == 0 ? 0 : Error();
    }
    // The job of this restore alone ends (the run stops); Begin goes on.
    void Stop()
    {
        m_attributes.clear();
        KxLongPathHandler::EndJob(m_destination);
    }
    // The caller wrote the file at path itself, through fd, which it made.
    int CallerWrote(const std::string& path, int fd)
    {
        return KxLongPathHandler::RecordWrittenFile(path, fd) == 0 ? 0 : Error();
    }

    // The attributes of the block (ACL, extended attributes), applied first.
    int Attributes(const std::string& path, const std::string& block)
    {
        std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
        std::string copy = block;
        if (helper->fromNetworkBuffer(&copy[0], copy.size(), kBlockLayout) != 0) return EINVAL;
        helper->setRestoreDestination(m_destination);
        const int result = helper->set(path.c_str(), false);
        const int error = helper->errorCode;
        m_attributes[path] = std::move(helper);
        return result == 0 ? 0 : (error != 0 ? error : EIO);
    }
    // What the attributes leave for after the owner and mode (a capability).
    int PostAttributes(const std::string& path)
    {
        auto found = m_attributes.find(path);
        if (found == m_attributes.end()) return 0;
        std::unique_ptr<KxACL::Helper> helper = std::move(found->second);
        m_attributes.erase(found);
        if (!helper->IsPostSetRequired()) return 0;
        return helper->PostSet(path.c_str(), false) == 0 ? 0 : (helper->errorCode != 0 ? helper->errorCode : EIO);
    }
    int Owner(const std::string& path, unsigned uid, unsigned gid)
    {
        return Handler()->chown_long(path, uid, gid) == 0 ? 0 : Error();
    }
    int LinkOwner(const std::string& path, unsigned uid, unsigned gid)
    {
        return Handler()->lchown_long(path, uid, gid) == 0 ? 0 : Error();
    }
    int Mode(const std::string& path, unsigned mode) { return Handler()->chmod_long(path, mode) == 0 ? 0 : Error(); }
    int FileTimes(const std::string& path, time_t when)
    {
        struct utimbuf times = {when, when};
        return Handler()->utime_long(path, &times) == 0 ? 0 : Error();
    }
    // A folder's times, at the end of the job.
    int FolderTimes(const std::string& path, time_t when)
    {
        struct utimbuf times = {when, when};
        return KxLongPathHandler::SetRestoredTimes(path, &times, m_destination) == 0 ? 0 : Error();
    }

    // The block layout of this library's records.
    static constexpr uint64_t kBlockLayout = 1ULL << 56;

private:
    static int Error() { return errno != 0 ? errno : EIO; }
    // The destination as the calls that take one name it.
    const std::string& Named() const { return m_destination; }
    static KxLongPathHandler* Handler() { return KxLongPathHandler::GetHandler(); }

    std::string m_destination;
    std::map<std::string, std::unique_ptr<KxACL::Helper>> m_attributes;
};

} // namespace lptest
