/*
 * Keeps what the previous job recorded, what the current job sees and what is being collected as
 * flag bits on the nodes of one path tree, and writes line files from that tree. LoadFile puts the
 * lines of an earlier file in with previous bits; AddItem and CItemRun then merge current and
 * collect bits into the same nodes, so an item with previous bits and no current ones counts as
 * deleted. IdentifyIntermediateNodes belongs between the last added item and
 * WriteCurrentCollectFile, which also writes the ancestors it marks. The tracker's methods reach
 * the tree under m_lock, and the helpers they call rely on that lock being held. Large loads and
 * walks are cut into parts for several threads, and the parts are joined in path order so that the
 * result matches a single pass.
 */
#include "dirchange/DirChange.h"

#include "dirchange/DirChangePrivate.h"
#include "dirchange/DirChangeFileReader.h"
#include "collect/CollectLineCheck.h"
#include "collect/EscapeFileName.h"
#include "foundation/FXPath.h"
#include "foundation/LineReader.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned int kPreviousMask = BDirChangeItemFlags::PREVIOUS_JOB_MASK;
const unsigned int kCurrentMask = BDirChangeItemFlags::CURRENT_JOB_MASK;
const unsigned int kCollectMask = BDirChangeItemFlags::CURRENT_COLLECT_MASK;
const unsigned int kPdFile = BDirChangeItemFlags::PD_FILE;
const unsigned int kCdFile = BDirChangeItemFlags::CD_FILE;
const unsigned int kCcFile = BDirChangeItemFlags::CC_FILE;
const unsigned int kCdAncestor = BDirChangeItemFlags::CD_ANCESTOR;

// Whether a folder line may begin with the UNC moniker ("UNC-NT_" or
// "/UNC-NT_" in any case): only such a line needs the conversion.
bool MayHoldUncMoniker(std::string_view line)
{
    // Steps over one leading slash, so "/UNC-NT_x" and "UNC-NT_x" are both judged by their first
    // letter. The test is coarse on purpose of speed: "/usr/" also passes and merely takes the
    // conversion route.
    const size_t at = !line.empty() && line[0] == '/' ? 1 : 0;
    // The size test comes first because an empty line has no character 0 and the line "/" has none
    // at index 1; both give false.
    return line.size() > at && (line[at] == 'U' || line[at] == 'u');
}

// Whether the path of a file of this folder, the folder joined with a name
// that is one component, addresses the name's child of the folder's node:
// not when the folder holds a NUL (where the tree's path ends) or ends in
// two or more delimiters (its last component is the empty name, which the
// join does not keep).
bool NamesGoBelow(const std::string& folder)
{
    // "/a/b/" passes and so does "/", while "/a//" does not. When the answer is false, Store
    // forgets the folder's node and files go in by their joined path.
    const size_t n = folder.size();
    if (n >= 2 && folder[n - 1] == '/' && folder[n - 2] == '/') return false;
    return folder.find('\0') == std::string::npos;
}

// A file line's path: its folder joined with the text after the TAB.
const std::string& JoinFilePath(const std::string& folder, std::string_view name, std::string& path)
{
    // The caller's buffer is reused from line to line, and the returned reference is to that
    // buffer, so the text lasts until the next join into it.
    path = folder;
    FXPath::Append(path, std::string(name)).IgnoreError(); // joining texts cannot fail
    return path;
}

} // namespace

// Merges flags into an item that is already in the tree. Added flags without a current bit are
// simply or-ed in. Otherwise the old ancestor bit goes, and the added one survives only if the
// item was not yet a real current item: ancestor plus real gives real, and real plus ancestor
// stays real.
BDirChangeItemFlags CombineFlags::OnExists(const BDirChangeItemFlags& old, const BDirChangeItemFlags& added)
{
    unsigned int o = old;
    // Just the low 16 bits of the added value are merged, while bits above them in the old value
    // are kept.
    unsigned int a = static_cast<unsigned int>(added) & 0xFFFFu;
    if ((a & kCurrentMask) == 0) return BDirChangeItemFlags(o | a);
    unsigned int merged = (o & ~kCdAncestor) | a;
    // A real current item never falls back to a mere ancestor.
    if ((o & kCurrentMask) != 0 && (o & kCdAncestor) == 0) merged &= ~kCdAncestor;
    return BDirChangeItemFlags(merged);
}

// The tree is allocated without throwing, so construction succeeds even when memory runs out. That
// is why the methods test m_tree, or call CheckTree, before they use it.
CDirChange::CDirChange()
    : m_bIncludeFiles(false),
      m_tree(make_shared_nothrow<CDirChangeTree>()),
      m_bLoaded(false),
      m_pStopWatch(nullptr),
      m_failedItems(0),
      m_refusalsAnswered(false)
{
}

CDirChange::~CDirChange() {}

CZuError CDirChange::CheckTree(const FXCodeLocation& location) const
{
    if (m_tree) return CZuError::Success();
    return FXErrorUtil::ErrorWin32(location, 14, "The directory-change tree could not be allocated");
}

LONGLONG CDirChange::GetFailedItemCount() const
{
    auto_lock lock(&m_lock);
    return m_failedItems;
}

// The swap hands over the list without copying, and the clear then drops whatever the caller's
// vector held before. A refused path is therefore handed out once; the failed-item count is not
// reset by this.
void CDirChange::TakeRefusedItems(std::vector<std::string>& paths)
{
    auto_lock lock(&m_lock);
    paths.swap(m_refused);
    m_refused.clear();
}

// Expects m_lock to be held, as its callers do. Counts and paths add up over several outputs until
// TakeRefusedItems empties the list.
void CDirChange::KeepRefused(CDirChangeLineSink& sink)
{
    m_failedItems += sink.GetFailedItemCount();
    std::vector<std::string>& refused = sink.GetRefused();
    m_refused.insert(m_refused.end(), refused.begin(), refused.end());
}

// Marks the previous items at and below path as current too, which keeps them out of the deleted
// items and in the next directory-change file. A path that is not found as a node of its own
// changes nothing and is still a success.
CZuError CDirChange::KeepPreviousItems(const std::string& path)
{
    auto_lock lock(&m_lock);
    CZuError e = CheckTree(FXLOC);
    if (e.IsError()) return e;
    CDirChangeTree::CacheNodePtr top;
    if (m_tree->SearchIgnoreContent(path, top) != EPathCacheResult::PATHCACHE_RESULT_SELF || !top)
        return CZuError::Success();
    // Iterative: a deep tree must not run the stack out.
    std::vector<CDirChangeTree::CacheNode*> pending(1, top.get());
    // The raw node pointers stay good because the lock is held for the whole loop and nothing here
    // takes nodes out of the tree.
    while (!pending.empty()) {
        CDirChangeTree::CacheNode* node = pending.back();
        pending.pop_back();
        // A node without content is just a step on the way to deeper items: it gets no flags, but
        // its children are still queued below.
        if (node->IsContentPresent()) {
            BDirChangeItemFlags& flags = node->GetData();
            // Items that already carry a current bit are left as they are. A previous file,
            // PREVIOUSDIRCHANGE with PD_FILE, gains CURRENTDIRCHANGE and CD_FILE; a previous
            // folder gains CURRENTDIRCHANGE alone.
            if (flags.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK) &&
                !flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) {
                flags.Set(BDirChangeItemFlags::CURRENTDIRCHANGE, true);
                if (flags.IsSet(BDirChangeItemFlags::PD_FILE)) flags.Set(BDirChangeItemFlags::CD_FILE, true);
            }
        }
        const CDirChangeTree::CacheNodeMap& children = node->GetChildren();
        for (CDirChangeTree::CacheNodeMapIterator it = children.begin(); it != children.end(); ++it)
            pending.push_back(it.ChildNode());
    }
    return CZuError::Success();
}

// ---------------------------------------------------------------- load

namespace {

// Stores the lines of a previous directory-change file in a tree, in their
// order: each folder descends from where it parts from the folder before,
// and its files go straight below its node. The first failure to store a
// line is kept (and every one logged).
class CPreviousLines {
public:
    CPreviousLines(CDirChangeTree& tree, bool includeFiles, ContentMapperAPI* mapper)
        : m_tree(tree), m_includeFiles(includeFiles), m_mapper(mapper)
    {
    }

