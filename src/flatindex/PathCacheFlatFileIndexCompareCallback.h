// What a compare of flat-file indexes reports, folder by folder and item by
// item. Index 1 is the previous side, index 2 the current side.
//
// Every handler of this base answers Win32 50 (not supported): a compare
// takes that answer as "do not call me again" and drops the handler for the
// rest of the walk. A caller overrides the handlers it wants; any other
// error from a handler ends the compare with that error.
//
// The compare calls the handlers on its caller's thread, one at a time, in
// walk order; the callback must outlive the compare.
#pragma once

#include "flatindex/AbortOperationCheck.h"
#include "flatindex/PathCacheScanData.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CPathCacheFlatFileIndexCompareCallback : public CAbortOperationCheck {
public:
    CPathCacheFlatFileIndexCompareCallback() {}
    ~CPathCacheFlatFileIndexCompareCallback() override {}

    // A folder only on the previous side.
    virtual CZuError OnInIndex1(const std::string& path, const CacheNodePtr& node);
    // Set recurse to have the items and subfolders of such a folder compared
    // too (it is false on entry).
    virtual CZuError OnInIndex1RecurseIntoDeletedFolder(const std::string& path, const CacheNodePtr& node,
                                                        bool& recurse);
    // An item only on the previous side: its full path, folder, name, record.
    virtual CZuError OnInIndex1(const std::string& path, const std::string& folder, const std::string& name,
                                const FVBasePtr& info);
    virtual CZuError OnInIndex2(const std::string& path, const CacheNodePtr& node);
    virtual CZuError OnInIndex2(const std::string& path, const std::string& folder, const std::string& name,
                                const FVBasePtr& info);
    // A folder on both sides; the second node is empty in the compare of one
    // index's two files.
    virtual CZuError OnInBothIndexes(const std::string& path, const CacheNodePtr& node1, const CacheNodePtr& node2);
    virtual CZuError OnInBothIndexes(const std::string& path, const std::string& folder, const std::string& name,
                                     const FVBasePtr& info1, const FVBasePtr& info2);
};
typedef boost::shared_ptr<CPathCacheFlatFileIndexCompareCallback> CPathCacheFlatFileIndexCompareCallbackPtr;
