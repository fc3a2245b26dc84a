#include "collect/CollectFileReaderPrivate.h"

#include "config/PlatformAccessors.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

enum EMetadataKey {
    KEY_BAP,
    KEY_TRP,
    KEY_TPG,
    KEY_BHO,
    KEY_DDNE,
    KEY_HIB,
    KEY_REN,
    KEY_TDAB,
    KEY_FS,
    KEY_FRN,
    KEY_FABRICATED,
    KEY_SRCVOLPATH,
    KEY_MA,
    KEY_DIR,
    KEY_MDATA,
    KEY_CSUM,
    KEY_STRIP,
    KEY_PSEUDO,
    KEY_PXOFFSET,
    KEY_PXSIZE,
    KEY_AB,
    KEY_CPUSH,
    KEY_ACCESS,
    KEY_ADHOC,
    KEY_FEI,
    KEY_FEN,
    KEY_FES,
    KEY_LWTIME,
    KEY_LATIME,
    KEY_CTIME,
    KEY_VG,
    KEY_NEW,
    KEY_CONTENT_BACKUP,
    KEY_UNEW,
    KEY_DEL,
    KEY_REP,
    KEY_JR,
    KEY_UNKNOWN,
};

struct SKeyName {
    const char* name;
    size_t length;
    EMetadataKey key;
};

#define KEY_ROW(k) {#k, sizeof(#k) - 1, KEY_##k}
const SKeyName s_keys[] = {
    KEY_ROW(BAP),   KEY_ROW(TRP),   KEY_ROW(TPG),      KEY_ROW(BHO),        KEY_ROW(DDNE),   KEY_ROW(HIB),
    KEY_ROW(REN),   KEY_ROW(TDAB),  KEY_ROW(FS),       KEY_ROW(FRN),        KEY_ROW(FABRICATED),
    KEY_ROW(SRCVOLPATH),            KEY_ROW(MA),       KEY_ROW(DIR),        KEY_ROW(MDATA),  KEY_ROW(CSUM),
    KEY_ROW(STRIP), KEY_ROW(PSEUDO), KEY_ROW(PXOFFSET), KEY_ROW(PXSIZE),    KEY_ROW(AB),     KEY_ROW(CPUSH),
    KEY_ROW(ACCESS), KEY_ROW(ADHOC), KEY_ROW(FEI),     KEY_ROW(FEN),        KEY_ROW(FES),    KEY_ROW(LWTIME),
    KEY_ROW(LATIME), KEY_ROW(CTIME), KEY_ROW(VG),      KEY_ROW(NEW),        KEY_ROW(CONTENT_BACKUP),
    KEY_ROW(UNEW),  KEY_ROW(DEL),   KEY_ROW(REP),      KEY_ROW(JR),
};
#undef KEY_ROW

EMetadataKey LookupKey(const std::string& key)
{
    for (const SKeyName& row : s_keys) {
        if (row.length == key.length() && strncasecmp(row.name, key.c_str(), row.length) == 0) return row.key;
    }
    return KEY_UNKNOWN;
}

long long SignedAnyBase(const std::string& value) { return strtoll(value.c_str(), nullptr, 0); }
unsigned long long UnsignedDecimal(const std::string& value) { return strtoull(value.c_str(), nullptr, 10); }

} // namespace

CCollectFileReaderPrivate::CCollectFileReaderPrivate(const std::string& collectFileName)
    : m_collectFileName(collectFileName),
      m_isPhantom(FXString::MatchRightNoCase(collectFileName, "phantomCollect.kxf")),
      m_streamOffset(0),
      m_itemStartOffset(0),
      m_hasStartCharacters(true),
      m_fileId(0),
      m_fileExtentItemType(0),
      m_numOfFileExtents(0),
      m_fileExtentSize(0),
      m_hasLastWriteTime(false),
      m_lastWriteTime(0),
      m_hasLastAccessTime(false),
      m_lastAccessTime(0),
      m_hasLastChangeTime(false),
      m_lastChangeTime(0)
{
    ResetStateInformation();
}