    // Lines must come in file order, because a file line carries no folder: it is placed under
    // whatever folder line set m_folder and m_parent last. Failures do not stop the caller, which
    // looks at insertError when the lines are through.
    void Store(CDirChangeFileReader::ELineKind kind, std::string_view line)
    {
        static const BDirChangeItemFlags folderFlags(BDirChangeItemFlags::PREVIOUSDIRCHANGE);
        static const BDirChangeItemFlags fileFlags(BDirChangeItemFlags::PREVIOUSDIRCHANGE | kPdFile);
        CZuError e;
        if (kind == CDirChangeFileReader::eFileLine) {
            if (!m_includeFiles) return;
            // The tree reads a path up to its first NUL.
            const std::string_view name = line.substr(0, line.find('\0'));
            CDirChangeTree::CacheNode* node = nullptr;
            // The short way hangs the name directly below the folder's node. With folder "/a/b/"
            // the line "c.txt" goes that way, while an empty name or one like "x/y" is joined to
            // the folder and inserted from the full path.
            if (m_parent != nullptr && !name.empty() && name.find('/') == std::string_view::npos)
                e = m_tree.InsertChild(m_parent, name, fileFlags, node);
            else
                e = m_tree.Insert(JoinFilePath(m_folder, line, m_filePath), fileFlags);
            if (e.IsError()) {
                // The short way has not built the full path, so it is joined here for the message.
                JoinFilePath(m_folder, line, m_filePath);
                KXLOG(-1, "Cannot add file '%s' to container, error=%s", m_filePath.c_str(), e.AsString().c_str());
                if (!insertError.IsError()) insertError = e;
            }
            return;
        }

        // Without a mapper the line is normally the folder as it stands, and assigning into
        // m_folder reuses its memory. The conversion runs just for lines that could start with the
        // moniker.
        if (m_mapper == nullptr) {
            if (MayHoldUncMoniker(line)) {
                m_moniker.assign(line.data(), line.size());
                SXScanMisc::ConvertFromUncMoniker(m_moniker, m_folder);
            } else {
                m_folder.assign(line.data(), line.size());
            }
        } else {
            // With a mapper the moniker is converted first, since the mapper is given the plain
            // proxy path and writes the host path into m_folder.
            SXScanMisc::ConvertFromUncMoniker(std::string(line), m_moniker);
            // On failure the mapper leaves the proxy path, which is kept.
            m_mapper->MakeHostPathFromProxyPath(m_moniker, m_folder);
        }
        e = m_tree.InsertAlong(m_cursor, m_folder, folderFlags, m_parent);
        if (e.IsError()) {
            KXLOG(-1, "Cannot add folder '%s' to container, error=%s", m_folder.c_str(), e.AsString().c_str());
            if (!insertError.IsError()) insertError = e;
        }
        // Clearing the node sends the following file lines through the full-path insert until the
        // next folder line sets a new one.
        if (!NamesGoBelow(m_folder)) m_parent = nullptr;
    }

    CZuError insertError;

private:
    CDirChangeTree& m_tree;
    const bool m_includeFiles;
    ContentMapperAPI* const m_mapper;
    std::string m_folder;
    std::string m_moniker;
    std::string m_filePath;
    CDirChangeTree::SInsertCursor m_cursor;
    CDirChangeTree::CacheNode* m_parent = nullptr; // the folder's node, when a name alone places a file below it
};

// A part of a previous file loaded on its own: the lines that begin in
// [begin, end), stored in a tree of its own (the tracker's own for the
// first part).
struct SLoadPart {
    uint64_t begin = 0;
    uint64_t end = 0;
    CDirChangeTreePtr tree;
    CZuError readError;   // with its message
    CZuError insertError;
    bool atEnd = false;   // the last part read the file to its end
    // What TakePart fills in and RebasePart and JoinPart then work on when the part's tree is
    // joined to the tracker's.
    CDirChangeTree::SPart taken;
};

// Where the parts of a file of size bytes begin: at the first folder line
// at or after an even share of the bytes (so that no part begins with the
// files of a folder of the part before).
CZuError FindLoadParts(const std::string& fileName, uint64_t size, unsigned count, std::vector<SLoadPart>& parts)
{
    parts.assign(count, SLoadPart());
    for (unsigned k = 1; k < count; ++k) {
        // Dividing before multiplying cannot overflow, and the remainder falls to the last part. A
        // size of 1003 with 4 parts gives rough starts at 250, 500 and 750.
        const uint64_t rough = size / count * k;
        uint64_t begin = size;
        CDirChangeFileReader reader;
        // Opens one byte early so that a line starting exactly at rough is not lost: the first
        // read then consumes just the line feed before it. Opening at rough would make that first
        // read swallow the whole line.
        CZuError e = reader.OpenAt(fileName, rough > 0 ? rough - 1 : 0);
        if (e.IsError()) return e;
        // The rest of the line that holds the byte before rough.
        CDirChangeFileReader::ELineKind kind;
        std::string_view text;
        uint64_t lineStart = 0;
        e = reader.Next(kind, text, lineStart);
        while (!e.IsError()) {
            e = reader.Next(kind, text, lineStart);
            if (!e.IsError() && kind == CDirChangeFileReader::eFolderLine) {
                begin = lineStart;
                break;
            }
        }
        // Error 259 is how the reader reports that no lines are left. Here it means that no folder
        // line follows, and begin stays at the file size, which leaves the part without lines.
        if (e.IsError() && !FXErrorUtil::IsWin32(e, 259)) return e;
        // Starts may coincide but do not go backwards. With folder lines at bytes 0 and 900 of
        // 1000 and four parts, parts 1 to 3 all start at 900: parts 1 and 2 are empty and part 3
        // reads the rest.
        parts[k].begin = std::max(begin, parts[k - 1].begin);
    }
    // The last part has no upper limit, so it reads on until the reader itself reports the end,
    // which is what sets atEnd.
    for (unsigned k = 0; k < count; ++k) parts[k].end = k + 1 < count ? parts[k + 1].begin : UINT64_MAX;
    return CZuError::Success();
}

// Runs on any of the loading threads, with a reader and a tree that no other part uses. Results
// and errors go into the part instead of being returned, and LoadInParts judges them once the
// threads are done.
void LoadPart(const std::string& fileName, bool includeFiles, SLoadPart& part)
{
    CDirChangeFileReader reader;
    CZuError e = reader.OpenAt(fileName, part.begin);
    if (e.IsError()) {
        part.readError = e.Push(FXLOC, "Failed to open previous DirChange file, FileName=[%s]", fileName.c_str());
        return;
    }
    CPreviousLines lines(*part.tree, includeFiles, nullptr);
    for (;;) {
        CDirChangeFileReader::ELineKind kind;
        std::string_view text;
        uint64_t lineStart = 0;
        e = reader.Next(kind, text, lineStart);
        if (e.IsError()) {
            if (FXErrorUtil::IsWin32(e, 259))
                part.atEnd = reader.AtEnd();
            else
                part.readError = e.Push(FXLOC, "File error reading DirChange file, FileName=%s", fileName.c_str());
            break;
        }
        // A part owns the lines that begin before its end, so the first line at or beyond it is
        // left for the next part. As the cut lies at a folder line, that part starts with a folder
        // of its own.
        if (lineStart >= part.end) break;
        lines.Store(kind, text);
    }
    part.insertError = lines.insertError;
}

// Runs task(k) for k in [0, count) on up to threads threads, the calling
// thread one of them.
void RunParts(unsigned count, unsigned threads, const std::function<void(unsigned)>& task)
{
    // Handing out numbers from one counter gives each k to exactly one thread, and a thread that
    // finishes early takes more. If no extra thread starts, the calling thread works through all
    // of them.
    std::atomic<unsigned> next(0);
    auto run = [&] {
        for (unsigned k; (k = next.fetch_add(1)) < count;) task(k);
    };
    CDirChangeWorkers workers;
    // The calling thread is one of the workers, hence one less to start. count must be at least 1,
    // or the unsigned subtraction wraps around.
    workers.Start(std::min(count, threads) - 1, run);
    run();
    workers.Join();
}

} // namespace

