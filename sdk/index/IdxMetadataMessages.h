// The messages that a backup publishes to the indexing service: the metadata
// message of a path (IdxMetadata, family 101) with its records, and the index
// command (Indexing, family 48). As in every message of this framework the
// classes name only the identity and the fields; the data are the
// CNMessageBase fields, and the family and type numbers are a wire format.
//
// A record inside a message is made on first access of its field; that
// allocation can fail (tests arm FXFaultInjection::FailAllocationAfter), and
// the accessor then answers null and leaves the message as it was.
#pragma once

#include "foundation/FaultInjection.h"
#include "messages/GeneratedMessage.h"

#include <new>

namespace IdxMetadata {

// The record of a field, made as an empty Record on first access; null when
// it cannot be made or the field holds something else.
template <class Record> CNMessageBase* RecordOf(CNMessageBase& message, int field)
{
    if (!message.isSet(field)) {
        if (FXFaultInjection::ShouldFailAllocation()) return nullptr;
        try {
            if (message.setobject(field, Record()) != eCNMsgSuccess) return nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return message.getobject(field, false);
}

// The component (volume) a path object lies on.
class IdxComponent : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, IdxComponent, 101, 0)
    enum { FIELD_FILE_TAG = 5, FIELD_COMPONENT_GUID = 9 };
};

class IdxPathObject : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, IdxPathObject, 101, 1)
    enum {
        FIELD_RELATIVE_PATH = 8,
        FIELD_COMPONENT = 15,
        FIELD_OBJECT_GUID = 16,
        FIELD_PARENT_OBJECT_GUID = 20,
        FIELD_CHANGE_TIME = 32, // Unix seconds
    };
    static CNMessageBase* Component(CNMessageBase& pathObject) { return RecordOf<IdxComponent>(pathObject, FIELD_COMPONENT); }
};

class IdxVersion : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, IdxVersion, 101, 37)
    enum { FIELD_VERSION_GUID = 1, FIELD_DATA_GUID = 6 };
};

// One backup path of an archive file, carried serialized in the
// mount-snapshot record.
class BackupPathInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, BackupPathInfo, 101, 51)
    enum {
        FIELD_BACKUP_PATH = 1,
        FIELD_BASE_SNAPSHOT = 6,
        FIELD_AFILE_NUMBER = 10,
        FIELD_AGROUP_NUMBER = 11,
        FIELD_PLEXON_ID = 12,
    };
};

class IdxMountSnapInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, IdxMountSnapInfo, 101, 52)
    enum { FIELD_MOUNT_PATH = 1, FIELD_AFILE_NUMBER = 9, FIELD_BACKUP_PATHS = 11 };
};

// The snapshots of a NAS backup path: the base snapshot, the snapshot of
// the job and the path inside it.
class IdxNasSnapInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, IdxNasSnapInfo, 101, 50)
    enum { FIELD_BASE_SNAPSHOT = 1, FIELD_CURRENT_SNAPSHOT = 5, FIELD_SNAPSHOT_PATH = 9 };
};

// The folders above a path published under a view.
class IdxViewFolders : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, IdxViewFolders, 101, 80)
    enum { FIELD_FOLDERS = 1 };
};

class IdxMetaData : public CNMessageBase {
    ZU_GENERATED_MESSAGE(IdxMetadata, IdxMetaData, 101, 93)
    enum {
        FIELD_PATH_OBJECT = 1,
        FIELD_VERSION = 11,
        FIELD_NAS_SNAP_INFO = 21,
        FIELD_VIEW_FOLDERS = 30,
        FIELD_MOUNT_SNAP_INFO = 42,
    };
    CNMessageBase* PathObject() { return RecordOf<IdxPathObject>(*this, FIELD_PATH_OBJECT); }
    CNMessageBase* Version() { return RecordOf<IdxVersion>(*this, FIELD_VERSION); }
    CNMessageBase* ViewFolders() { return RecordOf<IdxViewFolders>(*this, FIELD_VIEW_FOLDERS); }
    CNMessageBase* MountSnapInfo() { return RecordOf<IdxMountSnapInfo>(*this, FIELD_MOUNT_SNAP_INFO); }
    CNMessageBase* NasSnapInfo() { return RecordOf<IdxNasSnapInfo>(*this, FIELD_NAS_SNAP_INFO); }
};

} // namespace IdxMetadata

namespace Indexing {

// A command that the indexing service runs on a job's index (the index
// carry-forward's copy of the previous cycle's items).
class IdxCommand : public CNMessageBase {
    ZU_GENERATED_MESSAGE(Indexing, IdxCommand, 48, 216)
    enum { FIELD_COMMAND_TYPE = 1, FIELD_COPY_REQUEST = 5 }; // IdxCommandCopyRequest
};

// The copy of a previous cycle's children into the job's index.
class IdxCommandCopyRequest : public CNMessageBase {
    ZU_GENERATED_MESSAGE(Indexing, IdxCommandCopyRequest, 48, 14)
    enum { FIELD_CHILDREN = 1, FIELD_OPTION_7 = 7, FIELD_OPTION_8 = 8 }; // list of IdxCommandCopyChildren
};

class IdxCommandCopyChildren : public CNMessageBase {
    ZU_GENERATED_MESSAGE(Indexing, IdxCommandCopyChildren, 48, 103)
    enum { FIELD_PATH = 1, FIELD_AFILE_ID = 5 };
};

} // namespace Indexing
