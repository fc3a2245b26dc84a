// The metadata string of a database's log backup item, read into an object
// of the database's kind. The string is
//   [any text "%DBLOGBKPMETADATAFILE%"] <application type> <one separator> <the type's part>
// and the one kind here is Oracle's (application types 22 and 80).
#pragma once

#include "foundation/WinTypes.h"

#include <cstdint>
#include <memory>
#include <string>

class DBLogBackupMetadata {
public:
    explicit DBLogBackupMetadata(int appType) : m_appType(appType) {}
    // Reads the part of the string that belongs to the application type:
    // 0, or -1 when it cannot be read.
    virtual int parseMetadataStr(const std::string& metadata) = 0;
    virtual ~DBLogBackupMetadata() {}
    // Whether the archive manager must give the offset of the file at path;
    // the job id only names the job in the log.
    virtual bool IsArchFileOffsetRequired(LONGLONG jobId, const std::string& path);

    // 0 with the object of the string's application type in object (one that
    // object already holds is reused as it is), or -1 with object emptied.
    // The string is shortened in place to what followed the marker or, for a
    // known type, to the type's own part.
    static int CreateMetadataObject(std::string& metadata, std::unique_ptr<DBLogBackupMetadata>& object);

    int GetAppType() const { return m_appType; }

protected:
    int32_t m_appType;
};
