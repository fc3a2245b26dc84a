/*
 * Drives the commit points of a node over HTTP and turns the replies into file records for a
 * backup. Requests send the role's saved description as the body, pass through HttpPost and are
 * judged by ParseResult. A start request fills the reply that GetAllFiles later walks, handing a
 * record per file to the callback; metadata files take a separate path through the process
 * registry. The status reply and the metadata enumeration are shared by the role's objects, so
 * each runs under its own lock in the role information. Apart from the release of all roles, which
 * works from saved files, operations need the role information first and fail without it.
 */
#include "contentindex/KxSolrApiPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "index/SolrIndexingConfig.h"
#include "logging/LogWriter.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <set>
#include <utility>

namespace {

// These paths are added to the server URL with no separator between, so each must keep its leading
// slash. The start and status requests also carry the node query; the complete request goes out
// without one.
const char kStartPath[] = "/solr/api/admin/operations/backup/start";
const char kStatusPath[] = "/solr/api/admin/operations/backup/status";
const char kCompletePath[] = "/solr/api/admin/operations/backup/complete";
// The search in DeleteCommitPointForAllRoles is "*" plus this text, so it must match the name
// SaveBackupResponse gives its file. With a mismatch the search would find nothing, and finding
// nothing counts as success.
const char kSavedResponseSuffix[] = "_SolrBackupResponse.kxf";

// Used only for log lines and error texts, so a message that fails to serialize shows as empty
// there and changes no result.
std::string Serialized(const CNMessageBase& m)
{
    std::string text;
    if (m.serialize(text, false) != eCNMsgSuccess) text.clear();
    return text;
}

// Builds the comparison keys for collection names. The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF, which a plain char above 127 can
// become.
std::string Lower(const std::string& text)
{
    std::string s = text;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The source path of a file in the backup: the parts joined by "/".
std::string SourcePath(std::initializer_list<std::string> parts)
{
    std::string path;
    for (const std::string& part : parts) FXPath::Append(path, part).IgnoreError(); // never fails
    return path;
}

// The server URL that a saved role description names (its first node's).
std::string ServerUrlOf(const std::string& responseText)
{
    // An unreadable text and a description without nodes both give an empty URL, which the caller
    // takes as the signal to fall back to its own server.
    App::SolrBackUpResponse response;
    if (response.unserialize(responseText) != eCNMsgSuccess) return std::string();
    const CNMessageList* nodes = response.getlistobject(App::SolrBackUpResponse::FIELD_NODES);
    if (nodes == nullptr || nodes->empty()) return std::string();
    return nodes->front().getstring(App::BackUpNodeInfo::FIELD_URL);
}

} // namespace

// ---- commit points ---------------------------------------------------------

CZuError CKxSolrApiPrivate::NodeQuery(std::string& query) const
{
    std::string encoded;
    if (!m_strNodeName.empty()) {
        CZuError e = CSolrUtils::EncodeUrlName(m_strNodeName, encoded);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // An empty node name still sends the parameter, with no value: "?nodeName=". On an encoding
    // error the query is left as it was.
    query = "?nodeName=" + encoded;
    return CZuError::Success();
}

// Sends at most two start requests with one release between them. If the first start answers -2,
// the old commit point is released and the second start decides; a second -2, or any other failure
// at any point, is returned to the caller.
CZuError CKxSolrApiPrivate::CreateCommitPointAndGetFiles(App::SolrIndexBackup& reply)
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    std::string query;
    e = NodeQuery(query);
    if (e.IsError()) return e.Push(FXLOC);
    const std::string url = m_strServerUrl + kStartPath + query;
    const std::string& body = m_pRoleInfo->GetBackupResponseText();
    bool firstAttempt = true;
    for (;;) {
        std::string response;
        e = HttpPost(url, body, response);
        if (e.IsError()) return e.Push(FXLOC);
        // A fresh result for each attempt matters: ParseResult leaves it untouched when the
        // request itself fails, so a -2 kept from the first attempt could be mistaken for the
        // answer to the second.
        App::GenericResp coreResult;
        e = ParseResult(response, reply, coreResult);
        if (!e.IsError()) break;
        if (coreResult.getReturnVal() != App::GenericResp::RETURN_COMMIT_POINT_EXISTS || !firstAttempt) {
            return e.Push(FXLOC);
        }
        KXLOG(1, "A commit point exists for role [%s] on node [%s]; releasing it and starting again", m_strRoleName.c_str(),
              m_strNodeName.c_str());
        CZuError released = DeleteCommitPoint(body);
        if (released.IsError()) return released.Push(FXLOC);
        firstAttempt = false;
    }
    // The level is tested before the call because the arguments would otherwise be built, and the
    // whole file list serialized, even when nothing is logged.
    if (g_ptrLogWriter->GetDebugLevel() >= 7) {
        KXLOG(7, "File list for role [%s] on node [%s]: [%s]", m_strRoleName.c_str(), m_strNodeName.c_str(),
              Serialized(reply).c_str());
    }
    return CZuError::Success();
}

// The lock is held across the HTTP request, so other threads of the role wait for this poll and
// then use its outcome instead of sending their own.
CZuError CKxSolrApiPrivate::GetCommitStatus()
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    CKxSolrRoleInfo& info = *m_pRoleInfo;
    auto_lock hold(&info.m_statusLock);
    long long now = info.Now();
    // With an interval of 300 and a poll at 1000, the next time is 1300: calls up to and including
    // 1300 repeat the stored outcome, and 1301 sends a new request.
    if (now <= info.m_llNextStatusTime) return info.m_lastStatusError.Copy();
    // Set before the request is made, so a failed attempt uses up the interval as well and a
    // broken server is not asked again on every check.
    info.m_llNextStatusTime = now + info.m_llStatusInterval;

