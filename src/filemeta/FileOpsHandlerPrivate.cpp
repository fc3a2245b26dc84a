/*
 * Sets up the two records that carry the values of a backup: the copy a handler keeps for itself
 * and the one that handlers share.
 */
#include "filemeta/FileOpsHandlerPrivate.h"

// The numbers have no initializers in the class and would be indeterminate if left out here; the
// strings start empty by themselves.
SFileOpsValues::SFileOpsValues()
    : m_nSubclientId(0), m_nPlexonId(0), m_nAppType(0), m_nClientId(0), m_nInstanceId(0), m_nBackupSetId(0), m_nJobId(0)
{
}

SFileOpsValues::SFileOpsValues(unsigned long subclientId, unsigned long plexonId, int appType, unsigned long clientId,
                               unsigned long instanceId, unsigned long backupSetId, long long jobId,
                               const std::string& workFolder, const std::string& secondString)
    : m_nSubclientId(subclientId),
      m_nPlexonId(plexonId),
      m_nAppType(appType),
      m_nClientId(clientId),
      m_nInstanceId(instanceId),
      m_nBackupSetId(backupSetId),
      m_nJobId(jobId),
      m_strWorkFolder(workFolder),
      m_strSecondString(secondString)
{
}

// As above, a number added to the class must be added to both constructors, or it starts
// indeterminate in one of them.
CFileOpsHandlerPrivate::CFileOpsHandlerPrivate()
    : m_nSubclientId(0),
      m_nPlexonId(0),
      m_nAppType(0),
      m_nClientId(0),
      m_nInstanceId(0),
      m_nBackupSetId(0),
      m_nJobId(0),
      m_nSkippedItems(0)
{
}

// The results path, abort check and stop error are left to their own default constructors, but the
// skip count is a plain integer and must be zeroed here.
CFileOpsHandlerPrivate::CFileOpsHandlerPrivate(unsigned long subclientId, unsigned long plexonId, int appType,
                                               unsigned long clientId, unsigned long instanceId,
                                               unsigned long backupSetId, long long jobId,
                                               const std::string& workFolder, const std::string& secondString)
    : m_nSubclientId(subclientId),
      m_nPlexonId(plexonId),
      m_nAppType(appType),
      m_nClientId(clientId),
      m_nInstanceId(instanceId),
      m_nBackupSetId(backupSetId),
      m_nJobId(jobId),
      m_strWorkFolder(workFolder),
      m_strSecondString(secondString),
      m_nSkippedItems(0)
{
}

CFileOpsHandlerPrivate::~CFileOpsHandlerPrivate() {}
