// The Caché instances of the machine and the queries a backup makes of one:
// freeze and thaw of its write daemon around the copy of its files, and the
// lists of its databases, journal directories and write-image journal (WIJ)
// directory.
//
// Only Caché's own tools are asked: `ccontrol qlist [NAME]` for the instance
// list, and `csession NAME -U%SYS` for the rest, with a short ObjectScript
// program on its standard input. No shell takes part: the commands run from
// argument vectors, the program is written to csession's standard input as
// it stands, and the grep, tr and awk stages that select csession's answer
// are applied to its captured output in process (CacheDBFilters), giving
// what those stages would give and the status the shell would report for the
// last of them. An instance name is therefore always one argument; one that
// begins with "-" is refused (integer error 22) before anything runs, since
// the tools would take it for an option. The texts of a freeze become
// ObjectScript string literals that Caché reads back as exactly those texts.
//
// Nothing keeps state between calls and no lock is taken: any thread may
// call any operation; each blocks until its command has ended. Freezing and
// thawing one instance from two threads at once is not guarded here.
#pragma once

#include "foundation/ZuError.h"

#include <map>
#include <string>
#include <utility>

class CNMessageBase;
namespace App {
class GenericResp;
}

// One line of `ccontrol qlist`: eleven "^"-separated texts. Only the first
// two mean something to this library.
struct cacheInstCfgStr {
    enum { FIELD_COUNT = 11 };
    std::string name;       // field 1
    std::string installDir; // field 2, without a trailing "/"
    std::string other[9];   // fields 3 to 11, as the line gave them
};

// One database of an instance: its name and directory (no trailing "/").
struct cacheDBCfgStr {
    std::string name;
    std::string dir;
};

// One journal directory of an instance: "Primary" or "Alternate" and the
// directory (no trailing "/").
struct cacheJournalCfgStr {
    std::string name;
    std::string dir;
};

namespace CacheDB {

class DB;
class Journal;

class Instance {
public:
    Instance() {}
    // Sets the name and the installation directory as given (a trailing "/"
    // stays).
    Instance(const std::string& name, const std::string& installDir);

    // Fills the record from one `ccontrol qlist` line. Fewer than eleven
    // fields fail (integer error of the field count) and change nothing;
    // fields after the eleventh are ignored.
    CZuError SetInstanceConfig(const std::string& line);
    cacheInstCfgStr GetInstanceConfig() const { return m_config; }
    std::pair<std::string, std::string> GetInstanceNameDir() const { return {m_config.name, m_config.installDir}; }

    // Freezes the instance: ExternalFreeze with the two texts, then the
    // write daemon's state. Success only when Caché answers that it is
    // suspended ("SUSPENDED^1" exactly); any other answer is an integer
    // error (code 0 when the command itself ran), after which the caller
    // decides about a thaw.
    CZuError Quiesce(const std::string& first, const std::string& second) const;
    // Thaws it: success only on "SUSPENDED^0" exactly.
    CZuError Unquiesce() const;
    // The instance's databases by name (the map is emptied first; success
    // with an empty map when csession answers nothing).
    CZuError GetDBs(std::map<std::string, DB>& dbs) const;
    // "Primary" and "Alternate" with their directories; an alternate equal to
    // the primary is left out.
    CZuError GetJournals(std::map<std::string, Journal>& journals) const;
    // The WIJ directory as configured, or the CACHESYS database's directory
    // when none is; wijDir changes only on success.
    CZuError GetWIJDir(std::string& wijDir) const;

private:
    cacheInstCfgStr m_config;
};

class DB {
public:
    // Fills the record from "name^directory"; fewer than two fields fail
    // (integer error of the field count) and change nothing.
    CZuError SetDBConfig(const std::string& line);
    cacheDBCfgStr GetDBConfig() const { return m_config; }
    std::pair<std::string, std::string> GetDBNameDir() const { return {m_config.name, m_config.dir}; }

private:
    cacheDBCfgStr m_config;
};

class Journal {
public:
    CZuError SetJournalConfig(const std::string& line);
    cacheJournalCfgStr GetJournalConfig() const { return m_config; }
    std::pair<std::string, std::string> GetJournalNameDir() const { return {m_config.name, m_config.dir}; }

private:
    cacheJournalCfgStr m_config;
};

} // namespace CacheDB

// Every instance that `ccontrol qlist` lists, by name.
CZuError GetInstances(std::map<std::string, CacheDB::Instance>& instances);
// The one instance of that name; with an empty name the machine's only
// instance. Integer error 1 unless exactly one is listed; the record changes
// only on success.
CZuError GetInstance(const std::string& name, CacheDB::Instance& instance);
// `ccontrol qlist`, of one instance when the name is not empty. The map is
// emptied first; a failed command leaves it empty, a line that does not
// parse ends the listing with the records of the lines before it.
CZuError GetInstanceWorker(const std::string& name, std::map<std::string, CacheDB::Instance>& instances);

// The machine browse of Caché content for client services: the path "/"
// holds the root item "%CACHEDB%" (shown as "CACHEDB"), every other path one
// item per instance. Items are appended to the response's list, which is
// never emptied.
class CacheDBMgrBrowse {
public:
    static CZuError HandleEpicBrowse(CNMessageBase* machineBrowseReq, CNMessageBase* machineBrowseResp,
                                     App::GenericResp* genericResp);

private:
    CacheDBMgrBrowse() = delete;
};

// Looked up by name by client services. The outcome is the error argument
// alone; the result is always 0.
extern "C" int HandleEpicBrowse(CNMessageBase* machineBrowseReq, CNMessageBase* machineBrowseResp,
                                App::GenericResp* genericResp, CZuError& error);
