/*
 * Keeps folders in a tree in memory while file names stay on disk, found again through byte ranges
 * held on each folder's record. LoadFile sends the previous file's lines through AddItem, which
 * also takes the current items of the scan; MoveSegment turns a change of folder into the end of
 * one range and the start of the next. The IsItemIn questions go through Answer to search, which
 * finds the folder and, for a file, has its record reread the ranges. One open folder is
 * remembered per file, so items must arrive in the order of their lines. IdentifyIntermediateNodes
 * comes last, once the folders are recorded.
 */
#include "dirchange/Unix/SymLinkDirChange.h"

#include "foundation/FXPath.h"
#include "dirchange/DirChangeFileReader.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <cerrno>

namespace {

const unsigned int kPreviousMask = BDirChangeItemFlags::PREVIOUS_JOB_MASK;
const unsigned int kCurrentMask = BDirChangeItemFlags::CURRENT_JOB_MASK;
const unsigned int kCollectMask = BDirChangeItemFlags::CURRENT_COLLECT_MASK;
// One of these bits, in whichever group, makes SplitItem treat the path as a file.
const unsigned int kFileBits = BDirChangeItemFlags::PD_FILE | BDirChangeItemFlags::CD_FILE | BDirChangeItemFlags::CC_FILE;

// A file is split into its folder and name; a folder is its own folder.
bool SplitItem(const std::string& path, BDirChangeItemFlags flags, std::string& folder, std::string& name)
{
    // With a file bit, "/a/b" becomes folder "/a" and name "b"; without one, the folder is "/a/b",
    // the name is empty and the result is false.
    if ((static_cast<unsigned int>(flags) & kFileBits) == 0) {
        folder = path;
        name.clear();
        return false;
    }
    FXPath::SplitParentPath(path, folder, name).IgnoreError(); // splitting a text cannot fail
    return true;
}

} // namespace

// ---------------------------------------------------------------- PathCacheNode

PathCacheNode::PathCacheNode(bool /*unused*/)
    : m_flags(), m_previousRegistry(boost::make_shared<FileRegistry>()),
      m_currentRegistry(boost::make_shared<FileRegistry>())
{
}

PathCacheNode::PathCacheNode(BDirChangeItemFlags flags)
    : m_flags(flags), m_previousRegistry(boost::make_shared<FileRegistry>()),
      m_currentRegistry(boost::make_shared<FileRegistry>())
{
}

PathCacheNode::~PathCacheNode() {}

// An offset is a position in one particular file, so flags of both groups would put the same
// number into both registries. AddItem therefore masks the flags down to one group before it gets
// here.
void PathCacheNode::startSegment(int64_t offset, BDirChangeItemFlags& flags)
{
    if (flags.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK)) m_previousRegistry->startSegment(offset);
    if (flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) m_currentRegistry->startSegment(offset);
}

void PathCacheNode::closeSegment(int64_t offset, BDirChangeItemFlags flags)
{
    if (flags.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK)) m_previousRegistry->closeSegment(offset);
    if (flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) m_currentRegistry->closeSegment(offset);
}

EPathCacheResult PathCacheNode::search(const std::string& name, BDirChangeItemFlags flags,
                                       const SymLinkItemInfo& fileInfo)
{
    // The previous group wins when both are present. A caller that wants the current file must
    // mask the previous bits away first, as SymLinkDirChange::search does.
    if (flags.IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK)) return m_previousRegistry->search(name, true, fileInfo);
    if (flags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) return m_currentRegistry->search(name, true, fileInfo);
    return EPathCacheResult::PATHCACHE_RESULT_NONE;
}

// ---------------------------------------------------------------- intermediate walk

