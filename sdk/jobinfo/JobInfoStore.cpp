/*
 * Keeps files of jobs in folders below one root, and hands them out again by container and name. A
 * job's copy is a folder with one subfolder per container that holds files, and beside it a list
 * "<container>.files" that gives the names in order. On upload the factory makes a store, AddFile
 * gathers files in a staging folder, and Commit writes the lists and renames that folder into
 * place. On download the manager reads a container's list and its reader copies single files out.
 * Both sides share CJobInfoStoreWorld, which holds the root, the record of calls and the faults to
 * raise; the root must be set before files are added or listed.
 */
#include "jobinfo/JobInfoMetadataReader.h"
#include "jobinfo/JobInfoMetadataStore.h"
#include "jobinfo/JobInfoStoreWorld.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ftw.h>
#include <list>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Number(uint64_t value)
{
    return std::to_string(value);
}

// Every byte but letters, digits, "_" and "-" as "%XX"; "" as "%".
std::string FolderNameOfKey(const std::string& key)
{
    // An encoded byte has two hex digits after its "%", so a lone "%" cannot be the name of any
    // other key.
    if (key.empty()) return "%";
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char would index outside the hex table. The key "a/b"
    // becomes "a%2Fb", as "/" is 0x2F and gives the digits 2 and F; ".." becomes "%2E%2E" and so
    // cannot climb out of the root.
    for (unsigned char c : key) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// One name of a folder: neither empty, "." nor "..", without "/".
bool IsPlainName(const std::string& name)
{
    // Names are joined into paths, so a "/" or ".." would reach another folder. A NUL byte would
    // cut the path short where it is passed on as a C string, and a different name would be opened
    // than the one checked here.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

CZuError MakeFolders(const std::string& path)
{
    std::string partial;
    size_t start = 0;
    // Makes one level per round, parents first: "/a/b" gives an empty prefix, which is skipped,
    // then "/a", then "/a/b". A level that already exists counts as done, so the call can be
    // repeated for the same path.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        partial = path.substr(0, end);
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", partial.c_str());
        start = end + 1;
    }
    return CZuError::Success();
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*)
{
    // remove() deletes a file or an empty folder, so a folder's content must have gone before it;
    // RemoveTree asks for that order with FTW_DEPTH. FTW_PHYS keeps the walk from following links,
    // so what they point to stays. A result other than 0 ends the walk.
    return remove(path);
}

void RemoveTree(const std::string& path)
{
    // What cannot be removed stays behind as litter, never as a copy: only
    // the renamed committed folder is read.
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ListPath(const std::string& copyFolder, const std::string& container)
{
    return copyFolder + "/" + container + ".files";
}

// Gives the container's names in list order. A missing list is no error but an empty result, which
// is how a job without a copy and a container without files both come out.
CZuError ReadList(const std::string& copyFolder, const std::string& container, std::vector<std::string>& names)
{
    names.clear();
    std::string text;
    auto_fileptr file;
    CZuError err = FXFile::kxfopen(file, ListPath(copyFolder, container), "rb");
    if (err.IsError()) {
        if (FXErrorUtil::IsErrNo(err, ENOENT)) return CZuError::Success();
        return err.Push(FXLOC);
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file.get())) > 0) text.append(buffer, n);
    // fread gives 0 at the end of the file and on an error alike; without this check a list read
    // halfway would pass for a complete one.
    if (ferror(file.get())) return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "%s", ListPath(copyFolder, container).c_str());
    // The check of the last name below needs at least one entry, so an empty text leaves early.
    if (text.empty()) return CZuError::Success();
    FXString::Split(text, "\n", names, 0);
    // The list ends each name with a line feed.
    if (names.back().empty()) names.pop_back();
    return CZuError::Success();
}

// Together with the process id this number keeps the staging and set-aside folders of different
// uploads apart, even when two stores work on the same job at once.
std::atomic<unsigned long> g_stagingCounter(0);

} // namespace

// ---- the world ------------------------------------------------------------

CJobInfoStoreWorld& CJobInfoStoreWorld::Get()
{
    static CJobInfoStoreWorld world;
    return world;
}

