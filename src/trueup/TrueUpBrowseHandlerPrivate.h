// The state of a CTrueUpBrowseHandler. It is also the abort check that the
// handler's long operations hand on: it answers with the check given to the
// latest of them.
#pragma once

#include "dirchange/IDirChange.h"
#include "flatindex/AbortOperationCheck.h"
#include "foundation/ZuError.h"
#include "pathcache/ScanJobType.h"
#include "trueup/TrueUpCompareOptions.h"
#include "trueup/TrueUpDifferenceCallback.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class CTrueUpBrowseHandlerPrivate : public CAbortOperationCheck {
public:
    CTrueUpBrowseHandlerPrivate(unsigned long subclientId, unsigned long plexonId, unsigned int appTypeId,
                                unsigned long clientId, unsigned long instanceId, unsigned long backupSetId,
                                const std::string& callerString, const std::string& clientName, int callerNumber,
                                EDirChangeMethod dirChangeMethod);
    ~CTrueUpBrowseHandlerPrivate() override {}

    // An empty pointer clears the check.
    void SetAbortOperation(const CAbortOperationCheckPtr& abortCheck);
    // False without a check, else the check's answer.
    bool IsAborted() override;
    EDirChangeMethod GetDirChangeMethod() const { return m_eDirChangeMethod; }

    CZuError CompareDirChange(const CTrueUpCompareOptionsPtr& options, const CTrueUpDifferenceCallbackPtr& callback,
                              const CAbortOperationCheckPtr& abortCheck);

    uint64_t m_nSubclientId;
    uint64_t m_nPlexonId;
    uint32_t m_nAppTypeId;
    uint64_t m_nClientId;
    uint64_t m_nInstanceId;
    uint64_t m_nBackupSetId;
    std::string m_strClientName;
    std::string m_strCallerString;
    int32_t m_nCallerNumber;
    CAbortOperationCheckPtr m_ptrAbortCheck;
    std::string m_strTrueUpDirChangeContainerName;
    std::string m_strComparisonDirChangeContainerName;
    std::string m_strTrueUpDirChangeFileName;
    std::string m_strComparisonDirChangeFileName;
    EDirChangeMethod m_eDirChangeMethod;
    EScanJobType m_eScanJobType;
    bool m_bQueryIndex;
    bool m_bSnapTape;

private:
    // Method 1 once its names are checked: the TrueUp file as the previous
    // side of a flat-file index, the Comparison file as its current side.
    CZuError CompareDirChangeFiles(const CTrueUpCompareOptionsPtr& options,
                                   const CTrueUpDifferenceCallbackPtr& callback,
                                   const CAbortOperationCheckPtr& abortCheck);
    // Method 2 once its names are checked: the platform's comparison of the
    // two content containers (TrueUpBrowseHandlerContainers.cpp).
    CZuError CompareDirChangeContainers(const CTrueUpCompareOptionsPtr& options,
                                        const CTrueUpDifferenceCallbackPtr& callback,
                                        const CAbortOperationCheckPtr& abortCheck);
};
typedef boost::shared_ptr<CTrueUpBrowseHandlerPrivate> CTrueUpBrowseHandlerPrivatePtr;
