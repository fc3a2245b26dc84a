/*
 * Notes the deployment and client name before it looks the subclient up, so a lookup that ends in
 * 1168 is recorded too; a null client name is noted as empty text.
 */
#include "appmanager/SubclientDir.h"

#include "appmanager/CentralServerWorld.h"
#include "foundation/StrSafe.h"

int GetSubclientDir(unsigned int plexonId, unsigned int applicationId, char* buffer, const char* clientName)
{
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) {
        r.jobResultsPlexonId = plexonId;
        r.jobResultsClient = clientName != nullptr ? clientName : "";
    });
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(applicationId, record)) return 1168;
    StringCbCopyA(buffer, 1024, record.jobResultsDirectory.c_str());
    return 0;
}
