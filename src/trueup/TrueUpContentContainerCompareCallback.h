// The callback of the container form of the true-up comparison: the
// platform's comparison of the TrueUp DirChange container (index 1) with the
// Comparison DirChange container (index 2) calls it for every folder and
// file, and it reports the differences by the true-up rules
// (CTrueUpDifferenceRules), reading each entry's record from its metadata
// document. Unlike the flat form it compares ".pst" files. Only the folder
// forms with the recursion flag are served (the others answer Win32 50), and
// the flag is never changed. A metadata document that does not read ends
// the operation with its error and reports nothing for the entry.
#pragma once

#include "flatindex/AbortOperationCheck.h"
#include "scancontainers/CompareContentContainers.h"
#include "trueup/TrueUpCompareOptions.h"
#include "trueup/TrueUpDifferenceCallback.h"

#include <boost/shared_ptr.hpp>

class CTrueUpContentContainerCompareCallback : public TZ::CCompareContentContainersCallback {
public:
    CTrueUpContentContainerCompareCallback(const CTrueUpDifferenceCallbackPtr& callback,
                                           const CAbortOperationCheckPtr& abortCheck,
                                           const CTrueUpCompareOptionsPtr& options);
    ~CTrueUpContentContainerCompareCallback() override {}

    bool IsAborted() override;
    CZuError OnFolderInIndex1(const std::string& path, const std::string& metadata) override;
    CZuError OnFolderInIndex1(const std::string& path, const std::string& metadata, bool& recurse) override;
    CZuError OnFileInIndex1(const std::string& path, const std::string& folder, const std::string& name,
                            const std::string& metadata1) override;
    CZuError OnFolderInIndex2(const std::string& path, const std::string& metadata) override;
    CZuError OnFolderInIndex2(const std::string& path, const std::string& metadata, bool& recurse) override;
    CZuError OnFileInIndex2(const std::string& path, const std::string& folder, const std::string& name,
                            const std::string& metadata2) override;
    CZuError OnFolderInBothIndexes(const std::string& path, const std::string& metadata1,
                                   const std::string& metadata2) override;
    CZuError OnFolderInBothIndexes(const std::string& path, const std::string& metadata1,
                                   const std::string& metadata2, bool& recurse) override;
    CZuError OnFileInBothIndexes(const std::string& path, const std::string& folder, const std::string& name,
                                 const std::string& metadata1, const std::string& metadata2) override;

private:
    CTrueUpDifferenceCallbackPtr m_ptrCallback;
    CAbortOperationCheckPtr m_ptrAbortCheck;
    CTrueUpCompareOptionsPtr m_ptrOptions;
};
typedef boost::shared_ptr<CTrueUpContentContainerCompareCallback> CTrueUpContentContainerCompareCallbackPtr;