// Loads a whole previous file or reports an error, and holds m_lock throughout. There are three
// ways through: in parts on several threads, line by line with a read-ahead thread, or line by
// line on this thread alone.
CZuError CDirChange::LoadFile(const std::string& previousFileName, ContentMapperAPI* mapper)
{
    KXDEBUG_FUNCTION();
    auto_lock lock(&m_lock);
    CZuError e = CheckTree(FXLOC);
    if (e.IsError()) return e;

    CDirChangeFileReader reader;
    e = reader.Open(previousFileName);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to open previous DirChange file, FileName=[%s]", previousFileName.c_str());
    KXLOG(0, "Using previous DirChange, FileName=[%s], IncludeFiles=[%u]", previousFileName.c_str(),
          m_bIncludeFiles ? 1u : 0u);
    struct stat info;
    // If stat fails the size counts as 0, which with the thresholds set in this file leads to the
    // plain load on one thread.
    const uint64_t size = stat(previousFileName.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // The mapper is asked from one thread.
    if (mapper == nullptr && size >= SDirChangeSplit::s_minLoadPartBytes.load() * 2 && SDirChangeSplit::Threads() >= 2)
        return LoadInParts(previousFileName, size);

    CPreviousLines lines(*m_tree, m_bIncludeFiles, mapper);
    CDirChangeLineFeed feed(reader);
    if (size >= SDirChangeSplit::s_minReadAheadBytes.load())
        feed.Start(); // else (or when it does not start) the lines are read here
    for (;;) {
        CDirChangeFileReader::ELineKind kind;
        std::string_view line;
        e = feed.Next(kind, line);
        // Error 259 ends the loop as the normal end of the lines; any other error fails the load.
        if (e.IsError()) {
            if (FXErrorUtil::IsWin32(e, 259)) break;
            return e.Push(FXLOC, "File error reading DirChange file, FileName=%s", previousFileName.c_str());
        }
        lines.Store(kind, line);
    }
    // Running out of lines is not enough: the reader must also stand at the real end of the file.
    // It can be asked here without a lock, because the end arrives with the last batch and the
    // read-ahead thread does not touch the reader after that.
    if (!reader.AtEnd())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to process to EOF as expected");
    // A previous file loaded in part would make the items it lost look new
    // and hide their deletion: not a loaded file.
    if (lines.insertError.IsError())
        return lines.insertError.Push(FXLOC, "Not every line of the previous DirChange file was stored, FileName=%s",
                                      previousFileName.c_str());
    // Set last, so a load that fails on the way leaves the flag as it was, even though lines may
    // already be in the tree.
    m_bLoaded.store(true);
    return CZuError::Success();
}

// Called by LoadFile with m_lock held, and only without a mapper. It cuts the file, loads the
// parts at once, checks them and then joins their trees.
CZuError CDirChange::LoadInParts(const std::string& previousFileName, uint64_t size)
{
    // The lines are in path order: parts cut at folder lines are stored in
    // trees of their own at once, then joined in order, which stores what
    // storing them one after the other would.
    const unsigned threads = SDirChangeSplit::Threads();
    const uint64_t share = SDirChangeSplit::s_minLoadPartBytes.load();
    // A part gets at least one share of bytes on average, and there are no more parts than
    // threads: 5 MiB with a 1 MiB share and 8 threads makes 5 parts. The inner test avoids
    // dividing by zero when the share is set to 0.
    const unsigned count = static_cast<unsigned>(std::min<uint64_t>(threads, size / (share > 0 ? share : 1)));
    std::vector<SLoadPart> parts;
    CZuError e = FindLoadParts(previousFileName, size, count, parts);
    if (e.IsError()) return e.Push(FXLOC, "Failed to read previous DirChange file, FileName=[%s]", previousFileName.c_str());
    for (unsigned k = 0; k < count; ++k) {
        // The first part is stored straight into the tracker's tree, so just the parts from 1 on
        // need joining.
        parts[k].tree = k == 0 ? m_tree : make_shared_nothrow<CDirChangeTree>();
        if (!parts[k].tree) return FXErrorUtil::ErrorWin32(FXLOC, 14, "No memory for a part of the previous DirChange file");
    }
    // Read once here, so the loading threads get a value and do not reach into the tracker.
    const bool includeFiles = m_bIncludeFiles;
    RunParts(count, threads, [&](unsigned k) {
        // Parts without bytes are skipped; they keep an empty tree and no error.
        if (parts[k].begin < parts[k].end) LoadPart(previousFileName, includeFiles, parts[k]);
    });
    CZuError insertError;
    // Going through the parts in file order reports the first storing error in the file, not the
    // one that happened first in time. A read error in any part takes precedence, because it
    // returns at once.
    for (unsigned k = 0; k < count; ++k) {
        if (parts[k].readError.IsError()) return parts[k].readError.Copy();
        if (parts[k].insertError.IsError() && !insertError.IsError()) insertError = parts[k].insertError;
    }
    if (!parts.back().atEnd) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to process to EOF as expected");
    // Joining has three steps. Taking and joining run one part after the other on this thread, in
    // file order; between them the rebasing runs on all threads, since each call works on its own
    // part's data. An error skips the steps that remain.
    for (unsigned k = 1; k < count && !insertError.IsError(); ++k) insertError = m_tree->TakePart(*parts[k].tree, parts[k].taken);
    if (!insertError.IsError()) {
        // There are count - 1 parts to rebase, because part 0 already lives in m_tree; task number
        // k therefore stands for part k + 1.
        RunParts(count - 1, threads, [&](unsigned k) { m_tree->RebasePart(parts[k + 1].taken); });
        for (unsigned k = 1; k < count && !insertError.IsError(); ++k) insertError = m_tree->JoinPart(parts[k].taken);
    }
    if (insertError.IsError())
        return insertError.Push(FXLOC, "Not every line of the previous DirChange file was stored, FileName=%s",
                                previousFileName.c_str());
    m_bLoaded.store(true);
    return CZuError::Success();
}

// ---------------------------------------------------------------- queries

bool CDirChange::LookUp(const std::string& path, BDirChangeItemFlags& flags, unsigned int asked,
                        unsigned int groupMask, unsigned int fileBit)
{
    // The common step of the queries below. groupMask picks the job or collect the question is
    // about, and fileBit is the bit that marks a file in that group.
    auto_lock lock(&m_lock);
    if (!m_tree) return false;
    CScanAutoStopWatch watch(m_pStopWatch);
    CDirChangeTree::CacheNode* own = nullptr;
    EPathCacheResult result = m_tree->SearchFolderWise(path, flags, own);
    // Just a hit on the path's own node counts; a result that comes from a folder above does not.
    // flags may have been filled all the same, so callers should go by the returned answer.
    if (result != EPathCacheResult::PATHCACHE_RESULT_SELF) return false;
    unsigned int found = flags;
    if ((found & groupMask) == 0) return false;
    if (m_bIncludeFiles) return (asked & fileBit) != 0 && (found & fileBit) != 0;
    return true;
}

bool CDirChange::IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag)
{
    BDirChangeItemFlags flags;
    return IsItemInPreviousJob(path, flags, flag);
}

bool CDirChange::IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags& flags,
                                     BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag)
{
    // A question about a file while files are not tracked cannot be answered from the tree, since
    // DropsItem kept the file out. Everything else is looked up directly.
    if (m_bIncludeFiles || (flag & kPdFile) == 0) return LookUp(path, flags, flag, kPreviousMask, kPdFile);
    std::string parent;
    std::string name;
    // Without file tracking a file was in the previous job when its folder was.
    if (FXPath::SplitParentPath(path, parent, name).IsError()) return true;
    // Asks again for the parent as a folder, so flags then describes that folder and not the file.
    return IsItemInPreviousJob(parent, flags, BDirChangeItemFlags::PREVIOUSDIRCHANGE);
}

bool CDirChange::IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag)
{
    BDirChangeItemFlags flags;
    return IsItemInCurrentCollect(path, flags, flag);
}

bool CDirChange::IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags& flags,
                                        BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag)
{
    // Without file tracking no file is stored with a collect bit, so the answer is known without a
    // search. flags is left as the caller passed it.
    if (!m_bIncludeFiles && (flag & kCcFile) != 0) return false;
    return LookUp(path, flags, flag, kCollectMask, kCcFile);
}

bool CDirChange::IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    BDirChangeItemFlags flags;
    return IsItemInCurrentDirChange(path, flags, flag);
}

bool CDirChange::IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags& flags,
                                          BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    // Answers false for a file that is not tracked, whereas IsItemEligibleForCurrentCollect
    // answers true for the same question. The two are not interchangeable.
    if (!m_bIncludeFiles && (flag & kCdFile) != 0) return false;
    return LookUp(path, flags, flag, kCurrentMask, kCdFile);
}

bool CDirChange::IsItemEligibleForCurrentCollect(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    BDirChangeItemFlags flags;
    return IsItemEligibleForCurrentCollect(path, flags, flag);
}

bool CDirChange::IsItemEligibleForCurrentCollect(const std::string& path, BDirChangeItemFlags& flags,
                                                 BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    // Without file tracking every file is a candidate: its folder decides.
    if (!m_bIncludeFiles && (flag & kCdFile) != 0) return true;
    return LookUp(path, flags, flag, kCurrentMask, kCdFile);
}

// Passes on the tree's result unfiltered, so unlike the queries above the caller has to tell a hit
// on the path itself from other results.
EPathCacheResult CDirChange::search(const std::string& path, BDirChangeItemFlags& flags)
{
    auto_lock lock(&m_lock);
    if (!m_tree) return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_NONE);
    CScanAutoStopWatch watch(m_pStopWatch);
    CDirChangeTree::CacheNode* own = nullptr;
    return m_tree->SearchFolderWise(path, flags, own);
}

EPathCacheResult CDirChange::search(const std::string& path, BDirChangeItemFlags& flags, FVBasePtr& /*itemInfo*/)
{
    return search(path, flags);
}

