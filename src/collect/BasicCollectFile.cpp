/*
 * Writes the lines of a collect file: file and folder entries, preceded, when that option is on,
 * by those of their parent folders not written yet. AddEntry decides whether an entry is wanted
 * and whether its name fits a line; AddAncestors walks up to a folder already written and then
 * writes downwards; the private state does the output and the recording. That state also holds a
 * tree of surface and affinity words, filled by AddSurface, SetAffinity and
 * FinalizeAffinityFabricated. Derived classes can change the walk through the hook methods.
 */
#include "collect/BasicCollectFile.h"

#include "collect/BasicCollectFileAffinity.h"
#include "collect/BasicCollectFilePrivate.h"
#include "collect/CollectLineCheck.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "foundation/ByteScan.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"

#include <boost/make_shared.hpp>

#include <cstring>
#include <set>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

const double g_dMetricMinVal = 0.1;

const char* NameForLog(const std::string& path) { return path.empty() ? "collect file" : path.c_str(); }

// Cuts the path at its last "/": the parent's path, the empty path (the root)
// for a cut at position 0. False when there is no "/".
bool CutToParent(std::string& path)
{
    // Example: "/a/b" becomes "/a", then the empty path, and the third call returns false, which
    // ends the loops that climb with it.
    const void* last = memrchr(path.data(), '/', path.size());
    if (last == nullptr) return false;
    path.resize(static_cast<size_t>(static_cast<const char*>(last) - path.data()));
    return true;
}

// Lends the writer's ancestor-walk buffers to one walk, so that the usual
// walk allocates nothing of its own. A walk that a hook starts inside another
// gets buffers of its own.
class CLentWalk {
public:
    // Members are initialised in order of declaration, so m_lent has to stand before the three
    // references that it chooses. It also takes the flag's value before the body sets it.
    explicit CLentWalk(CBasicCollectFilePrivate& state)
        : m_state(state),
          m_lent(!state.m_ancestorPathLent),
          m_path(m_lent ? state.m_ancestorPath : m_ownPath),
          m_ancestors(m_lent ? state.m_ancestors : m_ownAncestors),
          m_written(m_lent ? state.m_writtenAncestors : m_ownWritten)
    {
        m_state.m_ancestorPathLent = true;
    }
    ~CLentWalk()
    {
        // Clearing keeps the capacity for the next walk while letting go of the ancestor entries
        // and of the pointers into them. The flag is given back last, and only by the walk that
        // set it, so an inner walk that ends does not release the buffers of the outer one.
        m_ancestors.clear();
        m_written.clear();
        if (m_lent) m_state.m_ancestorPathLent = false;
    }
    CLentWalk(const CLentWalk&) = delete;
    CLentWalk& operator=(const CLentWalk&) = delete;
    std::string& Path() { return m_path; }
    // Bottom-up: the entry's parent first.
    std::vector<CCollectFileFolderEntryPtr>& Ancestors() { return m_ancestors; }
    // The paths of the ancestors written, topmost first.
    std::vector<const std::string*>& Written() { return m_written; }

private:
    CBasicCollectFilePrivate& m_state;
    const bool m_lent;
    std::string m_ownPath;
    std::vector<CCollectFileFolderEntryPtr> m_ownAncestors;
    std::vector<const std::string*> m_ownWritten;
    std::string& m_path;
    std::vector<CCollectFileFolderEntryPtr>& m_ancestors;
    std::vector<const std::string*>& m_written;
};

// The AddFile span of a file entry, whose first reading also starts the span
// of the question about the entry's parent when the writer answers that
// itself: one reading fewer.
class CAddFileSpan {
public:
    explicit CAddFileSpan(CTimeCounter* counter)
        : m_clock(FXIntervalClock::Get()), m_counter(counter), m_start(m_clock.Read())
    {
    }
    ~CAddFileSpan() { *m_counter += CTimeInterval(m_clock.TicksBetween(m_start, m_clock.Read())); }
    CAddFileSpan(const CAddFileSpan&) = delete;
    CAddFileSpan& operator=(const CAddFileSpan&) = delete;
    // The span from the start to now, as one sample of the counter.
    void CountSoFar(CTimeCounter* counter, uint64_t now) const
    {
        *counter += CTimeInterval(m_clock.TicksBetween(m_start, now));
    }
    uint64_t Now() const { return m_clock.Read(); }

private:
    const FXIntervalClock& m_clock;
    CTimeCounter* m_counter;
    uint64_t m_start;
};

} // namespace

