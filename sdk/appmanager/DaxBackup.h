// The database agents' calls to the central server that this library makes:
// the database paths of a client. The request carries the client entity (its
// id and name); the answer fills the request's instance-paths list with one
// Dax::InstancePaths message per database instance. Answered from the
// central-server world by the entity's id.
#pragma once

#include "messages/ClientDatabaseMessages.h"

class DaxBackup {
public:
    // 0 on success; 87 for a request without a client id, 1168 for a client
    // the server does not know, or the client record's own failure.
    static int getDatabasePathsForClient(Dax::ClientDatabasePaths& paths);
};
