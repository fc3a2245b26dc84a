// The backup side of the engine (declared in SolrIndexApiPrivate.h): the
// commit-point metadata file, the commit point on a role's cores, and the
// push enumeration of the commit point's files.
#include "contentindex/SolrIndexApiPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "index/SolrIndexingConfig.h"
#include "foundation/LineReader.h"
#include "foundation/MakeShared.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"

#include <cstdlib>

// Each core becomes one line, name, "||", generation, such as "core1||42", which is the form
// ReadCommitPointCollect splits again. All names are checked before the file is created, so a name
// that can't be written leaves no half-filled file behind.
CZuError CCommitPointCollectReaderWriter::WriteCommitPointCollect(const std::string& path, const CoreNameGenerationIDMap& cores)
{
    KXLOG(3, "Writing metadata file [%s]", path.c_str());
    for (const auto& core : cores) {
        // A name ending in "|" would take the first "|" of the separator: "a|"
        // written as "a|||5" reads back as "a" with generation 0.
        const std::string& name = core.first;
        // The reader splits on "||" and wants exactly two pieces: "a||b" with generation 5 would
        // be written as "a||b||5" and come back as three. A line break in a name would spread one
        // entry over two lines. The empty() test guards back(), which has no meaning on an empty
        // string. A single "|" inside a name, as in "a|b", does no harm.
        if (name.find("||") != std::string::npos || name.find_first_of("\r\n") != std::string::npos ||
            (!name.empty() && name.back() == '|')) {
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Core name [%s] cannot be written to metadata file [%s]",
                                           core.first.c_str(), path.c_str());
        }
    }
    FXWorkFile file;
    CZuError e = file.Create(path);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open commit point file [%s] for writing", path.c_str());
    for (const auto& core : cores) {
        // The cast makes the argument match %lld whatever integer type the map holds.
        e = file.Write(FXString::Format("%s||%lld\n", core.first.c_str(), static_cast<long long>(core.second)));
        if (e.IsError()) return e.Push(FXLOC, "Failed to write commit point file [%s]", path.c_str());
    }
    // The file counts as written only once Commit succeeds, so its error is reported just like
    // that of a failed Write.
    e = file.Commit();
    if (e.IsError()) return e.Push(FXLOC, "Failed to write commit point file [%s]", path.c_str());
    return CZuError::Success();
}