void CCollectFileReaderPrivate::SetCurrentJobResultsDir()
{
    if (KXPI_Focus::AmIAService() != 0) return;
    KXPI_FileSystemAgent agent;
    const char* dir = agent.getJobResultsDirectory(KXPI_Focus::getFocusClientName(true));
    m_currentJobResultsDir = dir != nullptr ? dir : "";
}

void CCollectFileReaderPrivate::ResetStateInformation()
{
    m_originalLine.clear();
    m_itemName.clear();
    m_wellKnownFolderMetadata.clear();
    m_ddbMetadata.clear();
    m_backupAtPath.clear();
    m_tramoRealPath.clear();
    m_tramoParentGUID.clear();
    m_tramoNewItem = false;
    m_tramoModifiedItem = false;
    m_tramoRenameItem = false;
    m_tramoDeletedItem = false;
    m_tramoReplacedItem = false;
    m_tramoMovedUnderNewFolderItem = false;
    m_legalHoldLine = false;
    m_backslashLine = false;
    m_resetArchiveBit = true;
    m_pathContainsMountPoint = false;
    m_catalogOnly = false;
    m_flrRoot = false;
    m_recursiveDeletedItem = false;
    m_deletedItem = false;
    m_counted = true;
    m_parentPath = false;
    m_affinityFabricated = false;
    m_contentPush = false;
    m_selectedForAccess = false;
    m_sourceVolumePath.clear();
    m_systemStateType = 0;
    m_systemStateBackupMethod = 0;
    m_backupCopyOnly = false;
    m_snapBackupOnly = false;
    m_backupHeaderOnly = false;
    m_dirDoesNotExist = false;
    m_tzHdrHideInBrowse = false;
    m_tzHdrRename = false;
    m_tramoDeleteAfterBackup = false;
    m_migrationAssistantPath = false;
    m_directory = false;
    m_fileSize = 0;
    m_metadataFile.clear();
    m_checkSum.clear();
    m_stripLevel = 0;
    m_pseudoPath.clear();
    m_pxDataOffset = 0;
    m_pxDataSize = 0;
    m_adhocItem = false;
}

CZuError CCollectFileReaderPrivate::OpenCollectFile()
{
    CZuError e = FXFile::kxfopen(m_file, m_collectFileName, "rb");
    if (e.IsError()) return e.Push(FXLOC, "kxfopen failed, FileName=[%s]", m_collectFileName.c_str());
    e = MoveToPosition(0);
    if (e.IsError()) return e.Push(FXLOC, "MoveToPosition failed");
    return CZuError::Success();
}

