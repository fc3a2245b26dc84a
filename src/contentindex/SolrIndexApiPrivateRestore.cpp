// The restore side of the engine (declared in SolrIndexApiPrivate.h): the
// restore of a role's cores in place, the mapping of restored dummy paths to
// the server's folders, and the load of a restored indexing description.
#include "contentindex/SolrIndexApiPrivate.h"

#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "index/SolrIndexingConfig.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// Compared without regard to case, with the role name when paths are mapped and with the core name
// when a restore is started.
const char kMailIndexRole[] = "Mail Index";

bool IsMailIndex(const std::string& name) { return FXString::CompareNoCase(name, kMailIndexRole) == 0; }

// The folder of the entry that receives files of the kind (1 index, 2
// config, 3 metadata).
std::string* BaseFor(BasePaths& paths, int kind)
{
    // Returns a pointer into the entry itself, valid while the entry lives. An unknown kind gives
    // null, which IsUsableBase refuses like an empty folder.
    switch (kind) {
    case 1: return &paths.m_strIndexBasePath;
    case 2: return &paths.m_strConfigBasePath;
    case 3: return &paths.m_strMetaDataBasePath;
    default: return nullptr;
    }
}

// Only a folder from the root can take a restored file: an empty or
// relative one would put it under the process's working directory.
bool IsUsableBase(const std::string* base) { return base != nullptr && !base->empty() && (*base)[0] == '/'; }

// Takes the caller's code location, so the error points to the place that found no folder and not
// to this helper.
CZuError NoBasePath(const FXCodeLocation& location, int warningCode, const std::string& warning)
{
    return FXErrorUtil::ErrorWin32(location, 774, "cannot get base file path, warning [%d], [%s]", warningCode, warning.c_str());
}

} // namespace

// Returns the shared entry itself, not a copy, so a change made through the result is seen by
// every later lookup. Methods here call this with m_basePathMutex already held, so the mutex has
// to let the same thread lock it again.
BasePathsPtr CSolrIndexApiPrivate::FindBasePaths(const std::string& core)
{
    auto_lock hold(m_basePathMutex);
    auto found = m_mapCoreBasePaths.find(core);
    return found != m_mapCoreBasePaths.end() ? found->second : BasePathsPtr();
}

// True only if the core has an entry and the folder for this file's kind is usable; realPath is
// set in that case alone. An entry that StartSolrCoreRestore made with empty folders gives false,
// which sends GetActualRestorePath on to ask for them.
bool CSolrIndexApiPrivate::IsCoreAlreadyQuiesced(const RestoreFileDetail& detail, std::string& realPath)
{
    auto_lock hold(m_basePathMutex);
    BasePathsPtr paths = FindBasePaths(detail.m_strCoreName);
    if (!paths) return false;
    const std::string* base = BaseFor(*paths, detail.m_eFileType);
    if (!IsUsableBase(base)) return false;
    detail.GetCompleteFilePath(*base, realPath);
    return true;
}

// Fills gaps in an entry that already exists. The metadata folder comes from the indexing
// configuration and applies to the Mail Index role alone; for other roles kind 3 changes nothing,
// and the caller then reports the folder as missing. Index and config folders come from the
// server's restore status.
CZuError CSolrIndexApiPrivate::RefreshBasePath(const std::string& core, int kind, const BasePathsPtr& paths)
{
    if (kind == 3) {
        if (!IsMailIndex(m_restoreFileDetail.m_strRoleName)) return CZuError::Success();
        std::string directory;
        CZuError e = GetMailIndexDir(directory);
        if (e.IsError()) return e.Push(FXLOC, "Failed to get mail index directory path");
        paths->m_strMetaDataBasePath = directory;
        return CZuError::Success();
    }
    App::SolrIndexBackup reply;
    CZuError e = CheckRestoreStatus(core, reply);
    if (e.IsError()) return e.Push(FXLOC);
    // The answer goes into a separate object first, so the entry can be filled selectively below
    // and stays as it was if the request or the reply fails.
    BasePathsPtr fresh(new (std::nothrow) BasePaths());
    if (!fresh) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    e = GetBaseFilePath(core, reply, fresh);
    if (e.IsError()) return e.Push(FXLOC);
    // Only the folders still unknown are taken: a folder the entry already
    // holds (the Mail Index directory of a started core) stays.
    if (paths->m_strIndexBasePath.empty()) paths->m_strIndexBasePath = fresh->m_strIndexBasePath;
    if (paths->m_strConfigBasePath.empty()) paths->m_strConfigBasePath = fresh->m_strConfigBasePath;
    return CZuError::Success();
}

