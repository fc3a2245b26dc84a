#include "collect/BasicCollectFilePrivate.h"

#include "collect/BasicCollectFileAffinity.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "foundation/FXPath.h"
#include "foundation/KxCast.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <typeinfo>

namespace {

// Gives a start-character formatter its source-volume path back when the
// line is done, on every path out of the write step.
class CSourceVolumePathGuard {
public:
    CSourceVolumePathGuard(CStartCharacterCollectLineFormatter* formatter, const std::string& path, bool fabricated)
        : m_formatter(formatter), m_changed(false)
    {
        if (m_formatter == nullptr) return;
        // Copied only when it goes for the line: the usual folder keeps it.
        const std::string& current = m_formatter->GetSourceVolumePath();
        if (!current.empty() && (fabricated || !FXPath::IsDescendantOf(path, current, true))) {
            m_saved = current;
            m_formatter->SetSourceVolumePath(std::string());
            m_changed = true;
        }
    }
    ~CSourceVolumePathGuard()
    {
        if (m_changed) m_formatter->SetSourceVolumePath(m_saved);
    }
    CSourceVolumePathGuard(const CSourceVolumePathGuard&) = delete;
    CSourceVolumePathGuard& operator=(const CSourceVolumePathGuard&) = delete;

private:
    CStartCharacterCollectLineFormatter* m_formatter;
    std::string m_saved;
    bool m_changed;
};

// The length of the longest common beginning of a and b, each n bytes long;
// eight bytes at a time, as a walk compares a path with several others.
size_t SameBytes(const char* a, const char* b, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

} // namespace

CRecordedFolders::CRecordedFolders() : m_recentNext(0) { Clear(); }

void CRecordedFolders::Clear()
{
    std::vector<SNode>(1, SNode{kNone, 0, 0, 0, false, nullptr}).swap(m_nodes);
    std::string().swap(m_names);
    std::vector<uint32_t>(64, 0u).swap(m_slots);
    std::string().swap(m_resolvedPath);
    std::vector<SComponent>().swap(m_resolved);
    for (SRecent& recent : m_recent) {
        std::string().swap(recent.path);
        std::vector<SComponent>().swap(recent.components);
    }
}

uint32_t CRecordedFolders::Hash(uint32_t parent, std::string_view name)
{
    uint64_t h = (static_cast<uint64_t>(parent) << 32 | name.size()) * 0x9E3779B97F4A7C15ull;
    const char* p = name.data();
    size_t left = name.size();
    for (; left >= 8; left -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (left > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, left);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    h *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<uint32_t>(h >> 32);
}

uint32_t CRecordedFolders::Find(uint32_t parent, std::string_view name, uint32_t hash) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t slot = m_slots[i];
        if (slot == 0) return kNone;
        const SNode& node = m_nodes[slot - 1];
        if (node.hash == hash && node.parent == parent && node.nameLength == name.size() &&
            std::memcmp(m_names.data() + node.nameOffset, name.data(), name.size()) == 0)
            return slot - 1;
    }
}

void CRecordedFolders::Grow()
{
    std::vector<uint32_t> slots(m_slots.size() * 2, 0u);
    const size_t mask = slots.size() - 1;
    for (uint32_t index = 1; index < m_nodes.size(); ++index) {
        size_t i = m_nodes[index].hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = index + 1;
    }
    m_slots.swap(slots);
}

uint32_t CRecordedFolders::Add(uint32_t parent, std::string_view name, uint32_t hash)
{
    if (m_nodes.size() >= UINT32_MAX / 2 || m_names.size() > UINT32_MAX - name.size()) throw std::bad_alloc();
    // Half full at most: a miss ends soon.
    if ((m_nodes.size() + 1) * 2 > m_slots.size()) Grow();
    const uint32_t index = static_cast<uint32_t>(m_nodes.size());
    m_nodes.push_back(
        SNode{parent, static_cast<uint32_t>(m_names.size()), static_cast<uint32_t>(name.size()), hash, false, nullptr});
    m_names.append(name.data(), name.size());
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i] != 0) i = (i + 1) & mask;
    m_slots[i] = index + 1;
    return index;
}

