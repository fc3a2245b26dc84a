/*
 * Delivers a subclient's content, filters and filter exceptions as one serialized message, from a
 * local cache file when it can be read and otherwise from the server. Both public entry routes
 * first settle the plexon id and the job results directory, which decides where the cache file
 * lies. The server route gathers three lists of entries and packs them into the message, and each
 * cache write parses that message again before replacing the file. A failed cache write is only
 * logged when content was asked for, but is an error when refreshing the cache was the request.
 */
#include "content/SubclientContentAPI.h"

#include "appmanager/ApplicationId.h"
#include "appmanager/BackupContent.h"
#include "fssubclientcfg/SubclientConf.h"
#include "appmanager/SubclientDir.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"
#include "messages/SubclientContentMessages.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

const char kCacheFileName[] = "BackupContent.xml";
const int kInvalidParameterErrNo = 22;
const int kConfigurationUnavailable = 1627;
const size_t kDirectoryBufferSize = 1024;

// The values are passed to getRawFilters as the list kind. The two "No" kinds form the filters and
// the two "Yes" kinds form the exceptions to them.
enum : int { kYesDirs = 2, kNoDirs = 3, kYesFiles = 4, kNoFiles = 5 };

// Zero stands for "not given": 0 becomes 2, while 5 stays 5.
uint32_t EffectivePlexonId(uint32_t plexonId)
{
    if (plexonId != 0) return plexonId;
    KXLOG(5, "Using PlexonID=2");
    return 2;
}

CZuError CachePath(const std::string& directory, std::string& path)
{
    path = directory;
    CZuError e = FXPath::Append(path, kCacheFileName, 0);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// A dynamic_cast of a null pointer yields null, so a missing subclient and one of another type
// look the same, and callers need only one test.
SubclientConf* ConfigurationOf(ApplicationId& applicationId)
{
    return dynamic_cast<SubclientConf*>(applicationId.getSubclient(nullptr));
}

// Moniker entries lose their leading delimiter and their two "%"; every
// entry is logged and appended.
void AppendEntries(const BackupContent& list, std::vector<std::string>& entries)
{
    for (const boost::shared_ptr<std::string>& entry : list.getList()) {
        std::string& text = *entry;
        // The text is a reference into the list, so stripping changes the list's own string before
        // it is copied to the output. "/%Docs%" loses "/", then the leading and the trailing "%",
        // and ends as "Docs"; of the two delimiter removals only the matching one has an effect.
        if (CSubclientContentAPI::IsMonikerPath(text)) {
            FXString::ReplaceLeft(text, "/", "");
            FXString::ReplaceLeft(text, "\\", "");
            FXString::ReplaceLeft(text, "%", "");
            FXString::RemoveRight(text, "%");
        }
        KXLOG(5, "\t %s", text.c_str());
        entries.push_back(text);
    }
}

// The raw filter lists of two kinds, each fetched into a list of its own.
CZuError GetTwoFilterKinds(ApplicationId& applicationId, std::vector<std::string>& entries, int first,
                           const char* firstFailure, int second, const char* secondFailure, const char* heading)
{
    SubclientConf* configuration = ConfigurationOf(applicationId);
    if (configuration == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, kConfigurationUnavailable, "Failed to retrieve subclient configuration");
    const struct {
        int kind;
        const char* failure;
    } kinds[] = {{first, firstFailure}, {second, secondFailure}};
    for (const auto& k : kinds) {
        BackupContent list;
        const int result = configuration->getRawFilters(k.kind, list, nullptr, true, true, false);
        if (result != 0) return FXErrorUtil::ErrorKXResult(FXLOC, result, "%s", k.failure);
        // Logged for the first kind only, so that the entries of both kinds stand under one
        // heading.
        if (k.kind == first) KXLOG(5, "%s", heading);
        // Both kinds append to the same vector, first kind first. If the second fetch fails, the
        // entries of the first remain in it, so callers should use the vector only on success.
        AppendEntries(list, entries);
    }
    return CZuError::Success();
}

} // namespace

bool CSubclientContentAPI::IsMonikerPath(const std::string& entry)
{
    // The length test comes first and guards the indexing. It also rejects "/%", whose single "%"
    // would otherwise count as both the opening and the closing one; the shortest match is "/%%".
    return entry.size() > 2 && (entry[0] == '/' || entry[0] == '\\') && entry[1] == '%' && entry.back() == '%';
}