void CJobInfoStoreWorld::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_root.clear();
    m_faults.clear();
    m_calls.clear();
}

void CJobInfoStoreWorld::SetRoot(const std::string& root)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_root = root;
}

std::string CJobInfoStoreWorld::Root() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_root;
}

// One fault is kept per step, and a new one replaces it. The value nth counts from now, 1 being
// the next attempt; 0 or less never fails.
void CJobInfoStoreWorld::FailStep(EJobInfoStoreStep step, int nth, int err)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SFault& fault = m_faults[step];
    fault.countdown = nth;
    fault.err = err;
}

std::vector<std::string> CJobInfoStoreWorld::Calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

// With root "/r", key "a/b", scope 2, archive 3 and job 7 this gives "/r/a%2Fb/2/3/7". Root()
// takes the lock, so this must not be called while m_lock is held.
std::string CJobInfoStoreWorld::JobFolder(const std::string& key, uint32_t scopeId, uint32_t archiveId,
                                          uint32_t jobId) const
{
    return Root() + "/" + FolderNameOfKey(key) + "/" + Number(scopeId) + "/" + Number(archiveId) + "/" + Number(jobId);
}

// The methods of the upload and download side record themselves before they check anything, so
// refused and failed calls are listed as well.
void CJobInfoStoreWorld::Record(const std::string& call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
}

bool CJobInfoStoreWorld::ShouldFail(EJobInfoStoreStep step, int& err)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_faults.find(step);
    if (it == m_faults.end() || it->second.countdown <= 0) return false;
    // With a countdown of 2 the first attempt brings it to 1 and passes, the second brings it to 0
    // and fails. After that it stays at 0 and the test above lets later attempts through, so a
    // fault strikes once.
    if (--it->second.countdown != 0) return false;
    err = it->second.err;
    return true;
}

// Takes the caller's code location, so the error names the place that needed the root; callers
// therefore return it without a Push.
CZuError CJobInfoStoreWorld::RequireRoot(const FXCodeLocation& location, std::string& root) const
{
    root = Root();
    if (root.empty()) return FXErrorUtil::ErrorWin32(location, 21, "The job-info store has no root folder");
    return CZuError::Success();
}

// ---- upload ---------------------------------------------------------------

CJobInfoMetadataStoreFactory::CJobInfoMetadataStoreFactory(const std::string& key, const std::string& subKey,
                                                           uint32_t jobId, uint32_t scopeId, uint32_t archiveId)
    : m_sKey(key), m_sSubKey(subKey), m_nJobId(jobId), m_nScopeId(scopeId), m_nArchiveId(archiveId)
{
    CJobInfoStoreWorld::Get().Record("StoreFactory(" + key + "," + subKey + "," + Number(jobId) + "," +
                                     Number(scopeId) + "," + Number(archiveId) + ")");
}

CJobInfoMetadataStorePtr CJobInfoMetadataStoreFactory::GetInstance(int kind)
{
    CJobInfoStoreWorld& world = CJobInfoStoreWorld::Get();
    world.Record("GetInstance(" + std::to_string(kind) + ")");
    int err = 0;
    // A wrong kind is refused before ShouldFail runs, so it does not use up an attempt of a fault
    // that is waiting.
    if (kind != CJobInfoMetadataStore::INSTANCE_FILES || world.ShouldFail(EJobInfoStoreStep::Instance, err))
        return CJobInfoMetadataStorePtr();
    return CJobInfoMetadataStorePtr(
        new (std::nothrow) CJobInfoMetadataStore(m_sKey, m_sSubKey, m_nJobId, m_nScopeId, m_nArchiveId));
}

CJobInfoMetadataStore::CJobInfoMetadataStore(const std::string& key, const std::string& subKey, uint32_t jobId,
                                             uint32_t scopeId, uint32_t archiveId)
    : m_sKey(key),
      m_sSubKey(subKey),
      m_nJobId(jobId),
      m_nScopeId(scopeId),
      m_nArchiveId(archiveId),
      m_bMerge(false),
      m_nMergeJobId(0),
      m_bCommitted(false)
{
}

