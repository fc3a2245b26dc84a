#include "platform/Unix/ResultFilePrivate.h"

#include "foundation/RandomDraw.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kFinalizeFunction = "ResultFile::finalize";
const char* const kMarkerHeaderOld = "ResultFile merge 1";
const char* const kMarkerHeader = "ResultFile merge 2";
const char* const kMarkerTaking = "taking ";
const char* const kMarkerMerged = "merged ";
const char* const kMarkerEnd = "end";
const char* const kGuardText = "ResultFile merge guard\n";
const char* const kMarkerInfix = ".merging";
const char* const kClaimInfix = ".merging.lock.";
const char* const kShortClaimInfix = ".merging.k";
const char* const kTemporarySuffix = ".new";
const size_t kMarkerIdDigits = 16;
// The names of a result whose name leaves no room for the others (see
// ResultFilePrivate::CompactNames): "<base>.m<12 hex digits>".
const char* const kCompactMarkerInfix = ".m";
const size_t kCompactMarkerIdDigits = 12;
// Names are drawn again when one is taken; a few draws only ever meet a name
// someone planted on purpose.
const int kNameDraws = 8;
// Far more than any folder's parts need; a bigger marker is no marker of ours.
const size_t kMarkerMaxBytes = size_t(64) << 20;

int LastErrno() { return errno != 0 ? errno : EIO; }

std::string NineDigits(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "%09u", static_cast<unsigned>(value));
    return text;
}

bool ParseNineDigits(const std::string& text, uint32_t& value)
{
    if (text.size() != 9) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    value = v;
    return true;
}

// The text split at single spaces; an empty piece (two spaces, a space at
// either end) makes the line no line of a marker.
bool SplitFields(const std::string& line, std::vector<std::string>& fields)
{
    fields.clear();
    for (size_t at = 0;;) {
        const size_t space = line.find(' ', at);
        fields.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (fields.back().empty()) return false;
        if (space == std::string::npos) return true;
        at = space + 1;
    }
}

