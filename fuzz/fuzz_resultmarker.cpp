// The merge marker beside a result file and the names of its parts: whatever
// the bytes, a marker is read whole or refused, one that lists a part twice
// is refused, and one that is read writes the same bytes again and reads
// back to the same marker; a part's name is taken only in its one spelling.
//
// A marker that is read is then left as the caller's own beside a result,
// with something at each name it lists, chosen by the part's thread id: the
// caller's part, one that the marker records as merged, a link, a FIFO, a
// second name of another file, another user's file (when run as root), a
// folder, or nothing. A finalize run ends it: nothing but the caller's
// parts is deleted or written, and a part's bytes are in the result or the
// part is still there, unless the marker recorded that very file as merged.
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

enum EPlant { OWN_PART, MERGED_PART, LINK, FIFO, SECOND_NAME, OTHERS_FILE, FOLDER, NOTHING, PLANT_KINDS };

// Kept small: every part is a few files and a finalize.
const size_t kMostParts = 6;
const uid_t kOtherUser = 65534;

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The append flag of the finalize run, from the marker's own bytes.
bool AppendFlag(const uint8_t* data, size_t size) { return size > 0 && (data[size / 2] & 1) != 0; }

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void Plant(const std::string& result, const std::string& canary, const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    SResultMergeMarker marker;
    if (!ResultFilePrivate::ParseMarker(text, marker) || marker.parts.size() > kMostParts) return;
    const std::string before = "earlier bytes of the result\n";
    fuzzsupport::WriteBytes(result, reinterpret_cast<const uint8_t*>(before.data()), before.size());
    struct stat st;
    FUZZ_CHECK(::stat(result.c_str(), &st) == 0);
    // Fitted to the result, so that the marker is ended rather than refused
    // for a size or a file it cannot have.
    marker.size %= before.size() + 1;
    marker.resultIno = static_cast<uint64_t>(st.st_ino);

    struct SPlanted {
        std::string path;
        EPlant kind;
        std::string bytes;
        ino_t ino;
    };
    std::vector<SPlanted> planted;
    for (size_t i = 0; i < marker.parts.size(); ++i) {
        SResultFilePartWriter writer;
        FUZZ_CHECK(ResultFilePrivate::ReadWriter(marker.parts[i].writer, writer));
        // A writer of this process whose thread never opened a part: ended.
        marker.parts[i].writer = std::to_string(getpid()) + "-" + std::to_string(i + 1);
        const std::string path = result + "." + marker.parts[i].writer;
        const EPlant kind = static_cast<EPlant>(writer.threadId % PLANT_KINDS);
        const std::string bytes = "part " + std::to_string(i) + " of " + writer.threadPiece + "\n";
        bool made = true;
        switch (kind) {
        case OWN_PART:
        case MERGED_PART:
            fuzzsupport::WriteBytes(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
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
        if (!made) {
            ::unlink(path.c_str());
            continue;
        }
        struct stat now;
        FUZZ_CHECK(::lstat(path.c_str(), &now) == 0);
        if (kind == MERGED_PART && marker.merged && marker.version == 2) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            FUZZ_CHECK(fd >= 0);
            marker.parts[i].identity = ResultFilePrivate::IdentityOf(fd, now);
            ::close(fd);
        }
        planted.push_back(SPlanted{path, kind, bytes, now.st_ino});
    }
    const std::string markerPath = result + (marker.version == 1 ? ".merging" : ".merging.0000000000000001");
    const std::string markerText = ResultFilePrivate::FormatMarker(marker);
    fuzzsupport::WriteBytes(markerPath, reinterpret_cast<const uint8_t*>(markerText.data()), markerText.size());
    ::chmod(markerPath.c_str(), 0600);

    ResultFile file(result.c_str(), AppendFlag(data, size));
    const bool ok = file.finalize();
    const std::string merged = fuzzsupport::ReadBytes(result);
    FUZZ_CHECK(fuzzsupport::ReadBytes(canary) == "canary\n");
    for (const SPlanted& p : planted) {
        struct stat now;
        const bool there = ::lstat(p.path.c_str(), &now) == 0;
        if (p.kind == OWN_PART || p.kind == MERGED_PART) {
            // Deleted unread only where the marker recorded this very file.
            const bool recorded = p.kind == MERGED_PART && marker.merged && marker.version == 2;
            if (!there) FUZZ_CHECK(recorded || merged.find(p.bytes) != std::string::npos);
            if (there) FUZZ_CHECK(fuzzsupport::ReadBytes(p.path) == p.bytes);
            if (ok) FUZZ_CHECK(!there);
        } else {
            FUZZ_CHECK(there && now.st_ino == p.ino);
            if (p.kind == OTHERS_FILE) FUZZ_CHECK(fuzzsupport::ReadBytes(p.path) == p.bytes);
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
                       back.parts[i].identity == marker.parts[i].identity);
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
