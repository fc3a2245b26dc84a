// The machine's mount table. An entry is, in order: the device (what is
// mounted), the mount folder, a one-byte flag, the file-system type and the
// mount options.
//
// Stand-in: getAll reads a table in the format of /proc/self/mounts (fields
// separated by blanks, a blank inside a field written as "\040", a tab as
// "\011", a new line as "\012", a backslash as "\134"; blank lines and lines
// starting with "#" skipped). The table is /proc/self/mounts unless
// SetTableFile (or zutest::CScopedMountTable) names another file, so tests
// never depend on the machine's own mounts.
#pragma once

#include "foundation/FXFolder.h"
#include "foundation/ZuError.h"

#include <string>
#include <vector>

class KxMntTab {
public:
    class Entry {
    public:
        Entry() : m_flag(0) {}
        Entry(const std::string& device, const std::string& dir, const std::string& type, const std::string& options)
            : m_device(device), m_dir(dir), m_flag(0), m_type(type), m_options(options) {}
        Entry(const Entry& other)
            : m_device(other.m_device), m_dir(other.m_dir), m_flag(other.m_flag), m_type(other.m_type),
              m_options(other.m_options) {}
        Entry& operator=(const Entry& other) = default;
        ~Entry() {}

        std::string m_device;
        std::string m_dir;
        char m_flag;
        std::string m_type;
        std::string m_options;
    };

    // Every entry of the table in its order. The list is cleared first, so a
    // table that cannot be read (an errno error naming the file) leaves it
    // empty. A line with fewer than four fields is no entry. Safe to call from
    // several threads at once.
    static CZuError getAll(std::vector<Entry>& entries);

    // The file getAll reads; "" restores /proc/self/mounts.
    static void SetTableFile(const std::string& path);
    // Tests: every getAll from now on fills the first entries of the table
    // (at most that many) and then fails with the errno (0: no failure), as
    // a read that breaks off part way. zutest::CScopedMountTable::FailAfter.
    static void FailAfterEntries(size_t entries, int errnoCode);
    static std::string GetTableFile();
};

// The volume list of FXFolder is made of mount-table entries.
template <>
CZuError FXFolder::getLogicalVolumeList<std::vector<KxMntTab::Entry>>(std::vector<KxMntTab::Entry>& volumes,
                                                                      void* reserved);
