/*
 * Keeps the ids given at construction and uses two of them in Initialize to look up one subclient
 * setting. The answer lands in a flag that starts false, so callers should run Initialize before
 * they read it. The token, collect and protected-file operations return success without touching
 * their arguments, while ParseUserName is a plain string split that uses no member.
 */
#include "filemeta/ArchiveBitHandler.h"

#include "appmanager/ApplicationId.h"
#include "appmanager/Subclient.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

// An object made this way has an empty m_ptrPrivate, so GetPrivate returns an empty pointer.
CArchiveBitHandler::CArchiveBitHandler() : m_bPreserveFileAccessTimes(false) {}

CArchiveBitHandler::CArchiveBitHandler(unsigned long subclientId, unsigned long plexonId, int appType,
                                       unsigned long clientId, unsigned long instanceId, unsigned long backupSetId,
                                       long long jobId, const std::string& workFolder, const std::string& secondString)
    : m_values(subclientId, plexonId, appType, clientId, instanceId, backupSetId, jobId, workFolder, secondString),
      m_ptrPrivate(make_shared_nothrow<CFileOpsHandlerPrivate>(subclientId, plexonId, appType, clientId, instanceId, backupSetId, jobId, workFolder, secondString)),
      m_bPreserveFileAccessTimes(false)
{
}

CArchiveBitHandler::~CArchiveBitHandler() {}

CZuError CArchiveBitHandler::Initialize()
{
    CZuError e = CreateImpersonationToken();
    // A token failure is only logged; the setting below is still read.
    if (e.IsError()) KXLOG(-1, "CreateImpersonationToken failed, Error %s", e.AsString().c_str());
    // Plexon id first, then subclient id: 2 and 15 give "2:15". The casts give %llu the argument
    // width it requires.
    const std::string id = FXString::Format("%llu:%llu", static_cast<unsigned long long>(m_values.m_nPlexonId),
                                            static_cast<unsigned long long>(m_values.m_nSubclientId));
    ApplicationId appId(id.c_str());
    Subclient* subclient = appId.getSubclient(nullptr);
    if (subclient == nullptr) return CZuError::Success();
    bool preserve = false;
    const int rc = subclient->isPreserveFileAccessTimes(preserve, 0);
    // Non-zero is failure. The value goes through a local, so a failed read leaves the member as
    // it was.
    if (rc != 0) {
        KXLOG(-1, "isPreserveFileAccessTimes Failed, error=[%d]", rc);
    } else {
        m_bPreserveFileAccessTimes = preserve;
        KXLOG(0, "Preserve access time: [%s]", preserve ? "Yes" : "No");
    }
    return CZuError::Success();
}

CZuError CArchiveBitHandler::ProcessArchiveBitCollect(const CAbortOperationCheckPtr&)
{
    return CZuError::Success();
}

CZuError CArchiveBitHandler::CreateLogonAsUserToken(const std::string&, const std::string&, const std::string&,
                                                    boost::shared_ptr<FXAccessToken>&)
{
    return CZuError::Success();
}

CZuError CArchiveBitHandler::CreateImpersonationToken()
{
    return CZuError::Success();
}

CZuError CArchiveBitHandler::ResetArchiveBit()
{
    return CZuError::Success();
}

CZuError CArchiveBitHandler::DeleteProtectedFiles()
{
    return CZuError::Success();
}

CZuError CArchiveBitHandler::EncryptProtectedFiles()
{
    return CZuError::Success();
}

CZuError CArchiveBitHandler::ResetACLSProtectedFiles()
{
    return CZuError::Success();
}

void CArchiveBitHandler::ParseUserName(const std::string& name, std::string& domain, std::string& user)
{
    // "A\B\joe" gives domain "A\B" and user "joe". A leading backslash gives an empty domain, not
    // ".", and a trailing one an empty user.
    const size_t at = name.rfind('\\');
    if (at == std::string::npos) {
        domain = ".";
        user = name;
        return;
    }
    domain = name.substr(0, at);
    user = name.substr(at + 1);
}