bool IsLowerHex(const std::string& text, size_t from, size_t count)
{
    if (text.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

} // namespace

std::string ResultFilePrivate::FormatMarker(const SResultMergeMarker& marker)
{
    const bool old = marker.version == 1;
    std::string text = std::string(old ? kMarkerHeaderOld : kMarkerHeader) + "\n" +
                       (marker.merged ? kMarkerMerged : kMarkerTaking) + std::to_string(marker.size);
    if (!old) text += " " + std::to_string(marker.resultIno);
    text += "\n";
    for (const SResultMergePart& part : marker.parts) {
        text += part.writer;
        const FXFileIdentity& id = part.identity;
        if (!old && (marker.merged || part.recorded))
            text += " " + std::to_string(id.inode) + " " + std::to_string(id.generation) + " " + std::to_string(id.size) +
                    " " + std::to_string(static_cast<uint64_t>(id.changedSeconds)) + "." +
                    NineDigits(id.changedNanoseconds);
        else if (!old && part.from != 0)
            text += " " + std::to_string(id.inode) + " " + std::to_string(id.generation);
        if (!old && part.from != 0) text += " " + std::to_string(part.from);
        text += "\n";
    }
    return text + kMarkerEnd + "\n";
}

bool ResultFilePrivate::ParseMarker(const std::string& text, SResultMergeMarker& marker)
{
    if (text.empty() || text.back() != '\n') return false;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 3 || lines.back() != kMarkerEnd) return false;
    SResultMergeMarker read;
    if (lines.front() == kMarkerHeaderOld)
        read.version = 1;
    else if (lines.front() != kMarkerHeader)
        return false;
    const bool old = read.version == 1;
    std::vector<std::string> fields;
    if (!SplitFields(lines[1], fields) || fields.size() != (old ? 2u : 3u)) return false;
    if (fields[0] + " " == kMarkerTaking)
        read.merged = false;
    else if (fields[0] + " " == kMarkerMerged)
        read.merged = true;
    else
        return false;
    if (!ParseDecimal(fields[1], UINT64_MAX, read.size)) return false;
    if (!old && !ParseDecimal(fields[2], UINT64_MAX, read.resultIno)) return false;
    std::set<std::string> seen;
    bool sawWriter = false;
    // Version 2 adds to a part that grew the offset its bytes are taken
    // from (and, while taking, the file they come from); never 0. While
    // taking, a part an earlier set merged has its merged line.
    const size_t partFields = !old && read.merged ? 5 : 1;
    const size_t grownFields = old ? 0 : read.merged ? 6 : 4;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        SResultMergePart part;
        SResultFilePartWriter writer;
        if (!SplitFields(lines[i], fields) || !ReadWriter(fields[0], writer)) return false;
        part.recorded = !old && !read.merged && (fields.size() == 5 || fields.size() == 6);
        if (fields.size() != partFields && fields.size() != grownFields && !part.recorded) return false;
        // A recorded part's bytes end where the marker's size says only
        // when every recorded line comes before the set's (as written).
        if (part.recorded && sawWriter) return false;
        sawWriter = sawWriter || !part.recorded;
        part.writer = fields[0];
        if ((fields.size() == grownFields || fields.size() == 6) &&
            (!ParseDecimal(fields.back(), UINT64_MAX, part.from) || part.from == 0 ||
             (!read.merged && !part.recorded &&
              (!ParseDecimal(fields[1], UINT64_MAX, part.identity.inode) ||
               !ParseDecimal(fields[2], UINT32_MAX, part.identity.generation)))))
            return false;
        if (!old && (read.merged || part.recorded)) {
            const size_t dot = fields[4].find('.');
            uint64_t changed = 0;
            if (dot == std::string::npos || !ParseDecimal(fields[1], UINT64_MAX, part.identity.inode) ||
                !ParseDecimal(fields[2], UINT32_MAX, part.identity.generation) ||
                !ParseDecimal(fields[3], UINT64_MAX, part.identity.size) ||
                !ParseDecimal(fields[4].substr(0, dot), UINT64_MAX, changed) ||
                !ParseNineDigits(fields[4].substr(dot + 1), part.identity.changedNanoseconds) ||
                part.from > part.identity.size)
                return false;
            part.identity.changedSeconds = static_cast<int64_t>(changed);
        }
        // A part listed twice would be appended twice.
        if (!seen.insert(part.writer).second) return false;
        read.parts.push_back(part);
    }
    marker = read;
    return true;
}

bool ResultFilePrivate::IsMarkerName(const std::string& entryName, const std::string& base, bool compact)
{
    const std::string stem = base + (compact ? kCompactMarkerInfix : kMarkerInfix);
    if (entryName.compare(0, stem.size(), stem) != 0) return false;
    if (compact)
        return entryName.size() == stem.size() + kCompactMarkerIdDigits &&
               IsLowerHex(entryName, stem.size(), kCompactMarkerIdDigits);
    if (entryName.size() == stem.size()) return true;
    return entryName.size() == stem.size() + 1 + kMarkerIdDigits && entryName[stem.size()] == '.' &&
           IsLowerHex(entryName, stem.size() + 1, kMarkerIdDigits);
}

bool ResultFilePrivate::IsMarkerTemporaryName(const std::string& entryName, const std::string& base, bool compact)
{
    const size_t suffix = strlen(kTemporarySuffix);
    if (entryName.size() <= suffix || entryName.compare(entryName.size() - suffix, suffix, kTemporarySuffix) != 0)
        return false;
    return IsMarkerName(entryName.substr(0, entryName.size() - suffix), base, compact);
}

std::string ResultFilePrivate::LockClaimName(const std::string& base, pid_t pid, uint64_t startTime, uint64_t draw)
{
    char id[24];
    snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(draw));
    return base + kClaimInfix + std::to_string(static_cast<long long>(pid)) + "." + std::to_string(startTime) + "." +
           id;
}

