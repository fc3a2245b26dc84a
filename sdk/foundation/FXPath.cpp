/*
 * Does path arithmetic on plain strings and wraps single Unix file calls so that a failing errno
 * comes back as a CZuError. The string helpers compare and cut bytes without looking at the disk,
 * so "." and ".." or links are not resolved by them. ReplacePath and RemovePathFromFileName both
 * let IsAncestorOf vet the prefix before they cut it off, and ReplacePath joins the result with
 * Append. Nothing is kept between calls.
 */
#include "foundation/FXPath.h"

#include "foundation/FXString.h"
#include "foundation/WorkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CZuError FXPath::Append(std::string& path, const std::string& component, int)
{
    if (component.empty()) return CZuError::Success();
    bool pathEnds = !path.empty() && path.back() == '/';
    if (component == "/") {
        if (!pathEnds) path += '/';
        return CZuError::Success();
    }
    // With path "/a/" and component "//b", skip is 2 and the kept "/" is the seam, giving "/a/b".
    size_t skip = 0;
    while (skip < component.size() && component[skip] == '/') ++skip;
    if (!path.empty() && !pathEnds) path += '/';
    // Puts back one delimiter for an absolute component, so "" + "//a" gives "/a" and not the
    // relative "a".
    if (path.empty() && skip > 0) path += '/';
    path.append(component, skip, std::string::npos);
    return CZuError::Success();
}

CZuError FXPath::SplitParentPath(const std::string& path, std::string& parent, std::string& name)
{
    // The copy is trimmed so the input stays intact, and parent or name may be the same string as
    // path. "/a/b/" gives "/a" and "b"; "/" keeps its one character and gives "/" and an empty
    // name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t pos = p.rfind('/');
    if (pos == std::string::npos) {
        // No delimiter at all: the whole path is the name and the parent is empty, not ".".
        parent.clear();
        name = p;
    } else if (pos == 0) {
        parent = "/";
        name = p.substr(1);
    } else {
        parent = p.substr(0, pos);
        name = p.substr(pos + 1);
    }
    return CZuError::Success();
}

bool FXPath::IsAncestorOf(const std::string& a, const std::string& b, bool orEqual)
{
    std::string base = a;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (b == base) return orEqual;
    // The root needs its own test, since the general one would look for a "/" at b[1] and reject
    // "/x".
    if (base == "/") return b.size() > 1 && b[0] == '/';
    // The character after the prefix must be "/", so "/ab" is not below "/a". The size test comes
    // first and keeps that index inside b.
    return b.size() > base.size() && b.compare(0, base.size(), base) == 0 && b[base.size()] == '/';
}

CZuError FXPath::DoesPathExist(const std::string& path, bool& isFolder)
{
    // Set before the call, so a failed stat leaves false and not the caller's old value.
    isFolder = false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "stat failed, path=[%s]", path.c_str());
    isFolder = S_ISDIR(st.st_mode);
    return CZuError::Success();
}