// Holds the tracker's lock for as long as the run exists. A find and the add that follows it are
// thus one step to other threads, and the node kept in a found item stays usable in between.
CDirChange::CItemRun::CItemRun(CDirChange& tracker) : m_tracker(tracker), m_hold(&tracker.m_lock) {}

EPathCacheResult CDirChange::CItemRun::FindItem(const std::string& path, BDirChangeItemFlags& flags, CFoundItem& item)
{
    // Cleared first, so that an item reused from an earlier search does not keep its old node when
    // there is no tree.
    item.m_node = nullptr;
    if (!m_tracker.m_tree) return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_NONE);
    CScanAutoStopWatch watch(m_tracker.m_pStopWatch);
    return m_tracker.m_tree->SearchFolderWise(path, flags, item.m_node);
}

CZuError CDirChange::CItemRun::AddFoundItem(const std::string& path, BDirChangeItemFlags flags, const CFoundItem& item)
{
    if (m_tracker.DropsItem(flags)) return CZuError::Success();
    // Without a node of its own the path has to be inserted from the top. With one, the flags are
    // merged right there by the same CombineFlags rule, which saves a second descent through the
    // tree.
    if (item.IsEmpty()) return m_tracker.InsertItem(path, flags);
    CScanAutoStopWatch watch(m_tracker.m_pStopWatch);
    CDirChangeTree::Update<CombineFlags>(*item.m_node, flags);
    return CZuError::Success();
}

bool CDirChange::IsWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag)
{
    BDirChangeItemFlags flags;
    // The activity flag counts on the item itself; one found on a folder above does not make the
    // item written.
    if (search(path, flags) != EPathCacheResult::PATHCACHE_RESULT_SELF) return false;
    return flags.IsSet(flag);
}

// Goes through the normal add, so a path that is not in the tree yet is inserted with this flag.
CZuError CDirChange::SetWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flag)
{
    CZuError e = AddCurrentItem(path, BDirChangeItemFlags(flag), std::string(), FVBasePtr());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// ---------------------------------------------------------------- insert

bool CDirChange::DropsItem(BDirChangeItemFlags flags) const
{
    // Without file tracking an item with any file bit is left out, and the callers report success
    // for it. CURRENTDIRCHANGE with CD_FILE is dropped, while CURRENTDIRCHANGE alone, a folder, is
    // kept.
    return !m_bIncludeFiles && (static_cast<unsigned int>(flags) & (kCcFile | kCdFile | kPdFile)) != 0;
}

CZuError CDirChange::AddItem(const std::string& path, BDirChangeItemFlags flags, const std::string& /*name*/,
                             const FVBasePtr& /*itemInfo*/)
{
    if (DropsItem(flags)) return CZuError::Success();
    auto_lock lock(&m_lock);
    return InsertItem(path, flags);
}

// Expects m_lock to be held; AddItem takes it for one call and CItemRun for a whole run. The file
// filter has already been applied by both.
CZuError CDirChange::InsertItem(const std::string& path, BDirChangeItemFlags flags)
{
    CZuError e = CheckTree(FXLOC);
    if (e.IsError()) return e;
    CScanAutoStopWatch watch(m_pStopWatch);
    e = m_tree->InsertOrUpdate<CombineFlags>(path, flags);
    if (e.IsError()) {
        KXLOG(-1, "Cannot insert/update item '%s' to container, error=%s", path.c_str(), e.AsString().c_str());
        return e.Push(FXLOC, "Cannot insert/update item '%s'", path.c_str());
    }
    return CZuError::Success();
}

CZuError CDirChange::AddCurrentItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                                    const FVBasePtr& itemInfo)
{
    // The qualified name runs this class's own AddItem, even if a derived class has another one.
    return CDirChange::AddItem(path, flags, name, itemInfo);
}

// ---------------------------------------------------------------- memory

LONGLONG CDirChange::GetMemoryUsed()
{
    KXLOG(1, "sizeof(CChildMap)=%lld", static_cast<long long>(sizeof(CDirChangeTree::CacheNodeMap)));
    auto_lock lock(&m_lock);
    // Counts the object and its tree. The texts of the refused paths lie outside both and are not
    // included.
    LONGLONG used = static_cast<LONGLONG>(sizeof(*this));
    if (m_tree) used += m_tree->GetMemoryUsed();
    return used;
}

// ---------------------------------------------------------------- outputs

CZuError CDirChange::IdentifyIntermediateNodes()
{
    // The marks are stored in the tree itself, so items added later do not have their ancestors
    // marked until this runs again.
    KXDEBUG_FUNCTION();
    auto_lock lock(&m_lock);
    CZuError e = CheckTree(FXLOC);
    if (e.IsError()) return e;
    CScanAutoStopWatch watch(m_pStopWatch);
    CIdentifyIntermediateItemsCallback().Walk(*m_tree);
    return CZuError::Success();
}

// Walks the tree into a work file that replaces fileName only when whole.
CZuError CDirChange::WriteTreeFile(const std::string& fileName, const char* kind, CDirChangeLineSink& sink,
                                   const std::function<void()>& walk)
{
    FXWorkFile out;
    CZuError e = out.Create(fileName);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open %s file, FileName=%s", kind, fileName.c_str());
    // The sink merely borrows the work file, which lives in this function. It is detached again
    // after the walk so that it holds no pointer to it afterwards.
    sink.SetFile(&out);
    sink.SetRefusalLogLevel(RefusalLogLevel());
    walk();
    sink.SetFile(nullptr);
    // Refused items are recorded before the commit, so they are known even when the file as a
    // whole fails.
    KeepRefused(sink);
    // A failed line leaves its error in the work file, which Commit returns.
    e = out.Commit();
    if (e.IsError()) return e.Push(FXLOC, "Failed to write %s file, FileName=%s", kind, fileName.c_str());
    return CZuError::Success();
}

