// The state of a collect-file writer and the writing of single lines. Shared
// between the public writer and derived writers (GetPrivate); the output is
// closed when the last holder goes. Not thread-safe, like the writer.
#pragma once

#include "collect/BasicCollectFile.h"
#include "foundation/AutoOwners.h"
#include "foundation/TimeStamp.h"
#include "foundation/WorkFile.h"
#include "pathcache/PathCacheUnorderedT.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

typedef CPathCacheUnorderedT<unsigned int> CCollectPathCache;
typedef boost::shared_ptr<CCollectPathCache> CCollectPathCachePtr;

// The folders recorded in "Paths" once more, in a form that answers the
// writer's one question about them (is this very folder recorded?) without a
// descent of the tree from its root: each component of a recorded folder is a
// node, found through a hash of its parent node and its name. Kept only for
// plain paths, which name their node in one way only: no NUL, no empty
// component ("//"), one trailing "/" and one leading "/" ignored (the tree's
// rules for such paths). The writer stops using it for good once a path of
// another shape goes into "Paths".
//
// The last path looked up is kept with the node of each of its ancestors:
// the ancestor walk asks about the ancestors of one path one after the
// other, and records the missing ones under the deepest one found. A few
// paths looked up before it are kept too: a new folder most often shares
// its upper components with one of them (the folder before it, or, when
// several scanners feed one writer, one a few folders before), and takes
// over their nodes instead of finding each again.
class CRecordedFolders {
public:
    typedef CCollectPathCache::CacheNode TreeNode;
    CRecordedFolders();
    // Whether the folder is recorded; plain false (and the answer false) for
    // a path that is not plain, or when there is no memory to look it up.
    bool IsRecorded(const std::string& path, bool& plain) const;
    // Whether the path (already without its trailing "/") is plain.
    static bool IsPlain(const char* path, size_t length);
    // False, with nothing recorded, for a path that is not plain. Throws
    // when memory runs out; the object is then to be cleared.
    bool Record(const std::string& path);
    void Clear();
    // The node of "Paths" for each component, where known, so that a chain of
    // folders to record below a known one needs no descent of the tree from
    // its root. Nodes of "Paths" stay where they are while it exists.
    void SetRootTreeNode(TreeNode* node) { m_nodes[0].tree = node; }
    // The path (without one trailing "/") becomes the one looked up; the
    // deepest of its components with a known node of "Paths", or -1 (also
    // for a path that is not plain).
    int KnownTreeComponent(const std::string& path, TreeNode*& node) const;
    // Of the path looked up: its number of components (with the root), the
    // length of the path up to the end of component i, and i's name.
    size_t ComponentCount() const { return m_resolved.size(); }
    size_t ComponentEnd(size_t i) const { return m_resolved[i].end; }
    std::string_view ComponentName(size_t i) const
    {
        return std::string_view(m_resolvedPath.data() + m_resolved[i].start, m_resolved[i].end - m_resolved[i].start);
    }
    // Component i of the path looked up, once recorded, has that node.
    void SetTreeNode(size_t i, TreeNode* node)
    {
        if (i < m_resolved.size() && m_resolved[i].node != kNone) m_nodes[m_resolved[i].node].tree = node;
    }

private:
    static const uint32_t kNone = ~0u;
    struct SNode {
        uint32_t parent;
        uint32_t nameOffset;
        uint32_t nameLength;
        uint32_t hash;
        bool recorded;
        TreeNode* tree; // the node of "Paths", or null while not known
    };
    // A component of the path last looked up: its place in the path and its
    // node, kNone from the first one missing on. [0] is the root (end 0).
    struct SComponent {
        size_t start;
        size_t end;
        uint32_t node;
    };
    // A path looked up before the last one, with its components.
    struct SRecent {
        std::string path;
        std::vector<SComponent> components;
    };
    static const size_t kRecent = 4;
    static uint32_t Hash(uint32_t parent, std::string_view name);
    uint32_t Find(uint32_t parent, std::string_view name, uint32_t hash) const;
    uint32_t Add(uint32_t parent, std::string_view name, uint32_t hash);
    void Grow();
    // The path (without its trailing "/") becomes the one looked up; false
    // when it is not plain.
    bool Resolve(const char* path, size_t length) const;
    // The component of the path looked up whose prefix is the path, or -1.
    int ResolvedPrefix(const char* path, size_t length) const;
    int Lookup(const std::string& path) const;

    std::vector<SNode> m_nodes; // [0] is the root
    std::string m_names;
    std::vector<uint32_t> m_slots; // node index + 1; 0 for a free slot
    mutable std::string m_resolvedPath;
    mutable std::vector<SComponent> m_resolved;
    mutable SRecent m_recent[kRecent];
    mutable size_t m_recentNext;
};

class CBasicCollectFilePrivate {
public:
    CBasicCollectFilePrivate();
    ~CBasicCollectFilePrivate();
    CBasicCollectFilePrivate(const CBasicCollectFilePrivate&) = delete;
    CBasicCollectFilePrivate& operator=(const CBasicCollectFilePrivate&) = delete;