    std::string query;
    e = NodeQuery(query);
    if (!e.IsError()) {
        std::string response;
        e = HttpPost(m_strServerUrl + kStatusPath + query, info.GetBackupResponseText(), response);
        if (!e.IsError()) {
            App::GenericResp scratch;
            e = ParseResult(response, *info.m_pCommitStatus, scratch);
            if (e.IsError()) e.Push(FXLOC, "Failed to parse http response, error=%s", e.AsString().c_str());
        }
    }
    if (e.IsError()) {
        e.Push(FXLOC);
        // The caller gets the error itself and the role keeps a copy, which later calls within the
        // interval copy again.
        info.m_lastStatusError = e.Copy();
        return e;
    }
    info.m_lastStatusError = CZuError::Success();
    return CZuError::Success();
}

// A null core means that every core must be at 0, and the first one that is not ends the check. A
// named core is decided by its first entry alone, so later duplicates are not looked at.
CZuError CKxSolrApiPrivate::JudgeCommitStatus(const std::string* core)
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    // The reply is read under the status lock, so that a poll of another
    // thread of the role cannot replace it meanwhile.
    auto_lock hold(&m_pRoleInfo->m_statusLock);
    // GetCommitStatus takes the same status lock again on this thread, so FXMutex has to stay
    // reentrant for this call to return.
    e = GetCommitStatus();
    if (e.IsError()) return e.Push(FXLOC, "Unable to get the commit status. Error [%s]", e.AsString().c_str());
    const App::SolrIndexBackup& reply = *m_pRoleInfo->m_pCommitStatus;
    const CNMessageList* cores = App::SolrIndexBackup::Cores(reply);
    if (cores != nullptr) {
        for (const CNMessageBase& entry : *cores) {
            if (core != nullptr && App::SolrCoreIndex::CoreName(entry) != *core) continue;
            if (App::GenericResp::ReturnVal(App::SolrCoreIndex::Resp(entry)) != 0) {
                return FXErrorUtil::ErrorWin32(FXLOC, 774, "Found error in commit status of a core. Commit status [%s]",
                                               Serialized(reply).c_str());
            }
            if (core != nullptr) return CZuError::Success();
        }
    }
    // Only a named core can reach this point as a failure: a reply without that core, or without a
    // core list, proves nothing about it. For the whole role, the same empty reply passes.
    if (core != nullptr) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Core name is not found in the commit status response. Commit Status [%s]",
                                       Serialized(reply).c_str());
    }
    return CZuError::Success();
}

CZuError CKxSolrApiPrivate::CheckCommitStatus() { return JudgeCommitStatus(nullptr); }

CZuError CKxSolrApiPrivate::CheckCommitStatus(const std::string& core) { return JudgeCommitStatus(&core); }

