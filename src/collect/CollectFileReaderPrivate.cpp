#include "collect/CollectFileReaderPrivate.h"

#include "config/PlatformAccessors.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Bits of CCollectFileReaderPrivate::m_keysSet beside the keys'.
    BIT_WELL_KNOWN_FOLDER,
    BIT_DDB,
};
static_assert(BIT_DDB < 64, "m_keysSet has a bit per key");

inline void SetKey(uint64_t& keysSet, int key) { keysSet |= uint64_t(1) << key; }

// Most lines carry the value of the line before.
inline void AssignText(std::string& text, std::string_view value)
{
    const size_t n = value.size();
    if (text.size() == n) {
        // Values are short: a call to memcmp would cost more than the loop.
        if (n <= 16) {
            size_t i = 0;
            while (i < n && text[i] == value[i]) ++i;
            if (i == n) return;
        } else if (memcmp(text.data(), value.data(), n) == 0) {
            return;
        }
    }
    text.assign(value.data(), n);
}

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

// Keys are compared as two words of up to 16 characters. strncasecmp in the
// C locale matches a letter of the table's keys (upper-case letters and "_")
// in either case and every other byte only as itself: so a key matches a row
// when it equals the row with bit 0x20 set in the row's letter positions.
const size_t kMaxKeyLength = 16;

struct SKeyWords {
    uint64_t words[2];
};

// Built a byte at a time: a key is a few bytes, fewer than a call to memcpy
// costs.
SKeyWords LoadKey(const char* key, size_t length)
{
    SKeyWords loaded = {{0, 0}};
    for (size_t i = 0; i < length; ++i)
        loaded.words[i >> 3] |= static_cast<uint64_t>(static_cast<unsigned char>(key[i])) << ((i & 7) * 8);
    return loaded;
}

// The rows of s_keys hashed by length and first and last byte, with bit 0x20
// set so that both cases of a letter fall in one bucket. No bucket of the
// table holds more than two keys.
struct SKeyBuckets {
    struct SRow {
        SKeyWords lower; // the key with its letters in lower case
        SKeyWords letters; // 0x20 in each letter position
        size_t length;
        EMetadataKey key;
    };
    static const size_t kBuckets = 64;
    static const size_t kRowsPerBucket = 4;
    SRow rows[kBuckets][kRowsPerBucket];
    uint8_t count[kBuckets];
    static size_t Bucket(const char* key, size_t length)
    {
        return (length * 10 + (static_cast<unsigned char>(key[0]) | 0x20u) +
                (static_cast<unsigned char>(key[length - 1]) | 0x20u)) &
               (kBuckets - 1);
    }
    SKeyBuckets() : rows(), count()
    {
        for (const SKeyName& row : s_keys) {
            if (row.length >= kMaxKeyLength) continue;
            char letters[kMaxKeyLength] = {};
            for (size_t i = 0; i < row.length; ++i) letters[i] = row.name[i] >= 'A' && row.name[i] <= 'Z' ? 0x20 : 0;
            const size_t bucket = Bucket(row.name, row.length);
            if (count[bucket] == kRowsPerBucket) abort(); // the table above outgrew the hash
            SRow& r = rows[bucket][count[bucket]++];
            r.letters = LoadKey(letters, row.length);
            r.lower = LoadKey(row.name, row.length);
            r.lower.words[0] |= r.letters.words[0];
            r.lower.words[1] |= r.letters.words[1];
            r.length = row.length;
            r.key = row.key;
        }
    }
};
const SKeyBuckets s_keyBuckets;

// loaded holds the key's bytes and zeros after them. Inlined into the line
// parse, where it runs for every key of every line.
inline __attribute__((always_inline)) EMetadataKey LookupKey(const char* key, size_t length, const SKeyWords& loaded)
{
    if (length == 0 || length >= kMaxKeyLength) return KEY_UNKNOWN;
    const size_t bucket = SKeyBuckets::Bucket(key, length);
    for (uint8_t i = 0; i < s_keyBuckets.count[bucket]; ++i) {
        const SKeyBuckets::SRow& row = s_keyBuckets.rows[bucket][i];
        if (row.length == length && (loaded.words[0] | row.letters.words[0]) == row.lower.words[0] &&
            (loaded.words[1] | row.letters.words[1]) == row.lower.words[1])
            return row.key;
    }
    return KEY_UNKNOWN;
}

