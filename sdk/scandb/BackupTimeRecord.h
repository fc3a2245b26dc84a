// The record of an access-time database: a file key (the file's identity
// within its volume) and the ctime recorded for it, seconds since 1970.
#pragma once

#include "scandb/KxScanDBRecordBase.h"

class CBackupTimeRecord;
typedef boost::shared_ptr<CBackupTimeRecord> CBackupTimeRecordPtr;

class CBackupTimeRecord : public KxScanDBRecordBase {
public:
    CBackupTimeRecord() {}
    CBackupTimeRecord(uint64_t fileKey, uint64_t ctime) : KxScanDBRecordBase(fileKey, ctime) {}
    ~CBackupTimeRecord() override {}

    uint64_t getFileKey() const { return GetRecordKey(); }
    uint64_t getCTime() const { return GetRecordValue(); }

    const char* GetKindName() const override { return "BackupTime"; }
    KxScanDBRecordBasePtr MakeHolder() const override;
    // "FileKey=<key> CTime=<ctime>".
    std::string AsString() const override;
};
