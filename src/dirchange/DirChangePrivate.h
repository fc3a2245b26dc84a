// The tree walks behind the directory-change tracker's outputs, its timing
// scope and the output file they write through. Used only by DirChange.cpp
// and its tests; every object here lives on the stack of one tracker
// operation, under the tracker's lock. A walk of a large tree is split over
// a few threads that the operation starts and joins before it returns: each
// walks subtrees of its own, and the calling thread alone touches the nodes
// above them and the output file.
#pragma once

#include "baseutil/KxThread.h"
#include "dirchange/DirChange.h"
#include "dirchange/DirChangeFileReader.h"
#include "foundation/AutoOwners.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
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
//
// A part sink (SPart) stands for the file in one thread's share of a split
// walk: it keeps every line and every refusal, and logs nothing, until the
// calling thread hands them to the file's sink with Splice, in the order the
// walk on one thread would have made them.
class CDirChangeLineSink {
public:
    struct SPart {};

    CDirChangeLineSink(FXWorkFile* file, const std::string& outputName)
        : m_file(file), m_bPart(false), m_outputName(outputName), m_failed(0) {}
    CDirChangeLineSink(SPart, const std::string& outputName)
        : m_file(nullptr), m_bPart(true), m_outputName(outputName), m_failed(0) {}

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
        if (m_file == nullptr && !m_bPart) return true;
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
    // A part's lines from byte skip on (the start of a line) and its
    // refusals, as if they were written and refused here: the same blocks
    // go to the file, and the refusals up to the first failed block are
    // logged, counted and kept. False once a block has failed.
    bool Splice(const CDirChangeLineSink& part, size_t skip);

    bool Failed() const { return m_file != nullptr && m_file->Failed(); }
    CZuError GetError() const { return m_file != nullptr ? m_file->GetError() : CZuError::Success(); }
    LONGLONG GetFailedItemCount() const { return m_failed; }
    // The lines buffered for the file before are handed to it first.
    void SetFile(FXWorkFile* file)
    {
        Flush();
        m_file = file;
    }
    bool HasFile() const { return m_file != nullptr || m_bPart; }
    const std::string& GetOutputName() const { return m_outputName; }
    std::vector<std::string>& GetRefused() { return m_refused; }
    // The log level of a refusal: an error (-1) unless the tracker's caller
    // answers refused names itself.
    void SetRefusalLogLevel(int level) { m_refusalLogLevel = level; }

private:
    static const size_t kBlock = 256 * 1024;

    // An item a part refused, at the length its lines had then.
    struct SRefusal {
        size_t offset;
        std::string path;
        CZuError error;
    };

    void Refuse(const std::string& path, const CZuError& error);
    // Whole lines, handed to the file in the blocks that writing them one by
    // one makes.
    bool Append(const char* data, size_t size);

    FXWorkFile* m_file;
    bool m_bPart;
    std::string m_buffer;
    std::string m_outputName;
    LONGLONG m_failed;
    int m_refusalLogLevel = -1;
    std::vector<std::string> m_refused;
    std::vector<SRefusal> m_partRefusals; // a part's, in order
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
//
// Cut, asked before each child is stepped on, takes the child and its
// subtree out of the walk when it answers true (a split walk has them
// walked elsewhere); path is then the child's parent's path ("" for the
// root).
struct SWalkPlace {
    const CDirChangeTree::CacheNodeMap* children; // the child's siblings, in key order
    uint32_t index;                               // the child's place among them
    int pass;
    int depth;                                    // the child's
};

struct SNoWalkCut {
    bool operator()(const SWalkPlace& /*place*/, const std::string& /*path*/) { return false; }
};

template <typename Step, typename Cut = SNoWalkCut>
class CTwoPassWalker {
public:
    CTwoPassWalker(Step& step, Cut& cut) : m_step(step), m_cut(cut) {}

    void WalkTree(CDirChangeTree& tree)
    {
        CDirChangeTree::CacheNode* root = tree.GetRoot().get();
        const std::string rootPath(1, '/');
        if (!m_step.Visit(rootPath, rootPath, 1, *root)) return;
        m_path.clear();
        m_stack.push_back(Frame{&root->GetChildren(), 0, 0, 0, 1});
        Run();
    }
    // The children [begin, end) of one pass of a node at depth - 1 whose
    // path is parentPath, each with its subtree, as the walk of the tree
    // goes over them.
    void WalkChildren(const CDirChangeTree::CacheNodeMap& children, uint32_t begin, uint32_t end, int pass, int depth,
                      const std::string& parentPath)
    {
        m_path = parentPath;
        for (uint32_t i = begin; i < end; ++i) {
            CDirChangeTree::CacheNode* child = children.At(i);
            if (m_step.InFirstPass(*child) != (pass == 0)) continue;
            if (StepOn(child, depth)) Run();
        }
    }

private:
    struct Frame {
        const CDirChangeTree::CacheNodeMap* children; // in key order
        uint32_t next;
        int pass;
        size_t pathLength; // of the node's parent
        int depth;
    };

