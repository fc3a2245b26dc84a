/*
 * Creates, removes and lists folders directly through POSIX calls, reporting each failure as a
 * CZuError. Creation goes through MakeOne for every level, and recursive removal through
 * RemoveTree, which calls itself for subfolders. A listing is a small state machine: Open sets the
 * handle, path and pattern that GetEntry then works from, and Close resets all three. The pattern
 * form of the listing is built on the plain one and turns its Win32 18 into a flag.
 */
#include "foundation/ZuDirectory.h"

#include <cerrno>
#include <cstring>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CZuError MakeOne(const std::string& path)
{
    // Trying mkdir first, and looking only after it failed, lets a folder that another process
    // makes at the same moment count as success. The errno is saved because stat may overwrite it.
    if (::mkdir(path.c_str(), 0777) == 0) return CZuError::Success();
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return CZuError::Success();
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot create the folder [%s]", path.c_str());
}

// Removes depth first and carries on after a failure, keeping only the first error. Each level
// adds its location: a failure on w/a/x is framed where it is made, pushed once for w/a and once
// for w, then once more by Remove.
CZuError RemoveTree(const std::string& path, bool keepFolder)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open the folder [%s]", path.c_str());
    CZuError first;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        struct dirent* d = ::readdir(dir);
        if (d == nullptr) {
            if (errno != 0 && !first.IsError())
                first = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the folder [%s]", path.c_str());
            break;
        }
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
        const std::string child = path + "/" + d->d_name;
        struct stat st;
        CZuError e;
        // lstat describes a link itself, so a link to a folder goes to unlink and its target stays
        // untouched. An entry that has vanished meanwhile counts as removed.
        if (::lstat(child.c_str(), &st) != 0) {
            if (errno != ENOENT) e = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read [%s]", child.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            e = RemoveTree(child, false);
        } else if (::unlink(child.c_str()) != 0 && errno != ENOENT) {
            e = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot remove [%s]", child.c_str());
        }
        if (e.IsError() && !first.IsError()) first = e;
    }
    ::closedir(dir);
    // With something left inside, rmdir could only fail and would hide the real cause.
    if (first.IsError()) return first.Push(FXLOC);
    if (!keepFolder && ::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot remove the folder [%s]", path.c_str());
    return CZuError::Success();
}

} // namespace

CZuError CZuDirectory::Create(const std::string& path, bool createParents)
{
    if (path.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No folder to create");
    if (createParents) {
        // Starting at 1 skips a leading slash. For "/a//b/c" the loop makes "/a", skips the second
        // slash of the pair and makes "/a//b"; the full path follows after the loop.
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            if (path[at - 1] == '/') continue;
            CZuError e = MakeOne(path.substr(0, at));
            if (e.IsError()) return e.Push(FXLOC);
        }
    }
    CZuError e = MakeOne(path);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CZuDirectory::Remove(const std::string& path, bool recursive, bool contentsOnly)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FXErrorUtil::ErrorWin32(FXLOC, 3, "No folder [%s] to remove", path.c_str());
    if (recursive) {
        CZuError e = RemoveTree(path, contentsOnly);
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }
    if (contentsOnly) return CZuError::Success();
    if (::rmdir(path.c_str()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot remove the folder [%s]", path.c_str());
    return CZuError::Success();
}

CZuError CZuDirectory::Open(const std::string& path)
{
    // Close also clears the pattern, so a filter from an earlier listing cannot leak into this
    // one.
    Close();
    m_dir = ::opendir(path.c_str());
    if (m_dir == nullptr) {
        if (errno == ENOENT) return FXErrorUtil::ErrorWin32(FXLOC, 3, "No folder [%s]", path.c_str());
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open the folder [%s]", path.c_str());
    }
    m_path = path;
    return CZuError::Success();
}

CZuError CZuDirectory::GetEntry(SZuDirEntry& entry)
{
    if (m_dir == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 6, "No folder listing is open");
    for (;;) {
        errno = 0;
        struct dirent* d = ::readdir(m_dir);
        if (d == nullptr) {
            if (errno != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the folder [%s]", m_path.c_str());
            return FXErrorUtil::ErrorWin32(FXLOC, 18);
        }
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
        // Without flags, "*" also matches names that start with a dot.
        if (!m_pattern.empty() && ::fnmatch(m_pattern.c_str(), d->d_name, 0) != 0) continue;
        entry.m_name = d->d_name;
        return CZuError::Success();
    }
}

void CZuDirectory::Close()
{
    if (m_dir != nullptr) ::closedir(m_dir);
    m_dir = nullptr;
    m_path.clear();
    m_pattern.clear();
}

CZuError CZuDirectory::Open(const std::string& path, const std::string& pattern, bool)
{
    CZuError e = Open(path);
    if (e.IsError()) return e.Push(FXLOC);
    // Set only after Open, whose Close would wipe it.
    m_pattern = pattern;
    return CZuError::Success();
}

CZuError CZuDirectory::GetEntry(SZuDirEntry& entry, bool& done)
{
    done = false;
    // Reading into a local keeps the caller's entry untouched at the end and on errors.
    SZuDirEntry next;
    CZuError e = GetEntry(next);
    if (FXErrorUtil::IsWin32(e, 18)) {
        done = true;
        return CZuError::Success();
    }
    if (e.IsError()) return e.Push(FXLOC);
    entry = next;
    return CZuError::Success();
}