bool CSLIdentifyIntermediateItemsCallback::OnNode(int depth, CacheNodePtr node)
{
    // A folder whose record could not be made holds content without one: it
    // marks nothing.
    if (depth == 0 || !node || !node->IsContentPresent() || !node->GetData()) return true;
    if (!node->GetParent()) return true;
    // A copy, taken before the climb. Only the two bits tested below start a chain; a folder
    // without them marks no parent.
    unsigned int flags = node->GetData()->m_flags;
    bool dirChange = (flags & BDirChangeItemFlags::CURRENTDIRCHANGE) != 0;
    bool collect = (flags & BDirChangeItemFlags::CURRENTCOLLECT) != 0;
    CacheNodePtr current = node;
    // The loop climbs at most depth - 1 parents: from depth 3 it can mark two, from depth 1 none.
    // It ends early once both marks have been stopped.
    for (int level = depth; level >= 2 && (dirChange || collect); --level) {
        CacheNodePtr parent = current->GetParent();
        if (!parent) break;
        // A parent that is in the tree only as part of a longer path has no record yet, and needs
        // an empty one to carry the mark.
        if (!parent->IsContentPresent() || !parent->GetData()) {
            PathCacheNodePtr record = make_shared_nothrow<PathCacheNode>(BDirChangeItemFlags());
            if (!record) {
                m_error = FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "can't allocate PathCacheNode object");
                return false;
            }
            parent->SetData(record);
        }
        BDirChangeItemFlags& parentFlags = parent->GetData()->m_flags;
        // The two marks climb independently: a parent that already has a current-job bit ends the
        // directory-change chain, while the collect chain may go on above it.
        if (dirChange) {
            if (parentFlags.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK))
                dirChange = false;
            else
                parentFlags.Set(BDirChangeItemFlags::CD_INTERMEDIATE, true);
        }
        if (collect) {
            if (parentFlags.IsAnySet(BDirChangeItemFlags::CURRENT_COLLECT_MASK))
                collect = false;
            else
                parentFlags.Set(BDirChangeItemFlags::CC_INTERMEDIATE, true);
        }
        current = parent;
    }
    return true;
}

// ---------------------------------------------------------------- SymLinkDirChange

SymLinkDirChange::SymLinkDirChange() : m_bLoaded(false), m_tree(boost::make_shared<CSymLinkTree>()) {}

SymLinkDirChange::~SymLinkDirChange() {}

// A null info empties the name. Neither setter takes over m_offset.
void SymLinkDirChange::setPDFInfo(const SymLinkItemInfoPtr& info)
{
    m_previousFileInfo.m_fileName = info ? info->m_fileName : std::string();
    m_previousFileInfo.m_word = 0;
}

void SymLinkDirChange::setCDFInfo(const SymLinkItemInfoPtr& info)
{
    m_currentFileInfo.m_fileName = info ? info->m_fileName : std::string();
    m_currentFileInfo.m_word = info ? info->m_word : 0;
}