CZuError CKxSolrApiPrivate::DeleteCommitPoint()
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    e = DeleteCommitPoint(m_pRoleInfo->GetBackupResponseText());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CKxSolrApiPrivate::DeleteCommitPoint(const std::string& body) { return ReleaseAt(m_strServerUrl, body); }

// The body alone tells the server which role to release. The response is logged before it is
// parsed, so the log holds it even when the parse fails.
CZuError CKxSolrApiPrivate::ReleaseAt(const std::string& serverUrl, const std::string& body)
{
    const std::string url = serverUrl + kCompletePath;
    std::string response;
    CZuError e = HttpPost(url, body, response);
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(3, "Request : [%s], Body : [%s], Response : [%s]", CSolrUtils::GetLoggableUrl(url).c_str(),
          CSolrUtils::GetLoggableText(body).c_str(), CSolrUtils::GetLoggableText(response).c_str());
    App::SolrIndexBackup reply;
    App::GenericResp scratch;
    e = ParseResult(response, reply, scratch);
    if (e.IsError()) return e.Push(FXLOC, "Failed to parse http response, error=%s", e.AsString().c_str());
    return CZuError::Success();
}

CZuError CKxSolrApiPrivate::GetBackupResponseFromFile(const std::string& path, std::string& text)
{
    auto_fileptr file;
    CZuError e = FXFile::kxfopen(file, path, "r");
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file, FileName=%s", path.c_str());
    char chunk[65535];
    for (;;) {
        size_t n = fread(chunk, 1, sizeof(chunk), file.get());
        text.append(chunk, n);
        // A short read means end of file or an error, and ferror below tells them apart. A file of
        // exactly 65,535 bytes takes a second read, which returns 0 and appends nothing. After an
        // error the text keeps what was read so far.
        if (n < sizeof(chunk)) break;
    }
    if (ferror(file.get()) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "Failed to read file, FileName=%s", path.c_str());
    return CZuError::Success();
}

CZuError CKxSolrApiPrivate::DeleteCommitPointForAllRoles()
{
    std::string pattern = m_strMetadataDirectory;
    FXPath::Append(pattern, std::string("*") + kSavedResponseSuffix).IgnoreError(); // never fails
    auto_find_handle search;
    FXFile::CFileData data;
    CZuError e = FXFile::KXFindFirstFile(pattern, search, data);
    // Win32 errors 2 and 3 mean that no file matches or the directory does not exist: no role was
    // saved, so there is nothing to release.
    if (FXErrorUtil::IsWin32(e, 2) || FXErrorUtil::IsWin32(e, 3)) return CZuError::Success();
    if (e.IsError()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "KXFindFirstFile returned error [%s]", e.AsString().c_str());
    // The saved file is the response text plus a newline, so the newline is added here to make the
    // comparison with the file's text exact. Without role information this stays empty and matches
    // no file, since empty files are rejected below.
    const std::string ownText = m_pRoleInfo ? m_pRoleInfo->GetBackupResponseText() + "\n" : std::string();
    do {
        std::string path = m_strMetadataDirectory;
        FXPath::Append(path, data.getFileNameAsString()).IgnoreError(); // never fails
        std::string text;
        CZuError read = GetBackupResponseFromFile(path, text);
        if (!read.IsError() && text.empty()) read = FXErrorUtil::ErrorWin32(FXLOC, 774, "The file is empty");
        if (read.IsError()) {
            KXLOG(-1, "Unable to delete backupresponse from response file path [%s], error [%s]", path.c_str(),
                  read.AsString().c_str());
            // In a do-while loop this jumps to the condition, which fetches the next file, so a
            // bad file is passed over and not read again.
            continue;
        }
        // A role of another index server is released at its own server; this
        // object's role (whose URL SetSolrUrl may have changed) at this one.
        std::string serverUrl = text == ownText ? std::string() : ServerUrlOf(text);
        if (serverUrl.empty()) serverUrl = m_strServerUrl;
        CZuError released = ReleaseAt(serverUrl, text);
        if (released.IsError()) {
            KXLOG(-1, "Unable to delete commit point for [%s]. Error [%s]", path.c_str(), released.AsString().c_str());
        }
    } while (!FXFile::KXFindNextFile(search, data).IsError());
    return CZuError::Success();
}

// ---- files -----------------------------------------------------------------