bool CCheckIfAlreadyPresent::IsItemInPreviousJob(const std::string&) { return false; }
bool CCheckIfAlreadyPresent::IsWritten(const std::string&) { return false; }
// Win32 50 means not supported. A delegate that is to take the folders of AddSurface when paths
// are delegated needs its own version; with this one each such folder is only logged as an error.
CZuError CCheckIfAlreadyPresent::SetWritten(const std::string&)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CBasicCollectFile::CBasicCollectFile() : m_private(boost::make_shared<CBasicCollectFilePrivate>()) {}

// A destructor cannot return an error, so a caller who has to know of a failed flush calls Close
// first.
CBasicCollectFile::~CBasicCollectFile()
{
    CZuError e = Close();
    if (e.IsError()) KXLOG(-1, "Close failed, error=%s", e.AsString().c_str());
    KXLOG(2,
          "CollectFile=[%s], CountedFolders=[%lld], CountedFiles=[%lld], PathsMemoryUsage=[%lld bytes], "
          "PathsNotCountedMemoryUsage=[%lld bytes]",
          m_private->m_outputFilePath.c_str(), m_private->m_countedFoldersWritten, m_private->m_countedFilesWritten,
          static_cast<long long>(m_private->m_paths->GetMemoryUsed()),
          static_cast<long long>(m_private->m_pathsNotCounted->GetMemoryUsed()));
}

void CBasicCollectFile::SetOutputFilePath(const std::string& path) { m_private->m_outputFilePath = path; }
const std::string& CBasicCollectFile::GetOutputFilePath() const { return m_private->m_outputFilePath; }

// "ab+" keeps what the file holds and writes after it, "wb" empties it. The path is read at this
// moment, so SetOutputFilePath has to come first.
CZuError CBasicCollectFile::OpenOutputFile(bool append)
{
    CZuError e = m_private->m_output.OpenInPlace(m_private->m_outputFilePath, append ? "ab+" : "wb");
    if (e.IsError())
        return e.Push(FXLOC, "Failed to open file, FileName=[%s], OpenForAppend=[%u]",
                      m_private->m_outputFilePath.c_str(), append ? 1u : 0u);
    return CZuError::Success();
}

