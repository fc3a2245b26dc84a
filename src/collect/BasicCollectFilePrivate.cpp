#include "collect/BasicCollectFilePrivate.h"

#include "collect/BasicCollectFileAffinity.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "foundation/FXPath.h"
#include "foundation/KxCast.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstring>

namespace {

// Gives a start-character formatter its source-volume path back when the
// line is done, on every path out of the write step.
class CSourceVolumePathGuard {
public:
    CSourceVolumePathGuard(CStartCharacterCollectLineFormatter* formatter, const std::string& path, bool fabricated)
        : m_formatter(formatter), m_changed(false)
    {
        if (m_formatter == nullptr) return;
        m_saved = m_formatter->GetSourceVolumePath();
        if (!m_saved.empty() && (fabricated || !FXPath::IsDescendantOf(path, m_saved, true))) {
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

} // namespace

CBasicCollectFilePrivate::CBasicCollectFilePrivate()
    : m_ancestorPathLent(false),
      m_paths(boost::make_shared<CCollectPathCache>()),
      m_pathsNotCounted(boost::make_shared<CCollectPathCache>()),
      m_hasWords(false),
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
    std::string line;
    if (const CCollectFileFileEntry* file = dynamic_cast<const CCollectFileFileEntry*>(&entry))
        return formatter.FormatLine(*file, line);
    const CCollectFileFolderEntry* folder = dynamic_cast<const CCollectFileFolderEntry*>(&entry);
    if (folder == nullptr) return CZuError::Success();
    CCollectFileFolderEntry copy(*folder);
    if ((GetSurfaceFlags(copy.GetFullPath()) & COLLECT_SURFACE_MASK) == COLLECT_SURFACE_NOT_COUNTED)
        copy.SetNotCounted(true);
    return formatter.FormatLine(copy, line);
}

bool CBasicCollectFilePrivate::IsWritten(const std::string& path) const
{
    if (m_delegatePaths) return m_delegate && m_delegate->IsWritten(path);
    if (path.size() == m_lastWritten.size() && !m_lastWritten.empty() && path == m_lastWritten) return true;
    unsigned int value = 0;
    const EPathCacheResult result = m_paths->Search(path, value);
    if (result == EPathCacheResult::PATHCACHE_RESULT_SELF) {
        m_lastWritten = path;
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
            m_lastWritten.assign(path.data(), cut);
    }
    return false;
}

CZuError CBasicCollectFilePrivate::RecordWritten(const std::string& path)
{
    CZuError e;
    if (!m_delegatePaths) {
        e = m_paths->Insert(path, 1u);
        // The next entries are most often in this very folder; the walk asks
        // for it without its trailing delimiter, the same node in "Paths"
        // unless a second delimiter names a component of its own.
        const size_t length = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
        if (!e.IsError() && length > 0 && path[length - 1] != '/') m_lastWritten.assign(path.data(), length);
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
    const unsigned int value = GetSurfaceFlags(entry.GetFullPath());
    const unsigned int surface = value & COLLECT_SURFACE_MASK;
    if (surface == COLLECT_SURFACE_ROOT) return CZuError::Success();
    if (!entry.IsNotCounted() && surface == COLLECT_SURFACE_NOT_COUNTED) entry.SetNotCounted(true);
    if (IsTooLong(entry.GetFullPath())) return CZuError::Success();
    const bool fabricated = (value & COLLECT_AFFINITY_FABRICATED) != 0;

    std::string& line = m_line;
    {
        CSourceVolumePathGuard guard(dynamic_cast<CStartCharacterCollectLineFormatter*>(&formatter),
                                     entry.GetFullPath(), fabricated);
        CZuError e = formatter.FormatLine(entry, line);
        if (e.IsError()) return e.Push(FXLOC);
    }
    if (fabricated) line += "|<FABRICATED>";
    line += '\n';
    CZuError e = WriteText(line);
    if (e.IsError()) return e.Push(FXLOC);
    if (!entry.IsNotCounted()) ++m_countedFoldersWritten;
    e = RecordWritten(entry.GetFullPath());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CBasicCollectFilePrivate::WriteEntry(const CCollectFileFileEntry& entry, CCollectLineFormatter& formatter)
{
    if (IsTooLong(entry.GetFullPath())) return CZuError::Success();
    std::string& line = m_line;
    CZuError e = formatter.FormatLine(entry, line);
    if (e.IsError()) return e.Push(FXLOC);
    line += '\n';
    e = WriteText(line);
    if (e.IsError()) return e.Push(FXLOC);
    if (!entry.IsNotCounted()) ++m_countedFilesWritten;
    return CZuError::Success();
}
