// The entity messages (family 18) that name what a request is about: the
// generic entity of a browse of the backup index (type 46) and the subtask of
// a job (type 44). Ids travel in 64-bit integer fields.
#pragma once

#include "messages/GeneratedMessage.h"

namespace KxEntities {

class GenericEntity : public CNMessageBase {
    ZU_GENERATED_MESSAGE(KxEntities, GenericEntity, 18, 46)
    enum {
        FIELD_PLEXON_ID = 1,
        FIELD_SUBCLIENT_ID = 11, // the subclient's application id
        FIELD_BACKUPSET_ID = 20,
        FIELD_INSTANCE_ID = 29,
        FIELD_APPLICATION_TYPE = 38,
        FIELD_CLIENT_ID = 47,
    };
};

class SubtaskEntity : public CNMessageBase {
    ZU_GENERATED_MESSAGE(KxEntities, SubtaskEntity, 18, 44)
    enum { FIELD_SUBTASK_NAME = 1, FIELD_TASK_ID = 6 };
};

} // namespace KxEntities
