// What the access-time tests share: a job-results folder that the platform
// reports for the focus client, FSMeta files placed below its "2" folder, the
// records of a volume's current database, and scanned items.
#pragma once

#include "baseutil/KxNamedMutex.h"
#include "foundation/ZuDirectory.h"
#include "guid/GuidApi.h"
#include "scandb/KxScanDBImports.h"
#include "scanengine/Item.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace attest {

class CJobResults {
public:
    CJobResults()
    {
        m_settings.Set("Focus", "sClientName", "atimeclient").Set("JobResultsDirectory", "atimeclient", m_dir.Path());
        KxNamedMutex::SetLockDirectory(m_locks.Path());
    }
    ~CJobResults() { KxNamedMutex::SetLockDirectory(""); }

    const std::string& Path() const { return m_dir.Path(); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    // Writes <job results>/2/<relative>, making the folders on the way.
    std::string WriteMeta(const std::string& relative, const std::string& content) const
    {
        const std::string path = m_dir.File("2/" + relative);
        CZuDirectory::Create(path.substr(0, path.rfind('/')), true).IgnoreError(); // the write below tells
        zutest::WriteFile(path, content);
        return path;
    }
    std::string CurrentDB(const std::string& guid) const { return m_dir.File("FSMetaDB/" + guid + "_CurrentDB"); }
    std::string TemporaryDB(const std::string& guid) const { return m_dir.File("FSMetaDB/" + guid + "_TemporaryDB"); }

private:
    zutest::CTempDir m_dir;
    zutest::CTempDir m_locks;
    zutest::CScopedSettings m_settings;
};

// Every record of the database in a folder, key to ctime.
inline std::map<uint64_t, uint64_t> Records(const std::string& folder, const std::set<uint64_t>& keys)
{
    std::map<uint64_t, uint64_t> found;
    KxScanDBImports library;
    KxScanDBPtr db = library.CreateScanObject(library.CreateEmptyBackupTimeRecordObject());
    EXPECT_FALSE(library.KxScanDBObjectInitialize(db, folder).IsError());
    for (uint64_t key : keys) {
        KxScanDBRecordBasePtr candidate = library.CreateBackupTimeRecordObject(key, 0);
        KxScanDBRecordBasePtr holder = candidate->MakeHolder();
        bool present = false;
        EXPECT_FALSE(library.KxScanDBObjectCheckDBRecord(db, candidate, holder, present).IsError());
        if (present) found[key] = library.ConvertBaseToBackupTimeRecord(holder)->getCTime();
    }
    EXPECT_FALSE(library.KxScanDBObjectClose(db).IsError());
    return found;
}

inline std::string VolumeGuid(const std::string& volume)
{
    std::string guid;
    GetObjectGuid(volume, false, '/', &guid);
    return guid;
}

inline CItemPtr Item(uint64_t key, long long ctime)
{
    CItemPtr item = boost::make_shared<CItem>("/vol/file", false);
    item->SetFileKey(key);
    item->SetTimes(CTimeStamp(), CTimeStamp::FromUnixTime(ctime), CTimeStamp());
    return item;
}

// What stands below the job results besides the FSMeta folders, volume G's
// database and its rejects file: work files of a run that nothing owns now.
inline std::vector<std::string> Leftovers(const std::string& root, const std::string& relative = std::string())
{
    std::vector<std::string> found;
    DIR* dir = opendir((root + relative).c_str());
    if (dir == nullptr) return found;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = relative + "/" + name;
        struct stat status;
        if (lstat((root + path).c_str(), &status) != 0) continue;
        const bool folder = S_ISDIR(status.st_mode);
        const bool kept = (folder && (path == "/2" || path.compare(0, 3, "/2/") == 0 || path == "/FSMetaDB" ||
                                      path == "/FSMetaDB/G_CurrentDB")) ||
                          path == "/FSMetaDB/G_Rejects.kxf" || path == "/FSMetaDB/G_CurrentDB/KxScanDB.sqlite";
        if (!kept) found.push_back(path);
        if (folder) {
            std::vector<std::string> below = Leftovers(root, path);
            found.insert(found.end(), below.begin(), below.end());
        }
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace attest
