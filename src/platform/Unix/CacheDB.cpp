/*
 * Turns the text answers of ccontrol and csession into instance, database and journal records, and
 * the outcome of a freeze or thaw into success or an error. The Instance methods pass the stored
 * name through CheckInstanceName, let CacheDBPrivate build and run the statements, then judge or
 * parse the captured output. Freeze and thaw share one function and the two directory lists share
 * one template, each steered by a small table. GetWIJDir falls back on GetDBs when no directory is
 * configured. GetInstances, GetInstance and the browse handler all end up in GetInstanceWorker.
 */
#include "platform/Unix/CacheDB.h"

#include "platform/Unix/PlatformCommand.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"
#include "messages/MachineBrowseMessages.h"
#include "messages/SolrMessages.h"
#include "platform/Unix/CacheDBPrivate.h"

#include <cerrno>
#include <vector>

namespace {

// name^directory, the form of the database and journal queries.
CZuError ParseNameAndDir(const std::string& line, std::string& name, std::string& dir)
{
    std::vector<std::string> pieces;
    FXString::Split(line, "^", pieces, 0);
    // Only the first two fields are used, so "USER^/data/user/^x" gives "USER" and "/data/user". A
    // line without "^" fails, with its field count as the error code.
    if (pieces.size() < 2)
        return FXErrorUtil::ErrorInt(FXLOC, static_cast<int64_t>(pieces.size()), "Invalid config string [%s]",
                                     line.c_str());
    name = pieces[0];
    dir = pieces[1];
    FXPath::RemoveTrailingDelimiter(dir).IgnoreError(); // never fails
    return CZuError::Success();
}

// The text before the value in the answer to the WIJ query. Its last character is the opening
// quote, so the value starts at index 22, the length of this prefix.
const char* const kWijPrefix = "Properties(\"wijdir\")=\"";
// Looked up in the map that GetDBs fills, where the case of the name matters.
const char* const kCacheSysDB = "CACHESYS";

// The words of a freeze or a thaw in its log lines and errors.
struct SFreezeOrThaw {
    // Selects the statements, the pipeline shown in the log and the way the answer is filtered, so
    // it must belong to the same operation as the expected text below.
    CacheDBPrivate::EQuery query;
    const char* command;   // "QUIESCE"
    const char* operation; // "Quiesce"
    const char* expected;  // the write daemon's state afterwards
    const char* daemonLog; // "suspend"
    const char* daemon;    // "stop"
};

// Runs one freeze or thaw and succeeds only if both tests hold: status 0 and an output equal to
// op.expected. Each failure is logged with the full command and answer, while the returned error
// carries only the status and the instance name.
CZuError FreezeOrThaw(const std::string& name, const SFreezeOrThaw& op, const std::string& first,
                      const std::string& second)
{
    CZuError e = CacheDBPrivate::CheckInstanceName(name);
    if (e.IsError()) return e.Push(FXLOC);
    // Built once and used for both the display and the run, so the logged command shows the very
    // statements that are sent.
    std::vector<std::string> statements = CacheDBPrivate::Statements(op.query, first, second);
    std::string display = CacheDBPrivate::DisplayPipeline(name, op.query, statements);
    KXLOG(6, "%s CMD [%s]", op.command, display.c_str());
    CacheDBPrivate::SQueryResult r;
    CacheDBPrivate::RunQuery(name, op.query, statements, r);
    // The status is tested before the output, so a command that failed is reported as such and not
    // as a daemon in the wrong state.
    if (r.status != 0) {
        KXLOG(-1, "Cache DB %s CMD failed, rc %d cmd [%s], out [%s] err [%s]", op.command, r.status, display.c_str(),
              r.output.c_str(), r.errorOutput.c_str());
        return FXErrorUtil::ErrorInt(FXLOC, r.status, "%s of Cache DB Instance Failed [%s]", op.operation,
                                     name.c_str());
    }
    // Only the write daemon's own state counts: the answer of the freeze or
    // thaw itself was filtered away, and a daemon that is not suspended must
    // never pass for a frozen instance (nor a suspended one for a thawed).
    if (r.output != op.expected) {
        KXLOG(-1, "Cache DB %s CMD did not %s Write Daemon, rc %d cmd [%s], out [%s] err [%s]", op.command,
              op.daemonLog, r.status, display.c_str(), r.output.c_str(), r.errorOutput.c_str());
        return FXErrorUtil::ErrorInt(FXLOC, r.status, "%s of Cache DB Instance Failed to %s Write Daemon [%s]",
                                     op.operation, op.daemon, name.c_str());
    }
    return CZuError::Success();
}

// The query of the databases or journal directories of an instance: one
// "name^directory" line each.
template <typename Record> struct SNamedDirectories {
    CacheDBPrivate::EQuery query;
    const char* listWord; // "Database"
    const char* itemWord; // "DB"
    // The two member pointers let one template serve DB and Journal, whose methods have different
    // names: parse fills a record from a line, nameDir reads back the key and the directory.
    CZuError (Record::*parse)(const std::string& line);
    std::pair<std::string, std::string> (Record::*nameDir)() const;
    // An alternate journal directory equal to the primary one would back the
    // same files up twice: only "Primary" keeps it.
    bool dropCopiesOfPrimary;
};

// Runs the query in the table, parses each line into a Record and files it under its name. Callers
// must look at the error before using the map, because a line that does not parse ends the loop
// with the earlier records already in it.
template <typename Record> CZuError ListNamedDirectories(const std::string& instance,
                                                         const SNamedDirectories<Record>& list,
                                                         std::map<std::string, Record>& records)
{
    // Emptied before the name is checked, so a refused name also leaves no records from an earlier
    // call.
    records.clear();
    CZuError e = CacheDBPrivate::CheckInstanceName(instance);
    if (e.IsError()) return e.Push(FXLOC);
    // The status is not examined: a csession that did not run answers
    // nothing, which lists nothing.
    CacheDBPrivate::SQueryResult r;
    CacheDBPrivate::RunQuery(instance, list.query, CacheDBPrivate::Statements(list.query), r);
    std::vector<std::string> lines = CacheDBPrivate::Lines(r.output);
    KXLOG(3, "%s Configuration size is %ld", list.listWord, static_cast<long>(lines.size()));
    std::string primaryDir;
    // One record serves all lines. This is sound because a successful parse replaces both the name
    // and the directory, so nothing carries over from the line before.
    Record record;
    for (const std::string& line : lines) {
        e = (record.*list.parse)(line);
        if (e.IsError()) return e.Push(FXLOC);
        std::pair<std::string, std::string> nameDir = (record.*list.nameDir)();
        if (nameDir.first.empty()) continue;
        // With "Primary^/jrn/" followed by "Alternate^/jrn", both directories read "/jrn" once
        // parsed, and the second line is skipped. The comparison needs the primary line to come
        // first, since primaryDir is empty until then.
        if (list.dropCopiesOfPrimary) {
            if (nameDir.first == "Primary")
                primaryDir = nameDir.second;
            else if (nameDir.second == primaryDir)
                continue;
        }
        KXLOG(5, "pushing %s Name %s %s Dir %s", list.itemWord, nameDir.first.c_str(), list.itemWord,
              nameDir.second.c_str());
        // A name that occurs twice keeps the record of its last line.
        records[nameDir.first] = record;
    }
    return CZuError::Success();
}

} // namespace

