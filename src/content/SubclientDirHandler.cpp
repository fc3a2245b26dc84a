/*
 * Brings a subclient's folder up to date at the start of a job and sends the listed items back at
 * its end. Construction loads the saved state and compares its job id with the reference job;
 * Initialize acts on that flag, and Finalize writes the new state, then runs a fixed chain of
 * steps over one shared list of items. Packing replaces that list with the archive, a failure
 * keeps it for another try, and success clears it. Errors travel up as return values, except that
 * Initialize and the destructor turn them into log lines.
 */
#include "content/SubclientDirHandler.h"

#include "archive/7zip.h"
#include "config/PlatformAccessors.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "foundation/WorkFile.h"
#include "jobinfo/JobInfoMetadataReader.h"
#include "jobinfo/JobInfoMetadataStore.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstdio>
#include <map>

namespace {

const char kStateFileName[] = "SCDirState.kxf";
const char kContainerName[] = "SC_DATA";
// The state is four short integers; the buffer only bounds a damaged file.
const size_t kStateBufferSize = 64 * 1024;

// These numbers are the keys of the values in the saved message. State files from earlier jobs
// carry them, so renumbering would make those files load with their values in the wrong fields.
enum { FIELD_JOB_ID = 1, FIELD_BACKUP_LEVEL = 2, FIELD_JOB_TIME = 3, FIELD_STATE = 4 };

// The numbers the store and its reader take are 32-bit.
uint32_t Low32(uint64_t value)
{
    // Drops the upper half without an error: 4294967301 (2^32 + 5) comes out as 5.
    return static_cast<uint32_t>(value);
}

// A name the store reports may only name a place inside the local folder: it
// comes from the store's own list, which this node does not control.
bool StaysInside(const std::string& name)
{
    if (name.empty() || name[0] == '/') return false;
    std::vector<std::string> parts;
    FXString::Split(name, "/", parts, 0);
    bool named = false;
    // One ".." part is enough to refuse, even in "a/../b", which would end up inside. Empty and
    // "." parts name nothing, so "./" is refused while "logs//x.txt" passes; "..x" is an ordinary
    // name.
    for (const std::string& part : parts) {
        if (part == "..") return false;
        if (!part.empty() && part != ".") named = true;
    }
    return named;
}

// A field that held another kind of value (a damaged file) takes the number
// all the same.
void SetNumber(CNMessageBase& message, int field, long long value)
{
    if (message.setint64(field, value) == eCNMsgSuccess) return;
    message.clearField(field);
    message.setint64(field, value);
}

CZuError HomeDirectory(std::string& home)
{
    KXPI_Base base;
    const char* answer = base.getHomeDirectory();
    // This test must precede the assignment, since a std::string cannot take a null pointer. home
    // gets its own copy, which stays valid after base is gone.
    if (answer == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to get the base path to zip the files");
    home = answer;
    return CZuError::Success();
}

} // namespace

CSubclientDirHandler::CSubclientDirHandler(unsigned long storeScopeId, unsigned long archiveId, long long jobId,
                                           unsigned long refJobId, CTimeStamp jobTime, KXBkpLevel backupLevel,
                                           const std::string& storeSubKey, const std::string& storeKey,
                                           unsigned long commitArg, const std::string& localSCDir)
    : CSubclientDirHandler(storeScopeId, archiveId, jobId, refJobId, jobTime, backupLevel, storeSubKey, storeKey,
                           commitArg, localSCDir, std::list<std::string>())
{
}

CSubclientDirHandler::CSubclientDirHandler(unsigned long storeScopeId, unsigned long archiveId, long long jobId,
                                           unsigned long refJobId, CTimeStamp jobTime, KXBkpLevel backupLevel,
                                           const std::string& storeSubKey, const std::string& storeKey,
                                           unsigned long commitArg, const std::string& localSCDir,
                                           const std::list<std::string>& criticalFiles)
    : m_nArchiveId(archiveId),
      m_nJobId(jobId),
      m_nRefJobId(refJobId),
      m_tsJobTime(jobTime),
      m_nBackupLevel(backupLevel),
      m_nStoreScopeId(storeScopeId),
      m_sStoreKey(storeKey),
      m_sStoreSubKey(storeSubKey),
      m_nCommitArg(commitArg),
      m_bLocalHasLatest(false),
      m_sLocalSCDir(localSCDir),
      m_bZipItems(false),
      m_lCriticalFiles(criticalFiles),
      m_nMergeRFCJobId(0)
{
    // Needs the members set above: it reads the folder, the reference job id and the critical
    // files.
    InitializeStateFile();
}

CSubclientDirHandler::~CSubclientDirHandler()
{
    // After a successful Finalize the list is empty and this call returns at once. After a failed
    // one, or none, the items are still listed and the upload runs here.
    CZuError err = Finalize();
    if (err.IsError()) KXLOG(-1, "Unable to finalize, error=%s", err.AsString().c_str());
}

void CSubclientDirHandler::InitializeStateFileName()
{
    m_sStateFileName = m_sLocalSCDir;
    FXPath::Append(m_sStateFileName, kStateFileName).IgnoreError(); // a join never fails
}

void CSubclientDirHandler::SetJobFields()
{
    SetNumber(*m_pState, FIELD_JOB_ID, m_nJobId);
    SetNumber(*m_pState, FIELD_JOB_TIME, m_tsJobTime.AsUnixTime());
    SetNumber(*m_pState, FIELD_BACKUP_LEVEL, m_nBackupLevel);
}

// Returns true when the file decodes and names the reference job, even if a critical file is
// missing; that case shows in m_bLocalHasLatest instead. On false the caller stamps the current
// job over the loaded fields.
bool CSubclientDirHandler::LoadStateFile()
{
    auto_fileptr file;
    CZuError err = FXFile::kxfopen(file, m_sStateFileName, "rb");
    if (err.IsError()) {
        KXLOG(0, "Unable to open state file [%s], error=%s", m_sStateFileName.c_str(), err.AsString().c_str());
        return false;
    }
    // One byte short of the buffer, so the text always ends inside it; a
    // file that fills it cannot be a state and fails to decode.
    std::vector<char> buffer(kStateBufferSize, 0);
    // The largest file accepted is 65534 bytes: one byte more makes length equal to the read
    // limit, and the text is then refused without being decoded.
    size_t length = fread(buffer.data(), 1, kStateBufferSize - 1, file.get());
    if (ferror(file.get())) {
        // errno can be 0 although the stream is in error; EIO then stands in, so that the error is
        // not built from a code that means success.
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "%s", m_sStateFileName.c_str());
        KXLOG(0, "Failed to read the file [%s], error=%s", m_sStateFileName.c_str(), err.AsString().c_str());
        return false;
    }
    const std::string text(buffer.data());
    eCNMsgRet result = length < kStateBufferSize - 1 ? m_pState->unserialize(text) : eCNMsgParseError;
    if (result != eCNMsgSuccess) {
        KXLOG(0, "Failed to de-serialize FileScan::SubclientDirState object, error=%u", static_cast<unsigned>(result));
        return false;
    }
    KXLOG(0, "Successfully loaded the subclient directory state file [%s]", text.c_str());

