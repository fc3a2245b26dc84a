/*
 * Supplies a new record of the same kind that does not take over this one's values, and a text
 * form with both numbers in unsigned decimal.
 */
#include "scandb/BackupTimeRecord.h"

#include "foundation/FXString.h"
#include "foundation/MakeShared.h"

KxScanDBRecordBasePtr CBackupTimeRecord::MakeHolder() const
{
    return make_shared_nothrow<CBackupTimeRecord>();
}

std::string CBackupTimeRecord::AsString() const
{
    return FXString::Format("FileKey=%llu CTime=%llu", static_cast<unsigned long long>(getFileKey()),
                            static_cast<unsigned long long>(getCTime()));
}