    void Run()
    {
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.next == top.children->size()) {
                if (top.pass == 0) {
                    top.pass = 1;
                    top.next = 0;
                    continue;
                }
                m_path.resize(top.pathLength);
                m_stack.pop_back();
                continue;
            }
            const uint32_t index = top.next;
            CDirChangeTree::CacheNode* child = top.children->At(index);
            ++top.next;
            if (m_step.InFirstPass(*child) != (top.pass == 0)) continue;
            if (m_cut(SWalkPlace{top.children, index, top.pass, top.depth + 1}, m_path)) continue;
            StepOn(child, top.depth + 1);
        }
    }

    // One child: true when its children were pushed to be walked.
    bool StepOn(CDirChangeTree::CacheNode* child, int depth)
    {
        const char* key = child->GetName();
        const size_t keyLength = std::strlen(key);
        EWalkStep next = m_step.Quick(*child, key, keyLength, m_path);
        if (next == EWalkStep::eDone || (next == EWalkStep::eDescend && !child->HasChildren())) return false;
        const size_t length = m_path.size();
        m_path += '/';
        m_path.append(key, keyLength);
        if (next == EWalkStep::eVisit) {
            m_name.assign(key, keyLength);
            if (!m_step.Visit(m_path, m_name, depth, *child)) next = EWalkStep::eDone;
        }
        if (next == EWalkStep::eDone || !child->HasChildren()) {
            m_path.resize(length);
            return false;
        }
        m_stack.push_back(Frame{&child->GetChildren(), 0, 0, length, depth});
        return true;
    }

    Step& m_step;
    Cut& m_cut;
    // The path of the node whose children are walked ("" for the root) and
    // the name of the child visited, extended and cut back in place.
    std::string m_path;
    std::string m_name;
    std::vector<Frame> m_stack;
};

template <typename Step>
void WalkInTwoPasses(CDirChangeTree& tree, Step& step)
{
    SNoWalkCut cut;
    CTwoPassWalker<Step> walker(step, cut);
    walker.WalkTree(tree);
}

// How the walks of a large tree split over threads: the subtrees below one
// depth go to the threads in groups, one group at a time, and the nodes above
// that depth stay with the calling thread. A tree of fewer nodes than
// MinNodes, or one without enough subtrees, is walked on the calling thread
// alone (tests move the bound).
struct SDirChangeSplit {
    static std::atomic<size_t> s_minNodes;
    // A previous file of fewer bytes is read on the loading thread.
    static std::atomic<uint64_t> s_minReadAheadBytes;
    // A previous file of at least twice this many bytes is loaded in parts
    // of at least this many, one a thread (up to Threads()).
    static std::atomic<uint64_t> s_minLoadPartBytes;
    // Up to 8, as many as the machine runs at once.
    static unsigned Threads();
    // The depth (the root's children are at 2) whose nodes the groups start
    // from, or 0 for a tree walked on one thread. The children records of the
    // nodes above it are put in key order.
    static int CutDepth(CDirChangeTree& tree);
};

// A run of siblings at the cut depth: [begin, end) of their parent's children,
// those of one pass; a leaf-only run is bounded, a run ends after a child
// with children of its own.
struct SWalkGroup {
    const CDirChangeTree::CacheNodeMap* children;
    uint32_t begin;
    uint32_t end;
    int pass;
    int depth;              // of the children
    std::string parentPath; // as the walk builds it ("" for the root)
    std::vector<CDirChangeTree::CacheNode*> ancestors; // the root first, the parent last
};

// The groups of the cut depth in the order the walk with two passes reaches
// them (inFirstPass is the step's).
void ListWalkGroups(CDirChangeTree& tree, int cutDepth, bool (*inFirstPass)(const CDirChangeTree::CacheNode&),
                    std::vector<SWalkGroup>& groups);

// Threads that run one task each until it returns, started through the
// platform's threads and joined by Join or the destructor. Fewer than asked
// may start (none when the platform refuses).
class CDirChangeWorkers {
public:
    CDirChangeWorkers() = default;
    ~CDirChangeWorkers() { Join(); }
    CDirChangeWorkers(const CDirChangeWorkers&) = delete;
    CDirChangeWorkers& operator=(const CDirChangeWorkers&) = delete;