// Goes on after a line that cannot be stored, so that each failure is logged, then fails at the
// end with the first of these errors. Folders added before a failure stay in the tree.
CZuError SymLinkDirChange::LoadFile(const std::string& previousFileName, ContentMapperAPI* mapper)
{
    KXDEBUG_FUNCTION();
    CDirChangeFileReader reader;
    CZuError e = reader.Open(previousFileName);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to open previous DirChange file, FileName=%s", previousFileName.c_str());
    KXLOG(0, "Using previous DirChange, FileName=%s", previousFileName.c_str());

    BDirChangeItemFlags folderFlags(BDirChangeItemFlags::PREVIOUSDIRCHANGE);
    // One object serves all lines: AddItem reads its offset during the call and keeps no pointer
    // to it.
    SymLinkItemInfoPtr info = boost::make_shared<SymLinkItemInfo>();
    std::string line;
    std::string folder;
    std::string filePath;
    CZuError addError;
    // True while the latest folder line has its segment open, which lets the file lines after it
    // be skipped.
    bool folderStored = false;
    for (;;) {
        CDirChangeFileReader::ELineKind kind;
        uint64_t lineStart = 0;
        uint64_t lineEnd = 0;
        e = reader.Next(kind, line, lineStart, lineEnd);
        if (e.IsError()) {
            // Code 259 is the normal end of the loop; other errors abandon the load.
            if (FXErrorUtil::IsWin32(e, 259)) break;
            m_lastPreviousNode.reset();
            return e.Push(FXLOC, "File error reading DirChange file, FileName=%s", previousFileName.c_str());
        }
        // Every segment of this file is measured from the end of the line
        // that opened it.
        info->m_offset = static_cast<int64_t>(lineEnd);

        if (kind == CDirChangeFileReader::eFileLine) {
            // A file line of the folder just stored changes nothing in
            // memory: its line is already inside the folder's segment. That
            // holds for a name with a "/" too, which must not move the
            // segment to another folder and take the lines after it along.
            if (folderStored) continue;
            // Reached when no folder line was stored before this one. AddItem tries the folder
            // again for each such line, and once it is in, further lines find the same node and
            // move nothing.
            filePath = folder;
            FXPath::Append(filePath, line).IgnoreError(); // joining texts cannot fail
            e = AddItem(filePath, BDirChangeItemFlags(BDirChangeItemFlags::PREVIOUSDIRCHANGE | BDirChangeItemFlags::PD_FILE),
                        std::string(), info);
            if (e.IsError()) {
                KXLOG(-1, "Cannot add file '%s' to container, error=%s", filePath.c_str(), e.AsString().c_str());
                if (!addError.IsError()) addError = e;
            }
            continue;
        }

        folder = line;
        // A mapper that cannot map the line may leave anything behind: the
        // folder keeps the line's own path.
        if (mapper != nullptr && mapper->MakeHostPathFromProxyPath(line, folder) != 0) folder = line;
        // This must be caught before AddItem: MoveSegment does nothing for an unchanged folder, so
        // the segment would run on across the repeated line.
        if (IsLastPreviousFolder(folder)) {
            // The folder line repeats the folder before it: its segment ends
            // before the repeated line and goes on after it, so that the
            // rereading does not stop at it.
            PathCacheNode& record = *m_lastPreviousNode->GetData();
            // With the repeated line at bytes 500 to 520, the open range ends at 500 and a new one
            // starts at 520.
            record.closeSegment(static_cast<int64_t>(lineStart), folderFlags);
            record.startSegment(static_cast<int64_t>(lineEnd), folderFlags);
            folderStored = true;
            continue;
        }
        // Also closes the folder before it, at the end of this line. If line A spans 0 to 10, its
        // files reach 90 and line B spans 90 to 100, then A gets 10 to 100 and B starts at 100.
        // A's range thus includes line B.
        e = AddItem(folder, folderFlags, std::string(), info);
        folderStored = !e.IsError();
        if (e.IsError()) {
            KXLOG(-1, "Cannot add folder '%s' to container, error=%s", folder.c_str(), e.AsString().c_str());
            if (!addError.IsError()) addError = e;
        }
    }
    // The last folder's lines run to the end of the file.
    if (m_lastPreviousNode && m_lastPreviousNode->GetData())
        m_lastPreviousNode->GetData()->closeSegment(static_cast<int64_t>(reader.Offset()), folderFlags);
    // Its segment is closed; a node kept here would let a later load close it again with an offset
    // of another file.
    m_lastPreviousNode.reset();
    if (!reader.AtEnd()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to process to EOF as expected");
    // A previous file stored in part would make what it lost look new.
    if (addError.IsError())
        return addError.Push(FXLOC, "Not every line of the previous DirChange file was stored, FileName=%s",
                             previousFileName.c_str());
    // Set only after the end-of-file and stored-lines checks have passed.
    m_bLoaded = true;
    return CZuError::Success();
}

bool SymLinkDirChange::IsLastPreviousFolder(const std::string& folder)
{
    if (!m_lastPreviousNode || !m_lastPreviousNode->GetData()) return false;
    CSymLinkTree::CacheNodePtr node;
    // SELF is required because a look-up can also answer with an ancestor: with "/a" open, an
    // unknown "/a/b" could otherwise pass for "/a". Comparing nodes instead of texts leaves it to
    // the tree which paths are equal.
    return m_tree->SearchIgnoreContent(folder, node) == EPathCacheResult::PATHCACHE_RESULT_SELF &&
           node == m_lastPreviousNode;
}

// The one offset both ends the old range and starts the new one, so successive folders leave no
// gap between them. node must already have its record.
void SymLinkDirChange::MoveSegment(CSymLinkTree::CacheNodePtr& last, const CSymLinkTree::CacheNodePtr& node,
                                   int64_t offset, BDirChangeItemFlags groupFlags)
{
    // Consecutive items of one folder share a single range.
    if (node == last) return;
    if (last && last->GetData()) last->GetData()->closeSegment(offset, groupFlags);
    last = node;
    node->GetData()->startSegment(offset, groupFlags);
}

CZuError SymLinkDirChange::AddItem(const std::string& path, BDirChangeItemFlags flags, const std::string& /*name*/,
                                   const FVBasePtr& itemInfo)
{
    // Checked before the folder is inserted, so that a refused item leaves
    // no folder behind.
    const SymLinkItemInfo* info = dynamic_cast<const SymLinkItemInfo*>(itemInfo.get());
    // The cast gives null both for a missing info and for one of another type.
    if (info == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "itemInfo is not provided for SymLink content");

    std::string folder;
    std::string fileName;
    SplitItem(path, flags, folder, fileName);
    CSymLinkTree::CacheNodePtr node;
    EPathCacheResult result;
    CZuError e = m_tree->SearchOrInsert(folder, node, result);
    if (e.IsError()) return e.Push(FXLOC, "Folder '%s' not found nor inserted", folder.c_str());

    // A reference to the node's own pointer, so assigning it below stores the new record in the
    // tree.
    PathCacheNodePtr& record = node->GetData();
    unsigned int added = flags;
    if (!record) {
        record = make_shared_nothrow<PathCacheNode>(flags);
        if (!record) return FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "can't allocate PathCacheNode object");
    } else if ((added & kCurrentMask) != 0) {
        // A folder recorded by the current job is never demoted to an
        // ancestor.
        BDirChangeItemFlags& stored = record->m_flags;
        // Read before the flags change. A folder with a current bit but no CD_ANCESTOR stays free
        // of it when an ancestor item arrives; one stored as CD_ANCESTOR loses it when added as a
        // real item; one known only from the previous job takes the new flags as they are.
        bool hadCurrent = stored.IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK);
        bool hadAncestor = stored.IsSet(BDirChangeItemFlags::CD_ANCESTOR);
        stored.Clear(BDirChangeItemFlags::CD_ANCESTOR);
        stored |= flags;
        if (hadCurrent && !hadAncestor) stored.Clear(BDirChangeItemFlags::CD_ANCESTOR);
    } else {
        // Collect flags reach a folder the directory change recorded first.
        record->m_flags |= BDirChangeItemFlags(added & kCollectMask);
    }

    // Each file has its own open folder and receives only its own group's bits. An item with
    // collect flags alone moves neither segment.
    if ((added & kPreviousMask) != 0)
        MoveSegment(m_lastPreviousNode, node, info->m_offset, BDirChangeItemFlags(added & kPreviousMask));
    if ((added & kCurrentMask) != 0)
        MoveSegment(m_lastCurrentNode, node, info->m_offset, BDirChangeItemFlags(added & kCurrentMask));
    return CZuError::Success();
}

