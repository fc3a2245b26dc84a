// The merge marker beside a result file and the names of its parts: whatever
// the bytes, a marker is read whole or refused, one that lists a part twice
// is refused, and one that is read writes the same bytes again and reads
// back to the same marker; a part's name is taken only in its one spelling.
//
// A marker that is read is then left as the caller's own beside a result,
// with something at each name it lists, chosen by the part's thread id: the
// caller's part, one that the marker records as merged, one that grew since
// it was merged (the marker records its first bytes, or while taking the
// offset it is taken from), a link, a FIFO, a second name of another file,
// another user's file (when run as root), a folder, or nothing. A "merged"
// marker is fitted to a result that holds the bytes it records, one after
// the other, as a run leaves it. A finalize run ends it: nothing but the
// caller's parts is deleted or written, a part's bytes are in the result or
// the part is still there, unless the marker recorded that very file as
// merged, and what a grown part added is in the result once while its
// first bytes are never merged again. Now and then a link stands at the
// earlier versions' lock, "<result>.lock": it stops nothing and stays.
#include "FuzzSupport.h"

#include "platform/Unix/ResultFile.h"
#include "platform/Unix/ResultFilePrivate.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum EPlant { OWN_PART, MERGED_PART, LINK, FIFO, SECOND_NAME, OTHERS_FILE, FOLDER, NOTHING, GROWN_PART, PLANT_KINDS };

