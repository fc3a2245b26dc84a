// The NAS messages (family 55): the reference times of a NAS backup, one
// record per volume path, as a subclient property stores them (serialized)
// and as the NAS job-info publisher hands them to the backup process.
#pragma once

#include "messages/GeneratedMessage.h"

namespace NAS {

// The snapshots an earlier backup used for one volume path.
class Backup_Reference_Times : public CNMessageBase {
    ZU_GENERATED_MESSAGE(NAS, Backup_Reference_Times, 55, 22)
    enum {
        FIELD_VOLUME_PATH = 1,
        FIELD_SNAPSHOT_PATH = 5, // the path inside the snapshot
        FIELD_FULL_SNAPSHOT = 9, // the base snapshot
        FIELD_INCR_SNAPSHOT = 13,
    };
};

class Backup_ReferenceTimesList : public CNMessageBase {
    ZU_GENERATED_MESSAGE(NAS, Backup_ReferenceTimesList, 55, 1)
    enum {
        FIELD_JOB_ID = 1,    // the backup the times belong to
        FIELD_REFERENCES = 2, // list of Backup_Reference_Times
    };
};

// Registers the NAS messages with the message framework. This framework
// knows every message by its identity already, so there is nothing to do;
// the count of calls lets tests see that a caller prepared the framework.
void RegisterSubsystem();
unsigned long RegisterSubsystemCalls();

} // namespace NAS
