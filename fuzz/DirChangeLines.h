// The line rules of a previous directory-change file, written out here apart
// from the library's reader so that the harnesses check the loaders against
// them: an optional "Version2" first line, a line ends at its first carriage
// return, a tab begins a file line, anything else is a folder line.
#pragma once

#include <string>
#include <vector>

namespace fuzzsupport {

struct DirChangeLine {
    bool file;
    std::string text; // the folder, or the file's name
    std::string folder; // for a file line: the folder line before it
    // The line held more than one carriage return: the segment registry of
    // the symbolic-link tracker cuts a name at its last one, the loaders at
    // the first, so the two read such a name apart (their rules, kept).
    bool severalCarriageReturns = false;
};

inline std::vector<DirChangeLine> SplitDirChangeFile(const std::string& content)
{
    std::vector<DirChangeLine> lines;
    std::string folder;
    size_t start = 0;
    for (bool first = true; start < content.size(); first = false) {
        size_t end = content.find('\n', start);
        bool terminated = end != std::string::npos;
        std::string line = content.substr(start, terminated ? end - start : std::string::npos);
        start = terminated ? end + 1 : content.size();
        if (first && terminated && line == "Version2") continue;
        const bool several = line.find('\r') != line.rfind('\r');
        line = line.substr(0, line.find('\r'));
        if (!line.empty() && line[0] == '\t') {
            lines.push_back(DirChangeLine{true, line.substr(1), folder, several});
        } else {
            folder = line;
            lines.push_back(DirChangeLine{false, line, std::string(), several});
        }
    }
    return lines;
}

// A folder written as a plain absolute path ("/a/b", "/a/b/" or "/"), with no
// empty component, NUL or moniker: one whose files the checks can name.
inline bool IsPlainFolder(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos) return false;
    // "//" and "/a//" name children with the empty name, whose files a path
    // cannot name apart from those of the folder above.
    if (folder.find("//") != std::string::npos) return false;
    std::string body = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;

    std::string lower;
    for (char c : body) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("unc-nt_") == std::string::npos;
}

inline bool IsPlainName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The file's path as a loader joins it.
inline std::string FilePath(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

} // namespace fuzzsupport