    uint64_t stateJob = static_cast<uint64_t>(m_pState->getint64(FIELD_JOB_ID));
    // If job 120 was the last to finalize this folder here, a job with reference 120 can use it as
    // it is, while one with reference 118 ends here and downloads in Initialize.
    if (stateJob != m_nRefJobId) {
        KXLOG(0, "Job is in the State file [%llu] does not match with the reference job id [%llu]",
              static_cast<unsigned long long>(stateJob), static_cast<unsigned long long>(m_nRefJobId));
        return false;
    }
    bool allPresent = true;
    for (const std::string& path : m_lCriticalFiles) {
        if (!FXPath::DoesPathExist(path)) {
            KXLOG(0, "Critical file [%s] does not exists; Will download from RFC", path.c_str());
            allPresent = false;
            break;
        }
    }
    m_bLocalHasLatest = allPresent;
    if (allPresent) KXLOG(0, "Local node has latest job result directory");
    return true;
}

void CSubclientDirHandler::InitializeStateFile()
{
    m_pState = boost::make_shared<FileScan::SubclientDirState>();
    InitializeStateFileName();
    if (LoadStateFile()) return;

    m_bLocalHasLatest = false;
    KXLOG(0, "Local node does not have latest job result directory");
    // Needs the id as loaded, so it must come before SetJobFields, which replaces it with the
    // current job's.
    if (static_cast<uint64_t>(m_pState->getint64(FIELD_JOB_ID)) != m_nRefJobId)
        KXLOG(0, "Fetch contents from reference job %lu", static_cast<unsigned long>(m_nRefJobId));
    SetJobFields();
}