bool CRecordedFolders::IsPlain(const char* path, size_t length)
{
    if (std::memchr(path, '\0', length) != nullptr) return false;
    // After the leading "/": no "/" at the end (a "/" alone is "//" without
    // its trailing "/") and none next to another.
    const size_t first = length > 0 && path[0] == '/' ? 1 : 0;
    if (first == length) return length == 0;
    // Each "/" ends a component that is not empty and starts one.
    for (size_t start = first;;) {
        const void* slash = std::memchr(path + start, '/', length - start);
        if (slash == nullptr) return true;
        const size_t at = static_cast<size_t>(static_cast<const char*>(slash) - path);
        if (at == start || at + 1 == length) return false;
        start = at + 1;
    }
}

bool CRecordedFolders::Resolve(const char* path, size_t length) const
{
    // The path looked up so far becomes a recent one; its buffers go to the
    // oldest one's place, whose capacity the new path then reuses.
    if (!m_resolved.empty()) {
        SRecent& oldest = m_recent[m_recentNext];
        oldest.path.swap(m_resolvedPath);
        oldest.components.swap(m_resolved);
        m_recentNext = (m_recentNext + 1) % kRecent;
    }
    m_resolvedPath.clear();
    m_resolved.clear();
    if (!IsPlain(path, length)) return false;
    // The recent path sharing the most components that have a node. A
    // component is shared when the bytes up to its end are the same and the
    // new path's component ends there as well. Nodes stay where they are
    // until Clear, which forgets the recent paths too; a component without a
    // node may have got one since, and is found again.
    const SRecent* from = nullptr;
    size_t shared = 1; // the root, always
    for (const SRecent& recent : m_recent) {
        const std::vector<SComponent>& components = recent.components;
        if (components.size() <= shared || components[shared].node == kNone) continue;
        const size_t same = SameBytes(path, recent.path.data(), std::min(length, recent.path.size()));
        size_t n = 1;
        while (n < components.size() && components[n].node != kNone && components[n].end <= same &&
               (components[n].end == length || path[components[n].end] == '/'))
            ++n;
        if (n > shared) {
            shared = n;
            from = &recent;
        }
    }
    uint32_t node = 0;
    size_t first = length > 0 && path[0] == '/' ? 1 : 0;
    if (from != nullptr) {
        m_resolved.assign(from->components.begin(), from->components.begin() + static_cast<std::ptrdiff_t>(shared));
        node = m_resolved.back().node;
        first = m_resolved.back().end + 1;
    } else {
        m_resolved.push_back(SComponent{0, 0, 0});
    }
    for (size_t start = first; start < length;) {
        const void* slash = std::memchr(path + start, '/', length - start);
        const size_t end = slash == nullptr ? length : static_cast<size_t>(static_cast<const char*>(slash) - path);
        if (node != kNone) {
            const std::string_view name(path + start, end - start);
            node = Find(node, name, Hash(node, name));
        }
        m_resolved.push_back(SComponent{start, end, node});
        start = end + 1;
    }
    m_resolvedPath.assign(path, length);
    return true;
}

int CRecordedFolders::ResolvedPrefix(const char* path, size_t length) const
{
    if (m_resolved.empty() || length > m_resolvedPath.size() || std::memcmp(path, m_resolvedPath.data(), length) != 0)
        return -1;
    for (size_t i = m_resolved.size(); i-- > 0;) {
        if (m_resolved[i].end == length) return static_cast<int>(i);
        if (m_resolved[i].end < length) break;
    }
    return -1;
}

int CRecordedFolders::Lookup(const std::string& path) const
{
    const size_t length = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
    int i = ResolvedPrefix(path.data(), length);
    if (i < 0 && Resolve(path.data(), length)) i = static_cast<int>(m_resolved.size()) - 1;
    return i;
}

