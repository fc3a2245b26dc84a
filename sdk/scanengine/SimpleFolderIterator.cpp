/*
 * Open reads a whole folder into memory, and GetNextItem then hands out the entries one at a time
 * from that list. Changes made to the folder after Open are not seen, and a second Open drops the
 * old list and starts again.
 */
#include "scanengine/SimpleFolderIterator.h"

#include "foundation/FXPath.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

bool CSimpleFolderFilterByItemName::Accepts(const std::string& name) const
{
    return fnmatch(m_pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

CZuError CSimpleFolderIterator::Open(const std::string& folder, const CSimpleFolderFilterPtr& filter)
{
    m_items.clear();
    m_next = 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "opendir failed, folder=[%s]", folder.c_str());
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (filter && !filter->Accepts(name)) continue;
        CSimpleFolderItem item;
        item.m_name = name;
        item.m_path = folder;
        CZuError e = FXPath::Append(item.m_path, name, 0);
        e.IgnoreError(); // Append never fails
        struct stat st;
        // When stat fails, as for a dangling link, the entry is still listed, with both type flags
        // false.
        if (::stat(item.m_path.c_str(), &st) == 0) {
            item.m_isFile = S_ISREG(st.st_mode);
            item.m_isFolder = S_ISDIR(st.st_mode);
        }
        m_items.push_back(item);
    }
    closedir(dir);
    // readdir promises no order, so sorting makes the sequence repeatable.
    std::sort(m_items.begin(), m_items.end(),
              [](const CSimpleFolderItem& a, const CSimpleFolderItem& b) { return a.GetName() < b.GetName(); });
    return CZuError::Success();
}

CZuError CSimpleFolderIterator::GetNextItem(CSimpleFolderItem& item)
{
    if (m_next >= m_items.size()) return FXErrorUtil::ErrorWin32(FXLOC, 18, "No more files");
    item = m_items[m_next++];
    return CZuError::Success();
}
