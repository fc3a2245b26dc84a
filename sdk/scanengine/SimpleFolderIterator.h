// The scan engine's plain folder iterator: the entries of one folder (not its
// sub-folders), optionally only those whose name matches a pattern.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

// One entry of a folder.
class CSimpleFolderItem {
public:
    CSimpleFolderItem() : m_isFile(false), m_isFolder(false) {}
    const std::string& GetName() const { return m_name; }
    // The folder joined with the name.
    const std::string& GetPath() const { return m_path; }
    // A regular file (links followed); the type query callers test.
    bool IsFile() const { return m_isFile; }
    bool IsFolder() const { return m_isFolder; }

private:
    friend class CSimpleFolderIterator;
    std::string m_name;
    std::string m_path;
    bool m_isFile;
    bool m_isFolder;
};

// Which names an iterator hands out.
class CSimpleFolderFilter {
public:
    virtual ~CSimpleFolderFilter() {}
    virtual bool Accepts(const std::string& name) const = 0;
};
typedef boost::shared_ptr<CSimpleFolderFilter> CSimpleFolderFilterPtr;

// Names that match a wildcard pattern ("*", "?", "[...]", fnmatch rules,
// case-sensitive, a leading "." matched only by a leading ".").
class CSimpleFolderFilterByItemName : public CSimpleFolderFilter {
public:
    explicit CSimpleFolderFilterByItemName(const std::string& pattern) : m_pattern(pattern) {}
    bool Accepts(const std::string& name) const override;

private:
    std::string m_pattern;
};

class CSimpleFolderIterator {
public:
    CSimpleFolderIterator() : m_next(0) {}
    // Reads the folder's entries ("." and ".." left out), those the filter
    // accepts (all without one), in byte order of their names. The errno
    // error of opendir when the folder cannot be read.
    CZuError Open(const std::string& folder, const CSimpleFolderFilterPtr& filter = CSimpleFolderFilterPtr());
    // The next entry; Win32 18 (no more files) after the last one, and
    // before Open.
    CZuError GetNextItem(CSimpleFolderItem& item);

private:
    std::vector<CSimpleFolderItem> m_items;
    size_t m_next;
};