CZuError CDirChange::WriteCurrentDirChangeFile(const std::string& fileName)
{
    KXDEBUG_FUNCTION();
    auto_lock lock(&m_lock);
    CZuError e = CheckTree(FXLOC);
    if (e.IsError()) return e;
    // The sink starts without a file because WriteTreeFile attaches the work file once it has been
    // created.
    CDirChangeLineSink sink(nullptr, fileName);
    CWriteCurrentDirChangeItemsCallback callback(m_tree.get(), true, sink);
    e = WriteTreeFile(fileName, "DirChange", sink, [&] { callback.Walk(); });
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CDirChange::WriteCurrentCollectFile(const std::string& fileName, LONGLONG& count)
{
    KXDEBUG_FUNCTION();
    // Zeroed before anything can fail and filled in after the file is committed, so a caller that
    // gets an error sees 0.
    count = 0;
    auto_lock lock(&m_lock);
    CZuError e = CheckTree(FXLOC);
    if (e.IsError()) return e;
    CDirChangeLineSink sink(nullptr, fileName);
    CIdentifyCurrentCollectItemsCallback callback(m_tree.get(), true, sink);
    e = WriteTreeFile(fileName, "Collect", sink, [&] { callback.Walk(); });
    if (e.IsError()) return e.Push(FXLOC);
    count = callback.GetFileCount();
    return CZuError::Success();
}

CZuError CDirChange::WriteDeletedItems(FILE* stream, bool listEach)
{
    KXDEBUG_FUNCTION();
    auto_lock lock(&m_lock);
    CZuError e = CheckTree(FXLOC);
    if (e.IsError()) return e;
    FXWorkFile out;
    // Without a stream the walk still runs, but the sink has nowhere to write and no line is
    // produced.
    if (stream != nullptr) out.Attach(stream, "deleted items");
    CDirChangeLineSink sink(stream != nullptr ? &out : nullptr, "deleted items");
    sink.SetRefusalLogLevel(RefusalLogLevel());
    CIdentifyDeletedItemsCallback callback(m_tree.get(), listEach, sink);
    callback.Walk();
    // The sink writes in blocks, so the last lines are still in its buffer here. They must go out
    // before Failed() is asked, or an error in that last write would be missed.
    sink.Flush();
    KeepRefused(sink);
    if (sink.Failed()) return sink.GetError().Push(FXLOC, "Failed to write the deleted items");
    return CZuError::Success();
}

void CDirChange::DumpDeletedItems()
{
    KXDEBUG_FUNCTION();
    auto_lock lock(&m_lock);
    if (!m_tree) return;
    CLineWriterPtr writer = make_shared_nothrow<CLogWriterLineWriter>(g_ptrLogWriter, FXLOC);
    if (!writer) return;
    // The sink has no file, so the items go to the log writer alone. With listEach false a deleted
    // folder stands for what lies below it.
    CDirChangeLineSink sink(nullptr, std::string());
    CIdentifyDeletedItemsCallback callback(m_tree.get(), writer, "DeletedItems", false, sink);
    callback.Walk();
}

void CDirChange::DumpDiagnosticData()
{
    auto_lock lock(&m_lock);
    if (!m_tree) return;
    CLineWriterPtr writer = make_shared_nothrow<CLogWriterLineWriter>(g_ptrLogWriter, FXLOC);
    if (!writer) return;
    m_tree->DumpDiagnosticData(writer, "DirChange");
}

// ---------------------------------------------------------------- walk callbacks

bool CDirChangeLineSink::WriteLine(const char* prefix, const char* text, size_t length, const char* suffix)
{
    // A sink with neither a file nor the part role accepts lines and drops them. A part has no
    // file but must collect its lines, as Splice copies them later.
    if (m_file == nullptr && !m_bPart) return true;
    m_buffer.append(prefix);
    m_buffer.append(text, length);
    m_buffer.append(suffix);
    m_buffer += '\n';
    // The buffer is flushed by the line that brings it to a full block, so between lines a sink
    // with a file holds less than kBlock bytes. Append relies on this.
    return m_buffer.size() < kBlock || Flush();
}

bool CDirChangeLineSink::Flush()
{
    // A part's sink leaves here with its buffer untouched, however large it has grown.
    if (m_file == nullptr || m_buffer.empty()) return !Failed();
    // The work file keeps the first failure; the walk stops on Failed().
    const bool written = !m_file->Write(m_buffer).IsError();
    // Emptied after a failed write as well, so the same block is not offered twice.
    m_buffer.clear();
    return written;
}

// Checks whether a path can stand in an output line. The two extra rules are for lines with start
// characters. pathEndsLine is false when something follows the path, so a folder "/x/what?"
// written as "/x/what?/" passes the second rule.
CZuError CDirChange::CheckLineName(const std::string& path, bool startCharacters, bool pathEndsLine)
{
    CZuError e = CheckCollectLineName(path);
    if (!e.IsError() && startCharacters) {
        // The collect-line reader ends the name at the first "|" ("??D/a/dir|x/"
        // would delete /a/dir) and takes a last "?" for the not-counted mark
        // ("??d/x/what?" would delete /x/what).
        if (path.find('|') != std::string::npos)
            e = FXErrorUtil::ErrorWin32(FXLOC, 87, "A name that holds \"|\" cannot stand in a collect line, Name (escaped)=[%s]",
                                        escapeFileName(path.c_str()).c_str());
        else if (pathEndsLine && !path.empty() && path.back() == '?')
            e = FXErrorUtil::ErrorWin32(FXLOC, 87, "A name that ends in \"?\" cannot end a collect line, Name (escaped)=[%s]",
                                        escapeFileName(path.c_str()).c_str());
    }
    return e;
}

bool CDirChangeLineSink::CanCarry(const std::string& path, bool startCharacters, bool pathEndsLine)
{
    // False means that this one item is left out, not that writing failed; the walks go on after
    // it. The flags must match the line that will really be written.
    CZuError e = CDirChange::CheckLineName(path, startCharacters, pathEndsLine);
    if (!e.IsError()) return true;
    if (m_bPart)
        m_partRefusals.push_back(SRefusal{m_buffer.size(), path, e});
    else
        Refuse(path, e);
    return false;
}

void CDirChangeLineSink::Refuse(const std::string& path, const CZuError& error)
{
    KXLOG(m_refusalLogLevel, "Cannot write item to %s, error=%s", m_outputName.c_str(), error.AsString().c_str());
    ++m_failed;
    m_refused.push_back(path);
}

// Adds a part's lines from skip on and replays its refusals between them, which gives the order of
// a single walk. A part of 100 bytes with a refusal at 40 gives bytes 0 to 39, the refusal, then
// bytes 40 to 99.
bool CDirChangeLineSink::Splice(const CDirChangeLineSink& part, size_t skip)
{
    const std::string& lines = part.m_buffer;
    size_t at = std::min(skip, lines.size());
    for (const SRefusal& refusal : part.m_partRefusals) {
        // A refusal noted inside the skipped start must not move the position back: with skip 10
        // and offset 0 nothing is appended before it, and the lines continue from 10.
        const size_t end = std::max(refusal.offset, at);
        if (!Append(lines.data() + at, end - at)) return false;
        at = end;
        // A walk stops refusing once a block has failed.
        if (Failed()) return false;
        Refuse(refusal.path, refusal.error);
    }
    return Append(lines.data() + at, lines.size() - at);
}

// Adds whole lines in bulk, yet cuts the blocks where WriteLine would have cut them, so the writes
// do not depend on whether the walk was split.
bool CDirChangeLineSink::Append(const char* data, size_t size)
{
    if (m_file == nullptr) return !Failed();
    while (size > 0) {
        // The buffer holds less than a block between lines.
        const size_t room = kBlock - m_buffer.size();
        if (size < room) {
            m_buffer.append(data, size);
            return true;
        }
        // The block goes to the file after the line that fills it: the one
        // ending at the first line feed from room - 1 on.
        const void* feed = std::memchr(data + room - 1, '\n', size - (room - 1));
        // If a block were 100 bytes and the buffer held 90, room would be 10 and the search would
        // start at index 9. A line feed right there fills the block exactly, which is also when
        // WriteLine flushes. Without a line feed the rest is taken whole.
        const size_t take = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - data) + 1 : size;
        bool written;
        if (m_buffer.empty()) {
            // The block lies whole in the part: handed over from there.
            written = !m_file->Write(data, take).IsError();
        } else {
            m_buffer.append(data, take);
            written = Flush();
        }
        data += take;
        size -= take;
        if (!written) return false;
    }
    return true;
}

// ---------------------------------------------------------------- split walks

std::atomic<size_t> SDirChangeSplit::s_minNodes(50000);
// 1 << 20 is 1048576 bytes. From this size on LoadFile tries to read ahead on a second thread,
// unless the file is loaded in parts.
std::atomic<uint64_t> SDirChangeSplit::s_minReadAheadBytes(1u << 20);
// The smallest share worth a part. LoadFile splits from twice this size, 2 MiB with this value,
// because below that there would be a single part.
std::atomic<uint64_t> SDirChangeSplit::s_minLoadPartBytes(1u << 20);

// False means that no thread reads ahead, either because the machine offers one thread or because
// the start failed. Next then reads from the reader directly, so callers need not care.
bool CDirChangeLineFeed::Start()
{
    if (SDirChangeSplit::Threads() < 2) return false;
    m_started = m_thread.Start(1, [this] { ReadAhead(); }) == 1;
    return m_started;
}

void CDirChangeLineFeed::Stop()
{
    if (!m_started) return;
    {
        // The flag is set under the lock so that the reading thread cannot miss it between testing
        // its condition and going to sleep. That thread looks at it between batches, so the join
        // may wait for the batch in progress.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.Join();
    m_started = false;
}

void CDirChangeLineFeed::ReadAhead()
{
    // Batches of this size keep both threads busy; a few of them ahead of
    // the loading thread are enough.
    const size_t kBatchBytes = 512 * 1024;
    const size_t kBatchLines = 16 * 1024;
    const size_t kAhead = 8;
    for (;;) {
        std::unique_ptr<SBatch> batch;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Batches already taken stay in m_ready as empty pointers, so the waiting ones are the
            // size less m_first. With 11 pushed and 3 taken, 8 are waiting and the reader sleeps.
            m_changed.wait(hold, [&] { return m_stop || m_ready.size() - m_first < kAhead; });
            if (m_stop) return;
            // A batch that has been used up comes back through m_spare, and refilling it reuses
            // the memory of its buffers.
            if (!m_spare.empty()) {
                batch = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!batch) batch = std::make_unique<SBatch>();
        batch->bytes.clear();
        batch->lines.clear();
        // Two limits, since many short lines would reach the line count long before the bytes. The
        // byte limit is tested before a line is read, so a batch can exceed it by that line.
        while (batch->bytes.size() < kBatchBytes && batch->lines.size() < kBatchLines) {
            CDirChangeFileReader::ELineKind kind;
            std::string_view text;
            CZuError e = m_reader.Next(kind, text);
            // The end or error travels behind the lines read before it, so the loading thread
            // stores those first and meets the error where it would have without a thread.
            if (e.IsError()) {
                batch->ended = true;
                batch->end = e;
                break;
            }
            // Keeps an offset instead of a pointer, because appending may move the bytes.
            batch->lines.push_back(SLine{batch->bytes.size(), text.size(), kind});
            batch->bytes.append(text.data(), text.size());
        }
        // Read before the batch is moved into m_ready, since the pointer is empty after that.
        const bool ended = batch->ended;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ready.push_back(std::move(batch));
        }
        m_changed.notify_all();
        if (ended) return;
    }
}