CZuError CSubclientContentAPI::GetSubclientContent(uint32_t applicationId, std::string& content, uint32_t plexonId,
                                                   const std::string& clientName)
{
    if (applicationId == 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidParameterErrNo, "Application ID cannot be zero");
    plexonId = EffectivePlexonId(plexonId);
    // The name is copied because the directory lookup fills in an empty one, and the filled name
    // is then passed on to the server fetch.
    std::string client = clientName, directory, path;
    CZuError e = GetJobResultsDirectory(plexonId, applicationId, client, directory);
    if (e.IsError()) return e.Push(FXLOC, "GetJobResultsDirectory failed");
    e = CachePath(directory, path);
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(5, "Checking local file [%s]", path.c_str());

    // Keeps the reason a cached copy could not be used. With no file present it stays as
    // constructed, and the same log line and server fetch follow in both cases.
    CZuError read;
    if (FXPath::DoesPathExist(path)) {
        read = GetContentFromFile(path, content);
        if (!read.IsError()) {
            // A copy that was read well is written back through the same owner-only write as fresh
            // content. Failure is only logged, because the caller's content is already complete.
            CZuError written = DumpToFile(path, content);
            if (written.IsError()) KXLOG(-1, "DumpToFile failed, error=%s", written.AsString().c_str());
            return CZuError::Success();
        }
    }
    KXLOG(2, "[%s] will try to fetch content from server", read.AsString().c_str());
    // Reached when the cache file is absent or unreadable; a cache error is not returned, so only
    // a failure of this fetch fails the call.
    e = GetContentFromServer(applicationId, plexonId, client, content);
    if (e.IsError()) return e.Push(FXLOC, "GetContentFromServer failed");
    CZuError written = DumpToFile(path, content);
    if (written.IsError()) KXLOG(-1, "DumpToFile failed, error=%s", written.AsString().c_str());
    return CZuError::Success();
}

CZuError CSubclientContentAPI::RefreshLocalCache(uint32_t applicationId, uint32_t plexonId,
                                                 const std::string& clientName)
{
    if (applicationId == 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidParameterErrNo, "Application ID cannot be zero");
    plexonId = EffectivePlexonId(plexonId);
    std::string client = clientName, directory, path, content;
    CZuError e = GetJobResultsDirectory(plexonId, applicationId, client, directory);
    if (e.IsError()) return e.Push(FXLOC, "GetJobResultsDirectory failed");
    // Fetched before the cache file is touched, so a server failure leaves the existing copy as it
    // was.
    e = GetContentFromServer(applicationId, plexonId, clientName, content);
    if (e.IsError()) return e.Push(FXLOC, "GetContentFromServer failed");
    e = CachePath(directory, path);
    // The write is the purpose of this call, so its failure is returned and not just logged.
    if (!e.IsError()) e = DumpToFile(path, content);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientContentAPI::GetJobResultsDirectory(uint32_t plexonId, uint32_t applicationId,
                                                      std::string& clientName, std::string& directory)
{
    // The name is both input and output: an empty one is replaced by the physical machine's name,
    // and the caller sees the replacement.
    if (clientName.empty()) {
        clientName = KXPlatformInfo::getPhysicalMachine();
        KXLOG(5, "Using client name=[%s] from local registry", clientName.c_str());
    }
    // Zeroed so that the directory reads as an empty string, and is rejected below, if the lookup
    // writes nothing.
    char buffer[kDirectoryBufferSize] = {0};
    const int result = GetSubclientDir(plexonId, applicationId, buffer, clientName.c_str());
    directory = buffer;
    // A relative or empty folder would put the copy in the current directory.
    if (directory.empty() || directory[0] != '/')
        return FXErrorUtil::ErrorWin32(FXLOC, kConfigurationUnavailable,
                                       "No job results directory, ApplicationId=[%u], Result=[%d], Directory=[%s]",
                                       applicationId, result, directory.c_str());
    return CZuError::Success();
}

CZuError CSubclientContentAPI::GetContentFromServer(uint32_t applicationId, uint32_t plexonId,
                                                    const std::string& clientName, std::string& content)
{
    KXDEBUG_FUNCTION();
    // Joins the ids with the plexon first: plexon 2 and application 15 give "2:15", the text from
    // which the application id is built.
    const std::string idText = FXString::Format("%d:%d", static_cast<int32_t>(plexonId), static_cast<int32_t>(applicationId));
    ApplicationId id(idText.c_str());
    Subclient* subclient = id.getSubclient(nullptr);
    if (subclient == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, kConfigurationUnavailable, "Failed to retrieve subclient(%s)",
                                       idText.c_str());
    std::string subclientName;
    const int result = subclient->getSubclientName(subclientName, nullptr);
    if (result != 0)
        return FXErrorUtil::ErrorKXResult(FXLOC, result, "Error getting the sub-client name for subclient(%s",
                                          idText.c_str());
    KXLOG(5, "Loading content for (%s/%s)", clientName.c_str(), subclientName.c_str());

    // Kept apart because each list becomes its own message field. All three must load before
    // anything is packed, so a failure in one leaves the caller's content untouched.
    std::vector<std::string> entries, filters, exceptions;
    CZuError e = GetContent(id, entries);
    if (e.IsError()) return e.Push(FXLOC, "GetContent failed");
    e = GetFilters(id, filters);
    if (e.IsError()) return e.Push(FXLOC, "GetFilters failed");
    e = GetFilterExceptions(id, exceptions);
    if (e.IsError()) return e.Push(FXLOC, "GetExceptions failed");

    Dax::SubclientContentList message;
    // Each later step runs only while the result is still success, so the code reported below is
    // that of the first step that failed.
    eCNMsgRet r = message.setliststring(1, entries);
    if (r == eCNMsgSuccess) r = message.setliststring(2, filters);
    if (r == eCNMsgSuccess) r = message.setliststring(3, exceptions);
    if (r == eCNMsgSuccess) r = message.serialize(content, false);
    if (r != eCNMsgSuccess)
        return FXErrorUtil::ErrorKXResult(FXLOC, r, "Failed to serialize (Dax/SubclientContentList)");
    return CZuError::Success();
}

CZuError CSubclientContentAPI::GetContentFromFile(const std::string& path, std::string& content)
{
    KXDEBUG_FUNCTION();
    // The "e" in the mode is the C library's close-on-exec flag, which keeps the descriptor out of
    // programs started by this process.
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Open(%s) failed", path.c_str());
    std::string text;
    char block[8192];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), file)) > 0) text.append(block, n);
    // fread returns 0 at the end of the file as well as on an error, so only ferror tells a full
    // read from a broken one. It has to be asked before fclose, after which the stream is invalid.
    const bool readFailed = ferror(file) != 0;
    fclose(file);

    Dax::SubclientContentList message;
    if (readFailed || message.unserialize(text) != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, kConfigurationUnavailable, "Failed to read XML from file(%s)", path.c_str());
    // Serialized anew, not returned as read, so the caller gets the text in the same form as from
    // the server, whatever the layout on disk.
    const eCNMsgRet r = message.serialize(content, false);
    if (r != eCNMsgSuccess)
        return FXErrorUtil::ErrorKXResult(FXLOC, r, "Failed to serialize (Dax/SubclientContentList) error-code=%d", r);
    KXLOG(3, "Reading content from local file [%s]", path.c_str());
    return CZuError::Success();
}

