// The state of a collect-file reader and its line parser: the stream with its
// offsets, and the fields of the current line. Only CCollectFileReader uses it.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/LineReader.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <string>
#include <string_view>

class CCollectFileReaderPrivate {
public:
    explicit CCollectFileReaderPrivate(const std::string& collectFileName);
    CCollectFileReaderPrivate(const CCollectFileReaderPrivate&) = delete;
    CCollectFileReaderPrivate& operator=(const CCollectFileReaderPrivate&) = delete;

    CZuError OpenCollectFile();
    CZuError MoveToPosition(long long position);
    long long GetCurrentPosition() const;
    int GetNextCharacter();
    void SetCurrentJobResultsDir();

    // Reset, read, parse: the whole line procedure.
    CZuError GetNextLine(std::string& result);
    CZuError ReadAndParseLine(std::string& result);
    void ResetStateInformation();
    // The reset of the fields that keys set, done at the end of a line for
    // the keys of the line before that this line did not carry again: most
    // lines carry the keys of the line before, so that little is reset and a
    // text of the same value is not copied again.
    void ResetKeyFields(uint64_t keys);
    void ResetStartCharacterFields();
    // The line text is a view into the line reader's buffer, narrowed in
    // place as the parse consumes it.
    CZuError ParseStartCharacters(std::string_view& line);
    __attribute__((noinline, cold)) CZuError ShortLineError(std::string_view line) const;
    CZuError ParseTrailingFilenameCharacters(std::string_view& name);
    CZuError ProcessMetadata(std::string_view key, std::string_view value);
    // The same for a key already looked up (a key of the reader's table).
    void ProcessMetadata(int metadataKey, std::string_view value);
    // The first NUL of a line, which ends its text, and the field bars
    // before it, found in one pass. A line rarely has more bars than there
    // is room for; the parse finds any further ones itself.
    struct SLineScan {
        static const size_t kMaxBars = 32;
        size_t length;
        const char* bars[kMaxBars];
        size_t barCount;
        bool moreBars;
    };
    void ParseFields(std::string_view line, const SLineScan& scan);

    // The two texts of the line that every caller gets back are made from
    // the views at first use: most callers never ask for the line as read.
    const std::string& GetOriginalLine() const;
    const std::string& GetItemName() const;

    // Reader-level state.
    std::string m_collectFileName;
    auto_fileptr m_file;
    // Reads whole lines from m_file, whatever their length; its offset is the
    // stream's position after the last line read.
    CLineReader m_lineReader;
    SLineScan m_scan;
    bool m_isPhantom;
    long long m_streamOffset;
    long long m_itemStartOffset;
    bool m_hasStartCharacters;
    CZuError m_lastReadError;
    std::string m_jobResultsPlaceholder;
    std::string m_currentJobResultsDir;
    // The keys (one bit per key of the reader's table, and two more for the
    // well-known-folder and plain fields) that the current line has set, and
    // whether its start characters or name ending set a field.
    uint64_t m_keysSet;
    bool m_startFieldsSet;
    // Fields of the current line, reset at every line. The line as read and
    // the item name stay views into the line reader's buffer (valid until the
    // next read) until a getter asks for them.
    mutable std::string m_originalLine;
    mutable std::string_view m_originalView;
    mutable std::string m_itemName;
    mutable std::string_view m_itemNameView;
    std::string m_wellKnownFolderMetadata;
    std::string m_ddbMetadata;
    std::string m_backupAtPath;
    std::string m_tramoRealPath;
    std::string m_tramoParentGUID;
    bool m_tramoNewItem;
    bool m_tramoModifiedItem;
    bool m_tramoRenameItem;
    bool m_tramoDeletedItem;
    bool m_tramoReplacedItem;
    bool m_tramoMovedUnderNewFolderItem;
    bool m_legalHoldLine;
    bool m_backslashLine;
    bool m_resetArchiveBit;
    bool m_pathContainsMountPoint;
    bool m_catalogOnly;
    bool m_flrRoot;
    bool m_recursiveDeletedItem;
    bool m_deletedItem;
    bool m_counted;
    bool m_parentPath;
    bool m_affinityFabricated;
    bool m_contentPush;
    bool m_selectedForAccess;
    std::string m_sourceVolumePath;
    int m_systemStateType;
    int m_systemStateBackupMethod;
    bool m_backupCopyOnly;
    bool m_snapBackupOnly;
    bool m_backupHeaderOnly;
    bool m_dirDoesNotExist;
    bool m_tzHdrHideInBrowse;
    bool m_tzHdrRename;
    bool m_tramoDeleteAfterBackup;
    bool m_migrationAssistantPath;
    bool m_directory;
    long long m_fileSize;
    std::string m_metadataFile;
    std::string m_checkSum;
    unsigned int m_stripLevel;
    std::string m_pseudoPath;
    long long m_pxDataOffset;
    long long m_pxDataSize;
    bool m_adhocItem;

    // Fields that keep the value of the last line that carried their key.
    long long m_fileId;
    unsigned int m_fileExtentItemType;
    unsigned long long m_numOfFileExtents;
    unsigned long long m_fileExtentSize;
    bool m_hasLastWriteTime;
    unsigned long long m_lastWriteTime;
    bool m_hasLastAccessTime;
    unsigned long long m_lastAccessTime;
    bool m_hasLastChangeTime;
    unsigned long long m_lastChangeTime;
    std::string m_versionGuid;

private:
};