// Reads what WriteCommitPointCollect wrote and adds the entries to the caller's map, which is not
// cleared first. A caller that wants only the file's entries must therefore pass an empty map, as
// both callers in this file do.
CZuError CCommitPointCollectReaderWriter::ReadCommitPointCollect(const std::string& path, CoreNameGenerationIDMap& cores)
{
    CLineReader reader;
    if (reader.Open(path).IsError()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to open file metadata [%s]", path.c_str());
    KXLOG(3, "Reading metadata file [%s]", path.c_str());
    std::string line;
    std::vector<std::string> pieces;
    for (;;) {
        CZuError e = reader.ReadLine(line);
        // Code 259 is the reader's normal end of the file and the only way out of the loop with
        // success; it has to be tested before the general error check, or every complete read
        // would end as a failure.
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e.Push(FXLOC, "Failed to read metadata file [%s]", path.c_str());
        // The vector is reused for every line, so the pieces of the line before have to go, or the
        // count below could be off.
        pieces.clear();
        FXString::Split(line, "||", pieces, 0);
        // Anything but a name and a generation stops the read. An empty line is refused too, since
        // it can't yield two pieces.
        if (pieces.size() != 2) {
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error: wrong entry in metadata [%s] [%s]", path.c_str(), line.c_str());
        }
        cores.insert(std::make_pair(pieces[0], static_cast<long long>(atol(pieces[1].c_str()))));
    }
    return CZuError::Success();
}

// The file name is derived from the role name and placed in the metadata directory. The write and
// the read both come through here, so that a later run for the same role finds the file an earlier
// backup left.
CZuError CSolrIndexApiPrivate::MetaDataFilePath(std::string& path)
{
    std::string name;
    CSolrUtils utils;
    CZuError e = utils.GetMetaDataFileName(m_strRoleName, name);
    if (e.IsError()) return e.Push(FXLOC);
    path = m_strMetadataDirectory;
    FXPath::Append(path, name, 0).IgnoreError(); // never fails
    return CZuError::Success();
}

// Saves the generations held in m_mapCoreGenerations. GetAllFiles fills that map while it reports
// the files, so it has to run before this for the file to describe the commit point just backed
// up.
CZuError CSolrIndexApiPrivate::WriteSolrCommitPointMetadataFile()
{
    std::string path;
    CZuError e = MetaDataFilePath(path);
    if (e.IsError()) return e.Push(FXLOC);
    e = CCommitPointCollectReaderWriter::WriteCommitPointCollect(path, m_mapCoreGenerations);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Loads the role's generations from its metadata file, for calls made without a backup having run
// in this object.
CZuError CSolrIndexApiPrivate::PopulateCoreNameFromMetaDataFile()
{
    // Generations already in memory win and the file isn't opened; otherwise entries of an earlier
    // backup could mix with those of the current one.
    if (!m_mapCoreGenerations.empty()) return CZuError::Success();
    std::string path;
    CZuError e = MetaDataFilePath(path);
    if (e.IsError()) return e.Push(FXLOC);
    e = CCommitPointCollectReaderWriter::ReadCommitPointCollect(path, m_mapCoreGenerations);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Builds the core part of a request URL. Each name is encoded by itself and the commas are added
// afterwards, so they stay plain separators. The last name gets one as well: "a" and "b" give
// "a,b,", and no cores give an empty list.
CZuError CSolrIndexApiPrivate::EncodedCoreList(const std::vector<std::string>& cores, std::string& list)
{
    list.clear();
    for (const std::string& core : cores) {
        std::string encoded;
        CZuError e = CSolrUtils::EncodeUrlName(core, encoded);
        if (e.IsError()) return e.Push(FXLOC);
        list += encoded + ",";
    }
    return CZuError::Success();
}

// Asks the server for the role's cores once and answers later calls from m_vecCoreNames.
// GetSolrCoreNames shares that vector, so the list fetched here is also what the status and delete
// checks compare replies with.
CZuError CSolrIndexApiPrivate::GetAllSolrDBCores(std::vector<std::string>& cores)
{
    if (!m_vecCoreNames.empty()) {
        cores = m_vecCoreNames;
        return CZuError::Success();
    }
    std::string role;
    CZuError e = CSolrUtils::EncodeUrlName(m_strRoleName, role);
    if (e.IsError()) return e.Push(FXLOC);
    std::string request = m_strServerUrl + "/solr/api/admin/cores/" + role;
    KXLOG(0, "Getting list of cores for the role %s. Request [%s]", m_strRoleName.c_str(),
          CSolrUtils::GetLoggableUrl(request).c_str());
    std::string response;
    e = HttpGet(request, response);
    if (e.IsError()) return e.Push(FXLOC);
    std::vector<std::string> pieces;
    FXString::Split(response, ",", pieces, 0);
    // Empty pieces (an empty reply, a trailing or doubled ",") name no core.
    std::vector<std::string> names;
    // A reply of "a,b,," leaves just "a" and "b". Without this filter an empty name would be
    // encoded into later requests.
    for (const std::string& piece : pieces) {
        if (!piece.empty()) names.push_back(piece);
    }
    // A role without cores is an error, and it is raised before the cache is set, so the next call
    // asks the server again.
    if (names.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error, No core received");
    m_vecCoreNames = names;
    cores = names;
    return CZuError::Success();
}

// Sends the start request and has the reply checked into the caller's object. If the server says a
// backup is already running, the old commit points are cleared and the start is sent once more:
// start, complete, start, three requests at the most. Any other refusal is returned straight away.
CZuError CSolrIndexApiPrivate::CreateCommitPointAndGetFilesFromSolrCore(std::vector<std::string> cores,
                                                                        App::SolrIndexBackup& reply)
{
    std::string list;
    CZuError e = EncodedCoreList(cores, list);
    if (e.IsError()) return e.Push(FXLOC);
    std::string request = m_strServerUrl + "/solr/api/admin/operations/backup/start/" + list;
    std::string response;
    bool firstAttempt = true;
    for (;;) {
        KXLOG(0, "Creating commit point. Request: [%s]", CSolrUtils::GetLoggableUrl(request).c_str());
        e = HttpGet(request, response);
        if (e.IsError()) return e.Push(FXLOC);
        // A new status for each attempt, so the message tested below belongs to this answer and
        // not to the one before.
        App::GenericResp status;
        CZuError check = CheckSolrError(cores, response, reply, status);
        if (check.IsError() && firstAttempt) {
            KXLOG(1, "Warning: solr check failed, %s", check.AsString().c_str());
            // Only this one message, compared without regard to case, leads to a clear and a
            // second start. Other errors would not go away by completing a backup, so they fall
            // through to the return below.
            if (status.getReturnVal() != 0 &&
                FXString::CompareNoCase(status.getErrorMsg().c_str(), "Backup is currently running!") == 0) {
                std::string clear = m_strServerUrl + "/solr/api/admin/operations/backup/complete/" + list;
                KXLOG(1, "Warning: Found existing commitpoints, Clearing commitpoints, Request: [%s]",
                      CSolrUtils::GetLoggableUrl(clear).c_str());
                std::string clearResponse;
                e = HttpGet(clear, clearResponse);
                // A clear request that can't be sent ends the method, while one that Solr refuses
                // is only logged: the second start then shows whether the old commit points still
                // stand in the way.
                if (e.IsError()) return e.Push(FXLOC);
                CZuError cleared = CheckSolrError(cores, clearResponse, reply, status);
                if (cleared.IsError()) {
                    KXLOG(-1, "Failed to clear commitpoints, new commit points could not be created, error [%s]",
                          cleared.AsString().c_str());
                }
                // Allows a single retry. If the second start also reports a running backup, the
                // condition above no longer holds and the error is returned instead of looping
                // forever.
                firstAttempt = false;
                continue;
            }
        }
        if (check.IsError()) return check.Push(FXLOC, "Error : solr check failed");
        return CZuError::Success();
    }
}

// Releases the commit point on the role's cores. The steps depend on each other: the generations
// must be loaded before the status check can name the cores, and the check must pass before the
// complete request goes out.
CZuError CSolrIndexApiPrivate::DeleteCommitPoint()
{
    CZuError e = PopulateCoreNameFromMetaDataFile();
    if (e.IsError()) return e.Push(FXLOC, "Failed to populate core names");
    e = CheckSolrCoreStatus();
    if (e.IsError()) return e.Push(FXLOC, "status check failed");
    std::vector<std::string> cores;
    e = GetSolrCoreNames(cores);
    if (e.IsError()) return e.Push(FXLOC);
    std::vector<std::string> mapCores;
    // The request names the cores of the generation map, that is, those the commit point was
    // recorded for, while the reply is checked against the list from GetSolrCoreNames.
    for (const auto& core : m_mapCoreGenerations) mapCores.push_back(core.first);
    std::string list;
    e = EncodedCoreList(mapCores, list);
    if (e.IsError()) return e.Push(FXLOC);
    std::string request = m_strServerUrl + "/solr/api/admin/operations/backup/complete/" + list;
    KXLOG(0, "Deleting commit point. Request: [%s]", CSolrUtils::GetLoggableUrl(request).c_str());
    std::string response;
    e = HttpGet(request, response);
    if (e.IsError()) return e.Push(FXLOC);
    App::SolrIndexBackup reply;
    App::GenericResp status;
    e = CheckSolrError(cores, response, reply, status);
    if (e.IsError()) return e.Push(FXLOC, "solr returned error");
    return CZuError::Success();
}

// Checks one core at one generation; both go into the URL, as in "status/core1/42". The reply is
// only examined for errors and then dropped.
CZuError CSolrIndexApiPrivate::CheckSolrCoreStatus(const std::string& core, int generation)
{
    std::string encoded;
    CZuError e = CSolrUtils::EncodeUrlName(core, encoded);
    if (e.IsError()) return e.Push(FXLOC);
    std::string response;
    e = HttpGet(m_strServerUrl + "/solr/api/admin/operations/backup/status/" + encoded + "/" + std::to_string(generation),
                response);
    if (e.IsError()) return e.Push(FXLOC);
    App::SolrIndexBackup reply;
    e = CheckSolrError(core, response, reply);
    if (e.IsError()) return e.Push(FXLOC, "solr returned error");
    return CZuError::Success();
}

// Checks all cores of the role this object was set up for, using its own generation map and core
// list.
CZuError CSolrIndexApiPrivate::CheckSolrCoreStatus()
{
    // This must come before GetSolrCoreNames: it loads the generation map from the metadata file
    // when the map is empty, and GetSolrCoreNames falls back on that map when it has no names of
    // its own.
    std::string formatted = GetFormattedCoreNameGenerationID();
    std::vector<std::string> cores;
    CZuError e = GetSolrCoreNames(cores);
    if (e.IsError()) return e.Push(FXLOC);
    e = CheckSolrCoreStatus(formatted, cores);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// The shared end of the role-wide checks. The first argument decides what is asked in the URL, the
// second which cores the reply is checked against.
CZuError CSolrIndexApiPrivate::CheckSolrCoreStatus(const std::string& formattedCores, const std::vector<std::string>& cores)
{
    // The list's names are encoded again one by one, so that a list that
    // reaches here formatted still goes out as separate, encoded names.
    std::vector<std::string> names;
    FXString::Split(formattedCores, ",", names, 0);
    // A list that ends in a comma, like "a,b,", splits into a last empty piece. It is taken off
    // here because EncodedCoreList would turn it into an extra bare comma.
    if (!names.empty() && names.back().empty()) names.pop_back();
    std::string list;
    CZuError e = EncodedCoreList(names, list);
    if (e.IsError()) return e.Push(FXLOC);
    std::string response;
    e = HttpGet(m_strServerUrl + "/solr/api/admin/operations/backup/status/" + list, response);
    if (e.IsError()) return e.Push(FXLOC);
    App::SolrIndexBackup reply;
    App::GenericResp status;
    e = CheckSolrError(cores, response, reply, status);
    if (e.IsError()) return e.Push(FXLOC, "Error: Solr core status check failed");
    return CZuError::Success();
}

// Checks the cores of a role given by name, which need not be this object's own. Its generations
// are kept per role in m_mapRoleGenerations, so m_mapCoreGenerations stays untouched and the
// metadata file is read once for each role.
CZuError CSolrIndexApiPrivate::CheckSolrRoleStatus(const std::string& role)
{
    auto cached = m_mapRoleGenerations.find(role);
    if (cached == m_mapRoleGenerations.end()) {
        std::string name;
        CSolrUtils utils;
        CZuError e = utils.GetMetaDataFileName(role, name);
        if (e.IsError()) return e.Push(FXLOC);
        std::string path = m_strMetadataDirectory;
        FXPath::Append(path, name, 0).IgnoreError(); // never fails
        // Read into a local map and cached only on success, so a file that can't be read is tried
        // again on the next call instead of leaving a partial entry.
        CoreNameGenerationIDMap cores;
        e = CCommitPointCollectReaderWriter::ReadCommitPointCollect(path, cores);
        if (e.IsError()) return e.Push(FXLOC);
        cached = m_mapRoleGenerations.insert(std::make_pair(role, cores)).first;
    }
    std::string formatted;
    CSolrUtils utils;
    utils.GetFormattedCoreName(cached->second, formatted);
    std::vector<std::string> names;
    // The reply is checked against the names from the same cached map that the request was built
    // from, so the two always describe the same cores.
    for (const auto& core : cached->second) names.push_back(core.first);
    CZuError e = CheckSolrCoreStatus(formatted, names);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Builds the list once and keeps it in m_strFormattedCoreList. An empty result doesn't count as
// kept, so the next call tries the metadata file again.
std::string CSolrIndexApiPrivate::GetFormattedCoreNameGenerationID()
{
    if (!m_strFormattedCoreList.empty()) return m_strFormattedCoreList;
    if (m_mapCoreGenerations.empty()) {
        CZuError e = PopulateCoreNameFromMetaDataFile();
        // The method has no way to return an error, so a failed read is logged and the list is
        // built from whatever the map holds. CheckSolrCoreStatus then meets the failure in
        // GetSolrCoreNames if no core name is known.
        if (e.IsError()) KXLOG(-1, "Failed to populate core name from metadata file, error [%s]", e.AsString().c_str());
    }
    CSolrUtils utils;
    utils.GetFormattedCoreName(m_mapCoreGenerations, m_strFormattedCoreList);
    return m_strFormattedCoreList;
}

// Prefers the names already cached, for example the server's own list from GetAllSolrDBCores, and
// otherwise takes the keys of the generation map and caches them. With neither at hand it fails,
// since an empty list would leave nothing to check a reply against.
CZuError CSolrIndexApiPrivate::GetSolrCoreNames(std::vector<std::string>& cores)
{
    if (m_vecCoreNames.empty()) {
        if (m_mapCoreGenerations.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Core names not populated");
        for (const auto& core : m_mapCoreGenerations) m_vecCoreNames.push_back(core.first);
    }
    cores = m_vecCoreNames;
    return CZuError::Success();
}

// Counts the pieces of a folder path between slashes. Trailing slashes are trimmed first, so
// "/data/idx/" and "/data/idx" give the same level. The path is taken by value because the trim
// changes it.
int CSolrIndexApiPrivate::GetStripLevel(std::string path)
{
    FXString::TrimRight(path, "/");
    std::vector<std::string> pieces;
    FXString::Split(path, "/", pieces, 0);
    return static_cast<int>(pieces.size());
}

namespace {

// A record of one file of a list: its full path, entry text, size and the
// list's strip level; null when it cannot be allocated.
boost::shared_ptr<FileDetail> NewFileDetail(const std::string& folder, const CNMessageBase& file, int stripLevel)
{
    // Allocated without throwing; callers must test for null, which they turn into error 14. The
    // pseudo path is left for them to set, as it depends on the core and the kind of file.
    boost::shared_ptr<FileDetail> detail = make_shared_nothrow<FileDetail>();
    if (!detail) return detail;
    detail->m_strPath = folder;
    FXPath::Append(detail->m_strPath, App::SolrFileDetail::Name(file), 0).IgnoreError(); // never fails
    detail->m_strEntryText = App::SolrFileDetail::EntryText(file);
    detail->m_llSize = App::SolrFileDetail::Size(file);
    detail->m_iStripLevel = stripLevel;
    return detail;
}

} // namespace

// Made anew for each use from the ids this object holds. A negative server id is widened with its
// sign before it becomes unsigned, so -1 turns into 18446744073709551615.
I2::Utils::SolrIndexingConfig CSolrIndexApiPrivate::IndexingConfig() const
{
    uint64_t jobId = static_cast<uint64_t>(JobId());
    uint64_t serverId = static_cast<uint64_t>(static_cast<int64_t>(m_iIndexServerId));
    uint64_t clientId = m_ullClientId;
    return I2::Utils::SolrIndexingConfig(jobId, serverId, clientId);
}

// Pushes one list of one core to the callback. All files of the list share a folder, a strip level
// and a pseudo path made of role, core and kind, so these are worked out once before the loop;
// only name, entry text and size differ from file to file.
CZuError CSolrIndexApiPrivate::ReportFiles(const CNMessageBase* list, const std::string& core, const char* kind,
                                           CSolrItemCallBack& callback)
{
    const CNMessageList* files = App::SolrIndexFileList::Files(list);
    // A core without files of this kind is normal and yields no callback and no error.
    if (files == nullptr || files->empty()) return CZuError::Success();
    std::string folder = App::SolrIndexFileList::Folder(list);
    FXPath::RemoveTrailingDelimiter(folder).IgnoreError(); // never fails
    std::string pseudoPath = m_strRoleName;
    FXPath::Append(pseudoPath, core, 0).IgnoreError();
    FXPath::Append(pseudoPath, kind, 0).IgnoreError();
    int stripLevel = GetStripLevel(folder);
    for (const CNMessageBase& file : *files) {
        // Tested before every file, so a request to stop takes effect between two callbacks even
        // in a long list.
        CZuError e = PeriodicQuitCheck();
        if (e.IsError()) return e.Push(FXLOC);
        boost::shared_ptr<FileDetail> detail = NewFileDetail(folder, file, stripLevel);
        if (!detail) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        detail->m_strPseudoPath = pseudoPath;
        // An error from the callback ends the enumeration, and files later in the list are not
        // offered.
        e = callback.OnItem(detail);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

// Walks the reply of the start request and pushes the index files, then the config files, of each
// core. Along the way it rebuilds the generation map that WriteSolrCommitPointMetadataFile saves.
CZuError CSolrIndexApiPrivate::GetAllFiles(App::SolrIndexBackup reply, CSolrItemCallBack& callback)
{
    // Starts from an empty map, so generations of an earlier commit point can't end up in the new
    // metadata file. A reply without a core list leaves it empty and still succeeds.
    m_mapCoreGenerations.clear();
    const CNMessageList* entries = App::SolrIndexBackup::Cores(reply);
    if (entries == nullptr) return CZuError::Success();
    for (const CNMessageBase& entry : *entries) {
        CZuError e = PeriodicQuitCheck();
        if (e.IsError()) return e.Push(FXLOC);
        std::string core = App::SolrCoreIndex::CoreName(entry);
        e = ReportFiles(App::SolrCoreIndex::IndexFiles(entry), core, "Index", callback);
        if (e.IsError()) return e.Push(FXLOC);
        e = ReportFiles(App::SolrCoreIndex::ConfigFiles(entry), core, "Config", callback);
        if (e.IsError()) return e.Push(FXLOC);
        // Recorded only after both lists went through, so a core whose files were cut short by a
        // stop or a callback error has no generation in the map.
        m_mapCoreGenerations.insert(std::make_pair(core, App::SolrCoreIndex::Generation(entry)));
    }
    return CZuError::Success();
}

// Fetches the indexing description of the mail index into props; GetMailIndexMetaDataFiles takes
// its file lists from an object of this type.
CZuError CSolrIndexApiPrivate::GetMailIndexDbProps(App::SolrIndexBackup& props)
{
    CZuError e = IndexingConfig().getIndexingDbProps(props);
    if (e.IsError()) return e.Push(FXLOC);
    std::string text;
    // The text serves only the log line, so a failed serialize blanks the dump and doesn't fail
    // the call.
    if (props.serialize(text, false) != eCNMsgSuccess) text.clear();
    KXLOG(3, "Dump=[%s]", text.c_str());
    return CZuError::Success();
}

CZuError CSolrIndexApiPrivate::GetMailIndexDir(std::string& directory)
{
    CZuError e = IndexingConfig().getIndexingDir(directory);
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(1, "Mail index directory=[%s]", directory.c_str());
    return CZuError::Success();
}

// Works in two passes. The first sorts the files of all entries into user and journal files by
// their type; the second goes through the given cores and reports the matching group for each. If
// the cores "usermbx1" and "usermbx2" are given and three user files were found, the callback gets
// six items, three under each core's pseudo path.
CZuError CSolrIndexApiPrivate::GetMailIndexMetaDataFiles(std::vector<std::string> cores, App::SolrIndexBackup props,
                                                         CSolrItemCallBack& callback)
{
    std::vector<boost::shared_ptr<FileDetail>> userFiles, journalFiles;
    const CNMessageList* entries = App::SolrIndexBackup::Cores(props);
    if (entries != nullptr) {
        for (const CNMessageBase& entry : *entries) {
            const CNMessageBase* list = App::SolrCoreIndex::MetaDataFiles(entry);
            const CNMessageList* files = App::SolrMetaDataFileList::Files(list);
            // Only this entry is passed over; the others may still have files.
            if (files == nullptr || files->empty()) continue;
            std::string folder = App::SolrMetaDataFileList::Folder(list);
            FXPath::RemoveTrailingDelimiter(folder).IgnoreError(); // never fails
            int stripLevel = GetStripLevel(folder);
            for (const CNMessageBase& file : *files) {
                CZuError e = PeriodicQuitCheck();
                if (e.IsError()) return e.Push(FXLOC);
                boost::shared_ptr<FileDetail> detail = NewFileDetail(folder, file, stripLevel);
                if (!detail) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                int type = App::SolrFileDetail::FileType(file);
                if (type == 1) {
                    // Type 1 goes to the user cores, types 2 and 3 both go to the journal cores.
                    // Any other type is logged and left out, so one unknown file doesn't stop the
                    // backup.
                    userFiles.push_back(detail);
                } else if (type == 2 || type == 3) {
                    journalFiles.push_back(detail);
                } else {
                    KXLOG(3, "Skipping unknown file type [%d], file [%s]", type, App::SolrFileDetail::Name(file).c_str());
                }
            }
        }
    }
    for (const std::string& core : cores) {
        const std::vector<boost::shared_ptr<FileDetail>>* files = nullptr;
        // Only the start of the name counts, and its case doesn't: "UserMbx7" is a user core. A
        // name with neither start is refused when its turn comes, by which time the files of the
        // cores before it have already been reported.
        if (FXString::CompareLeftNoCase(core, "usermbx") == 0) {
            files = &userFiles;
        } else if (FXString::CompareLeftNoCase(core, "journalmbx") == 0) {
            files = &journalFiles;
        } else {
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Invalid corename received for mail, [%s]", core.c_str());
        }
        std::string pseudoPath = m_strRoleName;
        FXPath::Append(pseudoPath, core, 0).IgnoreError();
        FXPath::Append(pseudoPath, "MetaData", 0).IgnoreError();
        for (const boost::shared_ptr<FileDetail>& collected : *files) {
            // Every core needs a copy of its own. The collected record is shared between cores,
            // and setting the pseudo path on it would also change the item a callback may have
            // kept from the core before.
            boost::shared_ptr<FileDetail> detail = make_shared_nothrow<FileDetail>();
            if (!detail) return FXErrorUtil::ErrorWin32(FXLOC, 14);
            *detail = *collected;
            detail->m_strPseudoPath = pseudoPath;
            CZuError e = callback.OnItem(detail);
            if (e.IsError()) return e.Push(FXLOC);
        }
    }
    return CZuError::Success();
}

// The pull counterpart of GetAllFiles: call this for a folder, then GetNextFile until it returns
// 18, then this again until it returns 259. The first call creates the iterator, which asks for
// the core list and creates the commit point.
CZuError CSolrIndexApiPrivate::GetFolder(std::string& folder)
{
    CZuError e = PeriodicQuitCheck();
    if (e.IsError()) return e.Push(FXLOC);
    if (!m_pIterator) {
        m_pIterator = make_shared_nothrow<CSolrIndexIterator>(this);
        if (!m_pIterator) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        // A failed start keeps the iterator; the next call starts it again.
        e = m_pIterator->Initialize();
        if (e.IsError()) return e.Push(FXLOC);
    }
    e = m_pIterator->GetFolder(folder);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Needs the iterator that GetFolder makes, and fails without it. The end of a folder also arrives
// as an error, with code 18 from the iterator, so callers have to tell that code from real
// failures.
CZuError CSolrIndexApiPrivate::GetNextFile(FileDetail& file)
{
    CZuError e = PeriodicQuitCheck();
    if (e.IsError()) return e.Push(FXLOC);
    if (!m_pIterator) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Object not initialized, call GetFolder first");
    e = m_pIterator->GetNextFile(file);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Keeps a plain pointer to its owner, so it must not be used after the owner is gone. Kind 0 means
// that no folder is current.
CSolrIndexIterator::CSolrIndexIterator(CSolrIndexApiPrivate* owner)
    : m_pOwner(owner), m_bInitialized(false), m_iCurrentKind(0), m_currentCore(0), m_pPendingIndexList(nullptr),
      m_pPendingConfigList(nullptr), m_pCurrentList(nullptr), m_indexFilePosition(0), m_configFilePosition(0)
{
}

// Points at the index and config lists of the current core, or at nothing once the cores are used
// up. The pointers lead into m_reply, so they hold only as long as the reply isn't filled again.
void CSolrIndexIterator::SetPendingLists()
{
    const CNMessageList* cores = App::SolrIndexBackup::Cores(m_reply);
    if (cores == nullptr || m_currentCore >= cores->size()) {
        m_pPendingIndexList = nullptr;
        m_pPendingConfigList = nullptr;
        return;
    }
    const CNMessageBase& core = (*cores)[m_currentCore];
    m_pPendingIndexList = App::SolrCoreIndex::IndexFiles(core);
    m_pPendingConfigList = App::SolrCoreIndex::ConfigFiles(core);
}

// Fetches the cores, creates the commit point and sets the walk to the first core. m_bInitialized
// is set last, so after a failure GetFolder runs all of this again.
CZuError CSolrIndexIterator::Initialize()
{
    std::vector<std::string> cores;
    CZuError e = m_pOwner->GetAllSolrDBCores(cores);
    if (e.IsError()) return e.Push(FXLOC);
    // The reply is filled anew by every start request (also the retry's), so
    // it holds only the answer that was accepted.
    e = m_pOwner->CreateCommitPointAndGetFilesFromSolrCore(cores, m_reply);
    if (e.IsError()) return e.Push(FXLOC, "Failed to create commit point");
    m_currentCore = 0;
    m_iCurrentKind = 0;
    m_pCurrentList = nullptr;
    SetPendingLists();
    m_bInitialized = true;
    return CZuError::Success();
}

// Moves to the next folder. For two cores with both lists the order is index and config of the
// first, then index and config of the second; a list that is null is passed over.
CZuError CSolrIndexIterator::GetFolder(std::string& folder)
{
    if (!m_bInitialized) {
        CZuError e = Initialize();
        if (e.IsError()) return e.Push(FXLOC);
    }
    const CNMessageList* cores = App::SolrIndexBackup::Cores(m_reply);
    size_t coreCount = cores != nullptr ? cores->size() : 0;
    for (;;) {
        if (m_currentCore < coreCount && m_pPendingIndexList != nullptr) {
            m_pCurrentList = m_pPendingIndexList;
            // A list is struck off as it is handed out. On the next call the config list is
            // therefore taken, and after that, with both gone, the walk moves to the next core.
            m_pPendingIndexList = nullptr;
            m_iCurrentKind = 1;
            m_indexFilePosition = 0;
            break;
        }
        if (m_currentCore < coreCount && m_pPendingConfigList != nullptr) {
            m_pCurrentList = m_pPendingConfigList;
            m_pPendingConfigList = nullptr;
            m_iCurrentKind = 2;
            m_configFilePosition = 0;
            break;
        }
        // Guarded so that calls after the end leave the position at the core count and keep
        // returning 259. With no cores at all, 0 >= 0 gives the same answer on the first call.
        if (m_currentCore < coreCount) ++m_currentCore;
        if (m_currentCore >= coreCount) {
            // Past the last core no folder is current, so no file either.
            m_iCurrentKind = 0;
            m_pCurrentList = nullptr;
            return FXErrorUtil::ErrorWin32(FXLOC, 259, "No more folder to traverse");
        }
        SetPendingLists();
    }
    m_strCurrentFolder = App::SolrIndexFileList::Folder(m_pCurrentList);
    folder = m_strCurrentFolder;
    return CZuError::Success();
}

// Fills in only the path and the size; the other fields of the caller's record stay as they were.
CZuError CSolrIndexIterator::GetNextFile(FileDetail& file)
{
    if (!m_bInitialized) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Object not initialized");
    // Picks the position that belongs to the current kind. With kind 0, before the first folder or
    // after the last, there is none, and the answer is 18 as for a folder that has run out.
    size_t* position = m_iCurrentKind == 1 ? &m_indexFilePosition : (m_iCurrentKind == 2 ? &m_configFilePosition : nullptr);
    const CNMessageList* files = App::SolrIndexFileList::Files(m_pCurrentList);
    if (position == nullptr || files == nullptr || *position >= files->size()) {
        return FXErrorUtil::ErrorWin32(FXLOC, 18, "No more files to traverse");
    }
    const CNMessageBase& entry = (*files)[*position];
    file.m_strPath = m_strCurrentFolder;
    FXPath::Append(file.m_strPath, App::SolrFileDetail::Name(entry), 0).IgnoreError(); // never fails
    file.m_llSize = App::SolrFileDetail::Size(entry);
    // Moved on only after the entry has been copied out, so each successful call returns the next
    // file of the list.
    ++*position;
    return CZuError::Success();
}
