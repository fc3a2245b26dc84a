// The entry point of the post-backup file operations. On this platform only
// Initialize does work: it reads the subclient's preserve-access-times
// setting. Every file operation answers success and changes nothing (there is
// no archive bit, no protected-file list and no impersonation here).
#pragma once

#include "filemeta/FileOpsHandlerPrivate.h"
#include "flatindex/AbortOperationCheck.h"
#include "foundation/FXAccessToken.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CArchiveBitHandler {
public:
    CArchiveBitHandler();
    CArchiveBitHandler(unsigned long subclientId, unsigned long plexonId, int appType, unsigned long clientId,
                       unsigned long instanceId, unsigned long backupSetId, long long jobId,
                       const std::string& workFolder, const std::string& secondString);
    ~CArchiveBitHandler();

    // Reads the preserve-access-times flag; a subclient that cannot be found
    // or a setting that cannot be read leaves it false. Always success.
    CZuError Initialize();
    CZuError ProcessArchiveBitCollect(const CAbortOperationCheckPtr& abortCheck);
    CZuError CreateLogonAsUserToken(const std::string& user, const std::string& domain, const std::string& password,
                                    boost::shared_ptr<FXAccessToken>& token);
    CZuError CreateImpersonationToken();
    CZuError ResetArchiveBit();
    CZuError DeleteProtectedFiles();
    CZuError EncryptProtectedFiles();
    CZuError ResetACLSProtectedFiles();
    // Splits at the last backslash: the domain before it, the user after
    // it; a name without one is the user of the domain ".".
    void ParseUserName(const std::string& name, std::string& domain, std::string& user);

    bool IsPreserveFileAccessTimes() const { return m_bPreserveFileAccessTimes; }
    const CFileOpsHandlerPrivatePtr& GetPrivate() const { return m_ptrPrivate; }

private:
    SFileOpsValues m_values;
    CFileOpsHandlerPrivatePtr m_ptrPrivate;
    boost::shared_ptr<FXAccessToken> m_ptrToken; // stays empty on this platform
    bool m_bPreserveFileAccessTimes;
};