bool CRecordedFolders::IsRecorded(const std::string& path, bool& plain) const
{
    int i = -1;
    try {
        i = Lookup(path);
    } catch (const std::bad_alloc&) {
        m_resolved.clear(); // the tree answers
    }
    plain = i >= 0;
    if (!plain) return false;
    const uint32_t node = m_resolved[static_cast<size_t>(i)].node;
    return node != kNone && m_nodes[node].recorded;
}

int CRecordedFolders::KnownTreeComponent(const std::string& path, TreeNode*& node) const
{
    const int found = Lookup(path);
    for (int i = found; i >= 0; --i) {
        const uint32_t index = m_resolved[static_cast<size_t>(i)].node;
        if (index != kNone && m_nodes[index].tree != nullptr) {
            node = m_nodes[index].tree;
            return i;
        }
    }
    return -1;
}

bool CRecordedFolders::Record(const std::string& path)
{
    const int found = Lookup(path);
    if (found < 0) return false;
    const size_t i = static_cast<size_t>(found);
    // The missing components go under the deepest one there; the path looked
    // up learns of them, so that it stays right.
    size_t known = i;
    while (m_resolved[known].node == kNone) --known;
    for (size_t k = known + 1; k <= i; ++k) {
        const uint32_t parent = m_resolved[k - 1].node;
        const std::string_view name(m_resolvedPath.data() + m_resolved[k].start, m_resolved[k].end - m_resolved[k].start);
        m_resolved[k].node = Add(parent, name, Hash(parent, name));
    }
    m_nodes[m_resolved[i].node].recorded = true;
    return true;
}

CBasicCollectFilePrivate::CBasicCollectFilePrivate()
    : m_lastWrittenWordsChecked(~0ull),
      m_ancestorPathLent(false),
      m_recordedUsable(true),
      m_paths(boost::make_shared<CCollectPathCache>()),
      m_pathsNotCounted(boost::make_shared<CCollectPathCache>()),
      m_hasWords(false),
      m_wordsVersion(0),
      m_isFullBackup(true),
      m_allowFolders(true),
      m_allowFoldersBelowSurface(true),
      m_addAncestorPaths(true),
      m_modifyMetadataForAncestor(false),
      m_pathMaximumLength(0),
      m_delegatePaths(false),
      m_countedFoldersWritten(0),
      m_countedFilesWritten(0),
      m_skippedLongPaths(0),
      m_addFileCounter(new CTimeCounter),
      m_addFolderCounter(new CTimeCounter),
      m_isFolderAlreadyAddedCounter(new CTimeCounter)
{
    m_recorded.SetRootTreeNode(m_paths->GetRoot().get());
}

CBasicCollectFilePrivate::~CBasicCollectFilePrivate() {}

unsigned int CBasicCollectFilePrivate::GetSurfaceFlags(const std::string& path) const
{
    unsigned int value = 0;
    if (!m_hasWords) return 0;
    if (m_pathsNotCounted->Search(path, value) != EPathCacheResult::PATHCACHE_RESULT_SELF) return 0;
    return value;
}

CZuError CBasicCollectFilePrivate::CheckEntry(const CCollectFileEntry& entry, CCollectLineFormatter& formatter) const
{
    std::string& line = m_checkLine;
    if (const CCollectFileFileEntry* file = dynamic_cast<const CCollectFileFileEntry*>(&entry))
        return formatter.FormatLine(*file, line);
    const CCollectFileFolderEntry* folder = dynamic_cast<const CCollectFileFolderEntry*>(&entry);
    if (folder == nullptr) return CZuError::Success();
    CCollectFileFolderEntry copy(*folder);
    if ((GetSurfaceFlags(copy.GetFullPath()) & COLLECT_SURFACE_MASK) == COLLECT_SURFACE_NOT_COUNTED)
        copy.SetNotCounted(true);
    return formatter.FormatLine(copy, line);
}