bool FXPath::DoesPathExist(const std::string& path)
{
    struct stat st;
    // Every stat failure answers false, so a path behind a folder that may not be searched looks
    // the same as a missing one.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

CZuError FXPath::MakeRealPath(const std::string& path, std::string& realPath)
{
    // With a null buffer realpath allocates the result with malloc, so it is copied and then
    // released with free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "realpath failed, path=[%s]", path.c_str());
    realPath = resolved;
    ::free(resolved);
    return CZuError::Success();
}

bool FXPath::ReplacePath(std::string& path, const std::string& from, const std::string& to)
{
    // An empty from is refused first, because IsAncestorOf would take it as lying above every path
    // that begins with "/".
    if (from.empty() || !IsAncestorOf(from, path, true)) return false;
    size_t n = from.size();
    while (n > 1 && from[n - 1] == '/') --n;
    // The root "/" keeps its delimiter in the rest, so that "/x" under "/" becomes to + "/x".
    if (n == 1 && from[0] == '/') n = 0;
    // For path "/a/b/c" and from "/a/b/", n is 4 and rest is "/c". It must be taken before path is
    // overwritten.
    std::string rest = path.substr(n);
    path = to;
    // When the path was from itself, nothing is left to join and the result is exactly to,
    // including a trailing "/" it may have.
    if (!rest.empty()) {
        std::string component = rest;
        CZuError e = Append(path, component, 0);
        e.IgnoreError(); // Append never fails
    }
    return true;
}

bool FXPath::IsSamePathAs(const std::string& a, const std::string& b)
{
    // Only the lengths shrink, so neither string is copied; stopping at 1 keeps "/" different from
    // "".
    size_t na = a.size();
    size_t nb = b.size();
    while (na > 1 && a[na - 1] == '/') --na;
    while (nb > 1 && b[nb - 1] == '/') --nb;
    return na == nb && a.compare(0, na, b, 0, nb) == 0;
}

CZuError FXPath::RemovePathFromFileName(std::string& path, const std::string& prefix)
{
    if (prefix.empty() || !IsAncestorOf(prefix, path, true))
        return FXErrorUtil::ErrorWin32(FXLOC, 13, "Path [%s] does not lie below [%s]", path.c_str(), prefix.c_str());
    size_t n = prefix.size();
    while (n > 1 && prefix[n - 1] == '/') --n;
    // Skips the seam: prefix "/a/" and path "/a/b" give n 2, start 3 and the result "b".
    size_t start = n;
    while (start < path.size() && path[start] == '/') ++start;
    path = path.substr(std::min(start, path.size()));
    return CZuError::Success();
}

CZuError FXPath::RemoveTrailingDelimiter(std::string& path)
{
    // Takes off one delimiter at most, so "/a//" becomes "/a/". A path without one is still a
    // success.
    FXString::RemoveRight(path, "/");
    return CZuError::Success();
}

CZuError FXFile::kxfopen(auto_fileptr& file, const std::string& path, const char* mode)
{
    FILE* f = fopen(path.c_str(), mode);
    if (f == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fopen failed, file=[%s], mode=%s", path.c_str(), mode);
    // The owner is touched only after fopen succeeded, so a failure leaves the stream it held.
    file.reset(f);
    return CZuError::Success();
}

CZuError FXFile::RemoveFile(const std::string& path)
{
    // unlink removes the name itself: for a symbolic link the link goes and its target stays.
    if (::unlink(path.c_str()) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "unlink failed, file=[%s]", path.c_str());
    return CZuError::Success();
}

CZuError FXFile::KXMoveFileEx(const std::string& from, const std::string& to, int flags)
{
    if ((flags & 1) == 0) {
        struct stat st;
        // lstat does not follow links, so a dangling link also counts as an existing target.
        if (::lstat(to.c_str(), &st) == 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, EEXIST, "target exists, from=[%s], to=[%s]", from.c_str(), to.c_str());
    }
    // rename works within one file system only; across two it fails with EXDEV, and nothing is
    // copied instead.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "rename failed, from=[%s], to=[%s]", from.c_str(), to.c_str());
    return CZuError::Success();
}

bool FXFile::IsVolumeUnc(const std::string& path)
{
    if (path.size() < 3 || path[0] != '\\' || path[1] != '\\') return false;
    // A third character "?" or "." marks the Windows "\\?\" and "\\.\" forms, which are not
    // counted as a server name.
    return path[2] != '?' && path[2] != '.';
}

bool FXFile::IsVolumeUnc(const std::wstring& path)
{
    if (path.size() < 3 || path[0] != L'\\' || path[1] != L'\\') return false;
    return path[2] != L'?' && path[2] != L'.';
}

bool FXFile::Exists(const std::string& path)
{
    struct stat st;
    // Unlike FXPath::DoesPathExist, this finds a link whose target is missing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool FXFile::GetFileIdentity(const std::string& path, uint64_t& device, uint64_t& inode)
{
    struct stat st;
    // On failure both outputs keep their old values, so the caller must test the result before
    // comparing.
    if (::stat(path.c_str(), &st) != 0) return false;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

CZuError FXFile::FlushToDisk(FILE* f, const std::string& path)
{
    // The order matters: fflush hands the stream's buffer to the kernel, and fsync can only push
    // to disk what the kernel has.
    if (fflush(f) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fflush failed, file=[%s]", path.c_str());
    if (fsync(fileno(f)) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fsync failed, file=[%s]", path.c_str());
    return CZuError::Success();
}

CZuError FXFile::WriteFileAtomically(const std::string& path, const std::string& content)
{
    FXWorkFile file;
    CZuError e = file.CreateExclusive(path);
    // Each step runs only when the one before succeeded, so content that was not fully written is
    // never committed.
    if (!e.IsError()) e = file.Write(content);
    if (!e.IsError()) e = file.Commit();
    return e.IsError() ? e.Push(FXLOC) : e;
}

CZuError CZuUTFOSAPI::mkdir(const std::string& path, mode_t mode)
{
    // The "::" is needed, as a plain mkdir would name this method again. An existing folder is an
    // error here (EEXIST).
    if (::mkdir(path.c_str(), mode) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "mkdir failed, path=[%s]", path.c_str());
    return CZuError::Success();
}

CZuError CZuUTFOSAPI::rename(const std::string& from, const std::string& to)
{
    // Replaces an existing target file without asking, unlike FXFile::KXMoveFileEx without flag 1.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "rename failed, from=[%s], to=[%s]", from.c_str(), to.c_str());
    return CZuError::Success();
}

CZuError CZuUTFOSAPI::unlink(const std::string& path)
{
    if (::unlink(path.c_str()) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "unlink failed, path=[%s]", path.c_str());
    return CZuError::Success();
}

// Takes over the search and frees it, so the caller's pointer is dead afterwards. A null search or
// an unopened dir is accepted; the working directory is not changed.
void CloseDirAndChangeDir(DIR_Wrapper* search)
{
    if (search == nullptr) return;
    if (search->dir != nullptr) closedir(search->dir);
    delete search;
}
