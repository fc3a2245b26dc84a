// Points the mount-table reader (config/KxMntTab.h) at a file of the test's
// own for a scope: the table is written into a temporary folder with one line
// per entry, "<device> <folder> <type> <options> 0 0", fields escaped as the
// kernel escapes them. Write() replaces the table; Path() lets a test put a
// folder or nothing in its place to make reading fail; FailAfter() makes a
// read fail after it has filled part of the list.
#pragma once

#include "config/KxMntTab.h"
#include "testing/TestSupport.h"

#include <string>
#include <vector>

namespace zutest {

class CScopedMountTable {
public:
    CScopedMountTable() : m_path(m_dir.File("mounts")), m_previous(KxMntTab::GetTableFile())
    {
        WriteFile(m_path, "");
        KxMntTab::SetTableFile(m_path);
    }
    explicit CScopedMountTable(const std::vector<KxMntTab::Entry>& entries) : CScopedMountTable() { Write(entries); }
    // The table named before this scope (the machine's, unless an outer
    // scope named one) is read again.
    ~CScopedMountTable()
    {
        KxMntTab::FailAfterEntries(0, 0);
        KxMntTab::SetTableFile(m_previous);
    }
    CScopedMountTable(const CScopedMountTable&) = delete;
    CScopedMountTable& operator=(const CScopedMountTable&) = delete;

    void Write(const std::vector<KxMntTab::Entry>& entries)
    {
        std::string text;
        for (const KxMntTab::Entry& e : entries)
            text += Escape(e.m_device) + " " + Escape(e.m_dir) + " " + Escape(e.m_type) + " " + Escape(e.m_options) +
                    " 0 0\n";
        WriteFile(m_path, text);
    }
    // Every read fills the first entries of the table, then fails with the
    // errno, until the scope ends.
    void FailAfter(size_t entries, int errnoCode) { KxMntTab::FailAfterEntries(entries, errnoCode); }
    // A table of the given text as it stands.
    void WriteText(const std::string& text) { WriteFile(m_path, text); }
    const std::string& Path() const { return m_path; }

    static std::string Escape(const std::string& field)
    {
        std::string out;
        for (char c : field) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
                const unsigned char u = static_cast<unsigned char>(c);
                out += '\\';
                out += static_cast<char>('0' + ((u >> 6) & 7));
                out += static_cast<char>('0' + ((u >> 3) & 7));
                out += static_cast<char>('0' + (u & 7));
            } else {
                out += c;
            }
        }
        return out;
    }

private:
    CTempDir m_dir;
    std::string m_path;
    std::string m_previous;
};

} // namespace zutest