EMetadataKey LookupKey(std::string_view key)
{
    if (key.length() >= kMaxKeyLength) return KEY_UNKNOWN;
    return LookupKey(key.data(), key.length(), LoadKey(key.data(), key.length()));
}

// The C conversions want a terminated text; a value is a view into the line.
class CTerminated {
public:
    explicit CTerminated(std::string_view value)
    {
        if (value.size() < sizeof(m_small)) {
            memcpy(m_small, value.data(), value.size());
            m_small[value.size()] = '\0';
            m_text = m_small;
        } else {
            m_large.assign(value.data(), value.size());
            m_text = m_large.c_str();
        }
    }
    const char* c_str() const { return m_text; }

private:
    char m_small[64];
    std::string m_large;
    const char* m_text;
};

// Out of the line's parse, whose frame would otherwise hold their buffer.
__attribute__((noinline)) long long StrToLL(std::string_view value)
{
    return strtoll(CTerminated(value).c_str(), nullptr, 0);
}
__attribute__((noinline)) unsigned long long UnsignedDecimal(std::string_view value)
{
    return strtoull(CTerminated(value).c_str(), nullptr, 10);
}
__attribute__((noinline)) unsigned long UnsignedLongDecimal(std::string_view value)
{
    return strtoul(CTerminated(value).c_str(), nullptr, 10);
}

// Up to eight decimal digits read at once from the first `count` bytes of
// `text`, eight of which are readable; false when one of them is no digit.
inline bool EightDigits(const char* text, size_t count, uint64_t& value)
{
    const uint64_t kZeros = 0x3030303030303030ull;
    uint64_t w;
    memcpy(&w, text, sizeof(w));
    // The digits move to the high bytes, the last digit highest, and the
    // low bytes become zeros, which count as leading zero digits.
    const unsigned shift = static_cast<unsigned>(8 * (8 - count));
    const uint64_t used = ~uint64_t(0) << shift;
    w <<= shift;
    if ((w & 0xF0F0F0F0F0F0F0F0ull) != (kZeros & used)) return false;
    if (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull & used) != (kZeros & used)) return false;
    w &= 0x0F0F0F0F0F0F0F0Full;
    w = (w * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    w = ((w & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    value = w;
    return true;
}

// The usual value, a plain decimal number, read here; anything else (a sign,
// blanks, "0x", an octal "0...", a long number) as strtoll reads it. Eight
// bytes after the value are readable (the line reader's padding).
inline long long SignedAnyBase(std::string_view value)
{
    const size_t n = value.size();
    if (n > 0 && n <= 16 && value[0] != '0') {
        uint64_t high = 0, low = 0;
        if (n <= 8) {
            if (EightDigits(value.data(), n, low)) return static_cast<long long>(low);
        } else if (EightDigits(value.data(), n - 8, high) && EightDigits(value.data() + n - 8, 8, low)) {
            return static_cast<long long>(high * 100000000ull + low);
        }
    }
    return StrToLL(value);
}


#if defined(__SSE2__)
const size_t kBlock = 16;
inline uint32_t BlockMask(const char* p, __m128i bar, __m128i nul)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, bar), _mm_cmpeq_epi8(v, nul))));
}
#endif

