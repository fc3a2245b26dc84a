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

#include <map>
#include <set>
#include <string>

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

} // namespace attest