// Returns the next line in file order. The text points into the current batch or the reader's own
// data, so it has to be used before the next call.
CZuError CDirChangeLineFeed::Next(CDirChangeFileReader::ELineKind& kind, std::string_view& text)
{
    if (!m_started) return m_reader.Next(kind, text);
    for (;;) {
        if (m_batch) {
            if (m_next < m_batch->lines.size()) {
                const SLine& line = m_batch->lines[m_next++];
                kind = line.kind;
                text = std::string_view(m_batch->bytes.data() + line.offset, line.length);
                return CZuError::Success();
            }
            // The finished batch is kept, so further calls return the same end or error again
            // instead of waiting for a thread that has gone.
            if (m_batch->ended) return m_batch->end.Copy();
        }
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_batch) m_spare.push_back(std::move(m_batch));
        // Waking the reader before m_first moves is enough. If a batch is ready, the lock is held
        // until m_first has been raised, and the reader tests its condition after that; if none is
        // ready, it was not waiting for room.
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_first < m_ready.size(); });
        m_batch = std::move(m_ready[m_first++]);
        m_next = 0;
    }
}

unsigned SDirChangeSplit::Threads()
{
    const unsigned machine = std::thread::hardware_concurrency();
    // The library may answer 0 when it does not know the number of threads, which counts as 1.
    // More than 8 are not used.
    return machine == 0 ? 1 : std::min(machine, 8u);
}

// Returns the depth at which a walk is to be cut, the root being depth 1 and its children depth 2,
// or 0 when the tree is to be walked in one piece.
int SDirChangeSplit::CutDepth(CDirChangeTree& tree)
{
    const unsigned threads = Threads();
    if (threads < 2 || tree.GetNodeCount() < s_minNodes.load()) return 0;
    // Enough subtrees with children of their own that the threads share the
    // work evenly, at the first depth that has them; the levels above are
    // walked once more here, a small part of a tree that has them.
    const size_t wanted = 4 * static_cast<size_t>(threads);
    // With 8 threads 32 subtrees are wanted. In a tree of 100000 nodes the search for them gives
    // up once it has counted more than 25000 nodes, as the levels above the cut would then be too
    // much repeated work.
    const size_t budget = tree.GetNodeCount() / 4;
    std::vector<CDirChangeTree::CacheNode*> level(1, tree.GetRoot().get());
    std::vector<CDirChangeTree::CacheNode*> below;
    size_t seen = 1;
    for (int depth = 2; depth < 64; ++depth) {
        below.clear();
        for (CDirChangeTree::CacheNode* node : level) {
            const CDirChangeTree::CacheNodeMap& children = node->GetChildren();
            seen += children.size();
            for (uint32_t i = 0; i < children.size(); ++i)
                if (children.At(i)->HasChildren()) below.push_back(children.At(i));
        }
        // If the root has 5 children with children, and those have 40 such children between them,
        // 32 wanted subtrees are missed at depth 2 and met at depth 3, so 3 is returned.
        if (below.size() >= wanted) return depth;
        if (below.empty() || seen > budget) return 0;
        level.swap(below);
    }
    return 0;
}

namespace {

// The groups of one pass of a node's children at the cut depth.
void AddWalkGroups(const CDirChangeTree::CacheNodeMap& children, int pass, int depth, const std::string& parentPath,
                   const std::vector<CDirChangeTree::CacheNode*>& ancestors,
                   bool (*inFirstPass)(const CDirChangeTree::CacheNode&), std::vector<SWalkGroup>& groups)
{
    // A run of leaves costs about a line each: a bounded run is a share.
    const uint32_t kLeavesPerGroup = 4096;
    const uint32_t count = static_cast<uint32_t>(children.size());
    // begin equal to count means that no group is open.
    uint32_t begin = count;
    uint32_t leaves = 0;
    for (uint32_t i = 0; i < count; ++i) {
        CDirChangeTree::CacheNode* child = children.At(i);
        // A group is a range of indexes and may span children of the other pass. Whoever walks it
        // has to apply the same test again.
        if (inFirstPass != nullptr && inFirstPass(*child) != (pass == 0)) continue;
        if (begin == count) begin = i;
        // A child with children closes the group, so a group holds at most one subtree, as its
        // last member. Leaves at 0 and 1, a folder at 2 and a leaf at 3 give the ranges 0 to 2 and
        // 3 alone.
        const bool ends = child->HasChildren() || ++leaves == kLeavesPerGroup;
        if (!ends) continue;
        groups.push_back(SWalkGroup{&children, begin, i + 1, pass, depth, parentPath, ancestors});
        begin = count;
        leaves = 0;
    }
    if (begin != count) groups.push_back(SWalkGroup{&children, begin, count, pass, depth, parentPath, ancestors});
}

} // namespace

// Lists the groups in the order in which a single walk would reach them, which is what lets their
// results be joined one after the other. Nodes above the cut belong to no group, but each group
// carries its ancestors and parent path.
void ListWalkGroups(CDirChangeTree& tree, int cutDepth, bool (*inFirstPass)(const CDirChangeTree::CacheNode&),
                    std::vector<SWalkGroup>& groups)
{
    struct Frame {
        const CDirChangeTree::CacheNodeMap* children;
        uint32_t next;
        int pass;
        // The length path had before this node's name was added, to which it is cut back when the
        // node is done.
        size_t pathLength;
        int depth; // of the children
    };
    CDirChangeTree::CacheNode* root = tree.GetRoot().get();
    std::vector<CDirChangeTree::CacheNode*> ancestors(1, root);
    std::string path;
    const int passes = inFirstPass != nullptr ? 2 : 1;
    if (cutDepth == 2) {
        for (int pass = 0; pass < passes; ++pass)
            AddWalkGroups(root->GetChildren(), pass, 2, path, ancestors, inFirstPass, groups);
        return;
    }
    std::vector<Frame> stack(1, Frame{&root->GetChildren(), 0, 0, 0, 2});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children->size()) {
            // The children are gone through a second time for the other pass before the node is
            // left.
            if (top.pass + 1 < passes) {
                ++top.pass;
                top.next = 0;
                continue;
            }
            path.resize(top.pathLength);
            ancestors.pop_back();
            stack.pop_back();
            continue;
        }
        CDirChangeTree::CacheNode* child = top.children->At(top.next);
        // Advanced before anything is pushed, because growing the stack may move the frame that
        // top refers to. The depth is copied below for the same reason.
        ++top.next;
        if (inFirstPass != nullptr && inFirstPass(*child) != (top.pass == 0)) continue;
        if (!child->HasChildren()) continue;
        const size_t length = path.size();
        const int depth = top.depth;
        path += '/';
        path += child->GetName();
        ancestors.push_back(child);
        // The children of this node lie at the cut depth, so they are turned into groups here
        // instead of being descended into.
        if (depth + 1 == cutDepth) {
            for (int pass = 0; pass < passes; ++pass)
                AddWalkGroups(child->GetChildren(), pass, cutDepth, path, ancestors, inFirstPass, groups);
            ancestors.pop_back();
            path.resize(length);
            continue;
        }
        stack.push_back(Frame{&child->GetChildren(), 0, 0, length, depth + 1});
    }
}

unsigned CDirChangeWorkers::Start(unsigned count, std::function<void()> task)
{
    // The threads get a pointer to this member, not a copy of the task. The object must therefore
    // stay in place until Join has returned.
    m_task = std::move(task);
    for (unsigned i = 0; i < count; ++i) {
        // Running out of memory here merely means fewer threads. The returned number tells the
        // caller how many really run, which may be 0.
        std::unique_ptr<KxThread> thread(new (std::nothrow) KxThread());
        if (!thread) break;
        // A thread that does not start leaves its share to the others.
        if (thread->createThread(&CDirChangeWorkers::Entry, &m_task) != 0) break;
        m_threads.push_back(std::move(thread));
    }
    return static_cast<unsigned>(m_threads.size());
}

void CDirChangeWorkers::Join()
{
    for (std::unique_ptr<KxThread>& thread : m_threads)
        thread->joinThread(nullptr); // a started thread is joined; the task returns nothing
    // With the list empty a second Join has nothing to do.
    m_threads.clear();
}

// The started threads all run the same function object at once, so the task has to divide the work
// itself; the tasks here do so with an atomic counter.
void* CDirChangeWorkers::Entry(void* task)
{
    (*static_cast<std::function<void()>*>(task))();
    return nullptr;
}

// ---------------------------------------------------------------- walk callbacks

void CWriteCurrentDirChangeItemsCallback::Walk()
{
    typedef SWalkPart<CWriteCurrentDirChangeItemsCallback> Part;
    const std::function<std::unique_ptr<Part>()> make = [this] {
        return std::make_unique<Part>(m_sink.GetOutputName(), m_tree, m_bMoniker);
    };
    const std::function<bool(Part&)> splice = [this](Part& part) { return Splice(part.step); };
    // When the tree is too small to split, or the split does not come about, the same object walks
    // the whole tree itself.
    if (!WalkSplitInTwoPasses(*m_tree, *this, make, splice)) WalkInTwoPasses(*m_tree, *this);
}