CJobInfoMetadataStore::~CJobInfoMetadataStore()
{
    // A successful Commit clears the path, so only an upload still in staging is removed here,
    // also one whose commit failed.
    if (!m_sStaging.empty()) RemoveTree(m_sStaging);
}

// Makes the staging folder on first need and gives the same one afterwards. It lies beside the
// job's folder, for example "7.staging.1234.1" next to "7", because a rename works only within one
// file system. Making it also makes the parents that the job's folder needs at commit.
CZuError CJobInfoMetadataStore::Stage(std::string& staging)
{
    if (m_sStaging.empty()) {
        std::string root;
        CZuError err = CJobInfoStoreWorld::Get().RequireRoot(FXLOC, root);
        if (err.IsError()) return err;
        std::string jobFolder = CJobInfoStoreWorld::Get().JobFolder(m_sKey, m_nScopeId, m_nArchiveId, m_nJobId);
        std::string candidate = jobFolder + ".staging." + Number(static_cast<uint64_t>(getpid())) + "." +
                                Number(++g_stagingCounter);
        err = MakeFolders(candidate);
        if (err.IsError()) return err.Push(FXLOC);
        // Kept only once the folder exists; after a failure the next call tries again under a new
        // number.
        m_sStaging = candidate;
    }
    staging = m_sStaging;
    return CZuError::Success();
}

CZuError CJobInfoMetadataStore::AddFile(const std::string& container, const std::string& path)
{
    CJobInfoStoreWorld& world = CJobInfoStoreWorld::Get();
    world.Record("AddFile(" + container + "," + path + ")");
    int code = 0;
    if (world.ShouldFail(EJobInfoStoreStep::Add, code))
        return FXErrorUtil::ErrorErrNo(FXLOC, code, "%s", path.c_str());
    if (m_bCommitted) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The upload is already committed");
    if (!IsPlainName(container)) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Container [%s]", container.c_str());
    bool isFolder = false;
    // Two checks tell two cases apart: a path that does not exist gives its own error here, while
    // a folder or other non-file gets 87 below.
    CZuError err = FXPath::DoesPathExist(path, isFolder);
    if (err.IsError()) return err.Push(FXLOC);
    if (!FXFile::DoesFileExist(path)) return FXErrorUtil::ErrorWin32(FXLOC, 87, "[%s] is no file", path.c_str());

    std::string folder, name;
    err = FXPath::SplitParentPath(path, folder, name);
    if (err.IsError()) return err.Push(FXLOC);
    std::string staging;
    err = Stage(staging);
    if (err.IsError()) return err.Push(FXLOC);
    err = MakeFolders(staging + "/" + container);
    if (err.IsError()) return err.Push(FXLOC);
    err = FXFile::KXCopyFile(path, staging + "/" + container + "/" + name, 0);
    if (err.IsError()) return err.Push(FXLOC);
    // The name is noted only after the copy succeeded, so the list never names a file that failed
    // to arrive. A file added again keeps its first place in the list.
    std::vector<std::string>& names = m_containers[container];
    bool known = false;
    for (const std::string& n : names) known = known || n == name;
    if (!known) names.push_back(name);
    return CZuError::Success();
}

void CJobInfoMetadataStore::SetMergeContainers(bool merge)
{
    CJobInfoStoreWorld::Get().Record(std::string("SetMergeContainers(") + (merge ? "true" : "false") + ")");
    // Only Commit reads the merge settings, so they may be set before or after files are added.
    m_bMerge = merge;
}

void CJobInfoMetadataStore::SetMergeJobId(uint64_t jobId)
{
    CJobInfoStoreWorld::Get().Record("SetMergeJobId(" + Number(jobId) + ")");
    m_nMergeJobId = jobId;
}

