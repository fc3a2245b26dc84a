#include "appmanager/Subclient.h"

#include "appmanager/CentralServerWorld.h"

int Subclient::getContent(BackupContent& content, void*)
{
    return CCentralServerWorld::Get().ReadContent(m_subclientId, content);
}
