// Fails a call at the C library, below every seam of the library: this test
// program defines write, pwrite, pread, lseek, fstat, ftruncate, mmap (of a
// file), rename, unlink, flock, open (open, open64, openat, openat64,
// open_by_handle_at) and the looks at a name (lstat, fstatat, statx and
// their large-file names) itself, so the library's calls of them (bound at run
// time) come here first and go on to the C library's own (mmap: the
// sanitizer's, where one is linked in) unless a fault is armed. For a scope
// (several at a time), the nth call of a kind on a file whose path holds a
// text fails with an errno and does nothing, or (writes) writes only its
// first bytes and answers their count, as a full disk does. A step
// (CScopedCLibraryStep) runs at one point of the writes, pread, lseek, fstat
// and ftruncate (their entries and exits), to kill the process there or to
// act as another writer would. Calls the C library makes inside itself
// (stdio's) are not seen.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

namespace zutest {

struct SArmedCLibraryFault;
struct SArmedCLibraryStep;

// Open: an open of a path that holds the text (openat's path as given,
// after its folder's path when it is relative), which fails without opening;
// open_by_handle_at's, of the path of the file it opened, which it closes.
// Lstat, Fstatat, Statx: a look at a path that holds the text, composed as
// an open's is (a look at the folder's own descriptor, AT_EMPTY_PATH, is of
// that descriptor's path), which fails without looking.
// Lseek: any lseek of a descriptor of such a file, which fails without
// moving its offset.
enum class ECLibraryCall { Write, Pwrite, Mmap, Rename, Unlink, Flock, Open, Lstat, Fstatat, Statx, Lseek };

struct SCLibraryFault {
    ECLibraryCall call = ECLibraryCall::Write;
    std::string pathPart; // of the file the call acts on (a descriptor's as /proc/self/fd names it)
    int nth = 1;          // the first call changed, counted among those on such files
    int count = 1;        // how many calls are changed from there (0: every one)
    int error = EIO;      // what a failed call answers
    // Writes: the first shortCalls changed calls write shortTo bytes at most
    // and answer that many (0 when they write none); the later ones fail.
    int shortCalls = 0;
    size_t shortTo = 0;
};

class CScopedCLibraryFault {
public:
    explicit CScopedCLibraryFault(const SCLibraryFault& fault);
    ~CScopedCLibraryFault();
    CScopedCLibraryFault(const CScopedCLibraryFault&) = delete;
    CScopedCLibraryFault& operator=(const CScopedCLibraryFault&) = delete;

    // How many calls the fault changed.
    int Hits() const;

private:
    SArmedCLibraryFault* m_armed;
};

// Runs step at the nth point on a file whose path holds pathPart, counted
// among the entries and the exits of write, pwrite, pread, lseek, fstat and
// ftruncate on such files, on the calling thread. While it runs, the calls
// of that thread pass as they are: no fault changes them and no point is
// counted.
class CScopedCLibraryStep {
public:
    CScopedCLibraryStep(const std::string& pathPart, int nth, std::function<void()> step);
    ~CScopedCLibraryStep();
    CScopedCLibraryStep(const CScopedCLibraryStep&) = delete;
    CScopedCLibraryStep& operator=(const CScopedCLibraryStep&) = delete;

    // Whether the step ran (the calls reached the nth point).
    bool Ran() const;

private:
    SArmedCLibraryStep* m_armed;
};

} // namespace zutest