// Turns the staged files into the job's copy: merge, write the lists, then swap folders. The
// upload counts as committed only at the very end, so a commit that returned an error can be tried
// again with the files still staged.
CZuError CJobInfoMetadataStore::Commit(const std::string& key, const std::string& subKey, uint64_t commitValue)
{
    CJobInfoStoreWorld& world = CJobInfoStoreWorld::Get();
    world.Record("Commit(" + key + "," + subKey + "," + Number(commitValue) + ")");
    int code = 0;
    if (world.ShouldFail(EJobInfoStoreStep::Commit, code)) return FXErrorUtil::ErrorErrNo(FXLOC, code, "Commit");
    if (m_bCommitted) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The upload is already committed");
    if (key != m_sKey || subKey != m_sSubKey)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Commit of [%s/%s] on the store of [%s/%s]", key.c_str(),
                                       subKey.c_str(), m_sKey.c_str(), m_sSubKey.c_str());
    std::string staging;
    // An upload without files still gets a folder here, so committing it replaces an earlier copy
    // with an empty one.
    CZuError err = Stage(staging);
    if (err.IsError()) return err.Push(FXLOC);

    // Job id 0 means that no merge job was given. The merge reads its source before any folder is
    // renamed, so the merge job may be the very job being committed.
    if (m_bMerge && m_nMergeJobId != 0) {
        std::string merged =
            world.JobFolder(m_sKey, m_nScopeId, m_nArchiveId, static_cast<uint32_t>(m_nMergeJobId));
        // The merged copy's containers are those its lists name.
        std::list<std::string> lists;
        // A merge job without a copy adds nothing and is no error.
        if (FXPath::DoesPathExist(merged)) {
            err = FXFile::GetMatchingFiles(merged, "*.files", lists, false);
            if (err.IsError()) return err.Push(FXLOC);
        }
        for (const std::string& list : lists) {
            std::string folder, file;
            err = FXPath::SplitParentPath(list, folder, file);
            if (err.IsError()) return err.Push(FXLOC);
            // Six is the length of ".files": "docs.files" leaves "docs". A bare ".files" leaves an
            // empty name, which the next check passes over.
            std::string container = file.substr(0, file.size() - 6);
            if (!IsPlainName(container)) continue;
            std::vector<std::string> oldNames;
            err = ReadList(merged, container, oldNames);
            if (err.IsError()) return err.Push(FXLOC);
            std::vector<std::string>& names = m_containers[container];
            // Names of this upload win: with "a" uploaded and "a", "b" in the merged list, only
            // "b" is copied and the new list is "a", "b".
            std::set<std::string> present(names.begin(), names.end());
            for (const std::string& name : oldNames) {
                if (!IsPlainName(name) || present.count(name) != 0) continue;
                // The container may exist only in the merged copy, in which case no AddFile has
                // made its folder.
                err = MakeFolders(staging + "/" + container);
                if (err.IsError()) return err.Push(FXLOC);
                err = FXFile::KXCopyFile(merged + "/" + container + "/" + name, staging + "/" + container + "/" + name, 0);
                if (err.IsError()) return err.Push(FXLOC);
                names.push_back(name);
                // Keeps a name that stands twice in the old list from being copied and listed
                // twice.
                present.insert(name);
            }
        }
    }

    // The lists go into staging before the rename, so the new copy appears together with them.
    for (const auto& container : m_containers) {
        std::string text;
        for (const std::string& name : container.second) text += name + "\n";
        err = FXFile::WriteFileAtomically(ListPath(staging, container.first), text);
        if (err.IsError()) return err.Push(FXLOC);
    }
    std::string jobFolder = world.JobFolder(m_sKey, m_nScopeId, m_nArchiveId, m_nJobId);
    // The old copy steps aside first, so the job's folder is never half of
    // each; it is removed only once the new one stands.
    std::string old;
    if (FXPath::DoesPathExist(jobFolder)) {
        old = jobFolder + ".old." + Number(static_cast<uint64_t>(getpid())) + "." + Number(++g_stagingCounter);
        err = CZuUTFOSAPI::rename(jobFolder, old);
        if (err.IsError()) return err.Push(FXLOC);
    }
    err = CZuUTFOSAPI::rename(staging, jobFolder);
    if (err.IsError()) {
        // Staging keeps its path here, so the destructor still removes it unless a later commit
        // succeeds.
        if (!old.empty()) CZuUTFOSAPI::rename(old, jobFolder).IgnoreError(); // the old copy back: best effort
        return err.Push(FXLOC);
    }
    if (!old.empty()) RemoveTree(old);
    // The staging folder now bears the job's name; clearing the path leaves the destructor nothing
    // to remove.
    m_sStaging.clear();
    m_bCommitted = true;
    return CZuError::Success();
}