// Flushes the output if it is open and succeeds otherwise, so the destructor may call it for a
// writer that was never opened. A failure is reported as Win32 774 with the flush error as its
// cause.
CZuError CBasicCollectFile::Close()
{
    FXWorkFile& out = m_private->m_output;
    if (!out.IsOpen()) return CZuError::Success();
    // An earlier failed write counts too: the file is not what was reported.
    CZuError e = out.Flush();
    if (e.IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Flush output failed, CollectFile=[%s]", m_private->m_outputFilePath.c_str())
            .PushCause(FXLOC, e);
    return CZuError::Success();
}

CZuError CBasicCollectFile::RawWriteLine(const std::string& line)
{
    CZuError e = m_private->WriteText(line + "\n");
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

// Also overwrites the folder setting, so a SetAllowFolders that should hold has to come after this
// call.
void CBasicCollectFile::SetIsFullBackup(bool isFullBackup)
{
    m_private->m_isFullBackup = isFullBackup;
    m_private->m_allowFolders = isFullBackup;
}

void CBasicCollectFile::SetAllowFolders(bool allow, bool quiet)
{
    if (m_private->m_allowFolders != allow)
        KXLOG(quiet ? 5 : 1, "%s folders be added directly to %s", allow ? "Allowing" : "Not allowing",
              NameForLog(m_private->m_outputFilePath));
    m_private->m_allowFolders = allow;
}

bool CBasicCollectFile::IsAllowFolders() const { return m_private->m_allowFolders; }

void CBasicCollectFile::SetAllowFoldersBelowSurface(bool allow)
{
    if (m_private->m_allowFoldersBelowSurface != allow)
        KXLOG(1, "%s folders below surface in %s", allow ? "Allowing" : "Not allowing",
              NameForLog(m_private->m_outputFilePath));
    m_private->m_allowFoldersBelowSurface = allow;
}

void CBasicCollectFile::SetAddAncestorPaths(bool add)
{
    if (m_private->m_addAncestorPaths != add)
        KXLOG(2, "%s ancestor path collection in %s", add ? "Enabling" : "Disabling",
              NameForLog(m_private->m_outputFilePath));
    m_private->m_addAncestorPaths = add;
}

void CBasicCollectFile::SetModifyMetadataForAncestor(bool modify) { m_private->m_modifyMetadataForAncestor = modify; }
bool CBasicCollectFile::IsModifyMetadataForAncestor() const { return m_private->m_modifyMetadataForAncestor; }
void CBasicCollectFile::SetDelegatePaths(bool delegatePaths) { m_private->m_delegatePaths = delegatePaths; }
void CBasicCollectFile::SetPathMaximumLength(uint64_t length) { m_private->m_pathMaximumLength = length; }
void CBasicCollectFile::SetCheckIfAlreadyPresent(const CCheckIfAlreadyPresentPtr& delegate)
{
    m_private->m_delegate = delegate;
}
void CBasicCollectFile::ResetCheckIfAlreadyPresent() { m_private->m_delegate.reset(); }

// An entry that the delegate already has is a success without a line. The entry's own line comes
// last, so a reader of the file meets its folders first.
CZuError CBasicCollectFile::AddEntry(const CCollectFileFileEntry& entry, CCollectLineFormatter& formatter)
{
    CBasicCollectFilePrivate& state = *m_private;
    CAddFileSpan span(state.m_addFileCounter.get());
    const CCheckIfAlreadyPresentPtr& delegate = state.m_delegate;
    const std::string& path = entry.GetFullPath();
    if (delegate && delegate->IsAlreadyPresent(path)) return CZuError::Success();
    // Most files are in the folder of the entry before: when that folder is
    // the one known to be written and the hooks are this class's own, the
    // walk would ask IsFolderAlreadyAdded once, be told yes and stop; the
    // answer is had without it, timed as that question.
    const bool parentWritten =
        state.m_addAncestorPaths && typeid(*this) == typeid(CBasicCollectFile) && state.IsParentLastWritten(path);
    const uint64_t asked = parentWritten ? span.Now() : 0;
    // A name the line cannot carry is refused before any of its ancestors is
    // written. One pass over the path answers that and whether it holds
    // anything else that a start-character line looks for.
    const bool pathClean = !FXByteScan::ContainsAnyOf(path, '\n', '\r', '|');
    CZuError e = pathClean ? CZuError::Success() : CheckCollectLineName(path);
    if (e.IsError()) return e.Push(FXLOC, "WriteEntry failed, FullFilePath=[%s]", path.c_str());
    if (parentWritten) {
        span.CountSoFar(state.m_isFolderAlreadyAddedCounter.get(), asked);
    } else if (state.m_addAncestorPaths) {
        e = AddAncestors(entry, formatter);
        if (e.IsError()) return e.Push(FXLOC);
    }
    e = state.WriteEntry(entry, formatter, pathClean);
    if (e.IsError()) return e.Push(FXLOC, "WriteEntry failed, FullFilePath=[%s]", path.c_str());
    return CZuError::Success();
}

CZuError CBasicCollectFile::AddEntry(const CCollectFileFolderEntry& entry, CCollectLineFormatter& formatter)
{
    CAutoTimeCounter timer(m_private->m_addFolderCounter.get());
    const CCheckIfAlreadyPresentPtr& delegate = m_private->m_delegate;
    const std::string& path = entry.GetFullPath();
    // With neither a full backup nor folders allowed, a folder is written only if the delegate
    // knows it from the previous job. Without a delegate it is left out, and the caller sees
    // success.
    if (!m_private->m_isFullBackup && !m_private->m_allowFolders) {
        if (!delegate || delegate->IsItemInPreviousJob(path)) return CZuError::Success();
    }
    // A folder may have been written already as the ancestor of an earlier entry; a second request
    // for it succeeds without a second line.
    if (IsFolderAlreadyAdded(path)) return CZuError::Success();
    if (delegate && delegate->IsAlreadyPresent(path)) return CZuError::Success();
    CZuError e = CheckCollectLineName(path);
    if (e.IsError()) return e.Push(FXLOC, "WriteEntry failed, FullPath=[%s]", path.c_str());
    if (m_private->m_addAncestorPaths) {
        e = AddAncestors(entry, formatter);
        if (e.IsError()) return e.Push(FXLOC);
    }
    e = m_private->WriteEntry(entry, formatter);
    if (e.IsError()) return e.Push(FXLOC, "WriteEntry failed, FullPath=[%s]", path.c_str());
    return CZuError::Success();
}

// Collects bottom-up and writes top-down. For "/a/b/c.txt" with "/a" written, the walk takes
// "/a/b", stops at "/a" and writes one line. With neither written nor marked as the surface root
// it goes on to the empty path, which stands for the root.
CZuError CBasicCollectFile::AddAncestors(const CCollectFileEntry& entry, CCollectLineFormatter& formatter)
{
    CLentWalk lent(*m_private);
    std::string& p = lent.Path();
    std::vector<CCollectFileFolderEntryPtr>& ancestors = lent.Ancestors();
    const std::string& full = entry.GetFullPath();
    // FXPath::RemoveTrailingDelimiter without the copy: one "/" goes.
    p.assign(full.data(), !full.empty() && full.back() == '/' ? full.size() - 1 : full.size());
    // A copy, because ProcessCollectFileEntry takes it by reference: a hook that sets it to false
    // ends these calls for the folders further up.
    bool adhoc = entry.IsAdhocItem();

    while (CutToParent(p)) {
        if ((m_private->GetSurfaceFlags(p) & COLLECT_SURFACE_MASK) == COLLECT_SURFACE_ROOT) {
            KXLOG(2, "AncestorFolderIgnored, Folder=[%s]", p.c_str());
            break;
        }
        // Stopping at the first written folder takes those above it as done too, which the
        // top-down order below provides for.
        if (IsFolderAlreadyAdded(p)) break;
        // With room for the "/" that the entry adds: one allocation.
        std::string folderPath;
        folderPath.reserve(p.size() + 1);
        folderPath.assign(p);
        CCollectFileFolderEntryPtr ancestor =
            make_shared_nothrow<CCollectFileFolderEntry>(std::move(folderPath), FXLOC, "Ancestor", entry.IsNotCounted());
        if (!ancestor) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        CZuError e = ProcessFolderEntry(&entry, ancestor, formatter);
        if (e.IsError()) return e.Push(FXLOC);
        // A skipped folder also ends the walk, so nothing above it is written, while the folders
        // below it that were already collected still are.
        if (ancestor->ShouldSkipFolderFromCollect()) {
            KXLOG(3, "Skipping folder from collect [%s]", p.c_str());
            break;
        }
        if (adhoc) {
            e = ProcessCollectFileEntry(p, ancestor, adhoc);
            if (e.IsError()) return e.Push(FXLOC, "ProcessCollectFileEntry failed, ParentPath=[%s]", p.c_str());
        }
        ancestors.push_back(std::move(ancestor));
    }

    // An entry that its formatter refuses gets no ancestors either. Checked
    // only when there are ancestors to write, so the usual entry in a folder
    // already written is formatted once.
    if (!ancestors.empty()) {
        CZuError e = m_private->CheckEntry(entry, formatter);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // The ancestors of a plain path that this class's hooks write are
    // recorded together after their lines: nothing asks about them in
    // between, and one descent of "Paths" serves them all.
    const std::string& deepest = ancestors.empty() ? full : ancestors.front()->GetFullPath();
    // The test for an empty list comes first; after it deepest is a folder entry's path, which
    // ends in "/", and the length less one leaves that out. Only this path is tested because those
    // of the other ancestors are its prefixes.
    const bool together = !ancestors.empty() && !m_private->m_delegatePaths && typeid(*this) == typeid(CBasicCollectFile) &&
                          CRecordedFolders::IsPlain(deepest.data(), deepest.size() - 1);
    // Holds pointers to strings inside the ancestor entries, which stay alive until lent is
    // destroyed at the end of the method.
    std::vector<const std::string*>& written = lent.Written();
    // Topmost first.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        const CCollectFileFolderEntryPtr& ancestor = *it;
        bool savedFlag = false;
        std::string savedText;
        const bool modify = m_private->m_modifyMetadataForAncestor;
        if (modify) {
            CZuError e = ModifyAncestorMetadata(ancestor, formatter, savedFlag, savedText);
            if (e.IsError()) return e.Push(FXLOC);
        }
        // The ancestor is the writer's own: the step needs no copy of it.
        bool lineWritten = false;
        CZuError e = m_private->WriteFolder(*ancestor, formatter, together ? &lineWritten : nullptr);
        // Looked at before the error, in case the line is out although the step failed; leaving it
        // unrecorded would let a later entry write that folder again.
        if (lineWritten) written.push_back(&ancestor->GetFullPath());
        if (e.IsError()) {
            // The formatter gets its settings back even when the line failed,
            // and the folders written before it are recorded. The failed line
            // is the error to report.
            if (modify) ResetModifiedMetadata(formatter, savedFlag, savedText).IgnoreError();
            if (together) m_private->RecordChain(written).IgnoreError();
            return e.Push(FXLOC, "WriteEntry failed, ParentPath=[%s]", ancestor->GetFullPath().c_str());
        }
        if (modify) {
            e = ResetModifiedMetadata(formatter, savedFlag, savedText);
            if (e.IsError()) {
                if (together) m_private->RecordChain(written).IgnoreError(); // the hook's failure is the one to report
                return e.Push(FXLOC);
            }
        }
    }
    if (together) {
        CZuError e = m_private->RecordChain(written);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

// Asks the state and times the question. AddEntry for files answers the same question on its own
// for an object of exactly this class, so a change here has to be matched there.
bool CBasicCollectFile::IsFolderAlreadyAdded(const std::string& path)
{
    CAutoTimeCounter timer(m_private->m_isFolderAlreadyAddedCounter.get());
    return m_private->IsWritten(path);
}

// Saves the two settings and changes nothing in the formatter. With another kind of formatter the
// cast gives null and the saved values stay as the caller set them.
CZuError CBasicCollectFile::ModifyAncestorMetadata(const CCollectFileFolderEntryPtr&, CCollectLineFormatter& formatter,
                                                   bool& savedFlag, std::string& savedText)
{
    CStartCharacterCollectLineFormatter* sc = dynamic_cast<CStartCharacterCollectLineFormatter*>(&formatter);
    if (sc != nullptr) {
        savedFlag = sc->IsPathUnderMountPointSet();
        savedText = sc->GetTagsToBePreserved();
    }
    return CZuError::Success();
}

// Puts back what ModifyAncestorMetadata saved. Both make the same cast, so values that were never
// saved are not written to a formatter.
CZuError CBasicCollectFile::ResetModifiedMetadata(CCollectLineFormatter& formatter, bool& savedFlag,
                                                  std::string& savedText)
{
    CStartCharacterCollectLineFormatter* sc = dynamic_cast<CStartCharacterCollectLineFormatter*>(&formatter);
    if (sc != nullptr) {
        sc->SetPathUnderMountPoint(savedFlag);
        sc->SetTagsToBePreserved(savedText);
    }
    return CZuError::Success();
}

// AddAncestors calls this while collecting, before it writes a line, so an error from an override
// leaves no partial chain of folders behind.
CZuError CBasicCollectFile::ProcessFolderEntry(const CCollectFileEntry*, const CCollectFileFolderEntryPtr&,
                                               CCollectLineFormatter&)
{
    return CZuError::Success();
}

// Called only for ad hoc items. The default leaves the flag set, so the calls go on up the path.
CZuError CBasicCollectFile::ProcessCollectFileEntry(const std::string&, const CCollectFileFolderEntryPtr&, bool&)
{
    return CZuError::Success();
}

// Marks the folders above a content root, not the given folder itself: for "/data/home/" these are
// "/data" as not counted and the empty path as the surface root, where AddAncestors stops.
void CBasicCollectFile::AddSurface(const std::string& contentRoot)
{
    std::string p = contentRoot;
    FXPath::RemoveTrailingDelimiter(p).IgnoreError(); // trimming a text cannot fail
    while (CutToParent(p)) {
        const bool isRoot = p.empty();
        const unsigned int value = isRoot ? COLLECT_SURFACE_ROOT : COLLECT_SURFACE_NOT_COUNTED;
        // Comes before the change of a word, as in SetAffinity and FinalizeAffinityFabricated;
        // added code that changes words of this tree has to keep to that order.
        m_private->WordsChanged();
        CZuError e = m_private->m_pathsNotCounted->InsertOrUpdate<KeepAffinity>(p, value);
        if (e.IsError()) KXLOG(-1, "%s", e.AsString().c_str());
        // With folders below the surface allowed, only the root is to be recorded as written, so
        // the others can still get lines as ancestors. Otherwise each folder is passed on for
        // recording, and a walk that finds it written stops there.
        if (!m_private->m_allowFoldersBelowSurface || isRoot) {
            // Nothing to return to: a surface folder not recorded as written
            // would be written again, so it is at least logged.
            if (!m_private->m_delegatePaths)
                e = m_private->RecordPath(p);
            else if (m_private->m_delegate)
                e = m_private->m_delegate->SetWritten(p);
            if (e.IsError()) KXLOG(-1, "%s", e.AsString().c_str());
        }
    }
}

// The flag 2 starts at the parent of path instead of path itself, and the flag 1 carries the value
// on to the folders above. With "/a/b/c" and flags 3 the words of "/a/b", "/a" and the empty path
// are changed and that of "/a/b/c" is not.
CZuError CBasicCollectFile::SetAffinity(const std::string& path, DWORD affinity, DWORD flags)
{
    std::string p = path;
    FXPath::RemoveTrailingDelimiter(p).IgnoreError(); // trimming a text cannot fail
    if ((flags & 2) != 0) {
        std::string parent, name;
        CZuError e = FXPath::SplitParentPath(p, parent, name);
        if (e.IsError() && !FXErrorUtil::IsWin32(e, 3)) return e.Push(FXLOC);
        if (e.IsError() || parent.empty()) {
            p = "/";
        } else {
            KXLOG(0, "FolderName=[%s], Parent=[%s]", p.c_str(), parent.c_str());
            p = parent;
            FXPath::RemoveTrailingDelimiter(p).IgnoreError(); // trimming a text cannot fail
        }
    }
    KXLOG(0, "FolderName=[%s], Path=[%s]", path.c_str(), p.c_str());
    // The affinity goes into the upper 16 bits of the word: 1 becomes 0x10000.
    const unsigned int value = static_cast<unsigned int>(affinity) << 16;
    m_private->WordsChanged();
    CZuError e = m_private->m_pathsNotCounted->InsertOrUpdate<CombineAffinity>(p, value);
    if (e.IsError()) return e.Push(FXLOC);
    if ((flags & 1) != 0) {
        while (CutToParent(p)) {
            e = m_private->m_pathsNotCounted->InsertOrUpdate<CombineAffinity>(p, value);
            if (e.IsError()) return e.Push(FXLOC);
        }
    }
    return CZuError::Success();
}

// Leaves the fabricate bit on the topmost folders that carry it, then sets affinity 1 on what lies
// above them. With the bit on "/a", "/a/b" and "/a/b/c", only "/a" keeps it. The order of visits
// does not matter, because a topmost folder does not lose its bit and so is found by those below
// it.
CZuError CBasicCollectFile::FinalizeAffinityFabricated()
{
    const CCollectPathCachePtr& tree = m_private->m_pathsNotCounted;
    m_private->WordsChanged(); // words lose a bit in place below
    CPathCacheUnorderedTNodeIterator<unsigned int> it("", tree->GetRoot(), tree->GetDelimiter(), tree->IsExposeRoot());
    {
        CCollectPathCache::CacheNodePtr first = it.GetNode();
        KXLOG(0, "Node=[0x%p], Name=[%s], ContentPresent=[%u]", static_cast<void*>(first.get()), it.GetName().c_str(),
              first && first->IsContentPresent() ? 1u : 0u);
    }
    // Names are gathered first, because SetAffinity inserts into the tree that the loop is
    // walking.
    std::set<std::string> requesting;
    for (; it.GetNode(); ++it) {
        CCollectPathCache::CacheNodePtr node = it.GetNode();
        const bool present = node->IsContentPresent();
        unsigned int& word = node->GetData();
        const unsigned int value = present ? word : 0;
        KXLOG(0, "Name=[%s], ContentPresent=[%u], Data=[0x%X]", it.GetName().c_str(), present ? 1u : 0u, value);
        if (!present || (value & COLLECT_AFFINITY_FABRICATE_ANCESTORS) == 0) continue;
        bool found = false;
        for (CCollectPathCache::CacheNodePtr up = node->GetParent(); up; up = up->GetParent()) {
            if (up->IsContentPresent() && (up->GetData() & COLLECT_AFFINITY_FABRICATE_ANCESTORS) != 0) {
                found = true;
                break;
            }
        }
        if (found) {
            KXLOG(0, "Ancestor found, Name=[%s]", it.GetName().c_str());
            word &= ~COLLECT_AFFINITY_FABRICATE_ANCESTORS;
        } else {
            KXLOG(0, "No ancestor found, Name=[%s]", it.GetName().c_str());
            requesting.insert(it.GetName());
        }
    }
    for (const std::string& name : requesting) {
        // Flags 3 leave out the requesting folder itself and reach those above it. The first
        // failure ends the loop with the remaining names not handled.
        CZuError e = SetAffinity(name, 1, 3);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

long long CBasicCollectFile::GetCountedFoldersWritten() const { return m_private->m_countedFoldersWritten; }
long long CBasicCollectFile::GetCountedFilesWritten() const { return m_private->m_countedFilesWritten; }
long long CBasicCollectFile::GetSkippedLongPaths() const { return m_private->m_skippedLongPaths; }

void CBasicCollectFile::LogTimeCounters()
{
    KXDEBUG_FUNCTION();
    const struct {
        const char* format;
        const CTimeCounter* counter;
    } counters[] = {
        {"AddFile: %s", m_private->m_addFileCounter.get()},
        {"AddFolder: %s", m_private->m_addFolderCounter.get()},
        {"IsFolderAlreadyAdded: %s", m_private->m_isFolderAlreadyAddedCounter.get()},
    };
    for (const auto& c : counters) {
        if (c.counter->GetTotalTime().AsSeconds() > g_dMetricMinVal) KXLOG(0, c.format, c.counter->AsString().c_str());
    }
}

void CBasicCollectFile::DumpDiagnosticData()
{
    CLineWriterPtr writer = make_shared_nothrow<CLogWriterLineWriter>(g_ptrLogWriter, FXLOC);
    DumpDiagnosticData(writer, std::string());
}

void CBasicCollectFile::DumpDiagnosticData(const CLineWriterPtr& writer, const std::string& title)
{
    // A title "X" gives the headings "X Paths" and "X PathsNotCounted"; an empty one, as the
    // overload above passes, gives them without a prefix.
    m_private->m_paths->DumpDiagnosticData(writer, title.empty() ? std::string("Paths") : title + " Paths");
    m_private->m_pathsNotCounted->DumpDiagnosticData(
        writer, title.empty() ? std::string("PathsNotCounted") : title + " PathsNotCounted");
}

// Hands out a share of the state, which can thus outlive the writer.
CBasicCollectFilePrivatePtr CBasicCollectFile::GetPrivate() const { return m_private; }