namespace {

// The fixed form of a claim's name: the process id, the low 32 bits of its
// start time and a draw of 25 bits, each in a fixed number of digits of 5
// bits ("0"-"9", "a"-"v").
const char kDigits32[] = "0123456789abcdefghijklmnopqrstuv";
const size_t kShortPidDigits = 7;
const size_t kShortStartDigits = 7;
const size_t kShortDrawDigits = 5;
const uint64_t kShortStartMask = 0xFFFFFFFFull;

void PutDigits32(std::string& text, uint64_t value, size_t digits)
{
    for (size_t i = digits; i-- > 0;) text += kDigits32[(value >> (5 * i)) & 31u];
}

bool ReadDigits32(const std::string& text, size_t from, size_t digits, uint64_t& value)
{
    uint64_t v = 0;
    for (size_t i = from; i < from + digits; ++i) {
        const char* at = strchr(kDigits32, text[i]);
        if (text[i] == '\0' || at == nullptr) return false;
        v = (v << 5) | static_cast<uint64_t>(at - kDigits32);
    }
    value = v;
    return true;
}

} // namespace

std::string ResultFilePrivate::ShortLockClaimName(const std::string& base, pid_t pid, uint64_t startTime,
                                                  uint64_t draw)
{
    std::string name = base + kShortClaimInfix;
    PutDigits32(name, static_cast<uint64_t>(pid), kShortPidDigits);
    PutDigits32(name, startTime & kShortStartMask, kShortStartDigits);
    PutDigits32(name, draw, kShortDrawDigits);
    return name;
}

bool ResultFilePrivate::ReadLockClaimName(const std::string& entryName, const std::string& base, pid_t& pid,
                                          uint64_t& startTime, uint64_t* startMask)
{
    const std::string shortStem = base + kShortClaimInfix;
    if (entryName.size() == shortStem.size() + kShortPidDigits + kShortStartDigits + kShortDrawDigits &&
        entryName.compare(0, shortStem.size(), shortStem) == 0) {
        uint64_t id = 0;
        uint64_t start = 0;
        uint64_t draw = 0;
        if (!ReadDigits32(entryName, shortStem.size(), kShortPidDigits, id) || id < 1 || id > INT32_MAX ||
            !ReadDigits32(entryName, shortStem.size() + kShortPidDigits, kShortStartDigits, start) ||
            start > kShortStartMask ||
            !ReadDigits32(entryName, shortStem.size() + kShortPidDigits + kShortStartDigits, kShortDrawDigits, draw))
            return false;
        pid = static_cast<pid_t>(id);
        startTime = start;
        if (startMask != nullptr) *startMask = kShortStartMask;
        return true;
    }
    const std::string stem = base + kClaimInfix;
    if (entryName.size() <= stem.size() || entryName.compare(0, stem.size(), stem) != 0) return false;
    const std::string rest = entryName.substr(stem.size());
    const size_t first = rest.find('.');
    const size_t second = first == std::string::npos ? first : rest.find('.', first + 1);
    if (second == std::string::npos || rest.size() != second + 1 + kMarkerIdDigits ||
        !IsLowerHex(rest, second + 1, kMarkerIdDigits))
        return false;
    uint64_t id = 0;
    uint64_t start = 0;
    if (!ParseDecimal(rest.substr(0, first), INT32_MAX, id) || id < 1 ||
        !ParseDecimal(rest.substr(first + 1, second - first - 1), UINT64_MAX, start))
        return false;
    pid = static_cast<pid_t>(id);
    startTime = start;
    if (startMask != nullptr) *startMask = UINT64_MAX;
    return true;
}

size_t ResultFilePrivate::NameMaxOf(const std::string& folder)
{
    const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return max > 0 && max < NAME_MAX ? static_cast<size_t>(max) : static_cast<size_t>(NAME_MAX);
}