// Turns a restored dummy path into the real one in up to three steps: a folder already known is
// used at once, a core without an entry gets one through GetBasePathForDB, and an entry lacking
// this kind's folder is refreshed. With skip set it succeeds without mapping a path, so callers
// must look at skip before using realPath.
CZuError CSolrIndexApiPrivate::GetActualRestorePath(const std::string& dummyPath, std::string& realPath, bool& skip)
{
    // The restore-path detail and the entries' folders change below.
    auto_lock hold(m_basePathMutex);
    CZuError e = m_restoreFileDetail.ParseDummyFilePath(dummyPath, skip);
    if (e.IsError()) return e.Push(FXLOC);
    if (skip) return CZuError::Success();
    if (IsCoreAlreadyQuiesced(m_restoreFileDetail, realPath)) return CZuError::Success();

    const std::string core = m_restoreFileDetail.m_strCoreName;
    const int kind = m_restoreFileDetail.m_eFileType;
    BasePathsPtr paths = FindBasePaths(core);
    if (!paths) {
        e = GetBasePathForDB(core, paths);
        if (e.IsError()) return e.Push(FXLOC);
        if (IsMailIndex(m_restoreFileDetail.m_strRoleName)) {
            // Written into the entry that GetBasePathForDB has already put in the map. Should this
            // fail, the entry stays without a metadata folder, and the next metadata file of the
            // core asks for the directory again through RefreshBasePath.
            e = GetMailIndexDir(paths->m_strMetaDataBasePath);
            if (e.IsError()) return e.Push(FXLOC, "Failed to get mail index directory path");
        }
    } else {
        // The core is in restore but this kind's folder is unknown: asked
        // once more, and the entry stays whatever the answer.
        e = RefreshBasePath(core, kind, paths);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // Checked after both branches, since a refresh may succeed and still leave this kind's folder
    // empty.
    const std::string* base = BaseFor(*paths, kind);
    if (!IsUsableBase(base)) return NoBasePath(FXLOC, 0, base != nullptr ? *base : std::string());
    m_restoreFileDetail.GetCompleteFilePath(*base, realPath);
    return CZuError::Success();
}

// Returns the core's entry, or asks the server for its folders and creates one. It sets the index
// and config folders only; the metadata folder is up to the caller.
CZuError CSolrIndexApiPrivate::GetBasePathForDB(const std::string& core, BasePathsPtr& paths)
{
    // Held across the request, so that a core's status is asked once even
    // when several threads map its first paths at the same time.
    auto_lock hold(m_basePathMutex);
    BasePathsPtr found = FindBasePaths(core);
    if (found) {
        paths = found;
        return CZuError::Success();
    }
    App::SolrIndexBackup reply;
    CZuError e = CheckRestoreStatus(core, reply);
    if (e.IsError()) return e.Push(FXLOC);
    BasePathsPtr created(new (std::nothrow) BasePaths());
    if (!created) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    paths = created;
    e = GetBaseFilePath(core, reply, created);
    if (e.IsError()) return e.Push(FXLOC);
    // Entered only once both folders are known. A core the server hasn't made ready leaves no
    // entry, so the next path asks for its status again.
    m_mapCoreBasePaths[core] = created;
    return CZuError::Success();
}

// Takes the folders from the first entry whose name matches the core, without regard to case. Both
// must be absolute before either is stored, so "/idx" with an empty config folder is an error and
// paths stays unchanged.
CZuError CSolrIndexApiPrivate::GetBaseFilePath(const std::string& core, const App::SolrIndexBackup& reply,
                                               const BasePathsPtr& paths)
{
    const CNMessageList* entries = App::SolrIndexBackup::Cores(reply);
    if (entries != nullptr) {
        for (const CNMessageBase& entry : *entries) {
            CZuError e = PeriodicQuitCheck();
            if (e.IsError()) return e.Push(FXLOC);
            if (FXString::CompareNoCase(App::SolrCoreIndex::CoreName(entry), core) != 0) continue;
            const CNMessageBase* status = App::SolrCoreIndex::Resp(entry);
            // A reply that passed as a whole can still carry an error for this one core, so the
            // core's own status is looked at before its folders are.
            if (App::GenericResp::ReturnVal(status) != 0) {
                return FXErrorUtil::ErrorWin32(FXLOC, 774, "Solr returned error for core [%s], error [%d] errorMsg [%s]",
                                               core.c_str(), App::GenericResp::ReturnVal(status),
                                               App::GenericResp::ErrorMsg(status).c_str());
            }
            std::string index = App::SolrIndexFileList::Folder(App::SolrCoreIndex::IndexFiles(entry));
            std::string config = App::SolrConfigFileList::Folder(App::SolrCoreIndex::ConfigFiles(entry));
            // An empty folder: the server has not made the core ready. A
            // relative one would land the files under the working directory.
            if (!IsUsableBase(&index) || !IsUsableBase(&config)) {
                return NoBasePath(FXLOC, App::GenericResp::WarningCode(status), App::GenericResp::WarningMsg(status));
            }
            paths->m_strIndexBasePath = index;
            paths->m_strConfigBasePath = config;
            return CZuError::Success();
        }
    }
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error incorrect response, Core not found in the response, core [%s]",
                                   core.c_str());
}

