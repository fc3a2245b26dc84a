// The flat-file comparison callback of true-up: the flat-file index walks the
// TrueUp DirChange (its previous backing file, index 1) and the Comparison
// DirChange (its current one, index 2) and this callback turns what it meets
// into differences for the caller (CTrueUpDifferenceRules). Deleted folders
// are reported as such and not entered; folders only in the Comparison
// DirChange, and folders in both, report nothing themselves. Items in both
// whose path ends in ".pst" (any case) are never compared.
//
// One callback serves one comparison, on the caller's thread; the abort
// check may be flipped from another thread.
#pragma once

#include "flatindex/PathCacheFlatFileIndexCompareCallback.h"
#include "trueup/TrueUpCompareOptions.h"
#include "trueup/TrueUpDifferenceCallback.h"

#include <boost/shared_ptr.hpp>

class CTrueUpDirChangeCompareCallback : public CPathCacheFlatFileIndexCompareCallback {
public:
    // The abort check may be empty (never aborted); a null difference
    // callback or options pointer makes every report fail with Win32 87.
    CTrueUpDirChangeCompareCallback(const CTrueUpDifferenceCallbackPtr& callback,
                                    const CAbortOperationCheckPtr& abortCheck,
                                    const CTrueUpCompareOptionsPtr& options);
    ~CTrueUpDirChangeCompareCallback() override {}

    bool IsAborted() override;
    CZuError OnInIndex1(const std::string& path, const CacheNodePtr& node) override;
    CZuError OnInIndex1(const std::string& path, const std::string& folder, const std::string& name,
                        const FVBasePtr& info) override;
    CZuError OnInIndex2(const std::string& path, const CacheNodePtr& node) override;
    CZuError OnInIndex2(const std::string& path, const std::string& folder, const std::string& name,
                        const FVBasePtr& info) override;
    CZuError OnInBothIndexes(const std::string& path, const CacheNodePtr& node1, const CacheNodePtr& node2) override;
    CZuError OnInBothIndexes(const std::string& path, const std::string& folder, const std::string& name,
                             const FVBasePtr& info1, const FVBasePtr& info2) override;

private:
    CTrueUpDifferenceCallbackPtr m_ptrCallback;
    CAbortOperationCheckPtr m_ptrAbortCheck;
    CTrueUpCompareOptionsPtr m_ptrOptions;
};
typedef boost::shared_ptr<CTrueUpDirChangeCompareCallback> CTrueUpDirChangeCompareCallbackPtr;