bool ResultFilePrivate::MergeNamesFit(const std::string& resultPath, size_t room)
{
    const std::string folder = CZuPath::GetParent(resultPath);
    const std::string longest = CZuPath::GetBaseName(resultPath) + std::string(room, 'x');
    std::string path = folder;
    if (path.empty())
        path = longest;
    else
        (void)CZuPath::Append(path, longest); // never fails
    return longest.size() <= NameMaxOf(folder) && path.size() < PATH_MAX;
}


// --- The marker's file and the ending of a merge it records ---------------

const std::string& ResultFilePrivate::GuardText()
{
    static const std::string* const s_text = new std::string(kGuardText);
    return *s_text;
}

std::string ResultFilePrivate::DrawnMarkerName(const std::string& base, const char* suffix, bool compact)
{
    char id[24];
    snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(FXRandomDraw::Next()));
    if (compact) return base + kCompactMarkerInfix + std::string(id).substr(0, kCompactMarkerIdDigits) + suffix;
    return base + kMarkerInfix + "." + id + suffix;
}

bool ResultFilePrivate::CompactNames(const std::string& resultPath)
{
    // By the file name alone: however the folder is spelled, every run of
    // the result takes the same form of lock and reads the same markers.
    return CZuPath::GetBaseName(resultPath).size() + kMergeNameRoom > NameMaxOf(CZuPath::GetParent(resultPath));
}

bool CResultFileMerge::ReadMarker(int fd, const std::string& path, std::string& text)
{
    int err = 0;
    for (;;) {
        char block[4096];
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = LastErrno();
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
        if (text.size() > kMarkerMaxBytes) {
            err = EFBIG;
            break;
        }
    }
    if (err == 0) return true;
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot read the merge marker %s", path.c_str()));
}

