// Two messages exchanged with the central server about a client's databases:
// the client entity (family 18, type 4) and the request for the client's
// database paths (family 22, type 281), which carries the entity. Only their
// identity is named here; the fields are those of CNMessageBase.
#pragma once

#include "messages/NMessageBase.h"

namespace KxEntities {

class ClientEntity : public CNMessageBase {
public:
    enum { MESSAGE_FAMILY = 18, MESSAGE_TYPE = 4 };
    ClientEntity() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "KxEntities::ClientEntity") {}
    explicit ClientEntity(const CNMessageBase& other) : CNMessageBase(other) {}
    ~ClientEntity() override {}
};

} // namespace KxEntities

namespace Dax {

class ClientDatabasePaths : public CNMessageBase {
public:
    enum { MESSAGE_FAMILY = 22, MESSAGE_TYPE = 281 };
    ClientDatabasePaths() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "Dax::ClientDatabasePaths") {}
    explicit ClientDatabasePaths(const CNMessageBase& other) : CNMessageBase(other) {}
    ~ClientDatabasePaths() override {}
};

} // namespace Dax
