// A subclient's content, filters and exceptions to the filters as one
// serialized message (Dax::SubclientContentList), from the central server or
// from the cached copy "BackupContent.xml" in the subclient's job-results
// folder, which it keeps current.
//
// A subclient is named by its application id (never 0), the deployment's
// Plexon id (0 stands for 2) and the client name (empty: this machine's).
// The object holds no state: every call stands alone, and calls may run on
// several threads at once. Two processes that rewrite one subclient's copy
// at once are not coordinated, but each rewrite replaces the copy whole.
#pragma once

#include "foundation/ZuError.h"

#include <string>
#include <vector>

class ApplicationId;

class CSubclientContentAPI {
public:
    CSubclientContentAPI() {}
    virtual ~CSubclientContentAPI() {}

    // The content text from the cached copy when it reads, else from the
    // server; the copy is rewritten either way (a failed rewrite is logged).
    CZuError GetSubclientContent(uint32_t applicationId, std::string& content, uint32_t plexonId,
                                 const std::string& clientName);
    // Always asks the server and rewrites the copy; a failed write fails.
    CZuError RefreshLocalCache(uint32_t applicationId, uint32_t plexonId, const std::string& clientName);

    // The subclient's job-results folder; an empty client name is filled in.
    // Win32 1627 when the platform knows no folder, so that no copy is ever
    // written to the current directory.
    CZuError GetJobResultsDirectory(uint32_t plexonId, uint32_t applicationId, std::string& clientName,
                                    std::string& directory);
    CZuError GetContentFromServer(uint32_t applicationId, uint32_t plexonId, const std::string& clientName,
                                  std::string& content);
    CZuError GetContentFromFile(const std::string& path, std::string& content);
    // Writes a content text as the cached copy, owner-only, through a
    // temporary file: a text that does not parse or a failed write leaves the
    // previous copy whole.
    CZuError DumpToFile(const std::string& path, const std::string& content);

    // Append to the vector; moniker entries ("/%Name%") are handed on as the
    // name alone. Filters: NODIRS then NOFILES; exceptions: YESDIRS then
    // YESFILES.
    CZuError GetContent(ApplicationId& applicationId, std::vector<std::string>& entries);
    CZuError GetFilters(ApplicationId& applicationId, std::vector<std::string>& entries);
    CZuError GetFilterExceptions(ApplicationId& applicationId, std::vector<std::string>& entries);

    static bool IsMonikerPath(const std::string& entry);
};