bool CResultFileMerge::Recover(const SFolder& folder)
{
    EvDebug debug;
    struct SOwnMarker {
        std::string path;
        uint64_t ino;
        std::string text;
    };
    std::vector<SOwnMarker> own;
    for (const std::string& name : folder.markers) {
        const std::string path = PathOf(name);
        struct stat st;
        const int fd = ResultFilePrivate::OpenOwnFile(path, O_RDONLY | O_CLOEXEC, &st);
        if (fd < 0) {
            // A marker of ours that cannot be opened for a passing reason
            // records a merge that must be ended before anything is touched.
            if (errno != ENOENT && !FXRegularFile::IsNotOwnAnswer(errno)) return FailLook(path);
            if (errno != ENOENT)
                debug.DebugLvl(-1, kFinalizeFunction, "'%s' is no merge marker of ours (errno:%d), left as it is",
                               path.c_str(), LastErrno());
            continue;
        }
        SOwnMarker marker{path, 0, std::string()};
        const bool read = ReadMarker(fd, path, marker.text);
        ::close(fd);
        if (!read) return false;
        marker.ino = static_cast<uint64_t>(st.st_ino);
        // A guard that is not this run's was left by a run that holds no
        // claim now: it would only keep the earlier versions' runs off. A
        // run killed before it wrote its guard whole leaves the guard's
        // bytes in part, or none, at the drawn name it took: every marker is
        // written whole before it takes a marker's name, so no marker reads
        // so.
        const std::string& guard = ResultFilePrivate::GuardText();
        const bool drawn = name.size() == m_base.size() + strlen(kMarkerInfix) + 1 + kMarkerIdDigits;
        if (marker.text == guard ||
            (drawn && marker.text.size() < guard.size() && guard.compare(0, marker.text.size(), marker.text) == 0)) {
            if (path != m_lock.GuardPath()) SweepGuard(path, marker.ino);
            continue;
        }
        own.push_back(marker);
    }
    // One run writes one marker and ends any it finds before it writes its
    // own, under the result's lock: two of the caller's own mean runs that
    // did not take it (an earlier version's), and neither marker can be
    // ended safely.
    if (own.size() > 1)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, EEXIST, "Two merge markers of %s: %s and %s", m_resultPath.c_str(),
                                            own[0].path.c_str(), own[1].path.c_str()));
    SResultMergeMarker marker;
    if (!own.empty()) {
        const SOwnMarker& found = own.front();
        if (!ResultFilePrivate::ParseMarker(found.text, marker))
            return Fail(FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Unreadable merge marker %s", found.path.c_str()));
        if (marker.version == 1 && marker.merged)
            return Fail(FXErrorUtil::ErrorErrNo(
                FXLOC, EINVAL,
                "The merge marker %s of an earlier version records merged parts, which it cannot tell from later "
                "parts of the same names: nothing is touched until it is removed",
                found.path.c_str()));
    }
    for (const std::string& name : folder.temporaries) {
        // What a run that died before its rename left.
        const std::string path = PathOf(name);
        const EDelete deleted = DeleteOwnFile(path, nullptr);
        if (deleted == NOT_OURS)
            debug.DebugLvl(-1, kFinalizeFunction, "'%s' is no file of ours (errno:%d), left as it is", path.c_str(),
                           LastErrno());
        else if (deleted == DELETE_FAILED) {
            // The run merges all the same, and answers false: it leaves more
            // than the result, which the next run removes.
            const int err = LastErrno();
            debug.DebugLvl(-1, kFinalizeFunction, "failed to delete file '%s' errno:%d", path.c_str(), err);
            Remember(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to delete the merge marker's temporary %s",
                                             path.c_str()));
        }
    }
    if (own.empty()) return true;

    const SOwnMarker& found = own.front();
    m_markerPath = found.path;
    m_markerIno = found.ino;
    debug.DebugLvl(0, kFinalizeFunction, "ending the merge that '%s' records", m_markerPath.c_str());
    if (marker.merged) {
        m_markerWritten = true;
        return DeleteParts(marker.parts, &marker);
    }

    // A result that is gone is made again only where the marker asks for
    // none of its bytes; a result that is not the file the marker records
    // is not cut. The run made the result to lock it when there was none.
    const bool created = m_lock.ResultMade();
    if (created && marker.size != 0)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, ENOENT, "Failed to open source file %s", m_resultPath.c_str()));
    struct stat st;
    if (::fstat(m_lock.Result(), &st) != 0) return FailResultWrite(LastErrno());
    if (static_cast<uint64_t>(st.st_size) < marker.size ||
        (marker.version != 1 && !created && static_cast<uint64_t>(st.st_ino) != marker.resultIno))
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "The result %s is not what its merge marker %s records",
                                            m_resultPath.c_str(), m_markerPath.c_str()));
    m_markerWritten = true;
    std::vector<std::string> writers;
    SResultMergeMarker earlier = marker;
    earlier.merged = true;
    earlier.parts.clear();
    for (const SResultMergePart& part : marker.parts) {
        if (part.recorded) {
            earlier.parts.push_back(part);
            continue;
        }
        writers.push_back(part.writer);
        if (part.from != 0) m_grown[part.writer] = part;
    }
    // What earlier sets merged is ended as their merged marker would be;
    // what of it still cannot be is carried into the markers after.
    if (!earlier.parts.empty() && !DeleteParts(earlier.parts, &earlier)) return false;
    return Merge(marker.size, writers, -1, false);
}

void CResultFileMerge::SweepGuard(const std::string& path, uint64_t ino)
{
    EvDebug debug;
    debug.DebugLvl(0, kFinalizeFunction, "removing the guard '%s' of a run that has ended", path.c_str());
    if (DeleteOwnFile(path, [ino](int, const struct stat& st) {
            return static_cast<size_t>(st.st_size) <= ResultFilePrivate::GuardText().size() &&
                   static_cast<uint64_t>(st.st_ino) == ino;
        }) == DELETE_FAILED)
        debug.DebugLvl(-1, kFinalizeFunction, "failed to delete file '%s' errno:%d", path.c_str(), LastErrno());
}

