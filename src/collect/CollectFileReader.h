// Reads a collect file back one line at a time: the item's name and every
// field of the current line, with the byte offset where the line began and
// where the stream stands, so that a caller can note how far it got and
// continue from there later.
//
// Lines of any length are read whole: a line never comes back as two items,
// however long it is. Names and values are taken as they stand (nothing is
// decoded). The start-character line cannot tell a real name that ends in "?"
// from the not-counted mark, nor a star number ("*" and digits after the
// name) from the name: such names come back without their "?" and not
// counted, and the star number stays part of the name. Callers that write
// names ending in "?" must not rely on reading them back unchanged.
//
// One reader serves one file and is used by one thread at a time.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class CCollectFileReaderPrivate;

class CCollectFileReader {
public:
    explicit CCollectFileReader(const std::string& collectFileName);
    virtual ~CCollectFileReader();
    CCollectFileReader(const CCollectFileReader&) = delete;
    CCollectFileReader& operator=(const CCollectFileReader&) = delete;

    // Fetches this process's job-results folder (not in a service process);
    // item names then have the "JR" placeholder replaced by it.
    void SetCurrentJobResultsDir();
    // Whether each line begins with three start characters (default true).
    void SetHasStartCharacters(bool hasStartCharacters);

    CZuError OpenCollectFile();
    bool IsOpen() const;
    std::string GetCollectFileName() const;
    CZuError MoveToPosition(long long position);
    long long GetCurrentPosition() const;
    long long GetCurrentItemPosition() const;

    // The next item's name (for a legal-hold line: the text after its "|").
    // Win32 259 at the end of the file, 6 when the file is not open, 13 for a
    // line too short for its start characters (the next call reads on).
    CZuError GetNextLine(std::string& name);
    // The next byte of the stream, -1 at the end, on an error or when the file
    // is not open. It moves neither offset.
    int GetNextCharacter();
    bool IsEndOfFile() const;
    bool IsFileError() const;
    CZuError GetFileReadError() const;

    // Fields of the current line (valid until the next line is read).
    const std::string& GetCurrentOriginalLine() const;
    const std::string& GetCurrentItemName() const;
    const std::string& GetCurrentItemWellKnownFolderMetadata() const;
    const std::string& GetCurrentItemDDBMetadata() const;
    const std::string& GetCurrentItemBackupAtPath() const;
    const std::string& GetCurrentItemTramoRealPath() const;
    const std::string& GetCurrentItemTramoParentGUID() const;
    const std::string& GetSourceVolumePath() const;
    const std::string& GetMetadatafile() const;
    const std::string& GetCurrentItemCheckSum() const;
    const std::string& GetPseudoPath() const;
    const std::string& GetVersionGuid() const;
    long long GetCurrentItemFileSize() const;
    long long GetCurrentItemFileId() const;
    long long GetPxDataOffset() const;
    long long GetPxDataSize() const;
    unsigned int GetStripLevel() const;
    unsigned int GetFileExtentItemType() const;
    unsigned long long GetNumOfFileExtents() const;
    unsigned long long GetFileExtentSize() const;
    bool GetLastWriteTime(unsigned long long& time) const;
    bool GetLastAccessTime(unsigned long long& time) const;
    bool GetLastChangeTime(long long& time) const;

    bool IsCounted() const;
    bool IsResetArchiveBit() const;
    bool IsPathContainsMountPoint() const;
    bool IsCatalogOnly() const;
    bool IsBackupCopyOnly() const;
    bool IsSnapBackupOnly() const;
    bool IsFLRRoot() const;
    bool IsRecursiveDeletedItem() const;
    bool IsDeletedItem() const;
    bool IsParentPath() const;
    bool IsLegalHoldLine() const;
    bool IsBackslashLine() const;
    bool IsSystemStateLine() const;
    int GetSystemStateType() const;
    int GetSystemStateBackupMethod() const;

    bool BackupHeaderOnly() const;
    bool DirDoesNotExist() const;
    bool IsTzHdrHideInBrowse() const;
    bool IsTzHdrRename() const;
    bool IsTramoDeleteAfterBackup() const;
    bool IsAffinityFabricated() const;
    bool IsMigrationAssistantPath() const;
    bool IsDirectory() const;
    bool IsContentPush() const;
    bool IsSelectedForAccess() const;
    bool IsAdhocItem() const;
    bool IsTramoNewItem() const;
    bool IsTramoModifiedItem() const;
    bool IsTramoMovedUnderNewFolderItem() const;
    bool IsTramoDeletedItem() const;
    bool IsTramoReplacedItem() const;
    bool IsTramoRenameItem() const;

private:
    boost::shared_ptr<CCollectFileReaderPrivate> m_private;
};
