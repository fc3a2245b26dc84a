// The tree walks behind the directory-change tracker's outputs, its timing
// scope and the output file they write through. Used only by DirChange.cpp
// and its tests; every object here lives on the stack of one tracker
// operation, under the tracker's lock.
#pragma once

#include "dirchange/DirChange.h"
#include "foundation/AutoOwners.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Times one lookup or insertion on the caller's stop-watch (may be null).
class CScanAutoStopWatch {
public:
    explicit CScanAutoStopWatch(CStopWatch* watch) : m_watch(watch)
    {
        if (m_watch != nullptr) m_watch->Start();
    }
    ~CScanAutoStopWatch()
    {
        if (m_watch != nullptr) m_watch->Stop();
    }
    CScanAutoStopWatch(const CScanAutoStopWatch&) = delete;
    CScanAutoStopWatch& operator=(const CScanAutoStopWatch&) = delete;

private:
    CStopWatch* m_watch;
};

// What every output walk shares: the work file (may be null), whose first
// write error sticks, and the items left out because a line cannot carry
// their path. Lines gather in a buffer of the sink's own and go to the file
// in large blocks: a walk writes a million short lines.
class CDirChangeLineSink {
public:
    CDirChangeLineSink(FXWorkFile* file, const std::string& outputName) : m_file(file), m_outputName(outputName), m_failed(0) {}

    // prefix, text and suffix on one line of their own. False once a block
    // handed to the file has failed.
    bool WriteLine(const char* prefix, const std::string& text, const char* suffix)
    {
        return WriteLine(prefix, text.data(), text.size(), suffix);
    }
    bool WriteLine(const char* prefix, const char* text, size_t length, const char* suffix);
    // A TAB, the name and a line feed: a file line of the directory-change
    // file, the line written most.
    bool WriteNameLine(const char* name, size_t length)
    {
        if (m_file == nullptr) return true;
        m_buffer += '\t';
        m_buffer.append(name, length);
        m_buffer += '\n';
        return m_buffer.size() < kBlock || Flush();
    }
    // Hands the buffered lines to the file; false when that fails (the
    // file keeps the error). Called before the file is let go.
    bool Flush();
    // False, logged, counted and kept, when a line cannot carry the path: it
    // holds a byte that ends or cuts a line on reading; in a start-character
    // line (startCharacters) a "|", which ends the name there, or, where the
    // path ends the line (pathEndsLine), a last "?", the not-counted mark.
    // Such an item is written nowhere.
    bool CanCarry(const std::string& path, bool startCharacters, bool pathEndsLine);

    bool Failed() const { return m_file != nullptr && m_file->Failed(); }
    CZuError GetError() const { return m_file != nullptr ? m_file->GetError() : CZuError::Success(); }
    LONGLONG GetFailedItemCount() const { return m_failed; }
    // The lines buffered for the file before are handed to it first.
    void SetFile(FXWorkFile* file)
    {
        Flush();
        m_file = file;
    }
    bool HasFile() const { return m_file != nullptr; }
    std::vector<std::string>& GetRefused() { return m_refused; }

private:
    static const size_t kBlock = 256 * 1024;

    FXWorkFile* m_file;
    std::string m_buffer;
    std::string m_outputName;
    LONGLONG m_failed;
    std::vector<std::string> m_refused;
};

// How a step of WalkInTwoPasses goes on with a child: the step wants its
// path built and Visit called (eVisit), or it has dealt with the child
// without them and the walk goes below the child (eDescend) or not (eDone).
enum class EWalkStep { eVisit, eDescend, eDone };

// The tree's path walk with two passes over each node's children, for the
// outputs, which act on few of the nodes they visit: a node's path is built
// only when the step needs it or the walk goes below the node. The root is
// visited with the path and name "/" at depth 1, each node before its
// children; pass 0 takes the children for which the step's InFirstPass is
// true, pass 1 the others, each child with its subtree before the next, in
// key order. Visit answers whether the walk goes below the node.
template <typename Step>
void WalkInTwoPasses(CDirChangeTree& tree, Step& step)
{
    struct Frame {
        const CDirChangeTree::CacheNodeMap* children; // in key order
        uint32_t next;
        int pass;
        size_t pathLength; // of the node's parent
        int depth;
    };
    CDirChangeTree::CacheNode* root = tree.GetRoot().get();
    const std::string rootPath(1, '/');
    if (!step.Visit(rootPath, rootPath, 1, *root)) return;
    // The path of the node whose children are walked ("" for the root) and
    // the name of the child visited, extended and cut back in place.
    std::string path;
    std::string name;
    std::vector<Frame> stack;
    stack.push_back(Frame{&root->GetChildren(), 0, 0, 0, 1});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children->size()) {
            if (top.pass == 0) {
                top.pass = 1;
                top.next = 0;
                continue;
            }
            path.resize(top.pathLength);
            stack.pop_back();
            continue;
        }
        CDirChangeTree::CacheNode* child = top.children->At(top.next);
        ++top.next;
        if (step.InFirstPass(*child) != (top.pass == 0)) continue;
        const char* key = child->GetName();
        const size_t keyLength = std::strlen(key);
        const int depth = top.depth + 1;
        EWalkStep next = step.Quick(*child, key, keyLength, path);
        if (next == EWalkStep::eDone || (next == EWalkStep::eDescend && !child->HasChildren())) continue;
        const size_t length = path.size();
        path += '/';
        path.append(key, keyLength);
        if (next == EWalkStep::eVisit) {
            name.assign(key, keyLength);
            if (!step.Visit(path, name, depth, *child)) next = EWalkStep::eDone;
        }
        if (next == EWalkStep::eDone || !child->HasChildren()) {
            path.resize(length);
            continue;
        }
        stack.push_back(Frame{&child->GetChildren(), 0, 0, length, depth});
    }
}