namespace CacheDB {

// Runs no command and checks nothing: the name is first tested when a query is made, and the other
// nine fields stay empty.
Instance::Instance(const std::string& name, const std::string& installDir)
{
    m_config.name = name;
    m_config.installDir = installDir;
}

CZuError Instance::SetInstanceConfig(const std::string& line)
{
    std::vector<std::string> pieces;
    FXString::Split(line, "^", pieces, 0);
    // Tested before the first assignment, so a short line leaves the record as it was.
    if (pieces.size() < cacheInstCfgStr::FIELD_COUNT)
        return FXErrorUtil::ErrorInt(FXLOC, static_cast<int64_t>(pieces.size()), "Invalid config string [%s]",
                                     line.c_str());
    m_config.name = pieces[0];
    m_config.installDir = pieces[1];
    FXPath::RemoveTrailingDelimiter(m_config.installDir).IgnoreError(); // never fails
    // Fields 3 to 11 are pieces 2 to 10: the last round, with i = 8, reads pieces[10], which the
    // count test above guarantees. The bound must stay FIELD_COUNT - 2, the size of the array.
    for (size_t i = 0; i < 9; ++i)
        m_config.other[i] = pieces[i + 2];
    return CZuError::Success();
}

CZuError Instance::Quiesce(const std::string& first, const std::string& second) const
{
    // The values are matched to the members of SFreezeOrThaw by position, so a change of order
    // there must be repeated here and in Unquiesce.
    static const SFreezeOrThaw kFreeze = {
        CacheDBPrivate::QUERY_QUIESCE, "QUIESCE", "Quiesce", "SUSPENDED^1", "suspend", "stop"};
    return FreezeOrThaw(m_config.name, kFreeze, first, second);
}

CZuError Instance::Unquiesce() const
{
    // Differs from the freeze in the state it expects: the flag after "^" must be 0. A thaw takes
    // no texts from its caller, so both are passed empty.
    static const SFreezeOrThaw kThaw = {
        CacheDBPrivate::QUERY_UNQUIESCE, "UNQUIESCE", "Unquiesce", "SUSPENDED^0", "resume", "start"};
    return FreezeOrThaw(m_config.name, kThaw, std::string(), std::string());
}

CZuError Instance::GetDBs(std::map<std::string, DB>& dbs) const
{
    // The final false keeps databases that share a directory: each name gets its own record.
    static const SNamedDirectories<DB> kDBs = {
        CacheDBPrivate::QUERY_DBS, "Database", "DB", &DB::SetDBConfig, &DB::GetDBNameDir, false};
    CZuError e = ListNamedDirectories(m_config.name, kDBs, dbs);
    return e.IsError() ? e.Push(FXLOC) : e;
}

CZuError Instance::GetJournals(std::map<std::string, Journal>& journals) const
{
    // The final true turns on the comparison with the primary directory, which relies on the
    // record name being exactly "Primary".
    static const SNamedDirectories<Journal> kJournals = {CacheDBPrivate::QUERY_JOURNALS, "Journal", "Journal",
                                                         &Journal::SetJournalConfig, &Journal::GetJournalNameDir, true};
    CZuError e = ListNamedDirectories(m_config.name, kJournals, journals);
    return e.IsError() ? e.Push(FXLOC) : e;
}

// Reads the first line of the answer and cuts the value out between the quotes. An empty value is
// a valid answer and leads to a second query for the database list; an answer of another form is
// an error. wijDir is assigned only right before a successful return.
CZuError Instance::GetWIJDir(std::string& wijDir) const
{
    const std::string& name = m_config.name;
    CZuError e = CacheDBPrivate::CheckInstanceName(name);
    if (e.IsError()) return e.Push(FXLOC);
    CacheDBPrivate::SQueryResult r;
    CacheDBPrivate::RunQuery(name, CacheDBPrivate::QUERY_WIJ_DIR,
                             CacheDBPrivate::Statements(CacheDBPrivate::QUERY_WIJ_DIR), r);
    // Unlike the directory lists, an empty answer fails here: a configuration without a WIJ
    // directory still answers with the prefix and an empty pair of quotes.
    if (r.output.empty()) return FXErrorUtil::ErrorInt(FXLOC, 1, "Could not Query WIJ Dir, no valid output received");
    std::vector<std::string> lines = CacheDBPrivate::Lines(r.output);
    KXLOG(3, "WIJ Dir query size is %ld", static_cast<long>(lines.size()));
    if (lines.empty()) return FXErrorUtil::ErrorInt(FXLOC, 1, "Could not Query WIJ Dir");
    const std::string& first = lines[0];
    const std::string prefix = kWijPrefix;
    // The prefix is compared without regard to case; the search below then relies on the line
    // being at least as long as the prefix.
    if (FXString::CompareLeftNoCase(first, prefix) != 0)
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Could not parse prefix of WIJ Dir output [%s]", first.c_str());
    // The search starts behind the opening quote. For a value of "/wij/" the closing quote is
    // found at 22 + 5 = 27, and the 5 characters between are taken.
    size_t quote = first.find('"', prefix.size());
    if (quote == std::string::npos)
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Could not find ending quote in WIJ Dir [%s]", first.c_str());
    std::string value = first.substr(prefix.size(), quote - prefix.size());
    if (!value.empty()) {
        KXLOG(5, "WIJ Dir query returned [%s]", value.c_str());
        // The configured value is handed out as Caché gave it; a trailing "/" is not removed,
        // whereas the fallback below yields a directory without one.
        wijDir = value;
        return CZuError::Success();
    }
    // No WIJ directory configured: Caché keeps the file beside its system
    // database.
    std::map<std::string, DB> dbs;
    // This runs csession a second time. A query that answers nothing succeeds with an empty map,
    // which the lookup below then reports as a missing CACHESYS.
    e = GetDBs(dbs);
    if (e.IsError()) {
        KXLOG(-1, "Could not retrieve the list of DBs for WIJ query for instance %s", name.c_str());
        return e;
    }
    std::map<std::string, DB>::const_iterator cacheSys = dbs.find(kCacheSysDB);
    if (cacheSys == dbs.end())
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Could not find CACHESYS directory for WIJ query");
    std::string dir = cacheSys->second.GetDBNameDir().second;
    KXLOG(5, "WIJ Dir query returned nothing, setting to CACHESYS directory [%s]", dir.c_str());
    wijDir = dir;
    return CZuError::Success();
}

CZuError DB::SetDBConfig(const std::string& line)
{
    std::string name, dir;
    // Parsed into locals first, so that a bad line cannot leave the record half changed.
    CZuError e = ParseNameAndDir(line, name, dir);
    if (e.IsError()) return e.Push(FXLOC);
    m_config.name = name;
    m_config.dir = dir;
    return CZuError::Success();
}

CZuError Journal::SetJournalConfig(const std::string& line)
{
    std::string name, dir;
    // Goes through locals for the same reason as in DB::SetDBConfig: the record changes as a whole
    // or not at all.
    CZuError e = ParseNameAndDir(line, name, dir);
    if (e.IsError()) return e.Push(FXLOC);
    m_config.name = name;
    m_config.dir = dir;
    return CZuError::Success();
}

} // namespace CacheDB

