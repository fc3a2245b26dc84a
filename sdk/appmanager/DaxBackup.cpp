/*
 * Looks up the client that the request's entity names in the central-server world and writes that
 * client's database paths back into the same message, once the id, the lookup and the record's own
 * result have all passed.
 */
#include "appmanager/DaxBackup.h"

#include "appmanager/CentralServerWorld.h"

int DaxBackup::getDatabasePathsForClient(Dax::ClientDatabasePaths& paths)
{
    const CNMessageBase* entity = paths.getobject(Dax::ClientDatabasePaths::FIELD_CLIENT);
    if (entity == nullptr) return 87;
    long long id = 0;
    if (entity->getint64(KxEntities::ClientEntity::FIELD_CLIENT_ID, id) != eCNMsgSuccess) return 87;
    SCentralServerClient client;
    if (!CCentralServerWorld::Get().FindClientById(static_cast<unsigned long long>(id), client)) return 1168;
    if (client.databasePathsResult != 0) return client.databasePathsResult;
    CNMessageList instances;
    // One message per inner vector, in the record's order: two instances give a list of two.
    for (const std::vector<std::string>& instancePaths : client.databasePaths) {
        Dax::InstancePaths instance;
        if (instance.setliststring(Dax::InstancePaths::FIELD_PATHS, instancePaths) != eCNMsgSuccess) return 14;
        instances.push_back(instance);
    }
    return paths.setlistobject(Dax::ClientDatabasePaths::FIELD_INSTANCE_PATHS, instances) == eCNMsgSuccess ? 0 : 14;
}
