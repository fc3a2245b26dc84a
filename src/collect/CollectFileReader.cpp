/*
 * Hands a collect file out line by line, forwarding calls to one private object that holds the
 * stream, the line reader and the parsed fields. OpenCollectFile must succeed before GetNextLine
 * can read; each GetNextLine then parses one line, and the getters report what it left behind.
 * Many fields return to their defaults when the next line lacks them, but some keep the last value
 * seen, as noted at their getters.
 */
#include "collect/CollectFileReader.h"

#include "collect/CollectFileReaderPrivate.h"

#include <boost/make_shared.hpp>

CCollectFileReader::CCollectFileReader(const std::string& collectFileName)
    : m_private(boost::make_shared<CCollectFileReaderPrivate>(collectFileName))
{
    // In a service process this leaves the folder empty, and names then keep their placeholder.
    SetCurrentJobResultsDir();
}

CCollectFileReader::~CCollectFileReader() {}

void CCollectFileReader::SetCurrentJobResultsDir() { m_private->SetCurrentJobResultsDir(); }
void CCollectFileReader::SetHasStartCharacters(bool hasStartCharacters)
{
    // Takes effect with the next line read. When false, a trailing "?" stays in the name.
    m_private->m_hasStartCharacters = hasStartCharacters;
}

CZuError CCollectFileReader::OpenCollectFile() { return m_private->OpenCollectFile(); }
bool CCollectFileReader::IsOpen() const { return m_private->m_file.is_valid(); }
std::string CCollectFileReader::GetCollectFileName() const { return m_private->m_collectFileName; }
// The position must be the start of a line, since parsing begins at that byte; a value from
// GetCurrentItemPosition reads that item again.
CZuError CCollectFileReader::MoveToPosition(long long position) { return m_private->MoveToPosition(position); }
// After a first line of 10 bytes, line feed included, this gives 10 and GetCurrentItemPosition
// gives 0.
long long CCollectFileReader::GetCurrentPosition() const { return m_private->GetCurrentPosition(); }
long long CCollectFileReader::GetCurrentItemPosition() const { return m_private->m_itemStartOffset; }