bool CResultFileMerge::DeleteParts(const std::vector<SResultMergePart>& parts, const SResultMergeMarker* recorded)
{
    EvDebug debug;
    const bool recovering = recorded != nullptr;
    uint64_t endSize = recovering ? recorded->size : 0;
    CZuError failed = CZuError::Success();
    // Where each part's bytes lie in the result: one after the other, the
    // last ending at endSize.
    std::vector<uint64_t> offsets(parts.size(), 0);
    size_t firstFailed = parts.size();
    bool placed = true;
    for (size_t i = parts.size(); i-- > 0;) {
        const uint64_t taken = parts[i].identity.size - parts[i].from;
        placed = placed && taken <= endSize;
        endSize = placed ? endSize - taken : 0;
        offsets[i] = endSize;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const SResultMergePart& part = parts[i];
        const std::string path = PartPath(part.writer);
        debug.DebugLvl(4, kFinalizeFunction, "deleting part '%s'", path.c_str());
        // A look at the part that fails tells nothing of it: it is neither
        // taken for another file nor merged again.
        int lookErr = 0;
        EDelete deleted = DeleteOwnFile(path, [&part, &lookErr](int fd, const struct stat&) {
            FXFileIdentity now;
            if (ResultFilePrivate::IdentityOf(fd, now) != 0) {
                lookErr = LastErrno();
                return false;
            }
            return now.SameUnchanged(part.identity);
        });
        if (lookErr != 0) {
            deleted = DELETE_FAILED;
            errno = lookErr;
        }
        SResultMergePart grown;
        const EGrown grew = deleted == NOT_OURS && recovering && placed
                                ? OnlyGrew(part, recorded->resultIno, offsets[i], grown)
                                : GROWN_NOT;
        if (grew == GROWN_UNKNOWN) deleted = DELETE_FAILED;
        const int err = LastErrno();
        if (deleted == DELETED || deleted == GONE) continue;
        if (deleted == NOT_OURS) {
            if (!recovering) {
                // The marker keeps what it was; the next run takes what
                // was added to it, or all of it when it is another file.
                debug.DebugLvl(-1, kFinalizeFunction, "file '%s' changed after it was merged, left as it is",
                               path.c_str());
                failed = FXErrorUtil::ErrorErrNo(FXLOC, err, "Part file %s changed after it was merged", path.c_str());
                continue;
            }
            if (grew == GROWN) {
                debug.DebugLvl(0, kFinalizeFunction, "part '%s' grew after it was merged: its bytes from %llu on are taken",
                               path.c_str(), static_cast<unsigned long long>(grown.from));
                m_grown[part.writer] = grown;
                continue;
            }
            debug.DebugLvl(0, kFinalizeFunction, "file '%s' is not the part that was merged, left as it is", path.c_str());
            continue;
        }
        debug.DebugLvl(-1, kFinalizeFunction, "failed to delete file '%s' errno:%d", path.c_str(), err);
        failed = FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to delete part file %s", path.c_str());
        if (firstFailed == parts.size()) firstFailed = i;
    }
    if (!SyncFolder()) return false;
    if (recovering && failed.IsError()) {
        // A recorded part that cannot be ended holds back only itself: its
        // record, and those after it (so that their bytes still end at the
        // recorded size), go into every marker the run writes, its writer
        // is not taken, and the run answers false. Every marker after lists
        // the records first, so that a later run finds their bytes where
        // they are.
        m_carried.assign(parts.begin() + static_cast<std::ptrdiff_t>(firstFailed), parts.end());
        m_carriedEnd = recorded->size;
        for (SResultMergePart& part : m_carried) {
            part.recorded = true;
            m_grown.erase(part.writer);
        }
        Remember(failed);
        return true;
    }
    // Its bytes are in the result: the marker stays, so that the next run
    // deletes it rather than merging it again.
    if (failed.IsError()) return Fail(failed);
    return true;
}