// data has CLineReader::kInPlacePadding readable bytes after its length.
void ScanLine(const char* data, size_t length, CCollectFileReaderPrivate::SLineScan& scan)
{
    scan.length = length;
    scan.barCount = 0;
    scan.moreBars = false;
#if defined(__SSE2__)
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i nul = _mm_setzero_si128();
    for (size_t block = 0; block < length; block += kBlock) {
        // The line reader's padding makes the last block readable whole.
        uint32_t mask = BlockMask(data + block, bar, nul);
        if (length - block < kBlock) mask &= (1u << (length - block)) - 1;
        while (mask != 0) {
            const size_t pos = block + static_cast<size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (data[pos] == '\0') {
                scan.length = pos;
                return;
            }
            if (scan.barCount < CCollectFileReaderPrivate::SLineScan::kMaxBars)
                scan.bars[scan.barCount++] = data + pos;
            else
                scan.moreBars = true;
        }
    }
#else
    for (size_t pos = 0; pos < length; ++pos) {
        if (data[pos] == '\0') {
            scan.length = pos;
            return;
        }
        if (data[pos] != '|') continue;
        if (scan.barCount < CCollectFileReaderPrivate::SLineScan::kMaxBars)
            scan.bars[scan.barCount++] = data + pos;
        else
            scan.moreBars = true;
    }
#endif
}

} // namespace

CCollectFileReaderPrivate::CCollectFileReaderPrivate(const std::string& collectFileName)
    : m_collectFileName(collectFileName),
      m_isPhantom(FXString::MatchRightNoCase(collectFileName, "phantomCollect.kxf")),
      m_streamOffset(0),
      m_itemStartOffset(0),
      m_hasStartCharacters(true),
      m_keysSet(0),
      m_startFieldsSet(false),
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

const std::string& CCollectFileReaderPrivate::GetOriginalLine() const
{
    if (m_originalView.data() != nullptr) {
        m_originalLine.assign(m_originalView.data(), m_originalView.size());
        m_originalView = std::string_view();
    }
    return m_originalLine;
}

const std::string& CCollectFileReaderPrivate::GetItemName() const
{
    if (m_itemNameView.data() != nullptr) {
        m_itemName.assign(m_itemNameView.data(), m_itemNameView.size());
        m_itemNameView = std::string_view();
    }
    return m_itemName;
}