CZuError CKxSolrApiPrivate::GetAllFiles(App::SolrIndexBackup reply, CSolrItemCallBack& callback)
{
    const CNMessageList* cores = App::SolrIndexBackup::Cores(reply);
    if (cores == nullptr) return CZuError::Success();
    for (const CNMessageBase& core : *cores) {
        CZuError e = PeriodicQuitCheck();
        if (e.IsError()) return e.Push(FXLOC);
        const std::pair<const CNMessageBase*, const char*> lists[] = {
            {App::SolrCoreIndex::IndexFiles(core), "Index"},
            {App::SolrCoreIndex::ConfigFiles(core), "Config"},
        };
        for (const auto& list : lists) {
            const CNMessageList* files = App::SolrIndexFileList::Files(list.first);
            if (files == nullptr || files->empty()) continue;
            std::string folder = App::SolrIndexFileList::Folder(list.first);
            // The delimiter is removed before both the strip level and the file paths are derived,
            // so both start from the same folder text.
            FXPath::RemoveTrailingDelimiter(folder).IgnoreError(); // never fails
            // For role R, node N, collection C and core K, the index files go under R/N/C/K/Index
            // and the configuration files under R/N/C/K/Config. The path is the same for the whole
            // list, so it is built once.
            const std::string source = SourcePath({m_strRoleName, m_strNodeName, App::SolrCoreIndex::Collection(core),
                                                   App::SolrCoreIndex::CoreName(core), list.second});
            const int stripLevel = GetStripLevel(folder);
            for (const CNMessageBase& file : *files) {
                e = PeriodicQuitCheck();
                if (e.IsError()) return e.Push(FXLOC);
                // Each file gets its own record, so a callback that keeps the pointer does not see
                // it overwritten by the next file.
                boost::shared_ptr<FileDetail> detail(new (std::nothrow) FileDetail());
                if (!detail) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                detail->m_strPath = folder;
                FXPath::Append(detail->m_strPath, App::SolrFileDetail::Name(file)).IgnoreError(); // never fails
                detail->m_strEntryText = App::SolrFileDetail::EntryText(file);
                detail->m_llSize = App::SolrFileDetail::Size(file);
                detail->m_strPseudoPath = source;
                detail->m_iStripLevel = stripLevel;
                e = callback.OnItem(detail);
                if (e.IsError()) return e.Push(FXLOC);
            }
        }
    }
    return CZuError::Success();
}