CResultFileMerge::EGrown CResultFileMerge::OnlyGrew(const SResultMergePart& part, uint64_t resultIno, uint64_t offset,
                                                    SResultMergePart& grown)
{
    // What cannot be read is not known to be another file.
    int err = 0;
    const auto failed = [&err] {
        err = LastErrno();
        return false;
    };
    const int fd = ResultFilePrivate::OpenOwnFile(PartPath(part.writer), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || FXRegularFile::IsNotOwnAnswer(errno)) return GROWN_NOT;
        return GROWN_UNKNOWN;
    }
    // A part recorded with none of its bytes past its offset taken (carried
    // over a failed append) may not have grown since.
    FXFileIdentity now;
    bool same = (ResultFilePrivate::IdentityOf(fd, now) == 0 || failed()) && now.SameFileInFolder(part.identity) &&
                (now.size > part.identity.size || (now.size == part.identity.size && part.from == part.identity.size));
    // A writer that opened its part again without the append flag emptied
    // it where it stands: the bytes the merge took are then other bytes.
    struct stat rst;
    const int result = same ? ResultFilePrivate::OpenOwnFile(m_resultPath, O_RDONLY | O_CLOEXEC, &rst) : -1;
    if (same && result < 0 && errno != ENOENT && !FXRegularFile::IsNotOwnAnswer(errno)) failed();
    same = result >= 0 && static_cast<uint64_t>(rst.st_ino) == resultIno &&
           offset + (part.identity.size - part.from) <= static_cast<uint64_t>(rst.st_size);
    if (same && !m_buffer) m_buffer.reset(new (std::nothrow) char[kCopyBufferSize]);
    if (same && !m_buffer) err = ENOMEM;
    same = same && m_buffer;
    const size_t half = kCopyBufferSize / 2;
    for (uint64_t at = part.from; same && at < part.identity.size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(half, part.identity.size - at));
        const ssize_t a = ::pread(fd, m_buffer.get(), want, static_cast<off_t>(at));
        const ssize_t b = a < 0 ? -1 : ::pread(result, m_buffer.get() + half, want, static_cast<off_t>(offset + (at - part.from)));
        if (a < 0 || b < 0) failed();
        same = a == static_cast<ssize_t>(want) && b == a && memcmp(m_buffer.get(), m_buffer.get() + half, want) == 0;
        at += want;
    }
    if (result >= 0) ::close(result);
    ::close(fd);
    if (err != 0) {
        errno = err;
        return GROWN_UNKNOWN;
    }
    if (!same) return GROWN_NOT;
    grown = SResultMergePart{part.writer, FXFileIdentity(), part.identity.size};
    grown.identity.inode = now.inode;
    grown.identity.generation = now.generation;
    return GROWN;
}

bool CResultFileMerge::DeleteMarker()
{
    EvDebug debug;
    debug.DebugLvl(4, kFinalizeFunction, "deleting the merge marker '%s'", m_markerPath.c_str());
    const uint64_t ino = m_markerIno;
    const EDelete deleted =
        DeleteOwnFile(m_markerPath, [ino](int, const struct stat& st) { return static_cast<uint64_t>(st.st_ino) == ino; });
    if (deleted != DELETED && deleted != GONE)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(),
                                            "Failed to delete the merge marker %s: the merge it records is done, "
                                            "and the next run ends it",
                                            m_markerPath.c_str()));
    if (SyncFolder()) return true;
    KeepContinuation();
    return false;
}

void CResultFileMerge::KeepContinuation()
{
    EvDebug debug;
    const CZuError failure = m_lastError;
    struct stat st;
    SResultMergeMarker marker;
    marker.merged = true;
    marker.resultIno = m_lock.ResultIno();
    if ((m_lock.Result() >= 0 ? ::fstat(m_lock.Result(), &st) : ::lstat(m_resultPath.c_str(), &st)) == 0 &&
        static_cast<uint64_t>(st.st_ino) == m_lock.ResultIno())
        marker.size = static_cast<uint64_t>(st.st_size);
    // A name of its own again: the one deleted may not be reused.
    m_markerPath.clear();
    bool placed = false;
    if (!WriteMarker(marker, placed) && !placed)
        debug.DebugLvl(-1, kFinalizeFunction, "no merge marker is left for the next run to append: %s",
                       m_lastError.AsString().c_str());
    m_lastError = failure;
}