    // Write one line each; the folder step works on its own copy.
    CZuError WriteEntry(CCollectFileFolderEntry entry, CCollectLineFormatter& formatter);
    // The folder step without the copy, for entries that the writer made
    // itself; it copies only to mark a surface ancestor not counted.
    // With written given, the folder is not recorded: written says whether
    // it is to be, and the caller records it (RecordChain).
    CZuError WriteFolder(const CCollectFileFolderEntry& entry, CCollectLineFormatter& formatter, bool* written = nullptr);
    CZuError WriteFolderLine(const CCollectFileFolderEntry& entry, unsigned int value, CCollectLineFormatter& formatter,
                             bool* written);
    // Records written folders as RecordWritten would one after the other,
    // with one descent of "Paths": topmost first, each an ancestor of the
    // last, whose path is plain. With delegate paths off only.
    CZuError RecordChain(const std::vector<const std::string*>& paths);
    // RecordChain when the chain is the components right below one whose
    // node of "Paths" the copy knows: true when done so.
    bool RecordChainBelowKnown(const std::vector<const std::string*>& paths);
    typedef CRecordedFolders::TreeNode TreeNode;
    // pathClean: the caller found no line feed, carriage return or "|" in
    // the entry's path, which a start-character formatter then need not
    // look for again.
    CZuError WriteEntry(const CCollectFileFileEntry& entry, CCollectLineFormatter& formatter, bool pathClean = false);
    // Whether the formatter accepts the entry as the write step would give it.
    CZuError CheckEntry(const CCollectFileEntry& entry, CCollectLineFormatter& formatter) const;
    // The word that "PathsNotCounted" holds for the path itself, else 0.
    unsigned int GetSurfaceFlags(const std::string& path) const;
    // One write of the whole text; a stream that failed before fails again.
    CZuError WriteText(const std::string& text);
    // Whether "Paths" (or the delegate, with delegate paths on) has the folder.
    bool IsWritten(const std::string& path) const;
    // Records a written folder in "Paths" or through the delegate.
    CZuError RecordWritten(const std::string& path);
    // Inserts the folder into "Paths" (value 1, an existing value kept), the
    // only way into it, so that m_recorded stays in step.
    CZuError RecordPath(const std::string& path);
    // Keeps m_recorded in step with a folder that went into "Paths".
    void RecordInCopy(const std::string& path);
    // Whether the parent folder of a file entry's path is m_lastWritten, and
    // so is written, with no surface value 2 to stop the walk there: then
    // the ancestor walk would ask about the parent only and stop.
    bool IsParentLastWritten(const std::string& path)
    {
        const size_t known = m_lastWritten.size();
        if (m_delegatePaths || known == 0) return false;
        // The walk's first question is about the path without one trailing
        // "/", cut at its last "/": m_lastWritten, when the path continues
        // it with "/" and a name without one.
        const size_t length = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
        if (length <= known || path[known] != '/' || std::memcmp(path.data(), m_lastWritten.data(), known) != 0 ||
            std::memchr(path.data() + known + 1, '/', length - known - 1) != nullptr)
            return false;
        return !m_hasWords || m_lastWrittenWordsChecked == m_wordsVersion || !IsParentSurfaceRoot();
    }
    bool IsParentSurfaceRoot();
    void SetLastWritten(const char* path, size_t length) const;
    // A word went into "PathsNotCounted" or changed there.
    void WordsChanged()
    {
        m_hasWords = true;
        ++m_wordsVersion;
    }
    bool IsTooLong(const std::string& path);

    std::string m_outputFilePath;
    // The line being written, kept so that its buffer serves every line, and
    // the one that CheckEntry makes.
    std::string m_line;
    mutable std::string m_checkLine;
    // A folder known to be in "Paths" (the one IsWritten last found or was
    // told of by a search, or the one last recorded): entries come folder by
    // folder, and "Paths" never forgets a folder, so a repeat of it is
    // answered without a tree lookup.
    mutable std::string m_lastWritten;
    // The m_wordsVersion at which m_lastWritten was found to hold no surface
    // value 2; any other value when that is not known.
    mutable uint64_t m_lastWrittenWordsChecked;
    // The buffers of the ancestor walk (lent to one walk at a time).
    std::string m_ancestorPath;
    std::vector<CCollectFileFolderEntryPtr> m_ancestors;
    std::vector<const std::string*> m_writtenAncestors;
    bool m_ancestorPathLent;
    // The folders of "Paths" again, while m_recordedUsable says that they
    // are all there.
    CRecordedFolders m_recorded;
    bool m_recordedUsable;
    FXWorkFile m_output; // written in place: appended to on a resumed scan
    CCollectPathCachePtr m_paths; // written only through RecordPath
    CCollectPathCachePtr m_pathsNotCounted;
    // False until a word goes into "PathsNotCounted", so that writers without
    // surfaces or affinities skip its lookups.
    bool m_hasWords;
    // Counts the changes of "PathsNotCounted" (WordsChanged).
    uint64_t m_wordsVersion;
    bool m_isFullBackup;
    bool m_allowFolders;
    bool m_allowFoldersBelowSurface;
    bool m_addAncestorPaths;
    bool m_modifyMetadataForAncestor;
    uint64_t m_pathMaximumLength;
    CCheckIfAlreadyPresentPtr m_delegate;
    bool m_delegatePaths;
    long long m_countedFoldersWritten;
    long long m_countedFilesWritten;
    long long m_skippedLongPaths;
    std::unique_ptr<CTimeCounter> m_addFileCounter;
    std::unique_ptr<CTimeCounter> m_addFolderCounter;
    std::unique_ptr<CTimeCounter> m_isFolderAlreadyAddedCounter;
};