CZuError CCollectFileReaderPrivate::MoveToPosition(long long position)
{
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    if (fseeko(m_file.get(), static_cast<off_t>(position), SEEK_SET) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fseek failed, Position=%lld", position);
    m_streamOffset = position;
    m_lineReader.Attach(m_file.get(), static_cast<uint64_t>(position));
    return CZuError::Success();
}

long long CCollectFileReaderPrivate::GetCurrentPosition() const
{
    if (!m_file.is_valid()) return 0;
    return static_cast<long long>(ftello(m_file.get()));
}

int CCollectFileReaderPrivate::GetNextCharacter()
{
    if (!m_file.is_valid()) return -1;
    int c = fgetc(m_file.get());
    // The byte is not counted in the reader's offsets, but the line reader
    // must know where the stream now stands.
    if (c != EOF) m_lineReader.Attach(m_file.get(), m_lineReader.Offset() + 1);
    return c;
}

CZuError CCollectFileReaderPrivate::GetNextLine(std::string& result)
{
    ResetStateInformation();
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    m_itemStartOffset = m_streamOffset;

    // Kept across lines so that its buffer is reused.
    std::string& line = m_lineText;
    bool hadNewline = false;
    CZuError e = m_lineReader.ReadLine(line, nullptr, &hadNewline, false);
    if (e.IsError()) {
        if (FXErrorUtil::IsWin32(e, 259)) return e;
        m_lastReadError =
            FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Failed to read collect file").PushCause(FXLOC, e);
        return m_lastReadError.Copy();
    }
    m_streamOffset = static_cast<long long>(m_lineReader.Offset());

    // A NUL byte ends the text; the stream has moved past the whole line.
    size_t nul = line.find('\0');
    if (nul != std::string::npos) {
        line.resize(nul);
        hadNewline = false;
    }
    m_originalLine = line;
    if (hadNewline) m_originalLine += '\n';
    size_t end = line.find_last_not_of("\r\n");
    line.resize(end == std::string::npos ? 0 : end + 1);

    if (!m_hasStartCharacters) {
        if (m_isPhantom && line.length() >= 2 && line[0] == '\\') line.erase(0, 1);
    } else {
        e = ParseStartCharacters(line);
        if (e.IsError()) {
            result = line;
            return e.Push(FXLOC, "ParseStartCharacters failed");
        }
    }

    if (m_legalHoldLine) {
        KXLOG(6, "LegalHoldLine=%s", line.c_str());
        result = line;
        return CZuError::Success();
    }

    ParseFields(line);
    // Only marks the item not counted: it cannot fail.
    if (m_hasStartCharacters) ParseTrailingFilenameCharacters(m_itemName).IgnoreError();
    if (!m_jobResultsPlaceholder.empty() && !m_currentJobResultsDir.empty())
        m_itemName = FXString::CopyAndReplaceAll(m_itemName, m_jobResultsPlaceholder, m_currentJobResultsDir);

    KXLOG(6, "FileName=%s", m_itemName.c_str());
    result = m_itemName;
    return CZuError::Success();
}

void CCollectFileReaderPrivate::ParseFields(const std::string& line)
{
    // Text after the first "||" belongs to no field.
    size_t limit = line.find("||");
    if (limit == std::string::npos) limit = line.length();

    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t bar = line.find('|', start);
        if (bar == std::string::npos || bar > limit) bar = limit;
        if (first) {
            m_itemName.assign(line, start, bar - start);
            first = false;
        } else if (bar > start && line[start] == '%') {
            m_wellKnownFolderMetadata.assign(line, start, bar - start);
        } else if (bar > start && line[start] == '<') {
            size_t close = line.find('>', start);
            if (close == std::string::npos || close >= bar) {
                std::string field(line, start, bar - start);
                KXLOG(-1, "Skipping metadata [%s] because it starts with '%c' but does not have a closing '%c'",
                      field.c_str(), '<', '>');
            } else {
                // Sets a field; an unknown key is skipped, nothing can fail.
                ProcessMetadata(std::string(line, start + 1, close - start - 1),
                                std::string(line, close + 1, bar - close - 1))
                    .IgnoreError();
            }
        } else {
            m_ddbMetadata.assign(line, start, bar - start);
        }
        if (bar >= limit) break;
        start = bar + 1;
    }
}

CZuError CCollectFileReaderPrivate::ParseStartCharacters(std::string& line)
{
    if (line.empty()) return CZuError::Success();
    if (line[0] == '|') {
        line.erase(0, 1);
        m_legalHoldLine = true;
        return CZuError::Success();
    }
    if (line == "\\") {
        m_backslashLine = true;
        return CZuError::Success();
    }
    if (line.length() < 3) {
        return FXErrorUtil::ErrorWin32(
            FXLOC, 13,
            "Collect file entry is invalid as it has less than three characters. Additional information: processed "
            "entry=[%s], entry as read from collect file=[%s], this entry starts at offset=[%lld], current offset in "
            "file stream=[%lld], currently at EOF=[%s], file stream error=[%d], collect file=[%s]",
            line.c_str(), m_originalLine.c_str(), m_itemStartOffset, m_streamOffset,
            feof(m_file.get()) ? "yes" : "no", ferror(m_file.get()), m_collectFileName.c_str());
    }
    const char c1 = line[0], c2 = line[1], c3 = line[2];
    const bool systemState = c3 == '\\';
    if (c1 == '*')
        m_resetArchiveBit = false;
    else if (systemState)
        m_systemStateType = static_cast<unsigned char>(c1);
    switch (c2) {
    case '*': m_pathContainsMountPoint = true; break;
    case 'c': m_catalogOnly = true; break;
    case 'b': m_backupCopyOnly = true; break;
    case 's': m_snapBackupOnly = true; break;
    default:
        if (systemState) m_systemStateBackupMethod = static_cast<unsigned char>(c2);
        break;
    }
    switch (c3) {
    case '*': m_flrRoot = true; break;
    case 'D': m_recursiveDeletedItem = true; break;
    case 'd': m_deletedItem = true; break;
    case 'p': m_parentPath = true; break;
    default: break;
    }
    line.erase(0, 3);
    return CZuError::Success();
}

