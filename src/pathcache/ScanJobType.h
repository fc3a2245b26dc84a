// The kind of scan a job performs. The values are fixed: callers outside the
// library pass them in and users compare them with fixed numbers.
#pragma once

#include <string>

// Wraps one scan-kind number in a small value type that converts to and from its enumeration, so
// callers can pass and compare plain enumerators while names come from static text functions. It
// holds nothing but the value and checks nothing on construction, so a number without a name can
// be carried too.
class EScanJobType {
public:
    // The fixed underlying type makes every int a valid value of the enumeration, so casting a
    // number such as 52 is well defined even though no enumerator has it.
    enum ENUM : int {
        INVALID_TYPE = 0,
        CLIENT_ON_DEMAND = 1,
        DISASTER_RECOVERY = 2,
        FILE_SYSTEM = 3,
        WORKSTATION = 4,
        UNIX_FILE_SYSTEM = 5,
        FILE_SYSTEM_DATA_MIGRATOR = 6,
        LEGAL_HOLD_JOB = 7,
        ON_DEMAND = 8,
        PROXY_HOST = 9,
        SILO = 10,
        SNAP_BACKUP = 11,
        SNAP_CATALOG = 12,
        BRISK = 13,
        BRISK_NAS = 14,
        FILE_SYSTEM_CONTENT_STORE = 15,
        PROXYCLIENT_FILE_SYSTEM = 16,
        DEDUP_DATABASE = 17,
        FILE_LEVEL_REPLICATION_REPSET = 18,
        SHAREPOINT_REMOTE_BLOB_STORAGE = 19,
        TRAMO_ON_PROXY = 20,
        TRAMO_SYNC = 21,
        SNAP_BACKUP_WITHOUT_SNAP_CATALOG = 22,
        OFFLINE_FILE_SYSTEM_BACKUP = 23,
        TRAMO_STAGING_SOLUTION = 24,
        TRAMO_MIGRATION = 25,
        TRAMO_MOVEMENT = 26,
        TRAMO_RECORDS_MANAGER = 27,
        TDFS_BACKUP = 28,
        SOLR_INDEX = 29,
        SNAP_DEFERRED_CATALOG = 30,
        BRISK_WORKSTATION = 31,
        FILE_ANALYTICS = 32,
        SOLR_CLOUD_BACKUP = 33,
        VM_CONTENT_INDEXING = 34,
        VM_CATALOG = 35,
        BLOCK_LEVEL_SNAP_CATALOG = 36,
        BLOCK_LEVEL_SNAP_BACKUP = 37,
        ONLINE_CONTENT_INDEXING = 38,
        RECOVERY_POINT_BACKUP_TO_TAPE = 39,
        SRM_FILE_SYSTEM = 40,
        SRM_NAS = 41,
        FILE_SYSTEM_HARROW = 42,
        WILDCARD_BACKUP_SET = 43,
        SNAP_CATALOG_SNAPDIFF = 44,
        HARROW = 45,
        HARROW_SYNTHFULL_CLIENT_SCAN = 46,
        FILE_SYSTEM_HARROW_SYNTHFULL_CLIENT_SCAN = 47,
        SNAP_BACKUP_WITH_SCAN = 48,
        DATA_PROTECTION_MANAGER = 49,
        OBJECTSTORE_MIGRATION = 50,
        BLOCK_LEVEL_OFFLINE_CATALOG = 51,
        // The explicit values keep the step from 51 to 53 in place when enumerators are added or
        // dropped.
        KX_SOLR_BACKUP = 53,
        DB_SNAP_BACKUP_WITH_SCAN = 54,
        FILE_ARCHIVING_DELETE_JOB = 55,
    };

    // Not explicit, so an enumerator converts by itself where this type is expected; a plain int
    // needs a cast first.
    EScanJobType(ENUM value) : m_value(value) {}
    EScanJobType& operator=(const EScanJobType& other)
    {
        m_value = other.m_value;
        return *this;
    }
    EScanJobType(const EScanJobType&) = default;

    // Lets an object stand in a switch or beside an enumerator in a comparison.
    operator ENUM() const { return m_value; }
    bool IsSelected(ENUM e) const { return m_value == e; }

    // The name of the value, or the value in decimal when it has none (52, above 55).
    static std::string AsString(unsigned int value);
    static std::wstring AsWstring(unsigned int value);

private:
    ENUM m_value;
};
