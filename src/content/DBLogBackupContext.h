// What the indexing of a database's log backup items derives from an item's
// path: its indexing path, and the creation time that some application types
// write into the path. The calling process makes one per backup set.
#pragma once

#include <string>

class DBLogBackupContext {
public:
    explicit DBLogBackupContext(const std::string& backupSetGuid = std::string(), char pathDelimiter = '/')
        : m_backupSetGuid(backupSetGuid), m_pathDelimiter(pathDelimiter)
    {
    }

    // Cuts the path to what follows "/<backup-set GUID>" (when both are
    // set), writes it with the context's delimiter and, for application type
    // 135, drops the last "_" and what follows it. 0, or -1 with the path
    // unchanged when the GUID is not in it.
    int getIndexingPath(std::string& path, unsigned long appType);
    // Type 3: the middle of a last component "a.<time>.b"; type 135: the
    // number after the last "_"; 0 for other types and for a path that does
    // not carry one.
    long getCreateTimeFromPath(std::string& path, unsigned long appType);

private:
    std::string m_backupSetGuid;
    char m_pathDelimiter;
};
