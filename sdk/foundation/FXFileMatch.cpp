#include "foundation/FXPath.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <vector>

namespace {

// "*" matches any run of characters; every other character only itself, so
// "?", "[" and "\\" in a job-results folder's name stay literal.
bool MatchesStar(const std::string& pattern, const std::string& name)
{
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
    return p == pattern.size();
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
    std::sort(found.begin(), found.end());
    matches.insert(matches.end(), found.begin(), found.end());
    return CZuError::Success();
}