// Serves both the full list and the single lookup; the empty name stands for all instances. A
// command that did not end or has a non-zero status fails before any line is parsed.
CZuError GetInstanceWorker(const std::string& name, std::map<std::string, CacheDB::Instance>& instances)
{
    instances.clear();
    CZuError e = CacheDBPrivate::CheckInstanceName(name);
    if (e.IsError()) return e.Push(FXLOC);
    std::vector<std::string> argv = {"ccontrol", "qlist"};
    // An empty argument is not the same as none, so the name is left out altogether when all
    // instances are wanted.
    if (!name.empty()) argv.push_back(name);
    CPlatformCommand::SResult run = CPlatformCommand::Run(CPlatformCommand::KIND_CCONTROL, argv);
    const std::string& output = run.output;
    // A command that did not end says why, first.
    const std::string errorOutput = run.Ended() ? run.errorOutput : run.failure + "\n" + run.errorOutput;
    const int status = run.status;
    if (!run.Ended() || status != 0)
        return FXErrorUtil::ErrorInt(FXLOC, status,
                                     "ccontrol qlist failed, could not retrieve list of Instances [%s][%s]",
                                     output.c_str(), errorOutput.c_str());
    KXLOG(3, "ccontrol qlist output: [%s]", output.c_str());
    // Reused for every line; SetInstanceConfig overwrites all eleven fields on success, so no
    // value of one instance reaches the next.
    CacheDB::Instance instance;
    for (const std::string& line : CacheDBPrivate::Lines(output)) {
        e = instance.SetInstanceConfig(line);
        if (e.IsError()) return e.Push(FXLOC);
        std::pair<std::string, std::string> nameDir = instance.GetInstanceNameDir();
        if (nameDir.first.empty()) continue;
        KXLOG(5, "setting Instance Name %s InstallDir %s", nameDir.first.c_str(), nameDir.second.c_str());
        instances[nameDir.first] = instance;
    }
    return CZuError::Success();
}