    // The task is kept until Join; the number of threads started.
    unsigned Start(unsigned count, std::function<void()> task);
    void Join();

private:
    static void* Entry(void* task);

    std::function<void()> m_task;
    std::vector<std::unique_ptr<KxThread>> m_threads;
};

// The lines of a previous directory-change file as the reader's Next gives
// them, read ahead by a thread of their own once Start has started it, so
// that reading and finding the lines overlap with storing them; without the
// thread the reader is asked directly. The end (Win32 259) or the read error
// that ends the lines comes after the last line and again at every later
// call. The reader is left to the caller once the end was given.
class CDirChangeLineFeed {
public:
    explicit CDirChangeLineFeed(CDirChangeFileReader& reader) : m_reader(reader) {}
    ~CDirChangeLineFeed() { Stop(); }
    CDirChangeLineFeed(const CDirChangeLineFeed&) = delete;
    CDirChangeLineFeed& operator=(const CDirChangeLineFeed&) = delete;

    // False when the thread did not start.
    bool Start();
    // As the reader's Next: the text stays valid until the next call.
    CZuError Next(CDirChangeFileReader::ELineKind& kind, std::string_view& text);

private:
    struct SLine {
        size_t offset;
        size_t length;
        CDirChangeFileReader::ELineKind kind;
    };
    struct SBatch {
        std::string bytes;
        std::vector<SLine> lines;
        bool ended = false;
        CZuError end;
    };

    void ReadAhead();
    void Stop();

    CDirChangeFileReader& m_reader;
    CDirChangeWorkers m_thread;
    bool m_started = false;
    std::unique_ptr<SBatch> m_batch; // the one being handed out
    size_t m_next = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<SBatch>> m_ready; // guarded by m_lock, in order from m_first
    size_t m_first = 0;                           // guarded by m_lock
    std::vector<std::unique_ptr<SBatch>> m_spare; // guarded by m_lock
    bool m_stop = false;                          // guarded by m_lock
};

// An output walk split over threads. Each group is walked by a part of its
// own (a step writing to a part sink), made by makePart on the thread that
// walks it; the calling thread walks the nodes above the groups with its
// own step and, where its walk reaches a group, waits for the group's part
// and hands it to splice, which joins it to the step's output as if the
// step had walked the group itself (false once the output failed: nothing
// more is walked or joined). Parts are made at most a window ahead of the
// walk, so that the lines in memory stay few. False, with nothing walked,
// when the tree is walked on one thread.
template <typename Step, typename Part>
bool WalkSplitInTwoPasses(CDirChangeTree& tree, Step& step, const std::function<std::unique_ptr<Part>()>& makePart,
                          const std::function<bool(Part&)>& splice)
{
    const int cutDepth = SDirChangeSplit::CutDepth(tree);
    if (cutDepth == 0) return false;
    std::vector<SWalkGroup> groups;
    ListWalkGroups(tree, cutDepth, &Step::InFirstPass, groups);
    const size_t count = groups.size();
    const unsigned threads = SDirChangeSplit::Threads();
    // One part a thread: with four a thread the whole of a 1,000,000-item
    // output stood in memory at once (the peak of a job grew by a quarter).
    const size_t window = static_cast<size_t>(threads);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Part>> parts(count); // guarded by lock
    size_t claimed = 0;                              // guarded by lock
    size_t released = 0;                             // groups the walk is past; guarded by lock
    bool stop = false;                               // guarded by lock
    auto work = [&]() {
        for (;;) {
            size_t index;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || claimed >= count || claimed < released + window; });
                if (stop || claimed >= count) return;
                index = claimed++;
            }
            const SWalkGroup& group = groups[index];
            std::unique_ptr<Part> part = makePart();
            SNoWalkCut noCut;
            CTwoPassWalker<decltype(part->step)> walker(part->step, noCut);
            walker.WalkChildren(*group.children, group.begin, group.end, group.pass, group.depth, group.parentPath);
            {
                std::lock_guard<std::mutex> hold(lock);
                if (index >= released) parts[index] = std::move(part);
            }
            changed.notify_all();
        }
    };
    CDirChangeWorkers workers;
    if (workers.Start(threads > 1 ? threads - 1 : 1, work) == 0) return false;

    size_t next = 0;           // the first group the walk has not passed
    size_t joined = count;     // the group joined last
    bool failed = false;
    auto cut = [&](const SWalkPlace& place, const std::string& /*path*/) {
        if (place.depth != cutDepth) return false;
        auto holds = [&](size_t at) {
            return groups[at].children == place.children && groups[at].pass == place.pass &&
                   groups[at].begin <= place.index && place.index < groups[at].end;
        };
        // A later child of the group joined last.
        if (joined < count && holds(joined)) return true;
        size_t at = next;
        while (at < count && !holds(at)) ++at;
        // Not a group's child: the walk goes on here, as it would unsplit.
        if (at == count) return false;
        if (failed) return true;
        std::unique_ptr<Part> part;
        {
            std::unique_lock<std::mutex> hold(lock);
            for (size_t i = next; i < at; ++i) parts[i].reset();
            released = at;
            changed.notify_all();
            changed.wait(hold, [&] { return parts[at] != nullptr; });
            part = std::move(parts[at]);
            released = at + 1;
        }
        changed.notify_all();
        next = at + 1;
        joined = at;
        if (!splice(*part)) {
            failed = true;
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
            changed.notify_all();
        }
        return true;
    };
    CTwoPassWalker<Step, decltype(cut)> walker(step, cut);
    walker.WalkTree(tree);
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    changed.notify_all();
    workers.Join();
    return true;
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
    // Joins the lines of a part of a split walk (a step that began with no
    // folder written) as if this step had walked its nodes: its first folder
    // line is left out where it names the folder last written here. False
    // once the output failed.
    bool Splice(const CWriteCurrentDirChangeItemsCallback& part);