CZuError CCollectFileReaderPrivate::ParseTrailingFilenameCharacters(std::string& name)
{
    // The grammar has no escape: a real name that ends in "?" reads as a
    // not-counted item without its last character.
    if (FXString::RemoveRight(name, "?")) m_counted = false;
    return CZuError::Success();
}

CZuError CCollectFileReaderPrivate::ProcessMetadata(const std::string& key, const std::string& value)
{
    switch (LookupKey(key)) {
    case KEY_BAP: m_backupAtPath = value; break;
    case KEY_TRP: m_tramoRealPath = value; break;
    case KEY_TPG: m_tramoParentGUID = value; break;
    case KEY_BHO: m_backupHeaderOnly = true; break;
    case KEY_DDNE: m_dirDoesNotExist = true; break;
    case KEY_HIB: m_tzHdrHideInBrowse = true; break;
    case KEY_REN:
        m_tzHdrRename = true;
        m_tramoRenameItem = true;
        break;
    case KEY_TDAB: m_tramoDeleteAfterBackup = true; break;
    case KEY_FS: m_fileSize = SignedAnyBase(value); break;
    case KEY_FRN: m_fileId = SignedAnyBase(value); break;
    case KEY_FABRICATED: m_affinityFabricated = true; break;
    case KEY_SRCVOLPATH: m_sourceVolumePath = value; break;
    case KEY_MA: m_migrationAssistantPath = true; break;
    case KEY_DIR: m_directory = true; break;
    case KEY_MDATA: m_metadataFile = value; break;
    case KEY_CSUM: m_checkSum = value; break;
    case KEY_STRIP: m_stripLevel = static_cast<unsigned int>(SignedAnyBase(value)); break;
    case KEY_PSEUDO: m_pseudoPath = value; break;
    case KEY_PXOFFSET: m_pxDataOffset = SignedAnyBase(value); break;
    case KEY_PXSIZE: m_pxDataSize = SignedAnyBase(value); break;
    case KEY_AB: m_resetArchiveBit = true; break;
    case KEY_CPUSH: m_contentPush = true; break;
    case KEY_ACCESS: m_selectedForAccess = true; break;
    case KEY_ADHOC: m_adhocItem = true; break;
    case KEY_FEI: m_fileExtentItemType = static_cast<unsigned int>(strtoul(value.c_str(), nullptr, 10)); break;
    case KEY_FEN: m_numOfFileExtents = UnsignedDecimal(value); break;
    case KEY_FES: m_fileExtentSize = UnsignedDecimal(value); break;
    case KEY_LWTIME:
        m_lastWriteTime = UnsignedDecimal(value);
        m_hasLastWriteTime = true;
        break;
    case KEY_LATIME:
        m_lastAccessTime = UnsignedDecimal(value);
        m_hasLastAccessTime = true;
        break;
    case KEY_CTIME:
        m_lastChangeTime = UnsignedDecimal(value);
        m_hasLastChangeTime = true;
        break;
    case KEY_VG: m_versionGuid = value; break;
    case KEY_NEW: m_tramoNewItem = true; break;
    case KEY_CONTENT_BACKUP: m_tramoModifiedItem = true; break;
    case KEY_UNEW: m_tramoMovedUnderNewFolderItem = true; break;
    case KEY_DEL: m_tramoDeletedItem = true; break;
    case KEY_REP: m_tramoReplacedItem = true; break;
    case KEY_JR: m_jobResultsPlaceholder = value; break;
    case KEY_UNKNOWN: break;
    }
    return CZuError::Success();
}