// Kept small: every part is a few files and a finalize.
const size_t kMostParts = 6;
// The most bytes a merged part that is no longer there is fitted to.
const uint64_t kMostRecordedBytes = 64;
const uid_t kOtherUser = 65534;

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The append flag of the finalize run, from the marker's own bytes.
bool AppendFlag(const uint8_t* data, size_t size) { return size > 0 && (data[size / 2] & 1) != 0; }
// A link at the lock's name, from the marker's own bytes too.
bool LockPlanted(const uint8_t* data, size_t size) { return size > 0 && data[size / 3] % 11 == 0; }

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void Plant(const std::string& result, const std::string& canary, const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    SResultMergeMarker marker;
    if (!ResultFilePrivate::ParseMarker(text, marker) || marker.parts.size() > kMostParts) return;
    const bool v2 = marker.version == 2;
    const std::string before = "earlier bytes of the result\n";

    struct SPlanted {
        std::string path;
        EPlant kind;
        std::string bytes; // what a part held when it was merged or read
        std::string grown; // what a grown part added since
        ino_t ino;
    };
    std::vector<SPlanted> planted;
    // A "merged" marker's parts lie one after the other in the result,
    // ending at the size it records.
    std::string recorded;
    for (size_t i = 0; i < marker.parts.size(); ++i) {
        SResultMergePart& listed = marker.parts[i];
        SResultFilePartWriter writer;
        FUZZ_CHECK(ResultFilePrivate::ReadWriter(listed.writer, writer));
        // What a taking marker lists is planted as parts to be taken: a part
        // an earlier set merged would need its bytes in the result first.
        listed.recorded = false;
        // A writer of this process whose thread never opened a part: ended.
        listed.writer = std::to_string(getpid()) + "-" + std::to_string(i + 1);
        const std::string path = result + "." + listed.writer;
        EPlant kind = static_cast<EPlant>(writer.threadId % PLANT_KINDS);
        if (kind == GROWN_PART && !v2) kind = OWN_PART;
        const std::string bytes = "part " + std::to_string(i) + " of " + writer.threadPiece + "\n";
        const std::string grown = kind == GROWN_PART ? "grown " + std::to_string(i) + "\n" : "";
        bool made = true;
        switch (kind) {
        case OWN_PART:
        case MERGED_PART:
        case GROWN_PART:
            fuzzsupport::WriteBytes(path, reinterpret_cast<const uint8_t*>((bytes + grown).data()), bytes.size() + grown.size());
            break;
        case LINK: made = ::symlink(canary.c_str(), path.c_str()) == 0; break;
        case FIFO: made = ::mkfifo(path.c_str(), 0600) == 0; break;
        case SECOND_NAME: made = ::link(canary.c_str(), path.c_str()) == 0; break;
        case OTHERS_FILE:
            fuzzsupport::WriteBytes(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            made = geteuid() == 0 && ::chown(path.c_str(), kOtherUser, kOtherUser) == 0;
            break;
        case FOLDER: made = ::mkdir(path.c_str(), 0700) == 0; break;
        case NOTHING:
        case PLANT_KINDS: made = false; break;
        }
        if (!made) ::unlink(path.c_str());
        struct stat now{};
        if (made) FUZZ_CHECK(::lstat(path.c_str(), &now) == 0);
        const bool recordsFile = v2 && (kind == MERGED_PART || kind == GROWN_PART);
        if (recordsFile) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            FUZZ_CHECK(fd >= 0);
            FXFileIdentity identity;
            FUZZ_CHECK(ResultFilePrivate::IdentityOf(fd, identity) == 0);
            ::close(fd);
            listed.from = 0;
            if (marker.merged) {
                listed.identity = identity;
                if (kind == GROWN_PART) listed.identity.size = bytes.size();
                recorded += bytes;
            } else if (kind == GROWN_PART) {
                listed.identity = FXFileIdentity();
                listed.identity.inode = identity.inode;
                listed.identity.generation = identity.generation;
                listed.from = bytes.size();
            }
        } else if (!marker.merged) {
            // Only a grown part is taken from an offset.
            listed.from = 0;
        } else if (v2) {
            // A part merged once whose name now leads elsewhere: its bytes
            // are in the result all the same.
            listed.identity.size %= kMostRecordedBytes;
            listed.from %= listed.identity.size + 1;
            recorded += std::string(static_cast<size_t>(listed.identity.size - listed.from), 'f');
        }
        if (made) planted.push_back(SPlanted{path, kind, bytes, grown, now.st_ino});
    }
    const std::string resultBytes = marker.merged ? before + recorded : before;
    fuzzsupport::WriteBytes(result, reinterpret_cast<const uint8_t*>(resultBytes.data()), resultBytes.size());
    struct stat st;
    FUZZ_CHECK(::stat(result.c_str(), &st) == 0);
    // Fitted to the result, so that the marker is ended rather than refused
    // for a size or a file it cannot have.
    marker.size = marker.merged ? resultBytes.size() : marker.size % (before.size() + 1);
    marker.resultIno = static_cast<uint64_t>(st.st_ino);
    const std::string markerPath = result + (marker.version == 1 ? ".merging" : ".merging.0000000000000001");
    const std::string markerText = ResultFilePrivate::FormatMarker(marker);
    fuzzsupport::WriteBytes(markerPath, reinterpret_cast<const uint8_t*>(markerText.data()), markerText.size());
    ::chmod(markerPath.c_str(), 0600);
    const bool lockPlanted = LockPlanted(data, size);
    if (lockPlanted) FUZZ_CHECK(::symlink(canary.c_str(), (result + ".lock").c_str()) == 0);

    ResultFile file(result.c_str(), AppendFlag(data, size));
    const bool ok = file.finalize();
    const std::string merged = fuzzsupport::ReadBytes(result);
    FUZZ_CHECK(fuzzsupport::ReadBytes(canary) == "canary\n");
    if (lockPlanted) {
        // The earlier versions' lock: another's name there stops nothing.
        struct stat lock;
        FUZZ_CHECK(::lstat((result + ".lock").c_str(), &lock) == 0 && S_ISLNK(lock.st_mode));
    }
    for (const SPlanted& p : planted) {
        struct stat now;
        const bool there = ::lstat(p.path.c_str(), &now) == 0;
        if (p.kind == OWN_PART || p.kind == MERGED_PART || p.kind == GROWN_PART) {
            // Deleted unread only where the marker recorded this very file.
            const bool recorded = p.kind == MERGED_PART && marker.merged && v2;
            if (!there) FUZZ_CHECK(recorded || merged.find(p.bytes + p.grown) != std::string::npos || !p.grown.empty());
            if (there) FUZZ_CHECK(fuzzsupport::ReadBytes(p.path) == p.bytes + p.grown);
            if (ok) FUZZ_CHECK(!there);
            // What the marker records as merged is never merged again.
            if (recorded) FUZZ_CHECK(Count(merged, p.bytes) == 1);
        } else {
            FUZZ_CHECK(there && now.st_ino == p.ino);
            if (p.kind == OTHERS_FILE) FUZZ_CHECK(fuzzsupport::ReadBytes(p.path) == p.bytes);
        }
        if (p.kind == GROWN_PART) {
            // Its first bytes are the result's where a merged marker says,
            // and not at all where a taking one claims them merged.
            FUZZ_CHECK(Count(merged, p.bytes) == (marker.merged ? 1u : 0u));
            FUZZ_CHECK(Count(merged, p.grown) == (there ? 0u : 1u));
        }
    }
    if (ok) FUZZ_CHECK(!Exists(markerPath));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    const std::string text(reinterpret_cast<const char*>(data), size);
    SResultMergeMarker marker;
    if (ResultFilePrivate::ParseMarker(text, marker)) {
        const std::string once = ResultFilePrivate::FormatMarker(marker);
        FUZZ_CHECK(once == text);
        SResultMergeMarker back;
        FUZZ_CHECK(ResultFilePrivate::ParseMarker(once, back));
        FUZZ_CHECK(back.version == marker.version && back.merged == marker.merged && back.size == marker.size &&
                   back.resultIno == marker.resultIno && back.parts.size() == marker.parts.size());
        for (size_t i = 0; i < marker.parts.size(); ++i) {
            FUZZ_CHECK(back.parts[i].writer == marker.parts[i].writer &&
                       back.parts[i].identity.SameUnchanged(marker.parts[i].identity) &&
                       back.parts[i].from == marker.parts[i].from &&
                       back.parts[i].recorded == marker.parts[i].recorded);
            SResultFilePartWriter writer;
            FUZZ_CHECK(ResultFilePrivate::ReadWriter(marker.parts[i].writer, writer));
            for (size_t j = 0; j < i; ++j) FUZZ_CHECK(marker.parts[j].writer != marker.parts[i].writer);
        }

        std::string folder = fuzzsupport::WorkFile("merge-XXXXXX");
        FUZZ_CHECK(mkdtemp(&folder[0]) != nullptr);
        const std::string canary = folder + "/canary";
        fuzzsupport::WriteBytes(canary, reinterpret_cast<const uint8_t*>("canary\n"), 7);
        Plant(folder + "/out", canary, data, size);
        FUZZ_CHECK(nftw(folder.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS) == 0);
    }
    // The text as a directory entry beside result "out": a part only when it
    // is "out.<pid>-<thread id>" as a writer spells it, and never a marker.
    SResultFilePartWriter writer;
    if (ResultFilePrivate::ReadPartName(text, "out", writer)) {
        FUZZ_CHECK(text == "out." + std::to_string(writer.pid) + "-" + std::to_string(writer.threadId));
        FUZZ_CHECK(writer.pid > 0);
        FUZZ_CHECK(!ResultFilePrivate::IsMarkerName(text, "out") && !ResultFilePrivate::IsMarkerTemporaryName(text, "out"));
    }
    return 0;
}