void CBasicCollectFilePrivate::SetLastWritten(const char* path, size_t length) const
{
    m_lastWritten.assign(path, length);
    m_lastWrittenWordsChecked = ~0ull;
}

bool CBasicCollectFilePrivate::IsWritten(const std::string& path) const
{
    if (m_delegatePaths) return m_delegate && m_delegate->IsWritten(path);
    if (path.size() == m_lastWritten.size() && !m_lastWritten.empty() && path == m_lastWritten) return true;
    if (m_recordedUsable) {
        bool plain = false;
        const bool recorded = m_recorded.IsRecorded(path, plain);
        if (plain) {
            if (recorded) SetLastWritten(path.data(), path.size());
            return recorded;
        }
    }
    unsigned int value = 0;
    const EPathCacheResult result = m_paths->Search(path, value);
    if (result == EPathCacheResult::PATHCACHE_RESULT_SELF) {
        SetLastWritten(path.data(), path.size());
        return true;
    }
    // The ancestor walk asks next for the parent, and the search has just
    // said whether the parent holds a value: when it does, the parent is the
    // folder known to be written, so that question costs no second descent.
    // Only a path whose parent's text names the tree's parent node
    // qualifies: no NUL (the tree reads up to one), and a last delimiter
    // that is neither the path's last byte (one trailing delimiter is
    // ignored) nor next to another one (an empty component).
    if (result == EPathCacheResult::PATHCACHE_RESULT_PARENT) {
        const void* last = memrchr(path.data(), '/', path.size());
        const size_t cut = last == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(last) - path.data());
        if (cut > 0 && cut + 1 < path.size() && path[cut - 1] != '/' &&
            std::memchr(path.data(), '\0', path.size()) == nullptr)
            SetLastWritten(path.data(), cut);
    }
    return false;
}

bool CBasicCollectFilePrivate::IsParentSurfaceRoot()
{
    // The walk would log the folder and stop there.
    if ((GetSurfaceFlags(m_lastWritten) & COLLECT_SURFACE_MASK) == COLLECT_SURFACE_ROOT) return true;
    m_lastWrittenWordsChecked = m_wordsVersion;
    return false;
}

CZuError CBasicCollectFilePrivate::RecordPath(const std::string& path)
{
    CZuError e = m_paths->Insert(path, 1u);
    if (e.IsError()) return e.Push(FXLOC);
    RecordInCopy(path);
    return e;
}

void CBasicCollectFilePrivate::RecordInCopy(const std::string& path)
{
    if (!m_recordedUsable) return;
    bool recorded = false;
    try {
        recorded = m_recorded.Record(path);
    } catch (const std::bad_alloc&) {
    }
    if (!recorded) {
        // Out of memory, or a path whose node a plain path may name as well:
        // the tree answers from now on.
        m_recordedUsable = false;
        m_recorded.Clear();
    }
}