CZuError CSubclientDirHandler::Initialize(bool zipItems)
{
    // Set ahead of the early return because Finalize reads it too, also in a job without a
    // reference.
    m_bZipItems = zipItems;
    if (m_nRefJobId == 0) {
        KXLOG(0, "Ref JobID not given. No need to download files from IRC");
        return CZuError::Success();
    }
    CZuError err;
    // A copy found current at construction skips the download and leaves err as success. The mark
    // below comes after unpacking, so that a folder whose archive was fetched but not unpacked
    // does not count as the latest.
    if (!m_bLocalHasLatest) {
        err = FetchLatestSCdir();
        if (!err.IsError()) err = PostFetchProcessing();
    }
    if (!err.IsError()) err = UpdateSCDirStateFile(eSC_DIR_LATEST);
    // The caller learns a failure from DoesLocalNodeHasLatestSCDir only.
    if (err.IsError()) KXLOG(0, "error=%s", err.Push(FXLOC).AsString().c_str());
    return CZuError::Success();
}

void CSubclientDirHandler::AddItemToProtect(const std::string& path)
{
    m_vItemsToProtect.push_back(path);
}

void CSubclientDirHandler::AddItemsToProtect(const std::vector<std::string>& paths)
{
    m_vItemsToProtect.insert(m_vItemsToProtect.begin(), paths.begin(), paths.end());
}

CZuError CSubclientDirHandler::GetLocalSCdir(std::string& dir)
{
    dir = m_sLocalSCDir;
    return CZuError::Success();
}

CZuError CSubclientDirHandler::UpdateSCDirStateFile(eUPDATE_SC_DIR_STATE state)
{
    switch (state) {
    case eSC_DIR_LATEST:
        SetNumber(*m_pState, FIELD_STATE, eSC_DIR_LATEST);
        // Apart from LoadStateFile, this is the one place that can raise the flag. A failed fetch
        // does not get here, so the flag stays false.
        m_bLocalHasLatest = true;
        return CZuError::Success();
    case eSC_DIR_FINALIZED: {
        SetNumber(*m_pState, FIELD_STATE, eSC_DIR_FINALIZED);
        CZuError err = FinalizeStateFile();
        if (err.IsError()) return err.Push(FXLOC);
        return CZuError::Success();
    }
    default:
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Invalid subclient directory state %d", static_cast<int>(state));
    }
}