void CCollectFileReaderPrivate::ResetStateInformation()
{
    m_keysSet = 0;
    m_originalLine.clear();
    m_originalView = std::string_view();
    m_itemName.clear();
    m_itemNameView = std::string_view();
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
    ResetStartCharacterFields();
    m_affinityFabricated = false;
    m_contentPush = false;
    m_selectedForAccess = false;
    m_sourceVolumePath.clear();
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

void CCollectFileReaderPrivate::ResetStartCharacterFields()
{
    m_startFieldsSet = false;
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
    m_systemStateType = 0;
    m_systemStateBackupMethod = 0;
    m_backupCopyOnly = false;
    m_snapBackupOnly = false;
}

void CCollectFileReaderPrivate::ResetKeyFields(uint64_t keys)
{
    while (keys != 0) {
        const int key = __builtin_ctzll(keys);
        keys &= keys - 1;
        switch (key) {
        case KEY_BAP: m_backupAtPath.clear(); break;
        case KEY_TRP: m_tramoRealPath.clear(); break;
        case KEY_TPG: m_tramoParentGUID.clear(); break;
        case KEY_BHO: m_backupHeaderOnly = false; break;
        case KEY_DDNE: m_dirDoesNotExist = false; break;
        case KEY_HIB: m_tzHdrHideInBrowse = false; break;
        case KEY_REN:
            m_tzHdrRename = false;
            m_tramoRenameItem = false;
            break;
        case KEY_TDAB: m_tramoDeleteAfterBackup = false; break;
        case KEY_FS: m_fileSize = 0; break;
        case KEY_FABRICATED: m_affinityFabricated = false; break;
        case KEY_SRCVOLPATH: m_sourceVolumePath.clear(); break;
        case KEY_MA: m_migrationAssistantPath = false; break;
        case KEY_DIR: m_directory = false; break;
        case KEY_MDATA: m_metadataFile.clear(); break;
        case KEY_CSUM: m_checkSum.clear(); break;
        case KEY_STRIP: m_stripLevel = 0; break;
        case KEY_PSEUDO: m_pseudoPath.clear(); break;
        case KEY_PXOFFSET: m_pxDataOffset = 0; break;
        case KEY_PXSIZE: m_pxDataSize = 0; break;
        case KEY_CPUSH: m_contentPush = false; break;
        case KEY_ACCESS: m_selectedForAccess = false; break;
        case KEY_ADHOC: m_adhocItem = false; break;
        case KEY_NEW: m_tramoNewItem = false; break;
        case KEY_CONTENT_BACKUP: m_tramoModifiedItem = false; break;
        case KEY_UNEW: m_tramoMovedUnderNewFolderItem = false; break;
        case KEY_DEL: m_tramoDeletedItem = false; break;
        case KEY_REP: m_tramoReplacedItem = false; break;
        case BIT_WELL_KNOWN_FOLDER: m_wellKnownFolderMetadata.clear(); break;
        case BIT_DDB: m_ddbMetadata.clear(); break;
        // AB sets its field to the reset value; the rest keep their value.
        default: break;
        }
    }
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
    m_lineReader.AttachBlocks(m_file.get(), static_cast<uint64_t>(position));
    return CZuError::Success();
}

long long CCollectFileReaderPrivate::GetCurrentPosition() const
{
    if (!m_file.is_valid()) return 0;
    // The stream stands past the line reader's last block.
    return static_cast<long long>(m_lineReader.Offset());
}

int CCollectFileReaderPrivate::GetNextCharacter()
{
    if (!m_file.is_valid()) return -1;
    // The byte is not counted in the reader's offsets.
    return m_lineReader.ReadChar();
}

// Inlined into GetNextLine, its only caller.
inline __attribute__((always_inline)) CZuError CCollectFileReaderPrivate::ReadAndParseLine(std::string& result)
{
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    m_itemStartOffset = m_streamOffset;

    const char* data = nullptr;
    size_t length = 0;
    CZuError e = m_lineReader.ReadLineInPlace(data, length);
    if (e.IsError()) {
        if (FXErrorUtil::IsWin32(e, 259)) return e;
        m_lastReadError =
            FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Failed to read collect file").PushCause(FXLOC, e);
        return m_lastReadError.Copy();
    }
    m_streamOffset = static_cast<long long>(m_lineReader.Offset());

    // A NUL byte ends the text, and its line feed with it; the stream has
    // moved past the whole line. The same pass finds the field bars.
    ScanLine(data, length, m_scan);
    length = m_scan.length;
    m_originalView = std::string_view(data, length);
    while (length > 0 && (data[length - 1] == '\n' || data[length - 1] == '\r')) --length;
    std::string_view line(data, length);

    if (!m_hasStartCharacters) {
        if (m_isPhantom && line.length() >= 2 && line[0] == '\\') line.remove_prefix(1);
    } else if (line.size() >= 3 && line[0] == '?' && line[1] == '?' && line[2] == '?') {
        // The writer's usual start characters, which set nothing.
        line.remove_prefix(3);
    } else {
        e = ParseStartCharacters(line);
        if (e.IsError()) {
            result.assign(line.data(), line.size());
            return e.Push(FXLOC, "ParseStartCharacters failed");
        }
    }

    if (m_legalHoldLine) {
        result.assign(line.data(), line.size());
        KXLOG(6, "LegalHoldLine=%s", result.c_str());
        return CZuError::Success();
    }

    ParseFields(line, m_scan);
    // Only marks the item not counted: it cannot fail.
    if (m_hasStartCharacters && !m_itemNameView.empty() && m_itemNameView.back() == '?')
        ParseTrailingFilenameCharacters(m_itemNameView).IgnoreError();
    if (!m_jobResultsPlaceholder.empty() && !m_currentJobResultsDir.empty())
        m_itemName = FXString::CopyAndReplaceAll(GetItemName(), m_jobResultsPlaceholder, m_currentJobResultsDir);

    // clear and append: the caller's buffer is reused, and append skips
    // assign's test for a source inside the string itself.
    result.clear();
    if (m_itemNameView.data() != nullptr)
        result.append(m_itemNameView.data(), m_itemNameView.size());
    else
        result.append(m_itemName);
    KXLOG(6, "FileName=%s", result.c_str());
    return CZuError::Success();
}

CZuError CCollectFileReaderPrivate::GetNextLine(std::string& result)
{
    // The fields of the keys are reset at the end, once the line tells which
    // of them it sets again; the rest of the reset is done here.
    const uint64_t keysBefore = m_keysSet;
    m_keysSet = 0;
    if (m_startFieldsSet) ResetStartCharacterFields();
    m_originalLine.clear();
    m_originalView = std::string_view();
    m_itemName.clear();
    m_itemNameView = std::string_view();
    CZuError e = ReadAndParseLine(result);
    ResetKeyFields(keysBefore & ~m_keysSet);
    return e;
}

// Inlined into the line's parse, where it runs for every key of every line.
inline __attribute__((always_inline)) void CCollectFileReaderPrivate::ProcessMetadata(int metadataKey,
                                                                                     std::string_view value)
{
    SetKey(m_keysSet, metadataKey);
    switch (static_cast<EMetadataKey>(metadataKey)) {
    case KEY_BAP: AssignText(m_backupAtPath, value); break;
    case KEY_TRP: AssignText(m_tramoRealPath, value); break;
    case KEY_TPG: AssignText(m_tramoParentGUID, value); break;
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
    case KEY_SRCVOLPATH: AssignText(m_sourceVolumePath, value); break;
    case KEY_MA: m_migrationAssistantPath = true; break;
    case KEY_DIR: m_directory = true; break;
    case KEY_MDATA: AssignText(m_metadataFile, value); break;
    case KEY_CSUM: AssignText(m_checkSum, value); break;
    case KEY_STRIP: m_stripLevel = static_cast<unsigned int>(SignedAnyBase(value)); break;
    case KEY_PSEUDO: AssignText(m_pseudoPath, value); break;
    case KEY_PXOFFSET: m_pxDataOffset = SignedAnyBase(value); break;
    case KEY_PXSIZE: m_pxDataSize = SignedAnyBase(value); break;
    case KEY_AB: m_resetArchiveBit = true; break;
    case KEY_CPUSH: m_contentPush = true; break;
    case KEY_ACCESS: m_selectedForAccess = true; break;
    case KEY_ADHOC: m_adhocItem = true; break;
    case KEY_FEI: m_fileExtentItemType = static_cast<unsigned int>(UnsignedLongDecimal(value)); break;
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
    case KEY_VG: m_versionGuid.assign(value.data(), value.size()); break;
    case KEY_NEW: m_tramoNewItem = true; break;
    case KEY_CONTENT_BACKUP: m_tramoModifiedItem = true; break;
    case KEY_UNEW: m_tramoMovedUnderNewFolderItem = true; break;
    case KEY_DEL: m_tramoDeletedItem = true; break;
    case KEY_REP: m_tramoReplacedItem = true; break;
    case KEY_JR: m_jobResultsPlaceholder.assign(value.data(), value.size()); break;
    case KEY_UNKNOWN:
    case BIT_WELL_KNOWN_FOLDER:
    case BIT_DDB: break;
    }
}

void CCollectFileReaderPrivate::ParseFields(std::string_view line, const SLineScan& scan)
{
    const char* start = line.data();
    const char* const end = line.data() + line.size();
    size_t next = 0;
    // Bars among the start characters separate nothing.
    while (next < scan.barCount && scan.bars[next] < start) ++next;
    bool first = true;
    for (;;) {
        const char* bar = end;
        if (next < scan.barCount) {
            bar = scan.bars[next++];
        } else if (scan.moreBars) {
            const void* found = memchr(start, '|', static_cast<size_t>(end - start));
            if (found != nullptr) bar = static_cast<const char*>(found);
        }
        // Text after the first "||" belongs to no field: the bars are met in
        // order, so the first bar followed by a bar begins it.
        const bool last = bar == end || (bar + 1 < end && bar[1] == '|');
        const std::string_view field(start, static_cast<size_t>(bar - start));
        if (first) {
            m_itemNameView = field;
            first = false;
        } else if (!field.empty() && field[0] == '%') {
            AssignText(m_wellKnownFolderMetadata, field);
            SetKey(m_keysSet, BIT_WELL_KNOWN_FOLDER);
        } else if (!field.empty() && field[0] == '<') {
            size_t close = 1;
            SKeyWords loaded = {{0, 0}};
#if defined(__SSE2__)
            // Keys are short: one block after the "<" holds the usual key and
            // its ">" (the line reader's padding makes it readable).
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data() + 1));
            const uint32_t gt =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('>'))));
            const size_t keyLength = gt != 0 ? static_cast<size_t>(__builtin_ctz(gt)) : kBlock;
            if (keyLength < kMaxKeyLength && keyLength + 1 < field.size()) {
                close = keyLength + 1;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(loaded.words), block);
                if (keyLength < 8) {
                    loaded.words[0] &= keyLength == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * keyLength);
                    loaded.words[1] = 0;
                } else {
                    loaded.words[1] &= keyLength == 8 ? 0 : ~uint64_t(0) >> (64 - 8 * (keyLength - 8));
                }
            } else