CZuError CKxSolrApiPrivate::GetMetaDataFiles(CSolrItemCallBack& callback)
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    // Held until the collections are marked. Otherwise two threads of the role could both find a
    // collection unmarked and report its files twice. The registry's locks are taken inside this
    // one, so that order must be kept.
    auto_lock hold(&m_pRoleInfo->m_metadataLock);
    int physical = 0;
    e = GetPhysicalClientID(m_strNodeName, physical);
    if (e.IsError()) return e.Push(FXLOC);
    App::SolrIndexBackup props;
    const long long jobId = JobIdOrZero();
    // Going through 32 bits stops a negative id from being sign-extended where unsigned long has
    // 64 bits: -1 becomes 4294967295. Without a matching node the id stays 0.
    const unsigned long physicalId = static_cast<unsigned long>(static_cast<uint32_t>(physical));
    const unsigned long clientId = static_cast<unsigned long>(m_ullClientId);
    e = m_sSolrInfo.GetIndexDbProps(jobId, physicalId, clientId, props);
    if (e.IsError()) return e.Push(FXLOC);
    e = GetIndexMetaDataFiles(m_strNodeName, props, callback);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CKxSolrApiPrivate::GetIndexMetaDataFiles(const std::string& nodeName, App::SolrIndexBackup& props,
                                                  CSolrItemCallBack& callback)
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    if (!FXString::MatchesNoCase(nodeName, m_strMetadataNode)) {
        KXLOG(0, "This thread is responsible for node [%s]. skipping metadata as the files are getting created on node [%s].",
              nodeName.c_str(), m_strMetadataNode.c_str());
        return CZuError::Success();
    }
    App::SolrBackUpResponse response;
    eCNMsgRet u = response.unserialize(m_pRoleInfo->GetBackupResponseText());
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to unserialize backup response xml returned [%d] [%s]",
                                       static_cast<int>(u), m_pRoleInfo->GetBackupResponseText().c_str());
    }
    const CNMessageList* collections = response.getlistobject(App::SolrBackUpResponse::FIELD_METADATA_COLLECTIONS);
    const CNMessageList* cores = App::SolrIndexBackup::Cores(props);
    if (cores == nullptr) return CZuError::Success();

    // Every metadata file of a collection goes out in the call that reports
    // the collection first; the collection is marked at the end of that call,
    // so later calls skip it. A (collection, file) met twice goes out once.
    std::set<std::pair<std::string, std::string>> reported;
    // Names are gathered here and not marked at once, because marking after the first file would
    // make the check in the loop skip the collection's remaining files. An early return marks
    // nothing, so the next call reports the files again from the start.
    std::vector<std::string> toMark;
    for (const CNMessageBase& core : *cores) {
        const CNMessageBase* list = App::SolrCoreIndex::MetaDataFiles(core);
        const CNMessageList* files = App::SolrMetaDataFileList::Files(list);
        if (files == nullptr || files->empty()) continue;
        std::string folder = App::SolrMetaDataFileList::Folder(list);
        FXPath::RemoveTrailingDelimiter(folder).IgnoreError(); // never fails
        const int stripLevel = GetStripLevel(folder);
        for (const CNMessageBase& file : *files) {
            e = PeriodicQuitCheck();
            if (e.IsError()) return e.Push(FXLOC);
            const std::string collection = App::SolrFileDetail::Collection(file);
            if (m_sSolrInfo.IsMetadataProcessedForCollection(collection)) continue;
            const CNMessageBase* entry = nullptr;
            if (collections != nullptr) {
                for (const CNMessageBase& c : *collections) {
                    if (FXString::CompareNoCase(c.getstring(App::BackUpCollectionInfo::FIELD_NAME), collection) == 0) {
                        entry = &c;
                        break;
                    }
                }
            }
            // A collection that the role's description does not list is left out and not marked
            // either.
            if (entry == nullptr) continue;
            const std::string entryName = entry->getstring(App::BackUpCollectionInfo::FIELD_NAME);
            std::string localPath = folder;
            FXPath::Append(localPath, App::SolrFileDetail::Name(file)).IgnoreError(); // never fails
            // The name is compared in lower case but the path exactly: "Books" and "books" with
            // the same path count as one file, while two paths differing only in case count as
            // two.
            if (!reported.insert(std::make_pair(Lower(entryName), localPath)).second) continue;

            boost::shared_ptr<FileDetail> detail(new (std::nothrow) FileDetail());
            if (!detail) return FXErrorUtil::ErrorWin32(FXLOC, 14);
            detail->m_strPath = localPath;
            detail->m_strEntryText = App::SolrFileDetail::EntryText(file);
            detail->m_llSize = App::SolrFileDetail::Size(file);
            detail->m_iStripLevel = stripLevel;
            // Node, collection and core come from the description's entry, not from this object or
            // the core being walked, so a collection's metadata lands under one path whichever
            // core listed it.
            detail->m_strPseudoPath = SourcePath({m_strRoleName, entry->getstring(App::BackUpCollectionInfo::FIELD_NODE_NAME),
                                                  entryName, entry->getstring(App::BackUpCollectionInfo::FIELD_CORE_NAME),
                                                  "MetaData"});
            e = callback.OnItem(detail);
            if (e.IsError()) return e.Push(FXLOC);
            toMark.push_back(entryName);
        }
    }
    std::set<std::string> marked;
    for (const std::string& name : toMark) {
        // The list holds a name per reported file; three files of one collection lead to a single
        // mark.
        if (marked.insert(Lower(name)).second) m_sSolrInfo.SetMetadataProcessedForCollection(name);
    }
    return CZuError::Success();
}

// Uses the same job, physical client and client ids as GetMetaDataFiles, so the cleanup addresses
// the configuration under the ids this object would ask with. Unlike the enumeration, it does not
// check for the metadata node.
CZuError CKxSolrApiPrivate::CleanupMetadata()
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    int physical = 0;
    e = GetPhysicalClientID(m_strNodeName, physical);
    if (e.IsError()) return e.Push(FXLOC);
    uint64_t job = static_cast<uint64_t>(JobIdOrZero());
    uint64_t physicalId = static_cast<uint32_t>(physical);
    uint64_t clientId = m_ullClientId;
    I2::Utils::SolrIndexingConfig config(job, physicalId, clientId);
    e = config.cleanup();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