// Asks how the restore of one core stands; the reply carries the folders that GetBaseFilePath
// reads.
CZuError CSolrIndexApiPrivate::CheckRestoreStatus(const std::string& core, App::SolrIndexBackup& reply)
{
    std::string encoded;
    CZuError e = CSolrUtils::EncodeUrlName(core, encoded);
    if (e.IsError()) return e.Push(FXLOC);
    std::string response;
    e = HttpGet(m_strServerUrl + "/solr/api/admin/operations/restore/status/" + encoded, response);
    if (e.IsError()) return e.Push(FXLOC);
    e = CheckSolrError(core, response, reply);
    if (e.IsError()) return e.Push(FXLOC, "Solr returned error");
    return CZuError::Success();
}

// Starts the restore of a core unless it already has an entry. In that case it returns success
// without a request, so reply isn't filled and overwrite has no effect.
CZuError CSolrIndexApiPrivate::StartSolrCoreRestore(const std::string& core, App::SolrIndexBackup& reply, bool overwrite)
{
    std::string encoded;
    CZuError e = CSolrUtils::EncodeUrlName(core, encoded);
    if (e.IsError()) return e.Push(FXLOC);
    std::string request = m_strServerUrl + "/solr/api/admin/operations/restore/start/" + encoded +
                          "?overwrite=" + (overwrite ? "true" : "false");
    // Held across the request: a core's restore is started once.
    auto_lock hold(m_basePathMutex);
    if (FindBasePaths(core)) return CZuError::Success();
    std::string response;
    e = HttpGet(request, response);
    if (e.IsError()) return e.Push(FXLOC);
    e = CheckSolrError(core, response, reply);
    if (e.IsError()) return e.Push(FXLOC, "Solr returned error");
    // The folders stay empty here, as the start reply isn't read for them. The entry marks the
    // core as started, and GetActualRestorePath fills the gaps when the first file of a kind
    // arrives.
    BasePathsPtr created(new (std::nothrow) BasePaths());
    if (!created) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    if (IsMailIndex(core)) {
        e = GetMailIndexDir(created->m_strConfigBasePath);
        if (e.IsError()) return e.Push(FXLOC, "Failed to get mail index directory path");
    }
    // Entered last, so a failed request or directory lookup leaves the core unmarked and another
    // call sends the start again.
    m_mapCoreBasePaths[core] = created;
    return CZuError::Success();
}

