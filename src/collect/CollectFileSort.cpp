/*
 * Sorts the lines of a collect file into a second file, by folder depth, by USN or by a sequence
 * number made of depth and change kind. The three public sorts share one template and differ in
 * their record type and in the callback that fills it. A first pass reads the whole file and keeps
 * only a key and an offset per line; after the sort, a second pass seeks to each offset and copies
 * that line out. Both passes move the same stream and line reader, so they cannot overlap.
 */
#include "collect/CollectFileSort.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"
#include "foundation/WorkFile.h"

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <vector>

namespace {

// The index plus one is the change kind that GetNextLine reports, so the order here feeds the sort
// key. Kinds run from 1 to 5, and 0 means no tag; a sixth tag would also need the factor 6 in
// SortBySequence and the loop bound raised.
const char* const s_changeTags[] = {"<REP>", "<REN>", "<DEL>", "<UNEW>", "<NEW>"};

// Removes the whole run of trailing CR and LF characters, not just one pair; a line made only of
// them becomes empty.
void StripLineEnd(std::string& line)
{
    size_t end = line.find_last_not_of("\r\n");
    line.resize(end == std::string::npos ? 0 : end + 1);
}

} // namespace

CCollectFileSort::CCollectFileSort(const std::string& collectFileName, const std::string& sortedFileName)
    : m_collectFileName(collectFileName), m_sortedFileName(sortedFileName)
{
}

CCollectFileSort::~CCollectFileSort() { m_lineReader.Close(); }

CZuError CCollectFileSort::OpenCollectFile()
{
    // The reader works on the stream in m_file, so it lets go before kxfopen replaces that stream.
    m_lineReader.Close();
    CZuError e = FXFile::kxfopen(m_file, m_collectFileName, "rb");
    if (e.IsError()) return e.Push(FXLOC, "kxfopen failed, FileName=[%s]", m_collectFileName.c_str());
    e = MoveToPosition(0);
    if (e.IsError()) return e.Push(FXLOC, "MoveToPosition failed");
    return CZuError::Success();
}