// The current directory-change file: in each folder its file items first,
// then its sub-folders; a folder line whenever the folder changes. Walk goes
// as the tree's path walk would go with two passes (file items, then the
// rest) and calls OnNode as that walk would, except for the line written
// most, a file of the folder last written: that one is written from the
// node's name, without the path built for it.
class CWriteCurrentDirChangeItemsCallback {
public:
    CWriteCurrentDirChangeItemsCallback(CDirChangeTree* tree, bool moniker, CDirChangeLineSink& sink)
        : m_tree(tree), m_bMoniker(moniker), m_sink(sink), m_bFolderWritten(false) {}

    void Walk();
    // True lets the walk descend below the node.
    bool OnNode(const std::string& path, const std::string& name, int depth, BPathCacheNodeFlags nodeFlags,
                const BDirChangeItemFlags& flags);

    // The steps of WalkInTwoPasses.
    static bool InFirstPass(const CDirChangeTree::CacheNode& child);
    EWalkStep Quick(const CDirChangeTree::CacheNode& child, const char* key, size_t keyLength, const std::string& parent);
    bool Visit(const std::string& path, const std::string& name, int depth, CDirChangeTree::CacheNode& node);

private:
    // Whether the folder last written is this node's path (not the root's)
    // with a "/" after it.
    bool IsLastFolder(const std::string& parent) const;

    CDirChangeTree* m_tree;
    bool m_bMoniker;
    CDirChangeLineSink& m_sink;
    bool m_bFolderWritten;
    std::string m_lastFolder;
};

// What the outputs walked with the vertical passes (childless children
// first) share as steps of WalkInTwoPasses; each adds Quick, which tells the
// nodes its OnNode passes over and walks below from those it acts on.
class CVerticalOutputCallback : public CPathCacheOrderedTWalkCallbackVertical<BDirChangeItemFlags> {
public:
    static bool InFirstPass(const CDirChangeTree::CacheNode& child) { return !child.HasChildren(); }
    bool Visit(const std::string& path, const std::string& name, int depth, CDirChangeTree::CacheNode& node)
    {
        return OnNode(path, name, depth, node.GetNodeFlags(), node.GetData());
    }
};

// The collect lines: "*??" for a current collect item (counted), "???" with
// a trailing "?" for an intermediate folder of the collect (not counted).
class CIdentifyCurrentCollectItemsCallback : public CVerticalOutputCallback {
public:
    CIdentifyCurrentCollectItemsCallback(CDirChangeTree* tree, bool moniker, CDirChangeLineSink& sink)
        : m_tree(tree), m_bMoniker(moniker), m_sink(sink), m_count(0) {}

    bool OnNode(const std::string& path, const std::string& name, int depth, BPathCacheNodeFlags nodeFlags,
                const BDirChangeItemFlags& flags) override;
    LONGLONG GetFileCount() const { return m_count; }

    void Walk() { WalkInTwoPasses(*m_tree, *this); }
    EWalkStep Quick(const CDirChangeTree::CacheNode& child, const char* key, size_t keyLength, const std::string& parent);

private:
    CDirChangeTree* m_tree;
    bool m_bMoniker;
    CDirChangeLineSink& m_sink;
    LONGLONG m_count;
};

// Items of the previous job that the current job no longer has: to a stream
// as "??d" / "??D" lines, to a line writer for the log, or both. Walk goes as
// the tree's path walk goes with the vertical passes (childless children
// first) and calls OnNode for the nodes it acts on, the deleted ones.
class CIdentifyDeletedItemsCallback : public CVerticalOutputCallback {
public:
    CIdentifyDeletedItemsCallback(CDirChangeTree* tree, const CLineWriterPtr& writer, const std::string& title,
                                  bool listEach, CDirChangeLineSink& sink)
        : m_tree(tree), m_writer(writer), m_title(title), m_bListEach(listEach), m_sink(sink) {}
    CIdentifyDeletedItemsCallback(CDirChangeTree* tree, bool listEach, CDirChangeLineSink& sink)
        : m_tree(tree), m_bListEach(listEach), m_sink(sink) {}

    bool OnNode(const std::string& path, const std::string& name, int depth, BPathCacheNodeFlags nodeFlags,
                const BDirChangeItemFlags& flags) override;

    void Walk() { WalkInTwoPasses(*m_tree, *this); }
    EWalkStep Quick(const CDirChangeTree::CacheNode& child, const char* key, size_t keyLength, const std::string& parent);

private:
    CDirChangeTree* m_tree;
    CLineWriterPtr m_writer;
    std::string m_title;
    bool m_bListEach;
    CDirChangeLineSink& m_sink;
};

// Gives every ancestor of a current (or current-collect) item data, and the
// intermediate bit of each group up to the first ancestor that already holds
// a bit of that group. The walk goes in pre-order, children in key order,
// as the tree's node walk goes, over the nodes themselves: it keeps the
// nodes from the root down to the one it visits, so that a climb reads the
// ancestors from there instead of asking each node for its parent, and no
// node is handed out as a shared handle.
class CIdentifyIntermediateItemsCallback {
public:
    void Walk(CDirChangeTree& tree);

private:
    // ancestors: the root first, the node's parent last.
    void OnNode(CDirChangeTree::CacheNode& node, const std::vector<CDirChangeTree::CacheNode*>& ancestors);
};