bool CWriteCurrentDirChangeItemsCallback::Splice(const CWriteCurrentDirChangeItemsCallback& part)
{
    // A walk writes a folder line only where the folder changes.
    const bool same = part.m_foldersWritten > 0 && m_bFolderWritten && FXPath::IsSamePathAs(part.m_firstFolder, m_lastFolder);
    // A part cannot know which folder line came before it, so it writes its first one regardless.
    // If this sink last wrote "/a/" and the part starts with "/a/" and a line feed, those 4 bytes
    // are skipped and the part's file lines join the folder already there.
    if (!m_sink.Splice(part.m_sink, same ? part.m_firstLineLength : 0)) return false;
    // When the repeated folder was the part's only one, the last folder has not changed and there
    // is nothing to take over.
    if (part.m_foldersWritten > (same ? 1u : 0u)) {
        m_lastFolder = part.m_lastFolder;
        m_bFolderWritten = true;
        m_foldersWritten += part.m_foldersWritten;
    }
    return true;
}

bool CWriteCurrentDirChangeItemsCallback::InFirstPass(const CDirChangeTree::CacheNode& child)
{
    // Files go in the first pass and the rest in the second. A file line holds just a name and
    // belongs to the folder line above it, so a folder's files must be written before its
    // subfolders start lines of their own.
    return child.IsContentPresent() && child.GetData().IsSet(BDirChangeItemFlags::CD_FILE);
}

EWalkStep CWriteCurrentDirChangeItemsCallback::Quick(const CDirChangeTree::CacheNode& child, const char* key,
                                                    size_t keyLength, const std::string& parent)
{
    // Takes the short way just for a file whose folder line is the last one written and whose name
    // has no line break. Everything else, including names that must be refused, goes to OnNode.
    if (!InFirstPass(child) || !IsLastFolder(parent) || keyLength == 0 || std::memchr(key, '\n', keyLength) != nullptr ||
        std::memchr(key, '\r', keyLength) != nullptr)
        return EWalkStep::eVisit;
    // What OnNode does for a file of the folder last written, without the
    // path: a file line of the name alone.
    return !m_sink.Failed() && m_sink.WriteNameLine(key, keyLength) ? EWalkStep::eDescend : EWalkStep::eDone;
}

bool CWriteCurrentDirChangeItemsCallback::Visit(const std::string& path, const std::string& name, int depth,
                                                CDirChangeTree::CacheNode& node)
{
    return OnNode(path, name, depth, node.GetNodeFlags(), node.GetData());
}

bool CWriteCurrentDirChangeItemsCallback::IsLastFolder(const std::string& parent) const
{
    // A file directly below the root splits into "/" and its name, which the
    // general step writes.
    const size_t n = m_lastFolder.size();
    // m_lastFolder ends in a slash and parent does not: "/a/b/" has 5 characters, "/a/b" has 4,
    // and those 4 must agree.
    return m_bFolderWritten && n > 1 && n == parent.size() + 1 && m_lastFolder[n - 1] == '/' &&
           std::memcmp(m_lastFolder.data(), parent.data(), parent.size()) == 0;
}

bool CWriteCurrentDirChangeItemsCallback::OnNode(const std::string& path, const std::string& /*name*/, int /*depth*/,
                                                 BPathCacheNodeFlags /*nodeFlags*/, const BDirChangeItemFlags& flags)
{
    // An item without a current bit gets no line, but the walk goes on below it, where current
    // items may follow.
    if (!flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) return true;
    if (m_sink.Failed()) return false;

    bool fileItem = flags.IsSet(BDirChangeItemFlags::CD_FILE);
    // Most items are files of the folder last written: the path is that
    // folder (which ends in "/" and is not the root) and a last component
    // without a "/". SplitParentPath splits such a path there, so its folder
    // is the one written. That folder passed the line check when it was
    // written: only the name needs it.
    if (fileItem && m_bFolderWritten) {
        const size_t n = m_lastFolder.size();
        if (n > 1 && path.size() > n && m_lastFolder[n - 1] == '/' && std::memcmp(path.data(), m_lastFolder.data(), n) == 0) {
            const char* name = path.data() + n;
            const size_t length = path.size() - n;
            if (std::memchr(name, '/', length) == nullptr && std::memchr(name, '\n', length) == nullptr &&
                std::memchr(name, '\r', length) == nullptr)
                return m_sink.WriteNameLine(name, length);
        }
    }
    // A refused item is left out without ending the walk.
    if (!m_sink.CanCarry(path, false, false)) return true;
    std::string folder;
    std::string fileName;
    // A file "/a/f" splits into "/a/" and "f", while a folder "/a" becomes "/a/", so both compare
    // equal to the same folder line. If the folder has none yet, the file causes it to be written.
    if (fileItem) {
        FXPath::SplitParentPath(path, folder, fileName).IgnoreError(); // splitting a text cannot fail
    } else {
        folder = path;
        FXPath::AppendTrailingDelimiter(folder).IgnoreError(); // joining texts cannot fail
    }
    if (!m_bFolderWritten || !FXPath::IsSamePathAs(folder, m_lastFolder)) {
        std::string text;
        if (m_bMoniker)
            SXScanMisc::ConvertToUncMoniker(folder, text);
        else
            text = folder;
        if (!m_sink.WriteLine("", text, "")) return false;
        // The first folder and the length of its line, line feed included, are what Splice needs
        // to drop a repeated line.
        if (m_foldersWritten++ == 0) {
            m_firstFolder = folder;
            m_firstLineLength = text.size() + 1;
        }
        // Keeps the path before the moniker conversion, since the next items are compared in that
        // form.
        m_lastFolder = folder;
        m_bFolderWritten = true;
    }
    if (fileItem && !m_sink.WriteLine("\t", fileName, "")) return false;
    return true;
}

void CIdentifyCurrentCollectItemsCallback::Walk()
{
    typedef SWalkPart<CIdentifyCurrentCollectItemsCallback> Part;
    const std::function<std::unique_ptr<Part>()> make = [this] {
        return std::make_unique<Part>(m_sink.GetOutputName(), m_tree, m_bMoniker);
    };
    const std::function<bool(Part&)> splice = [this](Part& part) { return Splice(part.step); };
    if (!WalkSplitInTwoPasses(*m_tree, *this, make, splice)) WalkInTwoPasses(*m_tree, *this);
}

bool CIdentifyCurrentCollectItemsCallback::Splice(const CIdentifyCurrentCollectItemsCallback& part)
{
    // The part's count is added after its lines have been taken, so a failed splice does not raise
    // the total.
    if (!m_sink.Splice(part.m_sink, 0)) return false;
    m_count += part.m_count;
    return true;
}

EWalkStep CIdentifyCurrentCollectItemsCallback::Quick(const CDirChangeTree::CacheNode& child, const char* /*key*/,
                                                     size_t /*keyLength*/, const std::string& /*parent*/)
{
    // OnNode passes over a node that is not to be collected, and walks below it.
    if (!child.IsContentPresent()) return EWalkStep::eDescend;
    const BDirChangeItemFlags& flags = child.GetData();
    if (!flags.IsSet(BDirChangeItemFlags::CURRENTCOLLECT) && !flags.IsSet(BDirChangeItemFlags::CC_INTERMEDIATE))
        return EWalkStep::eDescend;
    return EWalkStep::eVisit;
}

bool CIdentifyCurrentCollectItemsCallback::OnNode(const std::string& path, const std::string& /*name*/, int /*depth*/,
                                                  BPathCacheNodeFlags nodeFlags, const BDirChangeItemFlags& flags)
{
    if (!nodeFlags.IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT)) return true;
    bool counted = flags.IsSet(BDirChangeItemFlags::CURRENTCOLLECT);
    if (!counted && !flags.IsSet(BDirChangeItemFlags::CC_INTERMEDIATE)) return true;
    if (m_sink.Failed()) return false;
    // A counted line ends with the path itself, while the other form puts a "?" behind it. That is
    // why the rule about a last "?" applies to counted items alone.
    if (!m_sink.CanCarry(path, true, counted)) return true;

    std::string text;
    if (m_bMoniker && FXFile::IsVolumeUnc(path))
        SXScanMisc::ConvertToUncMoniker(path, text);
    else
        text = path;
    if (counted) {
        if (!m_sink.WriteLine("*??", text, "")) return false;
        ++m_count;
    } else if (!m_sink.WriteLine("???", text, "?")) {
        return false;
    }
    return true;
}

void CIdentifyDeletedItemsCallback::Walk()
{
    typedef SWalkPart<CIdentifyDeletedItemsCallback> Part;
    const std::function<std::unique_ptr<Part>()> make = [this] {
        return std::make_unique<Part>(m_sink.GetOutputName(), m_tree, m_bListEach);
    };
    const std::function<bool(Part&)> splice = [this](Part& part) { return m_sink.Splice(part.sink, 0); };
    // A split needs an output file and no log writer: the parts have sinks to be spliced, but
    // nothing to carry diagnostic lines in order.
    if (m_writer || !m_sink.HasFile() || !WalkSplitInTwoPasses(*m_tree, *this, make, splice))
        WalkInTwoPasses(*m_tree, *this);
}