// The folder is looked up first, and a file's name is reread only when the folder itself is in the
// tree.
EPathCacheResult SymLinkDirChange::search(const std::string& path, BDirChangeItemFlags& flags)
{
    std::string folder;
    std::string fileName;
    bool isFile = SplitItem(path, flags, folder, fileName);
    CSymLinkTree::CacheNodePtr node;
    EPathCacheResult result = m_tree->Search(folder, node);
    if (result == EPathCacheResult::PATHCACHE_RESULT_NONE) return result;
    // Content without a record: a folder whose record could not be made.
    if (!node->GetData()) return EPathCacheResult(EPathCacheResult::PATHCACHE_RESULT_NONE);
    // An ancestor's answer goes back as it is, with the caller's flags untouched and nothing
    // reread.
    if (result != EPathCacheResult::PATHCACHE_RESULT_SELF) return result;
    PathCacheNode& record = *node->GetData();
    // Saved because flags is overwritten with the folder's flags on success. A file asked with
    // both PD_FILE and CD_FILE is looked for in the previous file only.
    unsigned int asked = flags;
    if (isFile) {
        // Each file is reread from its own file only.
        if ((asked & BDirChangeItemFlags::PD_FILE) != 0)
            result = record.search(fileName, BDirChangeItemFlags(asked & kPreviousMask), m_previousFileInfo);
        else if ((asked & BDirChangeItemFlags::CD_FILE) != 0)
            result = record.search(fileName, BDirChangeItemFlags(asked & kCurrentMask), m_currentFileInfo);
    }
    if (result == EPathCacheResult::PATHCACHE_RESULT_SELF) flags = record.m_flags;
    return result;
}