CZuError CBasicCollectFilePrivate::RecordChain(const std::vector<const std::string*>& paths)
{
    if (paths.empty()) return CZuError::Success();
    const std::string& deepest = *paths.back();
    if (RecordChainBelowKnown(paths)) return CZuError::Success();
    CCollectPathCache::CacheNodePtr node;
    EPathCacheResult result;
    CZuError e = m_paths->SearchOrInsert(deepest, node, result);
    if (e.IsError()) return e.Push(FXLOC);
    // Every value of "Paths" is 1, and SearchOrInsert keeps one already there.
    node->GetData() = 1u;
    TreeNode* const deepestNode = node.get();
    RecordInCopy(deepest);
    const size_t deepestLength = !deepest.empty() && deepest.back() == '/' ? deepest.size() - 1 : deepest.size();
    // The others are ancestors of its node, one level up for each "/" that
    // their paths lack: a plain path names each of its ancestors that way.
    size_t at = deepestLength; // the length of the path whose node node is
    for (size_t i = paths.size() - 1; i-- > 0;) {
        const std::string& path = *paths[i];
        const size_t length = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
        for (size_t k = length; k < at && node; ++k) {
            if (deepest[k] == '/') node = node->GetParent();
        }
        at = length;
        if (!node) {
            // The tree let the node go (it cannot while this writer holds it):
            // the plain way.
            e = m_paths->Insert(path, 1u);
            if (e.IsError()) return e.Push(FXLOC);
        } else if (!node->IsContentPresent()) {
            node->SetData(1u);
        }
        RecordInCopy(path);
    }
    if (deepestLength > 0) SetLastWritten(deepest.data(), deepestLength);
    // The nodes of the deepest path's components, for the next chain.
    if (m_recordedUsable) {
        TreeNode* up = deepestNode;
        TreeNode* ignored = nullptr;
        int count = 0;
        try {
            if (m_recorded.KnownTreeComponent(deepest, ignored) >= 0) count = static_cast<int>(m_recorded.ComponentCount());
        } catch (const std::bad_alloc&) {
            // the nodes stay unknown: the next chain descends the tree
        }
        for (int i = count - 1; i > 0 && up != nullptr; --i) {
            m_recorded.SetTreeNode(static_cast<size_t>(i), up);
            up = up->GetParent().get();
        }
    }
    return CZuError::Success();
}

bool CBasicCollectFilePrivate::RecordChainBelowKnown(const std::vector<const std::string*>& paths)
{
    if (!m_recordedUsable) return false;
    const std::string& deepest = *paths.back();
    TreeNode* node = nullptr;
    int known = -1;
    try {
        known = m_recorded.KnownTreeComponent(deepest, node);
    } catch (const std::bad_alloc&) {
        return false; // the tree answers
    }
    // The chain is to be the components right below the known one, each
    // once: then each is its parent's child of its name.
    if (known < 0 || m_recorded.ComponentCount() - static_cast<size_t>(known) - 1 != paths.size()) return false;
    for (size_t j = 0; j < paths.size(); ++j) {
        const std::string& path = *paths[j];
        const size_t length = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
        if (length != m_recorded.ComponentEnd(static_cast<size_t>(known) + 1 + j)) return false;
    }
    for (size_t j = 0; j < paths.size(); ++j) {
        const size_t component = static_cast<size_t>(known) + 1 + j;
        // Every value of "Paths" is 1, and InsertChild keeps one already there.
        CZuError e = m_paths->InsertChild(node, m_recorded.ComponentName(component), 1u, node);
        if (e.IsError()) {
            // The folders before it are in "Paths" and not in the copy: the
            // tree answers from now on, and the plain way tries the rest.
            m_recordedUsable = false;
            m_recorded.Clear();
            return false;
        }
        RecordInCopy(*paths[j]);
        if (m_recordedUsable) m_recorded.SetTreeNode(component, node);
    }
    const size_t deepestLength = m_recorded.ComponentEnd(m_recorded.ComponentCount() - 1);
    if (deepestLength > 0) SetLastWritten(deepest.data(), deepestLength);
    return true;
}