CZuError CSubclientDirHandler::FinalizeStateFile()
{
    // A state loaded from the reference job still carries that job's id, time and level. Without
    // this call the file would go on naming the old job, and a later job that refers to this one
    // would find a mismatch.
    SetJobFields();
    std::string text;
    eCNMsgRet result = m_pState->serialize(text, false);
    if (result != eCNMsgSuccess)
        return FXErrorUtil::ErrorInt(FXLOC, result, "Failed to serialize FileScan::SubclientDirState: %s",
                                     CNMessageBase::ResultAsString(result));
    // Whole or not at all: a short write is an error, and the state of the
    // job before stays in place until the new one is complete.
    FXWorkFile file;
    CZuError err = file.Create(m_sStateFileName);
    if (err.IsError()) return err.Push(FXLOC);
    err = file.Write(text);
    if (err.IsError()) return err.Push(FXLOC);
    err = file.Commit();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

// The two sources are steps, not alternatives: the store is asked after the peer step succeeds,
// and a peer error ends the fetch first.
CZuError CSubclientDirHandler::FetchLatestSCdir()
{
    CZuError err = FetchlatestSCdirFromPeerNodes();
    if (err.IsError()) return err.Push(FXLOC);
    err = FetchlatestSCdirFromIRC();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientDirHandler::FetchlatestSCdirFromPeerNodes()
{
    return CZuError::Success();
}

CZuError CSubclientDirHandler::FetchlatestSCdirFromIRC()
{
    boost::shared_ptr<CJobInfoMetadataReaderManager> manager = make_shared_nothrow<CJobInfoMetadataReaderManager>(
        m_sStoreKey, Low32(static_cast<uint64_t>(m_nJobId)), Low32(m_nRefJobId), Low32(m_nStoreScopeId),
        Low32(m_nArchiveId), 0u);
    if (!manager) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    std::string container;
    CZuError err = GetContainerName(container);
    if (err.IsError()) return err.Push(FXLOC);

    std::list<std::string> names;
    // Fills names; the files themselves come with FetchFile below. An empty list is a failure,
    // because success would let Initialize mark the folder as the latest with nothing fetched.
    err = manager->DownloadFiles(container, names, m_sLocalSCDir, CJobInfoMetadataReaderManager::DOWNLOAD_LIST);
    if (err.IsError()) return err.Push(FXLOC);
    if (names.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Empty file list");
    CJobInfoMetadataReaderPtr reader = manager->GetActiveMetadataReader();
    if (!reader)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to create metadata file download object for container [%s]",
                                       container.c_str());
    // Names are checked one at a time, just before their fetch, so files ahead of a refused name
    // are already in the folder. The error still keeps the folder from being marked as the latest.
    for (const std::string& name : names) {
        if (!StaysInside(name))
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "File name [%s] of container [%s] climbs out of [%s]",
                                           name.c_str(), container.c_str(), m_sLocalSCDir.c_str());
        std::string destination = m_sLocalSCDir;
        FXPath::Append(destination, name).IgnoreError(); // a join never fails
        err = reader->FetchFile(container, name, destination);
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}

CZuError CSubclientDirHandler::PostFetchProcessing()
{
    if (!m_bZipItems) return CZuError::Success();
    std::string basePath, zipPath;
    // The path comes from this handler's archive id, so the download must have left a file of that
    // name in the local folder.
    CZuError err = GetZipFileName(basePath, zipPath);
    if (err.IsError()) return err.Push(FXLOC);
    err = UnZipAllFiles(zipPath);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientDirHandler::UnZipAllFiles(const std::string& zipPath)
{
    std::string home;
    CZuError err = HomeDirectory(home);
    if (err.IsError()) return err.Push(FXLOC);
    C7zip zip(home, C7zip::FORMAT_7Z);
    err = zip.Initialize();
    if (err.IsError()) return err.Push(FXLOC);
    // Trailing slashes go first so that the split yields the folder's own name: "/jr/2/55/" gives
    // parent "/jr/2" and name "55". A lone "/" is kept and refused below.
    std::string local = m_sLocalSCDir;
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    std::string parent, name;
    err = FXPath::SplitParentPath(local, parent, name);
    if (err.IsError()) return err.Push(FXLOC);
    if (name.empty() || name == "/")
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The subclient directory [%s] has no name of its own",
                                       m_sLocalSCDir.c_str());
    KXLOG(0, "Subclient directory unzipping %s to %s", m_sLocalSCDir.c_str(), parent.c_str());
    // The parent holds the other subclients' folders and the job results:
    // an entry of this archive belongs in this subclient's folder alone.
    err = zip.ExtractFilesWithFullPathsFromArchive(zipPath, parent, name);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientDirHandler::Finalize()
{
    if (m_vItemsToProtect.empty()) return CZuError::Success();
    // Written before the steps run, so if the state file is among the items, the upload carries
    // the current job's version.
    CZuError err = UpdateSCDirStateFile(eSC_DIR_FINALIZED);
    if (err.IsError()) return err.Push(FXLOC);
    typedef CZuError (CSubclientDirHandler::*Step)();
    // The order matters: the upload sends whatever packing left in the list, and the cleanup
    // deletes the archive, so it must come last. The first failure ends the chain and keeps the
    // list for a later call.
    static const Step steps[] = {&CSubclientDirHandler::UpdateItemsToBeProtected,
                                 &CSubclientDirHandler::PreDistributeProcessing, &CSubclientDirHandler::DistributeSCDir,
                                 &CSubclientDirHandler::PostDistributeProcessing};
    for (Step step : steps) {
        err = (this->*step)();
        if (err.IsError()) return err.Push(FXLOC);
    }
    m_vItemsToProtect.clear();
    return CZuError::Success();
}

CZuError CSubclientDirHandler::UpdateItemsToBeProtected()
{
    return CZuError::Success();
}

CZuError CSubclientDirHandler::PreDistributeProcessing()
{
    if (m_bZipItems) {
        std::string basePath, zipPath;
        CZuError err = GetZipFileName(basePath, zipPath);
        if (err.IsError()) return err.Push(FXLOC);
        // After a failed upload the list is the archive alone: it is sent
        // again as it stands, never packed into a new archive of itself.
        bool packed = m_vItemsToProtect.size() == 1 && m_vItemsToProtect.front() == zipPath &&
                      FXFile::DoesFileExist(zipPath);
        if (!packed) {
            err = ZipAllFiles(basePath);
            if (err.IsError()) return err.Push(FXLOC);
            // Replaced after packing succeeded, so a failed pack keeps the original items and the
            // next try packs them again.
            m_vItemsToProtect.assign(1, zipPath);
        }
    }
    KXLOG(3, "List of items to be pushed to RFC: ");
    for (const std::string& path : m_vItemsToProtect) KXLOG(3, " %s", path.c_str());
    return CZuError::Success();
}

CZuError CSubclientDirHandler::ZipAllFiles(const std::string& basePath)
{
    std::string home;
    CZuError err = HomeDirectory(home);
    if (err.IsError()) return err.Push(FXLOC);
    C7zip zip(home, C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
    err = zip.Initialize();
    if (err.IsError()) return err.Push(FXLOC);
    KXLOG(0, "Subclient directory zipping operation is in progress...");
    err = zip.AddFilesToArchive(basePath, m_vItemsToProtect, std::map<std::wstring, std::wstring>());
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientDirHandler::DistributeSCDir()
{
    CZuError err = DistributeSCDirToPeerNodes();
    if (err.IsError()) return err.Push(FXLOC);
    err = UploadSCDirToIRC();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientDirHandler::DistributeSCDirToPeerNodes()
{
    return CZuError::Success();
}

CZuError CSubclientDirHandler::UploadSCDirToIRC()
{
    if (m_vItemsToProtect.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Empty file list to upload to index Remote Cache");
    CJobInfoMetadataStoreFactory factory(m_sStoreKey, m_sStoreSubKey, Low32(static_cast<uint64_t>(m_nJobId)),
                                         Low32(m_nStoreScopeId), Low32(m_nArchiveId));
    CJobInfoMetadataStorePtr store = factory.GetInstance(CJobInfoMetadataStore::INSTANCE_FILES);
    if (!store) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    std::string container;
    CZuError err = GetContainerName(container);
    if (err.IsError()) return err.Push(FXLOC);
    // Files are added one by one and committed together below; one that cannot be added returns
    // before Commit.
    for (const std::string& path : m_vItemsToProtect) {
        err = store->AddFile(container, path);
        if (err.IsError()) return err.Push(FXLOC, "Failed to add content for file [%s]", path.c_str());
    }
    // Has to reach the store before Commit. A merge job id of 0 means none was given.
    if (IsMergeRFCNeeded()) {
        store->SetMergeContainers(true);
        store->SetMergeJobId(m_nMergeRFCJobId);
    }
    err = store->Commit(m_sStoreKey, m_sStoreSubKey, m_nCommitArg);
    if (err.IsError()) return err.Push(FXLOC);
    KXLOG(0, "Upload SCDir to remote file cache successful");
    return CZuError::Success();
}

CZuError CSubclientDirHandler::PostDistributeProcessing()
{
    // Outside archive mode the list holds the caller's own files, which must stay.
    if (!m_bZipItems || m_vItemsToProtect.empty()) return CZuError::Success();
    // Relies on PreDistributeProcessing having left the archive alone in the list; without that
    // step, the first listed item would be deleted. The reference stays valid because Finalize
    // clears the list afterwards.
    const std::string& archive = m_vItemsToProtect.front();
    KXLOG(1, "Cleaning up [%s]", archive.c_str());
    CZuError err = FXFile::RemoveFile(archive);
    // The upload is complete; a leftover archive only takes space.
    if (err.IsError()) KXLOG(-1, "Failed to clean up file [%s], error=%s", archive.c_str(), err.AsString().c_str());
    return CZuError::Success();
}

CZuError CSubclientDirHandler::GetZipFileName(std::string& basePath, std::string& zipPath)
{
    basePath = m_sLocalSCDir;
    // For folder "/jr/55" and archive id 77 the base is "/jr/55/77" and the archive
    // "/jr/55/77.7z". Packing and unpacking both take the name from here, so it must stay the same
    // for both.
    FXPath::Append(basePath, FXString::Format("%lu", static_cast<unsigned long>(m_nArchiveId))).IgnoreError(); // a join never fails
    zipPath = basePath + ".7z";
    return CZuError::Success();
}

CZuError CSubclientDirHandler::GetContainerName(std::string& container)
{
    // Upload and download share this name; after a change, containers stored under the old one
    // would no longer be found.
    container = kContainerName;
    return CZuError::Success();
}
