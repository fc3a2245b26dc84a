/*
 * Writes 7z archives from a list of entries and reads the names back through the bsdtar command.
 * WriteCraftedArchive gives libarchive a header for each entry, and data for files that have some,
 * until one is refused. ListArchiveWithBsdtar runs the tool in a shell and splits its output into
 * lines.
 */
#include "testing/ArchiveTesting.h"

#include "foundation/FXString.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>

namespace zutest {

bool WriteCraftedArchive(const std::string& path, const std::vector<SCraftedEntry>& entries)
{
    struct archive* a = archive_write_new();
    bool ok = archive_write_set_format_7zip(a) == ARCHIVE_OK && archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const SCraftedEntry& e : entries) {
        // After a failure no further entry is written, but the close and free below still run.
        if (!ok) break;
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.kind == SCraftedEntry::Folder ? 0755 : 0644);
        // A fixed time instead of the clock's, so equal entries carry equal times.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
        case SCraftedEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case SCraftedEntry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case SCraftedEntry::SymLink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.c_str());
            break;
        case SCraftedEntry::HardLink:
            // libarchive tells a hard link by its link target, not by a file type, so the entry is
            // a regular file without data.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.c_str());
            archive_entry_set_size(entry, 0);
            break;
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && e.kind == SCraftedEntry::File && !e.data.empty())
            ok = archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes out what was held back, so it can fail although each entry was accepted.
    if (archive_write_close(a) != ARCHIVE_OK) ok = false;
    archive_write_free(a);
    return ok;
}

std::vector<std::string> ListArchiveWithBsdtar(const std::string& path)
{
    std::vector<std::string> names;
    std::string command = "bsdtar -tf '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    // A failed run also drops the names read so far, so a partial listing is not taken for a whole
    // one.
    if (pclose(pipe) != 0) return std::vector<std::string>();
    // Keeps an archive that lists nothing away from names.back() below.
    if (text.empty()) return names;
    FXString::Split(text, "\n", names, 0);
    // The newline after the last name can leave an empty last piece, which is no entry.
    if (names.back().empty()) names.pop_back();
    return names;
}

} // namespace zutest