CZuError CBasicCollectFilePrivate::RecordWritten(const std::string& path)
{
    CZuError e;
    if (!m_delegatePaths) {
        e = RecordPath(path);
        // The next entries are most often in this very folder; the walk asks
        // for it without its trailing delimiter, the same node in "Paths"
        // unless a second delimiter names a component of its own.
        const size_t length = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
        if (!e.IsError() && length > 0 && path[length - 1] != '/') SetLastWritten(path.data(), length);
    } else if (m_delegate) {
        e = m_delegate->SetWritten(path);
    }
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

bool CBasicCollectFilePrivate::IsTooLong(const std::string& path)
{
    if (m_pathMaximumLength == 0 || path.length() <= m_pathMaximumLength) return false;
    KXLOG(1, "Ignoring item with name that exceeds maximum size, FileName=[%s], Length=[%llu], PathMaximumLength=[%llu]",
          path.c_str(), kxcast::llu(path.length()), kxcast::llu(m_pathMaximumLength));
    ++m_skippedLongPaths;
    return true;
}

CZuError CBasicCollectFilePrivate::WriteText(const std::string& text)
{
    if (!m_output.IsOpen() && !m_output.Failed()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "File not open");
    // After a failed write the file may end in part of a line; the work file
    // keeps that first failure and lets nothing more go after it.
    CZuError e = m_output.Write(text);
    if (e.IsError()) return e.Push(FXLOC, "fwrite failed");
    return CZuError::Success();
}

CZuError CBasicCollectFilePrivate::WriteEntry(CCollectFileFolderEntry entry, CCollectLineFormatter& formatter)
{
    return WriteFolder(entry, formatter);
}

CZuError CBasicCollectFilePrivate::WriteFolder(const CCollectFileFolderEntry& entry, CCollectLineFormatter& formatter,
                                               bool* written)
{
    const unsigned int value = GetSurfaceFlags(entry.GetFullPath());
    const unsigned int surface = value & COLLECT_SURFACE_MASK;
    if (surface == COLLECT_SURFACE_ROOT) return CZuError::Success();
    if (!entry.IsNotCounted() && surface == COLLECT_SURFACE_NOT_COUNTED) {
        CCollectFileFolderEntry notCounted(entry);
        notCounted.SetNotCounted(true);
        return WriteFolderLine(notCounted, value, formatter, written);
    }
    return WriteFolderLine(entry, value, formatter, written);
}

CZuError CBasicCollectFilePrivate::WriteFolderLine(const CCollectFileFolderEntry& entry, unsigned int value,
                                                   CCollectLineFormatter& formatter, bool* written)
{
    if (IsTooLong(entry.GetFullPath())) return CZuError::Success();
    const bool fabricated = (value & COLLECT_AFFINITY_FABRICATED) != 0;

    std::string& line = m_line;
    {
        // The formatter is most often of exactly that class, which needs no
        // search of the class tree.
        CStartCharacterCollectLineFormatter* sc = typeid(formatter) == typeid(CStartCharacterCollectLineFormatter)
                                                      ? static_cast<CStartCharacterCollectLineFormatter*>(&formatter)
                                                      : dynamic_cast<CStartCharacterCollectLineFormatter*>(&formatter);
        CSourceVolumePathGuard guard(sc, entry.GetFullPath(), fabricated);
        CZuError e = formatter.FormatLine(entry, line);
        if (e.IsError()) return e.Push(FXLOC);
    }
    if (fabricated) line += "|<FABRICATED>";
    line += '\n';
    CZuError e = WriteText(line);
    if (e.IsError()) return e.Push(FXLOC);
    if (!entry.IsNotCounted()) ++m_countedFoldersWritten;
    if (written != nullptr) {
        *written = true;
        return CZuError::Success();
    }
    e = RecordWritten(entry.GetFullPath());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CBasicCollectFilePrivate::WriteEntry(const CCollectFileFileEntry& entry, CCollectLineFormatter& formatter,
                                              bool pathClean)
{
    if (IsTooLong(entry.GetFullPath())) return CZuError::Success();
    std::string& line = m_line;
    // A subclass of the formatter may make its lines its own way.
    CZuError e = pathClean && typeid(formatter) == typeid(CStartCharacterCollectLineFormatter)
                     ? static_cast<CStartCharacterCollectLineFormatter&>(formatter).FormatLineOfCleanPath(entry, line)
                     : formatter.FormatLine(entry, line);
    if (e.IsError()) return e.Push(FXLOC);
    line += '\n';
    e = WriteText(line);
    if (e.IsError()) return e.Push(FXLOC);
    if (!entry.IsNotCounted()) ++m_countedFilesWritten;
    return CZuError::Success();
}