CZuError GetInstances(std::map<std::string, CacheDB::Instance>& instances)
{
    return GetInstanceWorker(std::string(), instances);
}

CZuError GetInstance(const std::string& name, CacheDB::Instance& instance)
{
    // A local map keeps the caller's record untouched until exactly one instance is known to be
    // listed.
    std::map<std::string, CacheDB::Instance> instances;
    CZuError e = GetInstanceWorker(name, instances);
    if (e.IsError()) return e.Push(FXLOC);
    // Covers a name that lists nothing as well as an empty name on a machine with several
    // instances.
    if (instances.size() != 1)
        return FXErrorUtil::ErrorInt(FXLOC, 1,
                                     "GetInstanceWorker for single instance did not return exactly one [%ld %s]",
                                     static_cast<long>(instances.size()), name.c_str());
    instance = instances.begin()->second;
    return CZuError::Success();
}

// Checks the arguments, then answers "/" without running any command. For any other path it asks
// ccontrol, so a machine where that fails still shows the root item but returns an error below it.
CZuError CacheDBMgrBrowse::HandleEpicBrowse(CNMessageBase* machineBrowseReq, CNMessageBase* machineBrowseResp,
                                            App::GenericResp* genericResp)
{
    if (machineBrowseResp == nullptr || genericResp == nullptr)
        return FXErrorUtil::ErrorErrNo(
            FXLOC, EINVAL,
            "Invalid argument passed to HandleEpicBrowse (machineBrowseResp==NULL || genericResp==NULL)");
    if (machineBrowseReq == nullptr)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL,
                                       "Invalid argument passed to HandleEpicBrowse (MachineBrowseReq == NULL)");
    if (!machineBrowseReq->isSet(App::MachineBrowseReq::FIELD_PATH))
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "HandleEpicBrowse, MachineBrowseReq incoming path not set");
    CNMessageList* items = machineBrowseResp->getlistobject(App::MachineBrowseResp::FIELD_ITEMS, true);
    if (items == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, EFAULT, "HandleEpicBrowse::getBrowseItems failed");

    App::MachineBrowseItem item;
    std::string path = machineBrowseReq->getstring(App::MachineBrowseReq::FIELD_PATH);
    // Only this exact text is the root. The path is not examined further, so every other value
    // gives the same list of instances.
    if (path == "/") {
        // The root of the browse exists on every machine, Caché or not.
        item.setint64(App::MachineBrowseItem::FIELD_IS_ROOT, 1);
        item.setstring(App::MachineBrowseItem::FIELD_NAME, "%CACHEDB%");
        item.setstring(App::MachineBrowseItem::FIELD_DISPLAY_NAME, "CACHEDB");
        items->push_back(item);
        return CZuError::Success();
    }
    std::map<std::string, CacheDB::Instance> instances;
    CZuError e = GetInstances(instances);
    if (e.IsError()) return e.Push(FXLOC);
    // The map is ordered by name, so the items are too.
    for (const std::pair<const std::string, CacheDB::Instance>& instance : instances) {
        item.setint64(App::MachineBrowseItem::FIELD_IS_ROOT, 0);
        item.setstring(App::MachineBrowseItem::FIELD_NAME, instance.second.GetInstanceNameDir().first);
        items->push_back(item);
    }
    return CZuError::Success();
}

// C linkage keeps the exported name unmangled, which a lookup by name needs. Callers must test
// error, as a failure also returns 0.
extern "C" int HandleEpicBrowse(CNMessageBase* machineBrowseReq, CNMessageBase* machineBrowseResp,
                                App::GenericResp* genericResp, CZuError& error)
{
    error = CacheDBMgrBrowse::HandleEpicBrowse(machineBrowseReq, machineBrowseResp, genericResp);
    if (error.IsError()) error.Push(FXLOC);
    return 0;
}