EWalkStep CIdentifyDeletedItemsCallback::Quick(const CDirChangeTree::CacheNode& child, const char* /*key*/,
                                              size_t /*keyLength*/, const std::string& /*parent*/)
{
    // OnNode passes over a node that is not deleted, and walks below it.
    const BDirChangeItemFlags& flags = child.GetData();
    if (!flags.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK) || flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK))
        return EWalkStep::eDescend;
    return EWalkStep::eVisit;
}

bool CIdentifyDeletedItemsCallback::OnNode(const std::string& path, const std::string& /*name*/, int /*depth*/,
                                           BPathCacheNodeFlags /*nodeFlags*/, const BDirChangeItemFlags& flags)
{
    // Deleted means that the previous job had the item and the current one has no bit for it.
    // Other items are passed over, and the walk continues below them.
    if (!flags.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK) || flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK))
        return true;
    bool fileItem = flags.IsSet(BDirChangeItemFlags::PD_FILE);
    // A "??D" line stands for the folder and everything below it.
    bool descend = fileItem || m_bListEach;
    if (m_sink.Failed()) return false;

    if (m_sink.HasFile()) {
        // If a folder is refused for a "|" and stands for its contents, the walk does not go below
        // it; the paths there would hold the same "|".
        if (!m_sink.CanCarry(path, true, fileItem)) return descend;
        std::string text;
        SXScanMisc::ConvertToUncMoniker(path, text);
        if (!fileItem) FXPath::AppendTrailingDelimiter(text).IgnoreError(); // joining texts cannot fail
        if (!m_sink.WriteLine(descend ? "??d" : "??D", text, "")) return false;
    }
    // a diagnostic line: its sink is best effort
    if (m_writer) m_writer->WriteLine("%s: %s    %s", m_title.c_str(), path.c_str(), flags.AsString().c_str()).IgnoreError();
    return descend;
}

// Carries the marks from the nearest ancestor towards the root and returns those that nothing
// stopped. Each mark ends at the first ancestor with a bit of its own group: below a folder with
// CURRENTDIRCHANGE nothing is marked, since that folder's own visit climbs on from there.
unsigned CIdentifyIntermediateItemsCallback::Climb(unsigned marks, CDirChangeTree::CacheNode* const* ancestors, size_t count)
{
    bool markCurrent = (marks & kMarkCurrent) != 0;
    bool markCollect = (marks & kMarkCollect) != 0;
    // With count 0 the loop does not run and the marks come back unchanged. This is how a group's
    // walk hands on what belongs above it.
    for (size_t i = count; i-- > 0 && (markCurrent || markCollect);) {
        CDirChangeTree::CacheNode* up = ancestors[i];
        // A node that merely led to others has no flags yet and gets an empty set to take the
        // mark.
        if (!up->IsContentPresent()) up->SetData(BDirChangeItemFlags());
        BDirChangeItemFlags& data = up->GetData();
        if (data.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) markCurrent = false;
        if (markCurrent) data.Set(BDirChangeItemFlags::CD_INTERMEDIATE, true);
        if (data.IsAnySet(BDirChangeItemFlags::CURRENT_COLLECT_MASK)) markCollect = false;
        if (markCollect) data.Set(BDirChangeItemFlags::CC_INTERMEDIATE, true);
    }
    return (markCurrent ? kMarkCurrent : 0u) | (markCollect ? kMarkCollect : 0u);
}

unsigned CIdentifyIntermediateItemsCallback::OnNode(CDirChangeTree::CacheNode& node,
                                                    const std::vector<CDirChangeTree::CacheNode*>& ancestors)
{
    if (!node.IsContentPresent()) return 0;
    const BDirChangeItemFlags& flags = node.GetData();
    // Just the two bits of real items start a climb; a node marked as intermediate does not start
    // another.
    const unsigned marks = (flags.IsSet(BDirChangeItemFlags::CURRENTDIRCHANGE) ? kMarkCurrent : 0u) |
                           (flags.IsSet(BDirChangeItemFlags::CURRENTCOLLECT) ? kMarkCollect : 0u);
    if (marks == 0) return 0;
    return Climb(marks, ancestors.data(), ancestors.size());
}

unsigned CIdentifyIntermediateItemsCallback::WalkBelow(const CDirChangeTree::CacheNodeMap& children, uint32_t begin,
                                                       uint32_t end, int depth, int maxDepth,
                                                       std::vector<CDirChangeTree::CacheNode*>& ancestors)
{
    struct Frame {
        const CDirChangeTree::CacheNodeMap* children;
        uint32_t next;
        uint32_t end;
        int depth; // of the children
    };
    // Gathers the marks that climbed past the top of ancestors. The full walk has no use for them,
    // but WalkSplit applies them later.
    unsigned above = 0;
    std::vector<Frame> stack(1, Frame{&children, begin, end, depth});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            stack.pop_back();
            // The first frame was not entered through a node pushed here, so nothing is popped for
            // it and the caller's ancestors are left as they were.
            if (!stack.empty()) ancestors.pop_back();
            continue;
        }
        CDirChangeTree::CacheNode* child = top.children->At(top.next);
        ++top.next;
        above |= OnNode(*child, ancestors);
        // Nodes at maxDepth are still handled, but not what lies below them.
        if (top.depth == maxDepth || !child->HasChildren()) continue;
        const CDirChangeTree::CacheNodeMap& below = child->GetChildren();
        // Taken before the push, which may move the frame that top refers to.
        const int depthBelow = top.depth + 1;
        ancestors.push_back(child);
        stack.push_back(Frame{&below, 0, static_cast<uint32_t>(below.size()), depthBelow});
    }
    return above;
}

void CIdentifyIntermediateItemsCallback::Walk(CDirChangeTree& tree)
{
    // A false answer from WalkSplit means that no node has been touched, so the full walk can
    // start from scratch.
    if (WalkSplit(tree)) return;
    CDirChangeTree::CacheNode* root = tree.GetRoot().get();
    // The root has no parent to climb to.
    std::vector<CDirChangeTree::CacheNode*> ancestors(1, root);
    const CDirChangeTree::CacheNodeMap& children = root->GetChildren();
    WalkBelow(children, 0, static_cast<uint32_t>(children.size()), 2, INT_MAX, ancestors);
}

bool CIdentifyIntermediateItemsCallback::WalkSplit(CDirChangeTree& tree)
{
    const int cutDepth = SDirChangeSplit::CutDepth(tree);
    if (cutDepth == 0) return false;
    std::vector<SWalkGroup> groups;
    // The order of two passes matters for written lines, not for marks, so one pass is enough
    // here.
    ListWalkGroups(tree, cutDepth, nullptr, groups);
    // What each group's climbs carry above its top, and the next group to
    // take; each slot is written by the one thread that walks the group.
    std::vector<unsigned> above(groups.size(), 0);
    std::atomic<size_t> next(0);
    auto work = [&]() {
        std::vector<CDirChangeTree::CacheNode*> ancestors;
        for (size_t index; (index = next.fetch_add(1)) < groups.size();) {
            const SWalkGroup& group = groups[index];
            // A group starts with no ancestors, so its climbs stay inside its own subtrees.
            // Threads therefore do not write to the same node, and what would go higher is kept in
            // above.
            ancestors.clear();
            above[index] = WalkBelow(*group.children, group.begin, group.end, group.depth, INT_MAX, ancestors);
        }
    };
    CDirChangeWorkers workers;
    const unsigned threads = SDirChangeSplit::Threads();
    if (workers.Start(threads - 1, work) == 0) return false;
    // The nodes above the groups, which no group's walk touches, then a
    // share of the groups.
    CDirChangeTree::CacheNode* root = tree.GetRoot().get();
    std::vector<CDirChangeTree::CacheNode*> ancestors(1, root);
    const CDirChangeTree::CacheNodeMap& children = root->GetChildren();
    // This thread handles depths 2 to cutDepth - 1 while the workers are at cutDepth and below.
    // With a cut at 3 it visits the root's children and the groups hold their children; with a cut
    // at 2 just the root lies above.
    if (cutDepth > 2) WalkBelow(children, 0, static_cast<uint32_t>(children.size()), 2, cutDepth - 1, ancestors);
    work();
    workers.Join();
    // Several groups can share ancestors, so their remaining marks are applied after the join, by
    // this thread alone.
    for (size_t i = 0; i < groups.size(); ++i)
        if (above[i] != 0) Climb(above[i], groups[i].ancestors.data(), groups[i].ancestors.size());
    return true;
}