#endif
            {
                while (close < field.size() && field[close] != '>') ++close;
                if (close < field.size() && close - 1 < kMaxKeyLength) loaded = LoadKey(field.data() + 1, close - 1);
            }
            if (close == field.size()) {
                std::string text(field);
                KXLOG(-1, "Skipping metadata [%s] because it starts with '%c' but does not have a closing '%c'",
                      text.c_str(), '<', '>');
            } else {
                // Sets a field; an unknown key is skipped, nothing can fail.
                ProcessMetadata(LookupKey(field.data() + 1, close - 1, loaded), field.substr(close + 1));
            }
        } else {
            AssignText(m_ddbMetadata, field);
            SetKey(m_keysSet, BIT_DDB);
        }
        if (last) break;
        start = bar + 1;
    }
}

// Apart from the line's parse, which it would keep from being inlined.
CZuError CCollectFileReaderPrivate::ShortLineError(std::string_view line) const
{
    const std::string text(line);
    return FXErrorUtil::ErrorWin32(
        FXLOC, 13,
        "Collect file entry is invalid as it has less than three characters. Additional information: processed "
        "entry=[%s], entry as read from collect file=[%s], this entry starts at offset=[%lld], current offset in "
        "file stream=[%lld], currently at EOF=[%s], file stream error=[%d], collect file=[%s]",
        text.c_str(), GetOriginalLine().c_str(), m_itemStartOffset, m_streamOffset,
        m_lineReader.IsAtEnd() ? "yes" : "no", ferror(m_file.get()), m_collectFileName.c_str());
}

