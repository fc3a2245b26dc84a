/*
 * Supplies do-nothing defaults for the backup and restore steps, so that an implementation
 * overrides just those its server needs; the sink's default likewise accepts a file and lets the
 * enumeration go on.
 */
#include "contentindex/IDBBackup.h"

CZuError CSolrItemCallBack::OnItem(const boost::shared_ptr<FileDetail>& file)
{
    (void)file;
    return CZuError::Success();
}

// An implementation that keeps this default reports false even after its Initialize has succeeded.
bool IDBBackup::IsInitialized() { return false; }
CZuError IDBBackup::Initialize() { return CZuError::Success(); }
CZuError IDBBackup::StartBackup() { return CZuError::Success(); }
CZuError IDBBackup::GetAllFiles(CSolrItemCallBack& callback)
{
    (void)callback;
    return CZuError::Success();
}
CZuError IDBBackup::SaveMetaData() { return CZuError::Success(); }
CZuError IDBBackup::EndBackup() { return CZuError::Success(); }
CZuError IDBBackup::CheckDBStatus() { return CZuError::Success(); }
CZuError IDBBackup::StartRestore() { return CZuError::Success(); }
CZuError IDBBackup::StopRestore() { return CZuError::Success(); }