// Rebuilds the generation map from a reply and demands that every requested core is in it without
// an error. On failure the map holds just the cores handled up to then.
CZuError CSolrIndexApiPrivate::PopulateCoreName(const std::vector<std::string>& cores, const App::SolrIndexBackup& reply)
{
    m_mapCoreGenerations.clear();
    const CNMessageList* entries = App::SolrIndexBackup::Cores(reply);
    for (const std::string& core : cores) {
        bool matched = false;
        if (entries != nullptr) {
            for (const CNMessageBase& entry : *entries) {
                std::string name = App::SolrCoreIndex::CoreName(entry);
                if (FXString::CompareNoCase(name, core) != 0) continue;
                matched = true;
                const CNMessageBase* status = App::SolrCoreIndex::Resp(entry);
                if (App::GenericResp::ReturnVal(status) != 0) {
                    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Solr returned error for core [%s], error [%d] errorMsg [%s]",
                                                   core.c_str(), App::GenericResp::ReturnVal(status),
                                                   App::GenericResp::ErrorMsg(status).c_str());
                }
                // Stored under the server's spelling of the name: a request for "Core1" answered
                // as "core1" is kept as "core1".
                m_mapCoreGenerations.insert(std::make_pair(name, App::SolrCoreIndex::Generation(entry)));
            }
        }
        if (!matched) {
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error incorrect response, Core not found in the response, core [%s]",
                                           core.c_str());
        }
    }
    return CZuError::Success();
}

// Reads a restored description file whole, parses it and hands it to the indexing configuration
// together with flag.
CZuError CSolrIndexApiPrivate::ReadAndUpdateMetadata(const std::string& path, bool flag)
{
    long long size = 0;
    {
        // The inner block closes this handle before the file is opened again for reading. Seeking
        // to the end and asking for the position gives the size; either call failing is treated
        // like a failed open.
        auto_fileptr sizing;
        if (FXFile::kxfopen(sizing, path, "rb").IsError() || fseeko(sizing.get(), 0, SEEK_END) != 0 ||
            (size = static_cast<long long>(ftello(sizing.get()))) < 0) {
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to open file [%s] to get the size", path.c_str());
        }
    }
    // The extra byte gives an empty file a buffer too, and the trailing () sets everything to
    // zero.
    auto_ptr_array<char> buffer(new (std::nothrow) char[static_cast<size_t>(size) + 1]());
    if (buffer.get() == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    auto_handle file;
    const uint32_t shareRead = 1;
    // The read takes a 32-bit count, so a larger file is refused before the cast below: a size of
    // 4294967296 would otherwise turn into 0.
    if (static_cast<unsigned long long>(size) > UINT32_MAX ||
        FXFile::KXCreateFile(file, path, FXFile::KX_GENERIC_READ, shareRead, nullptr, FXFile::KX_OPEN_EXISTING,
                             FXFile::KX_FILE_ATTRIBUTE_NORMAL)
            .IsError() ||
        !file.is_valid()) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to open file [%s] to read metadata", path.c_str());
    }
    uint32_t read = 0;
    CZuError e = FXFile::KXReadFile(file, buffer.get(), static_cast<uint32_t>(size), read);
    if (e.IsError()) return e.Push(FXLOC);
    // Built from the number of bytes read, so a zero byte within the data doesn't cut the text
    // short.
    std::string text(buffer.get(), read);
    KXLOG(3, "Restored metadata [%s]", text.c_str());
    Indexing::DbProps props;
    eCNMsgRet u = props.unserialize(text);
    // Returned before the configuration is touched, so a file that can't be parsed leaves the
    // present description in place.
    if (u != eCNMsgSuccess) return FXErrorUtil::ErrorInt(FXLOC, static_cast<int>(u), "Failed to unserialize metadata");
    e = IndexingConfig().setIndexingDbProps(flag, props);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