CZuError CCollectFileReader::GetNextLine(std::string& name)
{
    // The end of the file arrives as an error too, so a read loop must tell 259 from a real
    // failure. For a line that is too short, name receives its text.
    CZuError e = m_private->GetNextLine(name);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

int CCollectFileReader::GetNextCharacter() { return m_private->GetNextCharacter(); }
bool CCollectFileReader::IsEndOfFile() const
{
    // The stream itself has read ahead of the lines handed out.
    return m_private->m_file.is_valid() && m_private->m_lineReader.IsAtEnd();
}
bool CCollectFileReader::IsFileError() const
{
    // ferror needs an open stream, so validity is tested first.
    return m_private->m_file.is_valid() && ferror(m_private->m_file.get()) != 0;
}
// Keeps the last read failure other than the end of the file; a later good line does not clear it.
CZuError CCollectFileReader::GetFileReadError() const { return m_private->m_lastReadError.Copy(); }

bool CCollectFileReader::GetLastWriteTime(unsigned long long& time) const
{
    // The three times outlive their line: once read, a time is reported until another line
    // replaces it. On false the caller's variable is untouched.
    if (!m_private->m_hasLastWriteTime) return false;
    time = m_private->m_lastWriteTime;
    return true;
}
bool CCollectFileReader::GetLastAccessTime(unsigned long long& time) const
{
    if (!m_private->m_hasLastAccessTime) return false;
    time = m_private->m_lastAccessTime;
    return true;
}
bool CCollectFileReader::GetLastChangeTime(long long& time) const
{
    if (!m_private->m_hasLastChangeTime) return false;
    // The text is parsed as unsigned, so "-5" wraps around and this cast brings back -5.
    time = static_cast<long long>(m_private->m_lastChangeTime);
    return true;
}
bool CCollectFileReader::IsSystemStateLine() const
{
    // Both are set only when the third start character is a backslash. "1f\" gives 49 and 102, the
    // character codes; "*f\" leaves the type 0, so the answer is false.
    return m_private->m_systemStateType != 0 && m_private->m_systemStateBackupMethod != 0;
}

// The first call copies the text out of the read buffer, line end included.
const std::string& CCollectFileReader::GetCurrentOriginalLine() const { return m_private->GetOriginalLine(); }
// Empty for a legal-hold line, whose text only GetNextLine returns.
const std::string& CCollectFileReader::GetCurrentItemName() const { return m_private->GetItemName(); }
// The leading "%" is part of the value.
const std::string& CCollectFileReader::GetCurrentItemWellKnownFolderMetadata() const { return m_private->m_wellKnownFolderMetadata; }
// Filled by a field after the name that begins with neither "%" nor "<"; the last such field wins.
const std::string& CCollectFileReader::GetCurrentItemDDBMetadata() const { return m_private->m_ddbMetadata; }
const std::string& CCollectFileReader::GetCurrentItemBackupAtPath() const { return m_private->m_backupAtPath; }
const std::string& CCollectFileReader::GetCurrentItemTramoRealPath() const { return m_private->m_tramoRealPath; }
const std::string& CCollectFileReader::GetCurrentItemTramoParentGUID() const { return m_private->m_tramoParentGUID; }
const std::string& CCollectFileReader::GetSourceVolumePath() const { return m_private->m_sourceVolumePath; }
const std::string& CCollectFileReader::GetMetadatafile() const { return m_private->m_metadataFile; }
const std::string& CCollectFileReader::GetCurrentItemCheckSum() const { return m_private->m_checkSum; }
const std::string& CCollectFileReader::GetPseudoPath() const { return m_private->m_pseudoPath; }
// Kept from earlier lines when the current one has no VG field.
const std::string& CCollectFileReader::GetVersionGuid() const { return m_private->m_versionGuid; }
// Follows C number prefixes: "0x10" gives 16 and "010" gives 8. A missing size also reads as 0.
long long CCollectFileReader::GetCurrentItemFileSize() const { return m_private->m_fileSize; }
// Not reset between lines, like the three file-extent values below.
long long CCollectFileReader::GetCurrentItemFileId() const { return m_private->m_fileId; }
long long CCollectFileReader::GetPxDataOffset() const { return m_private->m_pxDataOffset; }
long long CCollectFileReader::GetPxDataSize() const { return m_private->m_pxDataSize; }
unsigned int CCollectFileReader::GetStripLevel() const { return m_private->m_stripLevel; }
unsigned int CCollectFileReader::GetFileExtentItemType() const { return m_private->m_fileExtentItemType; }
unsigned long long CCollectFileReader::GetNumOfFileExtents() const { return m_private->m_numOfFileExtents; }
unsigned long long CCollectFileReader::GetFileExtentSize() const { return m_private->m_fileExtentSize; }
bool CCollectFileReader::IsCounted() const { return m_private->m_counted; }
// True by default; a first start character "*" clears it, and an AB field, parsed later, sets it
// again.
bool CCollectFileReader::IsResetArchiveBit() const { return m_private->m_resetArchiveBit; }
bool CCollectFileReader::IsPathContainsMountPoint() const { return m_private->m_pathContainsMountPoint; }
// Shares the second start character with the mount-point, copy-only and snap flags, so one line
// sets at most one of them.
bool CCollectFileReader::IsCatalogOnly() const { return m_private->m_catalogOnly; }
bool CCollectFileReader::IsBackupCopyOnly() const { return m_private->m_backupCopyOnly; }
bool CCollectFileReader::IsSnapBackupOnly() const { return m_private->m_snapBackupOnly; }
bool CCollectFileReader::IsFLRRoot() const { return m_private->m_flrRoot; }
bool CCollectFileReader::IsRecursiveDeletedItem() const { return m_private->m_recursiveDeletedItem; }
bool CCollectFileReader::IsDeletedItem() const { return m_private->m_deletedItem; }
bool CCollectFileReader::IsParentPath() const { return m_private->m_parentPath; }
bool CCollectFileReader::IsLegalHoldLine() const { return m_private->m_legalHoldLine; }
bool CCollectFileReader::IsBackslashLine() const { return m_private->m_backslashLine; }
int CCollectFileReader::GetSystemStateType() const { return m_private->m_systemStateType; }
int CCollectFileReader::GetSystemStateBackupMethod() const { return m_private->m_systemStateBackupMethod; }
// From here on, the presence of the key sets the flag and its value is ignored: "<BHO>0" still
// gives true.
bool CCollectFileReader::BackupHeaderOnly() const { return m_private->m_backupHeaderOnly; }
bool CCollectFileReader::DirDoesNotExist() const { return m_private->m_dirDoesNotExist; }
bool CCollectFileReader::IsTzHdrHideInBrowse() const { return m_private->m_tzHdrHideInBrowse; }
bool CCollectFileReader::IsTzHdrRename() const { return m_private->m_tzHdrRename; }
bool CCollectFileReader::IsTramoDeleteAfterBackup() const { return m_private->m_tramoDeleteAfterBackup; }
bool CCollectFileReader::IsAffinityFabricated() const { return m_private->m_affinityFabricated; }
bool CCollectFileReader::IsMigrationAssistantPath() const { return m_private->m_migrationAssistantPath; }
bool CCollectFileReader::IsDirectory() const { return m_private->m_directory; }
bool CCollectFileReader::IsContentPush() const { return m_private->m_contentPush; }
bool CCollectFileReader::IsSelectedForAccess() const { return m_private->m_selectedForAccess; }
bool CCollectFileReader::IsAdhocItem() const { return m_private->m_adhocItem; }
bool CCollectFileReader::IsTramoNewItem() const { return m_private->m_tramoNewItem; }
bool CCollectFileReader::IsTramoModifiedItem() const { return m_private->m_tramoModifiedItem; }
bool CCollectFileReader::IsTramoMovedUnderNewFolderItem() const { return m_private->m_tramoMovedUnderNewFolderItem; }
// Comes from the DEL key, independently of IsDeletedItem, which comes from the third start
// character.
bool CCollectFileReader::IsTramoDeletedItem() const { return m_private->m_tramoDeletedItem; }
bool CCollectFileReader::IsTramoReplacedItem() const { return m_private->m_tramoReplacedItem; }
// Set by the same REN key as IsTzHdrRename, so the two agree.
bool CCollectFileReader::IsTramoRenameItem() const { return m_private->m_tramoRenameItem; }