EPathCacheResult SymLinkDirChange::search(const std::string& path, BDirChangeItemFlags& flags, FVBasePtr& /*itemInfo*/)
{
    return search(path, flags);
}

namespace {
bool Answer(SymLinkDirChange& tracker, const std::string& path, BDirChangeItemFlags& flags, unsigned int groupMask)
{
    // Without this test a miss could look like a hit: flags would still hold the bits asked with,
    // and those may lie in groupMask.
    if (tracker.search(path, flags) != EPathCacheResult::PATHCACHE_RESULT_SELF) return false;
    // The flags are now the folder's, so a folder known only from another group answers false
    // although it was found.
    return (static_cast<unsigned int>(flags) & groupMask) != 0;
}
} // namespace

bool SymLinkDirChange::IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS flag)
{
    // A local copy, so the folder's flags that search writes back do not reach the caller.
    BDirChangeItemFlags flags(flag);
    return Answer(*this, path, flags, kPreviousMask);
}

bool SymLinkDirChange::IsItemInPreviousJob(const std::string& path, BDirChangeItemFlags& flags,
                                           BDirChangeItemFlags::PREVIOUS_JOB_FLAGS /*flag*/)
{
    // The caller's flags choose between folder and file; the separate flag argument has no effect.
    return Answer(*this, path, flags, kPreviousMask);
}

bool SymLinkDirChange::IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS flag)
{
    BDirChangeItemFlags flags(flag);
    // With CC_FILE alone no name is reread: the answer is true for whatever file name, provided
    // its folder is recorded with a collect bit.
    return Answer(*this, path, flags, kCollectMask);
}

bool SymLinkDirChange::IsItemInCurrentCollect(const std::string& path, BDirChangeItemFlags& flags,
                                              BDirChangeItemFlags::CURRENT_COLLECT_FLAGS /*flag*/)
{
    return Answer(*this, path, flags, kCollectMask);
}

bool SymLinkDirChange::IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags::CURRENT_JOB_FLAGS flag)
{
    BDirChangeItemFlags flags(flag);
    return Answer(*this, path, flags, kCurrentMask);
}

bool SymLinkDirChange::IsItemInCurrentDirChange(const std::string& path, BDirChangeItemFlags& flags,
                                                BDirChangeItemFlags::CURRENT_JOB_FLAGS /*flag*/)
{
    return Answer(*this, path, flags, kCurrentMask);
}

CZuError SymLinkDirChange::IdentifyIntermediateNodes()
{
    KXDEBUG_FUNCTION();
    CSLIdentifyIntermediateItemsCallback callback(m_tree.get());
    // The walk's own result is not used; a failure is known only from the error kept in the
    // callback.
    m_tree->WalkNode(callback);
    if (callback.GetError().IsError()) return CZuError(callback.GetError()).Push(FXLOC);
    return CZuError::Success();
}
