// The messages of a continuous-replication (mirror flow) restore: the site
// replication record of the central server (App 30/639) with its entities,
// the replication-id list and the job options of a task (TMMsg family 12),
// and the file-system part of a record (Dax 22/532), which the record keeps
// as XML text in its options field.
//
// The field keys are the platform's tags (the subclient id of the entity
// 18/10 is tag 0). Element messages whose type
// the platform gives no number here (IdIdName) have numbers of this
// framework's choosing. Integer fields are signed 64-bit; the 32-bit ones of
// the platform (replication id, status, entity ids) are written in range.
#pragma once

#include "messages/GeneratedMessage.h"

namespace KxEntities {

// The subclient entity of a replication record's source and destination.
class SubclientEntity : public CNMessageBase {
    ZU_GENERATED_MESSAGE(KxEntities, SubclientEntity, 18, 10)
    enum {
        FIELD_SUBCLIENT_ID = 0,
        FIELD_BACKUPSET_NAME = 11,
        FIELD_CLIENT_ID = 37,
        FIELD_CLIENT_NAME = 38,
    };
};

} // namespace KxEntities

namespace App {

// One site replication record of a replication id.
class MirrorflowReplicationInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, MirrorflowReplicationInfo, 30, 639)
    enum {
        FIELD_REPLICATION_ID = 1,
        FIELD_SUBTASK = 4,      // KxEntities::SubtaskEntity
        FIELD_SOURCE = 5,       // KxEntities::SubclientEntity
        FIELD_DESTINATION = 6,  // KxEntities::SubclientEntity
        FIELD_OPTIONS = 7,      // Dax::FileSystemMirrorflowInfo as XML text
        FIELD_STATUS = 11,      // the replication status code
        FIELD_SOURCE_PATH = 22,
    };
};

} // namespace App

namespace TMMsg {

// One entry of an entity list: two ids and a name.
class IdIdName : public CNMessageBase {
    ZU_GENERATED_MESSAGE(TMMsg, IdIdName, 12, 46)
    enum { FIELD_ID1 = 1, FIELD_NAME = 3 };
};

class EntityListResp : public CNMessageBase {
    ZU_GENERATED_MESSAGE(TMMsg, EntityListResp, 12, 47)
    enum { FIELD_ENTITIES = 1 }; // list of IdIdName
};

class AutomaticSchedulePattern : public CNMessageBase {
    ZU_GENERATED_MESSAGE(TMMsg, AutomaticSchedulePattern, 12, 336)
};

// The part of the job options that carries the schedule.
class JobOptionSchedule : public CNMessageBase {
    ZU_GENERATED_MESSAGE(TMMsg, JobOptionSchedule, 12, 17)
    enum { FIELD_AUTOMATIC_SCHEDULE_PATTERN = 13 }; // AutomaticSchedulePattern
};

class JobOption : public CNMessageBase {
    ZU_GENERATED_MESSAGE(TMMsg, JobOption, 12, 262)
    enum { FIELD_SCHEDULE = 4 }; // JobOptionSchedule
};

} // namespace TMMsg

namespace Dax {

// The file-system part of a site replication record: sync times (in the
// callers' unit) and job ids.
class FileSystemMirrorflowInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(Dax, FileSystemMirrorflowInfo, 22, 532)
    enum {
        FIELD_REPLICATION_ID = 4,
        FIELD_LAST_SYNC_JOB_ID = 6,
        FIELD_PREVIOUS_SYNC_TIME = 22,
        FIELD_FULL_SYNC_JOB_ID = 24,
        FIELD_CURRENT_SYNC_TIME = 25,
    };
};

} // namespace Dax
