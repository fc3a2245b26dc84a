// Two messages exchanged with the central server about a client's databases:
// the client entity (family 18, type 4) and the request for the client's
// database paths (family 22, type 281), which carries the entity, and the
// paths of one database instance in its answer. The field keys are this
// framework's (the client id, which the platform keeps in field 0 of the
// entity, is key 3 here, as every stored text of these messages has it);
// callers use the named keys.
#pragma once

#include "messages/NMessageBase.h"

namespace KxEntities {

class ClientEntity : public CNMessageBase {
public:
    enum { MESSAGE_FAMILY = 18, MESSAGE_TYPE = 4 };
    enum { FIELD_CLIENT_NAME = 1, FIELD_CLIENT_ID = 3 };
    ClientEntity() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "KxEntities::ClientEntity") {}
    explicit ClientEntity(const CNMessageBase& other) : CNMessageBase(other) {}
    ~ClientEntity() override {}
};

} // namespace KxEntities

namespace Dax {

class ClientDatabasePaths : public CNMessageBase {
public:
    enum { MESSAGE_FAMILY = 22, MESSAGE_TYPE = 281 };
    // The client entity of the request, and the answer's InstancePaths list.
    enum { FIELD_CLIENT = 1, FIELD_INSTANCE_PATHS = 2 };
    ClientDatabasePaths() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "Dax::ClientDatabasePaths") {}
    explicit ClientDatabasePaths(const CNMessageBase& other) : CNMessageBase(other) {}
    ~ClientDatabasePaths() override {}
};

// The paths of one database instance (field 2, a list of texts).
class InstancePaths : public CNMessageBase {
public:
    enum { MESSAGE_FAMILY = 22, MESSAGE_TYPE = 282 };
    enum { FIELD_PATHS = 2 };
    InstancePaths() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "Dax::InstancePaths") {}
    explicit InstancePaths(const CNMessageBase& other) : CNMessageBase(other) {}
    ~InstancePaths() override {}
};

} // namespace Dax