void CResultFileMerge::CarryGrown(SResultMergeMarker& marker) const
{
    for (const auto& entry : m_grown) {
        const std::string& writer = entry.first;
        if (std::any_of(marker.parts.begin(), marker.parts.end(),
                        [&writer](const SResultMergePart& part) { return part.writer == writer; }))
            continue;
        SResultMergePart carried{writer, FXFileIdentity(), entry.second.from};
        carried.identity.inode = entry.second.identity.inode;
        carried.identity.generation = entry.second.identity.generation;
        // No byte past the offset taken, and a change time no file has: the
        // next run finds it grown (OnlyGrew) and takes its bytes from there.
        if (marker.merged) carried.identity.size = carried.from;
        marker.parts.push_back(carried);
    }
}

bool CResultFileMerge::WriteMarker(const SResultMergeMarker& written, bool& placed)
{
    EvDebug debug;
    placed = false;
    SResultMergeMarker marker = written;
    marker.parts.insert(marker.parts.begin(), m_carried.begin(), m_carried.end());
    CarryGrown(marker);
    const std::string text = ResultFilePrivate::FormatMarker(marker);
    // A name of its own, made anew: never one that another user left.
    std::string temporary;
    int fd = -1;
    for (int draw = 0; draw < kNameDraws && fd < 0; ++draw) {
        temporary = PathOf(ResultFilePrivate::DrawnMarkerName(m_base, kTemporarySuffix, m_compact));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, LastErrno(), "Failed to write the merge marker %s", temporary.c_str()));
    debug.DebugLvl(4, kFinalizeFunction, "writing the merge marker '%s': %s %llu, %zu parts", temporary.c_str(),
                   marker.merged ? "merged" : "taking", static_cast<unsigned long long>(marker.size),
                   marker.parts.size());
    struct stat st{};
    bool ok = ResultFilePrivate::WriteAll(fd, text.data(), text.size());
    if (ok) {
        debug.DebugLvl(5, kFinalizeFunction, "syncing '%s'", temporary.c_str());
        ok = FXSystemCall::Fsync(fd) == 0 && ::fstat(fd, &st) == 0;
    }
    int err = ok ? 0 : LastErrno();
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = LastErrno();
    }
    std::string target = m_markerPath;
    if (ok && target.empty()) {
        // The run's first marker: a name that is free, drawn where no one
        // could know it beforehand.
        // A look that fails tells nothing of the name: the run fails with
        // its errno.
        err = EEXIST;
        for (int draw = 0; draw < kNameDraws && target.empty() && err == EEXIST; ++draw) {
            const std::string name = PathOf(ResultFilePrivate::DrawnMarkerName(m_base, "", m_compact));
            struct stat there;
            if (::lstat(name.c_str(), &there) == 0) continue;
            if (errno == ENOENT)
                target = name;
            else
                err = LastErrno();
        }
        ok = !target.empty();
    } else if (ok) {
        // Replaced only while it is the marker this run wrote or read.
        struct stat there;
        if (::lstat(target.c_str(), &there) != 0) {
            ok = false;
            err = LastErrno();
        } else if (static_cast<uint64_t>(there.st_ino) != m_markerIno || !S_ISREG(there.st_mode)) {
            ok = false;
            err = ESTALE;
        }
    }
    if (ok) {
        debug.DebugLvl(4, kFinalizeFunction, "renaming '%s' to '%s'", temporary.c_str(), target.c_str());
        ok = FXSystemCall::Rename(temporary.c_str(), target.c_str()) == 0;
        if (!ok) err = LastErrno();
    }
    if (!ok) {
        (void)DeleteOwnFile(temporary, nullptr);
        return Fail(FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to write the merge marker %s",
                                            (target.empty() ? temporary : target).c_str()));
    }
    placed = true;
    m_markerPath = target;
    m_markerIno = static_cast<uint64_t>(st.st_ino);
    return SyncFolder();
}