CZuError CSubclientContentAPI::DumpToFile(const std::string& path, const std::string& content)
{
    KXDEBUG_FUNCTION();
    // Parsed before anything is opened, so a bad text leaves the copy whole.
    Dax::SubclientContentList message;
    eCNMsgRet r = message.unserialize(content);
    if (r != eCNMsgSuccess)
        return FXErrorUtil::ErrorKXResult(FXLOC, r, "Failed to unserialize (Dax/SubclientContentList) error-code=%d", r);
    std::string text;
    // Uses the opposite flag to the text given to callers. The file's form may therefore differ
    // from theirs, which is why reading it goes through a parse and a new serialize.
    r = message.serialize(text, true);
    if (r != eCNMsgSuccess)
        return FXErrorUtil::ErrorKXResult(FXLOC, r, "Failed to serialize (Dax/SubclientContentList) error-code=%d", r);

    FXWorkFile file;
    CZuError e = file.Create(path);
    // The copy names the subclient's paths and filters: owner-only.
    if (!e.IsError() && chmod(file.GetTemporaryPath().c_str(), 0600) != 0)
        e = FXErrorUtil::ErrorErrNo(FXLOC, errno, "chmod failed, file=[%s]", file.GetTemporaryPath().c_str());
    if (e.IsError())
        return CZuError(e).Push(FXLOC, "open(%s) failed, error=%s", path.c_str(), e.AsString().c_str());
    // The mode was set on the temporary file before the first byte is written, so the text does
    // not pass through a file with wider access. Commit follows only a successful write, so an
    // incomplete text is not committed to the path.
    e = file.Write(text);
    if (!e.IsError()) e = file.Commit();
    if (e.IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, kConfigurationUnavailable, "Failed to dump XML to file(%s)", path.c_str())
            .PushCause(FXLOC, e);
    return CZuError::Success();
}

CZuError CSubclientContentAPI::GetContent(ApplicationId& applicationId, std::vector<std::string>& entries)
{
    KXDEBUG_FUNCTION();
    SubclientConf* configuration = ConfigurationOf(applicationId);
    if (configuration == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, kConfigurationUnavailable, "Failed to retrieve subclient configuration");
    BackupContent list;
    const int result = configuration->getFiles(list, nullptr, false);
    if (result != 0) return FXErrorUtil::ErrorKXResult(FXLOC, result, "getRawFiles failed");
    KXLOG(5, "Content:");
    // Appends to what the vector already holds, with moniker entries stripped in the same way as
    // for filters.
    AppendEntries(list, entries);
    return CZuError::Success();
}

CZuError CSubclientContentAPI::GetFilters(ApplicationId& applicationId, std::vector<std::string>& entries)
{
    KXDEBUG_FUNCTION();
    // Directory filters come before file filters in the one resulting list, and nothing in an
    // entry records which kind it came from.
    CZuError e = GetTwoFilterKinds(applicationId, entries, kNoDirs, "getRawFilters(NODIRS) failed", kNoFiles,
                                   "getRawFilters(NOFILES) failed", "Filters:");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientContentAPI::GetFilterExceptions(ApplicationId& applicationId, std::vector<std::string>& entries)
{
    KXDEBUG_FUNCTION();
    // Same route as the filters but with the two "Yes" kinds, again directories first.
    CZuError e = GetTwoFilterKinds(applicationId, entries, kYesDirs, "getRawFilters(YESDIRS) failed", kYesFiles,
                                   "getRawFilters(YESFILES) failed", "ExceptionsToFilters:");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