// ---- download -------------------------------------------------------------

CJobInfoMetadataReaderManager::CJobInfoMetadataReaderManager(const std::string& key, uint32_t jobId,
                                                             uint32_t referenceJobId, uint32_t scopeId,
                                                             uint32_t archiveId, uint32_t flags)
    : m_sKey(key), m_nJobId(jobId), m_nReferenceJobId(referenceJobId), m_nScopeId(scopeId), m_nArchiveId(archiveId)
{
    // The flags go into the record only and have no effect on what is read.
    CJobInfoStoreWorld::Get().Record("ReaderManager(" + key + "," + Number(jobId) + "," + Number(referenceJobId) + "," +
                                     Number(scopeId) + "," + Number(archiveId) + "," + Number(flags) + ")");
}

std::string CJobInfoMetadataReaderManager::CopyFolder() const
{
    return CJobInfoStoreWorld::Get().JobFolder(m_sKey, m_nScopeId, m_nArchiveId, m_nReferenceJobId);
}

CZuError CJobInfoMetadataReaderManager::DownloadFiles(const std::string& container, std::list<std::string>& names,
                                                      const std::string& folder, int mode)
{
    CJobInfoStoreWorld& world = CJobInfoStoreWorld::Get();
    world.Record("DownloadFiles(" + container + "," + folder + "," + std::to_string(mode) + ")");
    // Cleared before the first check, so a caller never sees names of an earlier call after an
    // error.
    names.clear();
    int code = 0;
    if (world.ShouldFail(EJobInfoStoreStep::Download, code))
        return FXErrorUtil::ErrorErrNo(FXLOC, code, "Container [%s]", container.c_str());
    if (mode != DOWNLOAD_LIST) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Download mode %d", mode);
    if (!IsPlainName(container)) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Container [%s]", container.c_str());
    std::string root;
    CZuError err = world.RequireRoot(FXLOC, root);
    if (err.IsError()) return err;
    std::vector<std::string> list;
    // Read into a local list first; the caller's list is filled only when the whole list could be
    // read.
    err = ReadList(CopyFolder(), container, list);
    if (err.IsError()) return err.Push(FXLOC);
    names.assign(list.begin(), list.end());
    return CZuError::Success();
}

CJobInfoMetadataReaderPtr CJobInfoMetadataReaderManager::GetActiveMetadataReader()
{
    CJobInfoStoreWorld& world = CJobInfoStoreWorld::Get();
    world.Record("GetActiveMetadataReader()");
    int code = 0;
    // The fault's error code is dropped, since the empty pointer is the only sign of failure this
    // method can give.
    if (world.ShouldFail(EJobInfoStoreStep::ActiveReader, code)) return CJobInfoMetadataReaderPtr();
    // The reader keeps the folder path worked out now, so a later change of the root does not move
    // it.
    return CJobInfoMetadataReaderPtr(new (std::nothrow) CJobInfoMetadataReader(CopyFolder()));
}

CZuError CJobInfoMetadataReader::FetchFile(const std::string& container, const std::string& name,
                                           const std::string& destination)
{
    CJobInfoStoreWorld& world = CJobInfoStoreWorld::Get();
    world.Record("FetchFile(" + container + "," + name + "," + destination + ")");
    int code = 0;
    if (world.ShouldFail(EJobInfoStoreStep::Fetch, code))
        return FXErrorUtil::ErrorErrNo(FXLOC, code, "%s", name.c_str());
    // Both parts go into the path below, so both are checked. The container's list is not
    // consulted: a file is found by its path alone.
    if (!IsPlainName(container) || !IsPlainName(name))
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Store name [%s/%s] climbs out of its folder", container.c_str(),
                                       name.c_str());
    CZuError err = FXFile::KXCopyFile(m_sCopyFolder + "/" + container + "/" + name, destination, 0);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}
