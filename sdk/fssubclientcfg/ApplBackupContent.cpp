/*
 * Forwards the subclient's id to the central-server world, which appends the content entries and
 * gives the result.
 */
#include "fssubclientcfg/ApplBackupContent.h"

#include "appmanager/CentralServerWorld.h"

int ApplBackupContent::getFiles(BackupContent& content, void*, bool)
{
    return CCentralServerWorld::Get().ReadContent(m_subclientId, content);
}