private:
    // Whether the folder last written is this node's path (not the root's)
    // with a "/" after it.
    bool IsLastFolder(const std::string& parent) const;

    CDirChangeTree* m_tree;
    bool m_bMoniker;
    CDirChangeLineSink& m_sink;
    bool m_bFolderWritten;
    std::string m_lastFolder;
    // For Splice: the folder lines written, the first one's folder and its
    // length with the line feed.
    size_t m_foldersWritten = 0;
    std::string m_firstFolder;
    size_t m_firstLineLength = 0;
};

// One thread's share of a split output walk: a step of the output's kind
// writing to a part sink.
template <typename StepType>
struct SWalkPart {
    template <typename... Args>
    explicit SWalkPart(const std::string& outputName, Args... args)
        : sink(CDirChangeLineSink::SPart(), outputName), step(args..., sink)
    {
    }
    CDirChangeLineSink sink;
    StepType step;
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

    void Walk();
    EWalkStep Quick(const CDirChangeTree::CacheNode& child, const char* key, size_t keyLength, const std::string& parent);
    // Joins a split walk's part: its lines and its count.
    bool Splice(const CIdentifyCurrentCollectItemsCallback& part);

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

    // Split over threads only for the stream alone (a line writer gets its
    // lines in order on one thread).
    void Walk();
    EWalkStep Quick(const CDirChangeTree::CacheNode& child, const char* key, size_t keyLength, const std::string& parent);
    bool Splice(const CIdentifyDeletedItemsCallback& part);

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
//
// Split over threads, the nodes above the cut depth are walked first by the
// calling thread and each group's subtrees by one thread, whose climbs stop
// at the group's top; what they would have marked further up (a group of
// marks, the same for every climb from that group) is climbed afterwards by
// the calling thread. The marks come out as one walk makes them: a climb
// stops only at a node that holds a bit of its group, and a node that
// climbs does so before any node below it, in either walk.
class CIdentifyIntermediateItemsCallback {
public:
    void Walk(CDirChangeTree& tree);

private:
    // The marks a climb carries.
    static const unsigned kMarkCurrent = 1;
    static const unsigned kMarkCollect = 2;

    // False, with nothing walked, for a tree walked on one thread.
    bool WalkSplit(CDirChangeTree& tree);
    // Climbs from the last of count ancestors (the root first) towards the
    // first; the marks still carried above the first.
    static unsigned Climb(unsigned marks, CDirChangeTree::CacheNode* const* ancestors, size_t count);
    // ancestors: the root first (or a group's top), the node's parent last.
    // The marks its climb carries above the first of them.
    static unsigned OnNode(CDirChangeTree::CacheNode& node, const std::vector<CDirChangeTree::CacheNode*>& ancestors);
    // In pre-order, the children [begin, end) at depth, each with its subtree
    // down to the nodes at maxDepth; ancestors are the children's (the last
    // the parent), as OnNode takes them, and are as given on return. The
    // marks the climbs carry above the first ancestor.
    static unsigned WalkBelow(const CDirChangeTree::CacheNodeMap& children, uint32_t begin, uint32_t end, int depth,
                              int maxDepth, std::vector<CDirChangeTree::CacheNode*>& ancestors);
};
