/*
 * Reads the application type at the front of a metadata string and passes the rest to an object of
 * that type. CreateMetadataObject eats the string from the left, first the marker and then the
 * number with its separator, so that parseMetadataStr sees just its own part.
 */
#include "content/DBLogBackupMetadata.h"

#include "content/OracleLogBackupMetadata.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

#include <cstdlib>

namespace {
const char kMetadataMarker[] = "%DBLOGBKPMETADATAFILE%";
} // namespace

bool DBLogBackupMetadata::IsArchFileOffsetRequired(LONGLONG, const std::string&)
{
    return false;
}

int DBLogBackupMetadata::CreateMetadataObject(std::string& metadata, std::unique_ptr<DBLogBackupMetadata>& object)
{
    size_t marker = metadata.find(kMetadataMarker);
    if (marker != std::string::npos)
        metadata.erase(0, marker + sizeof(kMetadataMarker) - 1);
    else
        KXLOG(3, "%%DBLOGBKPMETADATAFILE%% missing in metadata string [%s]", metadata.c_str());

    const char* start = metadata.c_str();
    char* end = nullptr;
    long appType = strtol(start, &end, 10);
    if (end == start) {
        KXLOG(-1, "Apptype not passed in DBLogbackup Metadata metadata [%s] ", metadata.c_str());
        object.reset();
        return -1;
    }
    // A number that ends the string leaves nothing for the type's parser. With "22,x" strtol stops
    // at the ",", and the erase below removes three characters and leaves "x".
    if (*end == '\0') {
        KXLOG(-1, "Empty metadata");
        object.reset();
        return -1;
    }
    if (appType != 22 && appType != 80) {
        object.reset();
        return -1;
    }
    // The number and the one separator after it.
    metadata.erase(0, static_cast<size_t>(end - start) + 1);
    if (!object) {
        object = make_unique_nothrow<OracleLogBackupMetadata>(static_cast<int>(appType));
        if (!object) {
            KXLOG(-1, "Out of memory: Failed to create OracleLogBackupMetadata object");
            return -1;
        }
    }
    // An object that fails to parse is released, even one the caller passed in.
    if (object->parseMetadataStr(metadata) != 0) {
        object.reset();
        return -1;
    }
    return 0;
}
