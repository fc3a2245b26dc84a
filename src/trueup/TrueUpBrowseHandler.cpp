/*
 * Forwards the public handler's calls to one CTrueUpBrowseHandlerPrivate, which holds all of its
 * state. The setters only store values there, so a name may be replaced until a comparison reads
 * it. EnumerateDifferences() first stores the caller's abort check in that state and then lets its
 * CompareDirChange() check the names and run the comparison.
 */
#include "trueup/TrueUpBrowseHandler.h"

#include "trueup/TrueUpBrowseHandlerPrivate.h"

#include <boost/make_shared.hpp>

// boost::make_shared throws when memory runs out, so a constructed handler has its state and the
// other methods use the pointer untested. The signed application type is converted to unsigned
// here: -1 would be kept as 4294967295.
CTrueUpBrowseHandler::CTrueUpBrowseHandler(unsigned long subclientId, unsigned long plexonId, int appTypeId,
                                           unsigned long clientId, unsigned long instanceId, unsigned long backupSetId,
                                           const std::string& callerString, const std::string& clientName,
                                           int callerNumber, EDirChangeMethod dirChangeMethod)
    : m_ptrPrivate(boost::make_shared<CTrueUpBrowseHandlerPrivate>(
          subclientId, plexonId, static_cast<unsigned int>(appTypeId), clientId, instanceId, backupSetId, callerString,
          clientName, callerNumber, dirChangeMethod))
{
}

CTrueUpBrowseHandler::~CTrueUpBrowseHandler() {}

CZuError CTrueUpBrowseHandler::SetTrueUpDirChangeContainerName(const std::string& name)
{
    m_ptrPrivate->m_strTrueUpDirChangeContainerName = name;
    return CZuError::Success();
}

CZuError CTrueUpBrowseHandler::SetComparisonDirChangeContainerName(const std::string& name)
{
    m_ptrPrivate->m_strComparisonDirChangeContainerName = name;
    return CZuError::Success();
}

CZuError CTrueUpBrowseHandler::SetTrueUpDirChangeFileName(const std::string& name)
{
    m_ptrPrivate->m_strTrueUpDirChangeFileName = name;
    return CZuError::Success();
}

CZuError CTrueUpBrowseHandler::SetComparisonDirChangeFileName(const std::string& name)
{
    m_ptrPrivate->m_strComparisonDirChangeFileName = name;
    return CZuError::Success();
}

// The reference is to the string in the private state, not to a copy: a later
// SetTrueUpDirChangeContainerName() changes what it shows, and it must not outlive the handler.
const std::string& CTrueUpBrowseHandler::GetTrueUpDirChangeContainerName() const
{
    return m_ptrPrivate->m_strTrueUpDirChangeContainerName;
}

const std::string& CTrueUpBrowseHandler::GetTrueUpDirChangeFileName() const
{
    return m_ptrPrivate->m_strTrueUpDirChangeFileName;
}

void CTrueUpBrowseHandler::SetScanJobType(EScanJobType type)
{
    m_ptrPrivate->m_eScanJobType = type;
}

// Gives EScanJobType::INVALID_TYPE until SetScanJobType() has been called.
EScanJobType CTrueUpBrowseHandler::GetScanJobType() const
{
    return m_ptrPrivate->m_eScanJobType;
}

void CTrueUpBrowseHandler::SetQueryIndexFlag(bool queryIndex)
{
    m_ptrPrivate->m_bQueryIndex = queryIndex;
}

bool CTrueUpBrowseHandler::IsQueryIndexSet() const
{
    return m_ptrPrivate->m_bQueryIndex;
}

void CTrueUpBrowseHandler::SetSnapTape(bool snapTape)
{
    m_ptrPrivate->m_bSnapTape = snapTape;
}

bool CTrueUpBrowseHandler::IsSnapTape() const
{
    return m_ptrPrivate->m_bSnapTape;
}

CZuError CTrueUpBrowseHandler::GetComponentGUID(const std::string& /*component*/, std::string& guid)
{
    guid.clear();
    return CZuError::Success();
}

CZuError CTrueUpBrowseHandler::EnumerateDifferences(const CTrueUpCompareOptionsPtr& options,
                                                    const CTrueUpDifferenceCallbackPtr& callback,
                                                    const CAbortOperationCheckPtr& abortCheck)
{
    // Stored first so that the state's IsAborted() answers for this operation; an empty pointer
    // replaces the check of an earlier one. The state still holds the check after the call
    // returns, which keeps the object alive until the next operation or the handler's end.
    m_ptrPrivate->SetAbortOperation(abortCheck);
    CZuError e = m_ptrPrivate->CompareDirChange(options, callback, abortCheck);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
