#include "indexbrowse/JobInfoIndexNasFs.h"

CJobInfoIndexNasFs::CJobInfoIndexNasFs() {}

CJobInfoIndexNasFs::CJobInfoIndexNasFs(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths,
                                       uint64_t connectionId, const std::string& connectionName,
                                       const std::string& connectionHost)
    : CJobInfoIndexLiveBrowseFileSystem(volSnapInfo, backupPaths, connectionId, connectionName, connectionHost)
{
}

CJobInfoIndexNasFs::~CJobInfoIndexNasFs() {}

bool CJobInfoIndexNasFs::GetJsonVal(std::string text, std::string key, std::string& value)
{
    // Both forms of the match are one character, the key and the colon long.
    size_t match = text.find("{" + key + ":");
    if (match == std::string::npos) match = text.find("," + key + ":");
    if (match == std::string::npos) return false;
    const size_t start = match + key.size() + 2;
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.find('}', start);
    if (end == std::string::npos) return false;
    value = text.substr(start, end - start);
    return true;
}
