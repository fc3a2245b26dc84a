/*
 * Finds directory entries by a star pattern, either all at once or one at a time. GetMatchingFiles
 * gathers full paths and DeleteMatchingFiles works through such a list. KXFindFirstFile opens a
 * search whose handle keeps the directory stream, folder and pattern, and KXFindNextFile continues
 * it; both fetch entries through NextMatch.
 */
#include "foundation/FXPath.h"

#include "foundation/FaultInjection.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "*" matches any run of characters; every other character only itself, so
// "?", "[" and "\\" in a job-results folder's name stay literal.
bool MatchesStar(const std::string& pattern, const std::string& name)
{
    // star marks the last star passed and resume the place in the name where the text after it is
    // being tried. On a mismatch that star takes one more character: "*ab" against "aab" fails at
    // the second "a", restarts with n = 1 and then matches.
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern text left over after trailing stars means the name ended too early.
    return p == pattern.size();
}

// The next entry of an open search that matches its pattern: Win32 18 at the
// end, the errno error of a failed read.
CZuError NextMatch(DIR_Wrapper& search, FXFile::CFileData& data)
{
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent* entry = ::readdir(search.dir);
        if (entry == nullptr) {
            if (errno != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read folder, Path=%s", search.folder.c_str());
            return FXErrorUtil::ErrorWin32(FXLOC, 18, "No more files, Pattern=%s", search.pattern.c_str());
        }
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !MatchesStar(search.pattern, name)) continue;
        data = FXFile::CFileData();
        data.m_fileName = name;
        data.m_folder = search.folder;
        data.m_folderSelector = 1;
        return CZuError::Success();
    }
}

} // namespace

CZuError FXFile::GetMatchingFiles(const std::string& folder, const std::string& pattern,
                                  std::list<std::string>& matches, bool)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot list folder, Path=%s", folder.c_str());
    std::vector<std::string> found;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!MatchesStar(pattern, name)) continue;
        std::string path = folder;
        if (FXPath::Append(path, name).IsError()) continue; // a name readdir gave is never empty
        found.push_back(path);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Only the new paths are sorted; they go after whatever the
    // caller's list already held.
    std::sort(found.begin(), found.end());
    matches.insert(matches.end(), found.begin(), found.end());
    return CZuError::Success();
}

CZuError FXFile::DeleteMatchingFiles(const std::string& folder, const std::string& pattern, int)
{
    std::list<std::string> matches;
    CZuError e = GetMatchingFiles(folder, pattern, matches, false);
    if (e.IsError()) {
        int code = FXErrorUtil::ErrNoOf(e);
        // A folder that does not exist has nothing to delete, so this counts as success.
        if (code == ENOENT || code == ENOTDIR) return CZuError::Success();
        return e.Push(FXLOC);
    }
    CZuError first;
    for (const std::string& path : matches) {
        struct stat st;
        // lstat looks at a link itself, so a link to a folder is unlinked while a real folder is
        // skipped.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // A file already gone is no error. After a failure the loop goes on with the other files,
        // and the first error is the one returned.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && !first.IsError()) {
            first = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot delete %s", path.c_str());
        }
    }
    return first;
}

CZuError FXFile::KXFindFirstFile(const std::string& pattern, auto_find_handle& search, CFileData& data)
{
    // Drops an earlier search at once, so no failure below leaves the caller holding it.
    search.reset(nullptr);
    std::string folder, name;
    size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = pattern;
    } else {
        // "/tmp*" splits into "/" and "tmp*", and "/a/b*" into "/a" and "b*".
        folder = slash == 0 ? "/" : pattern.substr(0, slash);
        name = pattern.substr(slash + 1);
    }
    int fault = 0;
    if (FXFaultInjection::ShouldFailFolderRead(folder, fault))
        return FXErrorUtil::ErrorErrNo(FXLOC, fault, "Cannot read folder, Path=%s", folder.c_str());
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) return FXErrorUtil::ErrorWin32(FXLOC, 3, "Path not found, Path=%s", folder.c_str());
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot list folder, Path=%s", folder.c_str());
    }
    DIR_Wrapper* wrapper = new DIR_Wrapper();
    wrapper->dir = dir;
    wrapper->folder = folder;
    wrapper->pattern = name;
    search.reset(wrapper);
    CZuError e = NextMatch(*wrapper, data);
    // Running out of entries on the first call means nothing matched, so 18 becomes 2; from
    // KXFindNextFile, 18 marks the normal end of a search.
    if (FXErrorUtil::IsWin32(e, 18)) {
        search.reset(nullptr);
        return FXErrorUtil::ErrorWin32(FXLOC, 2, "File not found, Pattern=%s", pattern.c_str());
    }
    if (e.IsError()) search.reset(nullptr);
    return e;
}

CZuError FXFile::KXFindNextFile(const auto_find_handle& search, CFileData& data)
{
    if (search.get() == nullptr || search.get()->dir == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 6, "No directory search");
    return NextMatch(*search.get(), data);
}