CZuError CCollectFileSort::MoveToPosition(long long position)
{
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    if (fseeko(m_file.get(), static_cast<off_t>(position), SEEK_SET) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fseek failed, Position=[%lld]", position);
    // Attaching again after the seek tells the reader its new offset, which GetCurrentPosition
    // reports from then on.
    m_lineReader.Attach(m_file.get(), static_cast<uint64_t>(position));
    return CZuError::Success();
}

long long CCollectFileSort::GetCurrentPosition() const
{
    if (!m_file.is_valid()) return 0;
    return static_cast<long long>(m_lineReader.Offset());
}

CZuError CCollectFileSort::ReadLine(std::string& line)
{
    if (!m_file.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    CZuError e = m_lineReader.ReadLine(line);
    if (e.IsError()) {
        // Code 259 marks the end of the file and passes through unwrapped, because Sort tests for
        // it to end its first pass.
        if (FXErrorUtil::IsWin32(e, 259)) return e;
        return FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Failed to read collect file").PushCause(FXLOC, e);
    }
    StripLineEnd(line);
    return CZuError::Success();
}

// Reads one line and derives only the keys whose pointers are given; offset is mandatory. It is
// taken before the read, so it points at the start of the line. On a failed read the other outputs
// stay untouched.
CZuError CCollectFileSort::GetNextLine(int* depth, int* changeKind, long long* usn, long long* offset)
{
    if (offset == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Offset pointer is NULL");
    *offset = GetCurrentPosition();
    std::string line;
    CZuError e = ReadLine(line);
    if (e.IsError()) return e;

    // Text after the first "||" is not examined.
    size_t cut = line.find("||");
    if (cut != std::string::npos) line.resize(cut);
    std::vector<std::string> fields;
    if (!line.empty()) FXString::Split(line, "|", fields);

    if (depth != nullptr) {
        *depth = 0;
        if (!fields.empty() && fields[0].length() >= 2) {
            const std::string& first = fields[0];
            *depth = static_cast<int>(std::count(first.begin(), first.end(), '/'));
            // A closing slash, or a closing "/?", adds no level: "/a/b", "/a/b/" and "/a/b/?" all
            // give 2. A first field shorter than two characters, such as "/", stays at 0.
            if (FXString::MatchRight(first, "/") || FXString::MatchRight(first, "/?")) *depth -= 1;
        }
    }
    if (usn != nullptr) {
        *usn = 0;
        for (const std::string& field : fields) {
            // The first matching field wins. Skipping 5 characters passes the tag, and base 0 also
            // accepts hexadecimal with 0x and octal with a leading 0.
            if (FXString::MatchLeftNoCase(field, "<USN>")) {
                *usn = static_cast<long long>(_strtoui64(field.c_str() + 5, nullptr, 0));
                break;
            }
        }
    }
    if (changeKind != nullptr) {
        *changeKind = 0;
        for (const std::string& field : fields) {
            for (int kind = 1; kind <= 5; ++kind) {
                if (FXString::MatchLeftNoCase(field, s_changeTags[kind - 1])) {
                    *changeKind = kind;
                    break;
                }
            }
            if (*changeKind != 0) break;
        }
    }
    return CZuError::Success();
}

CZuError CCollectFileSort::CheckNotSameFile() const
{
    // Compared by file identity, so another name of the same file (a link, a
    // relative path) is caught too.
    uint64_t inDevice = 0, inInode = 0, outDevice = 0, outInode = 0;
    // The check passes when either identity cannot be obtained.
    if (FXFile::GetFileIdentity(m_collectFileName, inDevice, inInode) &&
        FXFile::GetFileIdentity(m_sortedFileName, outDevice, outInode) && inDevice == outDevice && inInode == outInode) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Sorted file is the collect file, FileName=[%s]",
                                       m_sortedFileName.c_str());
    }
    return CZuError::Success();
}

template <typename TRecord, typename TRead>
CZuError CCollectFileSort::Sort(bool appendSequence, TRead readRecord)
{
    CZuError e = OpenCollectFile();
    if (e.IsError()) return e.Push(FXLOC, "OpenCollectFile failed");
    // This has to come before the output is created, since a commit onto the collect file would
    // replace the input.
    e = CheckNotSameFile();
    if (e.IsError()) return e;

    std::vector<TRecord> records;
    for (;;) {
        TRecord record;
        e = readRecord(record);
        if (e.IsError()) {
            if (FXErrorUtil::IsWin32(e, 259)) break;
            return e.Push(FXLOC, "GetNextLine failed");
        }
        records.push_back(record);
    }
    // Offsets are unique, so the order is total and equal keys keep the order
    // of the collect file.
    std::sort(records.begin(), records.end());

    FXWorkFile out;
    e = out.Create(m_sortedFileName);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file, FileName=[%s]", out.GetTemporaryPath().c_str());

    std::string line;
    for (const TRecord& record : records) {
        e = MoveToPosition(record.m_offset);
        if (e.IsError()) break;
        e = ReadLine(line);
        // The offset came from a successful read, so even an end of file is an error here. It
        // stays in e, which skips the commit below.
        if (e.IsError()) {
            if (!FXErrorUtil::IsWin32(e, 259))
                e = FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Failed to read collect file, Offset=[%lld]",
                                            record.m_offset)
                        .PushCause(FXLOC, e);
            break;
        }
        // Only the sequence record has m_sequence, so the test must be made at compile time for
        // the other record types to build.
        if constexpr (std::is_same<TRecord, CCollectFileSequenceSortInfo>::value) {
            if (appendSequence) line += FXString::Format("|<SEQUENCE>%ld", kxcast::ld(record.m_sequence));
        }
        e = out.WriteLine(line);
        if (e.IsError()) {
            e.Push(FXLOC, "fputs failed");
            break;
        }
    }
    // The sorted file replaces an older one only when whole.
    if (!e.IsError()) e = out.Commit();
    if (e.IsError()) {
        out.Abandon();
        return e.Push(FXLOC, "Failed to write sorted file, FileName=[%s]", m_sortedFileName.c_str());
    }
    return CZuError::Success();
}

CZuError CCollectFileSort::SortByDepth()
{
    return Sort<CCollectFileFolderDepthSortInfo>(false, [this](CCollectFileFolderDepthSortInfo& r) {
        return GetNextLine(&r.m_depth, nullptr, nullptr, &r.m_offset);
    });
}

CZuError CCollectFileSort::SortByUsn()
{
    return Sort<CCollectFileUsnSortInfo>(false, [this](CCollectFileUsnSortInfo& r) {
        return GetNextLine(nullptr, nullptr, &r.m_usn, &r.m_offset);
    });
}

CZuError CCollectFileSort::SortBySequence()
{
    return Sort<CCollectFileSequenceSortInfo>(true, [this](CCollectFileSequenceSortInfo& r) {
        int depth = 0, kind = 0;
        CZuError e = GetNextLine(&depth, &kind, nullptr, &r.m_offset);
        // Wraps like 32-bit arithmetic instead of overflowing on absurd depths.
        r.m_sequence = static_cast<int>(static_cast<int64_t>(depth) * 6 + kind);
        return e;
    });
}
