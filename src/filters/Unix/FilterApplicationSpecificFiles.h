// Keeps database applications' own files out of a file-system backup when
// "FileSystemAgent"/"nFilterApplicationFiles" is non-zero and a database
// agent is installed: the client's database paths known to the central
// server, then (DB2 only) three paths of section "Db2Agent", each that exists
// added as its physical path. Each reason not to apply is an error with its
// message, and then the filter contributes nothing.
#pragma once

#include "filters/EnumeratedFilters.h"

#include <cstdint>
#include <list>

class CFilterApplicationSpecificFiles : public CEnumeratedFilters {
public:
    explicit CFilterApplicationSpecificFiles(const std::string& clientName)
        : m_bDB2Installed(false), m_nClientId(0), m_sClientName(clientName)
    {
    }
    ~CFilterApplicationSpecificFiles() override {}

    using CEnumeratedFilters::Process; // the manager-taking form stays visible

    CZuError Process() override;
    // True when one of the known database agents is installed.
    bool GetApplicationDAX();
    CZuError ProcessApplicationFilters();
    CZuError GetHQDBForDatabasePaths(std::list<std::string>& paths);
    void AddFilesFromInstanceRegistry(std::list<std::string>& paths);
    CZuError AddFilterApplicationFiles(std::list<std::string>& paths);

private:
    bool m_bDB2Installed;
    uint64_t m_nClientId;
    std::string m_sClientName;
};
