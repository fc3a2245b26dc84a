/*
 * Process turns each item into a source folder path and stores it in a tree under the lock. Close
 * walks this tree and those of the other consumers with CAncestorsWalkCallback, merges the paths
 * into one sorted list without duplicates, and writes each to the collect file chosen by Covers.
 * Close is meant to run after the other consumers have finished Process.
 */
#include "collect/FlatCollectFileWithAncestors.h"

#include "collect/EscapeFileName.h"
#include "foundation/FXPath.h"
#include "logging/LogWriter.h"

namespace {

// A content path C covers A when A is C or lies below it; "/" covers only
// "/" itself, so that a more specific pair is always preferred and the "/"
// pair is only the last resort.
bool Covers(const std::string& contentPath, const std::string& path)
{
    // An empty content path also lands here and covers only "/". It does not act as the last
    // resort in Close, which looks for exactly "/".
    if (contentPath.find_first_not_of('/') == std::string::npos) return path == "/";
    return FXPath::IsAncestorOf(contentPath, path, true);
}

} // namespace

bool CAncestorsWalkCallback::OnNode(const std::string& path, const std::string&, int, BPathCacheNodeFlags flags,
                                    const int& data)
{
    KXLOG(7, "AC### node %d [%s]", static_cast<int>(flags.AsValue()), path.c_str());
    // With folder "/a" and a file in "/a/b" recorded, "/a/b" is collected for its mark, while "/a"
    // is left out as a recorded folder.
    if (flags.IsClear(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT) ||
        data == CFlatCollectFileWithAncestors::folderOfFiles) {
        KXLOG(2, "Ancestors(%s)", path.c_str());
        m_ancestorPaths.push_front(path);
    }
    return true;
}

CFlatCollectFileWithAncestors::CFlatCollectFileWithAncestors() : CProxyItemConsumer(0) {}

CFlatCollectFileWithAncestors::~CFlatCollectFileWithAncestors() {}

CZuError CFlatCollectFileWithAncestors::Process(CItemPtr item)
{
    const bool folder = item->IsFolder();
    std::string key;
    if (folder) {
        key = item->GetItemFullPath();
    } else {
        // The mapper is asked about a path inside the folder, as for the file
        // itself, and the folder is taken from its answer.
        key = item->GetItemPath();
        FXPath::Append(key, "FILE").IgnoreError(); // joining texts cannot fail
    }
    std::string sourceKey;
    CZuError e = TranslateToSourcePath(key, sourceKey);
    if (e.IsError()) return e.Push(FXLOC);
    if (!folder) {
        std::string parent, name;
        FXPath::SplitParentPath(sourceKey, parent, name).IgnoreError(); // splitting a text cannot fail
        // A file directly under the root has no parent text left after the split, so the root is
        // named explicitly.
        sourceKey = parent.empty() ? "/" : parent;
    }
    KXLOG(7, "AC### added [%s]", sourceKey.c_str());
    // The lock is taken only after the translation, so that threads do not wait for each other's
    // mapper calls.
    auto_lock guard(m_lock);
    // The order of arrival does not matter: a file stores 1 and its folder later 0, or the other
    // way round, and the smaller value, 0, is kept.
    e = m_itemTree.InsertOrUpdate<KeepRecordedFolder>(sourceKey, folder ? recordedFolder : folderOfFiles);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

std::string CFlatCollectFileWithAncestors::FormatAncestorName(const std::string& path) { return path; }

CZuError CFlatCollectFileWithAncestors::Close(const CFlatCollectFileList& files,
                                              const CFlatCollectFileWithAncestorsList& consumers)
{
    auto_lock guard(m_lock);
    std::list<std::string> ancestors;
    {
        CAncestorsWalkCallback callback(ancestors);
        m_itemTree.Walk(callback);
    }
    for (const CFlatCollectFileWithAncestorsPtr& consumer : consumers) {
        // This consumer's tree was walked above, so its own entry in the list is skipped, as are
        // empty pointers.
        if (!consumer || consumer.get() == this) continue;
        CAncestorsWalkCallback callback(ancestors);
        consumer->m_itemTree.Walk(callback);
    }
    // unique drops only neighbouring equals, so the sort must come first; several consumers may
    // report the same folder.
    ancestors.sort();
    ancestors.unique();

    CFlatCollectFileList::const_iterator current = files.begin();
    for (std::list<std::string>::const_reverse_iterator a = ancestors.rbegin(); a != ancestors.rend(); ++a) {
        // Neighbouring paths often share a content path, so the last pair is tried before
        // searching. The "/" pair covers nothing but "/" itself, so after a fallback to it the
        // next path is searched afresh.
        if (current == files.end() || !Covers(current->first, *a)) {
            current = files.end();
            for (CFlatCollectFileList::const_iterator it = files.begin(); it != files.end(); ++it)
                if (Covers(it->first, *a)) {
                    current = it;
                    break;
                }
            if (current == files.end())
                for (CFlatCollectFileList::const_iterator it = files.begin(); it != files.end(); ++it)
                    if (it->first == "/") {
                        current = it;
                        break;
                    }
            if (current == files.end()) return FXErrorUtil::ErrorWin32(FXLOC, 13, "can't find collect file for /");
        }
        if (!current->second)
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "No flat collect file for content path [%s]", current->first.c_str());
        std::string line = FormatAncestorName(*a);
        // The slash marks the line as a folder: "/a/b" becomes "/a/b/". An override of
        // FormatAncestorName should therefore return its text without one.
        if (*a != "/") line += "/";
        CZuError e = current->second->RawWriteItem(escapeFileName(line.c_str()), 0);
        if (e.IsError()) return e.Push(FXLOC);
        current->second->IncrementProcessedFolderCount();
    }
    return CZuError::Success();
}
