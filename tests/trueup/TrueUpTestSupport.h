// Shared pieces of the true-up tests: records built from Unix seconds, a
// difference callback that records what it is told, and directory changes
// written to real flat files the way the index browse writes them.
#pragma once

#include "flatindex/PathCacheFlatFileIndex.h"
#include "flatindex/PathCacheFlatFileIndexBuffer.h"
#include "testing/TestSupport.h"
#include "trueup/TrueUpDifferenceCallback.h"
#include "trueup/TrueUpDirChangeFormatter.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"
#include "trueup/TrueUpDirChangeItemInfoFactory.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tutest {

// The values of one record as a comparison reads them; times in Unix seconds
// (0 = clear).
struct SRecord {
    long long lwt = 0;
    long long ctime = 0;
    unsigned long long size = 0;
    bool stub = false;
    bool acl = false;
    bool added = false;
    bool scf = false;
    int ci = -1;
};

inline CTrueUpDirChangeItemDataImplPtr Make(const SRecord& r)
{
    CTrueUpDirChangeItemDataImplPtr data = boost::make_shared<CTrueUpDirChangeItemDataImpl>(
        CTimeStamp::FromUnixTime(r.lwt), CTimeStamp::FromUnixTime(r.ctime), r.size, r.added, r.scf);
    data->SetIsStub(r.stub);
    data->SetACLOnly(r.acl);
    data->SetCollectField(r.ci);
    return data;
}

// Records each difference as "<kind> <path> size=<n> ci=<n>[ acl][ folder]
// [<reason>]"; the kinds in `drop` answer Win32 50, the kind in `fail`
// answers Win32 5.
class CRecordingDifferences : public CTrueUpDifferenceCallback {
public:
    CZuError OnNewItem(const CTrueUpDifferenceItemPtr& item) override { return Record("New", item); }
    CZuError OnChangedItem(const CTrueUpDifferenceItemPtr& item) override { return Record("Changed", item); }
    CZuError OnDeletedItem(const CTrueUpDifferenceItemPtr& item) override { return Record("Deleted", item); }

    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
        return text;
    }

    std::set<std::string> drop;
    std::string fail;
    std::vector<std::string> lines;
    std::vector<CTrueUpDifferenceItemPtr> items;

private:
    CZuError Record(const std::string& kind, const CTrueUpDifferenceItemPtr& item)
    {
        std::string line = kind + " " + item->m_strPath + " size=" + std::to_string(item->m_nSize) +
                           " ci=" + std::to_string(item->m_nCollectField);
        if (item->m_bIsACLOnly) line += " acl";
        if (item->m_bIsFolder) line += " folder";
        if (item->m_bIsDeleted != (kind == "Deleted")) line += " deleted-flag-wrong";
        if (!item->m_strReason.empty()) line += " " + item->m_strReason;
        lines.push_back(line);
        items.push_back(item);
        if (drop.count(kind) != 0) return FXErrorUtil::ErrorWin32(FXLOC, 50);
        if (kind == fail) return FXErrorUtil::ErrorWin32(FXLOC, 5, "refused by the test");
        return CZuError::Success();
    }
};

// Writes a flat directory change of the given files (full paths and their
// records, in any order) through a flat-file index with the true-up
// formatter and ancestor factory, as the index browse does.
inline void WriteDirChange(const std::string& path, const std::vector<std::pair<std::string, SRecord>>& files)
{
    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    index->SetItemInfoFormatter(boost::make_shared<CTrueUpDirChangeFormatter>());
    index->SetAncestorItemInfoFactory(boost::make_shared<CTrueUpDirChangeItemInfoFactory>());
    ASSERT_FALSE(index->SetCurrentBackingFile(path, nullptr).IsError());
    CPathCacheFlatFileIndexBuffer buffer(index);
    for (const auto& file : files) {
        CZuError e = buffer.AddFile(file.first, FXLOC, "test", Make(file.second));
        ASSERT_FALSE(e.IsError()) << e.AsString();
    }
    CZuError e = buffer.FlushBuffer();
    ASSERT_FALSE(e.IsError()) << e.AsString();
}

} // namespace tutest
