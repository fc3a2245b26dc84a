// Crafts 7z archives entry by entry with libarchive, names and links as
// given (absolute names, "..", links anywhere), so that tests can hand the
// extractor what a hostile or damaged archive would hold.
#pragma once

#include <string>
#include <vector>

namespace zutest {

struct SCraftedEntry {
    enum EKind { File, Folder, SymLink, HardLink };
    EKind kind;
    std::string name;
    std::string data;    // File: the content
    std::string target;  // SymLink, HardLink: where it points
};

// Writes the archive; false when libarchive refused an entry.
bool WriteCraftedArchive(const std::string& path, const std::vector<SCraftedEntry>& entries);

// The names bsdtar lists for the archive ("bsdtar -tf"), one per entry in
// archive order; empty when bsdtar fails.
std::vector<std::string> ListArchiveWithBsdtar(const std::string& path);

} // namespace zutest