CZuError CCollectFileReaderPrivate::ParseStartCharacters(std::string_view& line)
{
    if (line.empty()) return CZuError::Success();
    if (line[0] == '|') {
        line.remove_prefix(1);
        m_legalHoldLine = true;
        m_startFieldsSet = true;
        return CZuError::Success();
    }
    if (line == "\\") {
        m_backslashLine = true;
        m_startFieldsSet = true;
        return CZuError::Success();
    }
    if (line.length() < 3) return ShortLineError(line);
    const char c1 = line[0], c2 = line[1], c3 = line[2];
    m_startFieldsSet = true;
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
    line.remove_prefix(3);
    return CZuError::Success();
}

CZuError CCollectFileReaderPrivate::ParseTrailingFilenameCharacters(std::string_view& name)
{
    // The grammar has no escape: a real name that ends in "?" reads as a
    // not-counted item without its last character.
    if (!name.empty() && name.back() == '?') {
        name.remove_suffix(1);
        m_counted = false;
        m_startFieldsSet = true;
    }
    return CZuError::Success();
}

CZuError CCollectFileReaderPrivate::ProcessMetadata(std::string_view key, std::string_view value)
{
    // The padding that a value inside a line has after it.
    std::string padded(value);
    padded.append(CLineReader::kInPlacePadding, '\0');
    ProcessMetadata(LookupKey(key), std::string_view(padded.data(), value.size()));
    return CZuError::Success();
}

