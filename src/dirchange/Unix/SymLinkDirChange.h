// The directory-change tracker of symbolic-link content. Only folders live in
// its tree; the file names of a folder stay on disk. For each folder it
// remembers the byte ranges (segments) of the previous and of the current
// directory-change file that hold the folder's file lines, and a file question
// rereads those ranges into the process-wide name cache of FileRegistry, one
// folder at a time. It writes no file of its own.
//
// Order of use: setPDFInfo and LoadFile; setCDFInfo; queries and AddItem
// during the scan (every current item carries a SymLinkItemInfo whose offset
// is its position in the current directory-change file, either the start of
// its folder line or the start of its first item line);
// IdentifyIntermediateNodes.
//
// Threads: nothing here is locked. A tracker is used by one thread at a time.
// The name cache is guarded on its own, but it holds one folder's names:
// trackers on several threads asking file questions in turn reload each
// other's folders.
#pragma once

#include "dirchange/IDirChange.h"
#include "dirchange/Unix/FileRegistry.h"
#include "dirchange/Unix/SymLinkItemInfo.h"
#include "pathcache/PathCacheOrderedT.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

// One folder of the tracker: its flags and its segments of the previous file
// (serving PREVIOUS_JOB_MASK) and of the current file (CURRENT_JOB_MASK).
class PathCacheNode {
public:
    // The bool is not used.
    explicit PathCacheNode(bool unused);
    explicit PathCacheNode(BDirChangeItemFlags flags);
    ~PathCacheNode();
    PathCacheNode(const PathCacheNode&) = delete;
    PathCacheNode& operator=(const PathCacheNode&) = delete;

    // Act on the previous registry for flags with a previous-job bit and on
    // the current registry for flags with a current-job bit (both for both).
    void startSegment(int64_t offset, BDirChangeItemFlags& flags);
    void closeSegment(int64_t offset, BDirChangeItemFlags flags);
    // Asks the previous registry when the flags carry a previous-job bit,
    // else the current one when they carry a current-job bit, else NONE.
    EPathCacheResult search(const std::string& name, BDirChangeItemFlags flags, const SymLinkItemInfo& fileInfo);

    BDirChangeItemFlags m_flags;
    boost::shared_ptr<FileRegistry> m_previousRegistry;
    boost::shared_ptr<FileRegistry> m_currentRegistry;
};
typedef boost::shared_ptr<PathCacheNode> PathCacheNodePtr;

typedef CPathCacheOrderedT<PathCacheNodePtr> CSymLinkTree;
typedef boost::shared_ptr<CSymLinkTree> CSymLinkTreePtr;

// Marks the unmarked ancestors of every current directory-change folder with
// CD_INTERMEDIATE and of every current collect folder with CC_INTERMEDIATE, up
// to the root. Parents are visited first, so each chain is marked once.
class CSLIdentifyIntermediateItemsCallback : public CPathCacheOrderedTWalkNodeCallback<PathCacheNodePtr> {
public:
    explicit CSLIdentifyIntermediateItemsCallback(CSymLinkTree* tree) : m_tree(tree) {}
    bool OnNode(int depth, CacheNodePtr node) override;
    // Set when a parent's record could not be made; the walk stops there.
    const CZuError& GetError() const { return m_error; }

private:
    [[maybe_unused]] CSymLinkTree* m_tree;
    CZuError m_error;
};

class SymLinkDirChange : public IDirChange {
public:
    SymLinkDirChange();
    ~SymLinkDirChange() override;
    SymLinkDirChange(const SymLinkDirChange&) = delete;
    SymLinkDirChange& operator=(const SymLinkDirChange&) = delete;

    bool IsPreviousDirChangeLoaded() const override { return m_bLoaded; }

    // The flags asked with choose folder or file and, for a file, the file
    // reread: PD_FILE the previous one, CD_FILE the current one; a file asked
    // with CC_FILE alone is answered from its folder. The reference forms
    // search with the caller's flags and give back the folder's flags when the
    // answer is found; otherwise they leave them as they were.
    bool IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag) override;
    bool IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags& flags,
                             BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag) override;
    bool IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag) override;
    bool IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags& flags,
                                BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag) override;
    bool IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag) override;
    bool IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags& flags,
                                  BDirChangeItemFlags::CURRENT_JOB_FLAGS flag) override;

    // Lines are read whole, whatever their length. The loaded flag is set
    // only by a load that read the whole file and stored every line.
    CZuError LoadFile(const std::string& previousFileName, ContentMapperAPI* mapper) override;
    // name is not used; itemInfo must be a SymLinkItemInfo.
    CZuError AddItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                     const FVBasePtr& itemInfo) override;
    CZuError IdentifyIntermediateNodes() override;

    // 1 the item itself, 2 its folder's parent, 3 a higher ancestor, 0 none;
    // with 1 the flags receive the folder's flags (also for a file).
    virtual EPathCacheResult search(const std::string& path, BDirChangeItemFlags& flags);
    // As above; itemInfo is left untouched.
    virtual EPathCacheResult search(const std::string& path, BDirChangeItemFlags& flags, FVBasePtr& itemInfo);

    // Name the file that previous-job file questions reread (its word is
    // cleared), and the current one (its word is copied).
    void setPDFInfo(const SymLinkItemInfoPtr& info);
    void setCDFInfo(const SymLinkItemInfoPtr& info);

    const SymLinkItemInfo& GetPDFInfo() const { return m_previousFileInfo; }
    const SymLinkItemInfo& GetCDFInfo() const { return m_currentFileInfo; }
    // For tests and diagnostics: the tracker's tree.
    CSymLinkTreePtr GetTree() const { return m_tree; }

private:
    // Whether the folder is the one whose previous-file segment is open.
    bool IsLastPreviousFolder(const std::string& folder);
    // Moves one file's segment from the last folder to node, for the group
    // of the flags.
    static void MoveSegment(CSymLinkTree::CacheNodePtr& last, const CSymLinkTree::CacheNodePtr& node, int64_t offset,
                            BDirChangeItemFlags groupFlags);

    bool m_bLoaded;
    CSymLinkTreePtr m_tree;
    // The folder that received the latest item of each file. The two are kept
    // apart so that a scan whose first item lies in the previous file's last
    // folder still opens that folder's segment of the current file.
    CSymLinkTree::CacheNodePtr m_lastPreviousNode;
    CSymLinkTree::CacheNodePtr m_lastCurrentNode;
    SymLinkItemInfo m_previousFileInfo;
    SymLinkItemInfo m_currentFileInfo;
};
