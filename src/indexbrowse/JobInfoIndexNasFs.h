// The job-info publisher of NAS file-system snapshots. So far it holds only
// the reader of the snapshot metadata's key-value syntax, which the archive
// files' snapshot metadata split uses; the NAS publication itself comes with
// the NAS publisher's own operations.
#pragma once

#include "indexbrowse/JobInfoIndexLiveBrowseFileSystem.h"

#include <string>

class CJobInfoIndexNasFs : public CJobInfoIndexLiveBrowseFileSystem {
public:
    CJobInfoIndexNasFs();
    CJobInfoIndexNasFs(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths, uint64_t connectionId,
                       const std::string& connectionName, const std::string& connectionHost);
    ~CJobInfoIndexNasFs() override;

    // The value of key in a braced list of unquoted key:value pairs
    // ("{ArrayName:a1,Snapshot:s1}"): the text after "{key:" (or ",key:") up
    // to the next "," (or, with none, the next "}"), unchanged: no trimming,
    // no unquoting. False, with value untouched, when the key or an end is
    // not found; the colon must follow the key directly.
    static bool GetJsonVal(std::string text, std::string key, std::string& value);
};
