// What every harness shares: a quiet log, a work folder of its own, and a
// check that stops the run with a message when an invariant breaks.
#pragma once

#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzsupport {

// Errors of the parsers are expected by the thousand: nothing is written.
class CQuietLogWriter : public CLogWriterInterface {
public:
    int GetDebugLevel() const override { return -1; }
    unsigned GetDebugMask() const override { return 0; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string&) override {}
};

inline int MakeFolderWritable(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Called at exit: libFuzzer ends a run that found nothing with exit(), which
// runs it. A run that crashes ends with _Exit and leaves the folder to
// whoever set TMPDIR (scripts/fuzz gives each harness a folder it removes).
inline void RemoveWorkDir();

inline pid_t& WorkDirOwner()
{
    static pid_t owner = 0;
    return owner;
}

// A folder of this process under $TMPDIR (or /tmp), made once and silenced
// log installed with it; the folder goes at the process's exit.
inline const std::string& WorkDir()
{
    static const std::string dir = [] {
        g_ptrLogWriter = boost::make_shared<CQuietLogWriter>();
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fsscan-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) abort();
        WorkDirOwner() = getpid();
        return pattern;
    }();
    // Registered once the path is made, so that it runs before the path's
    // own destructor.
    static const bool removedAtExit = atexit(RemoveWorkDir) == 0;
    (void)removedAtExit;
    return dir;
}

inline void RemoveWorkDir()
{
    // A forked child that calls exit leaves its parent's folder alone.
    if (getpid() != WorkDirOwner()) return;
    // Parents before children, so that each can be entered; then children
    // before parents.
    nftw(WorkDir().c_str(), MakeFolderWritable, 16, FTW_PHYS);
    nftw(WorkDir().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

inline std::string WorkFile(const std::string& name) { return WorkDir() + "/" + name; }

inline void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace fuzzsupport

// An invariant that failed: the input is kept by libFuzzer as a crash.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition);  \
            abort();                                                                            \
        }                                                                                       \
    } while (0)
