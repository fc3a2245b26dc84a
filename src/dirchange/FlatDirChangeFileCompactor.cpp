/*
 * Walks the source's offset tree and copies the scattered blocks of each folder to the target as
 * one run. CompactTo builds a callback that opens the source's active file; the walk then calls
 * OnNode, which writes the folder line and seeks to each stored offset. The source must be closed
 * beforehand so that its lines are on disk, and the outcome is read from GetResult after the walk.
 */
#include "dirchange/FlatDirChangeFileCompactor.h"

#include "foundation/FXString.h"
#include "logging/LogWriter.h"

CZuError CFlatDirChangeFileCompactor::CompactTo(CFlatDirChangeFilePtr target, bool allFolders)
{
    if (m_source == nullptr || !target) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Nothing to compact");
    CCompactCallback callback(m_source, target, allFolders);
    m_source->GetBlockOffsets().Walk(callback);
    CZuError e = callback.GetResult();
    if (e.IsError()) return e.Copy().Push(FXLOC, "Compaction of '%s' is incomplete", m_source->GetActiveFileName().c_str());
    return CZuError::Success();
}

CCompactCallback::CCompactCallback(CFlatDirChangeFile* source, CFlatDirChangeFilePtr target, bool allFolders)
    : m_source(source), m_target(target), m_allFolders(allFolders)
{
    const std::string& name = m_source->GetActiveFileName();
    CZuError e = m_input.Open(name);
    // An open failure is kept before the walk begins, so it outlasts the "File is not open" error
    // of each later copy.
    if (e.IsError()) Keep(e.Push(FXLOC));
    KXLOG(3, "m_oFile(%s)", name.c_str());
}

void CCompactCallback::Keep(const CZuError& e)
{
    if (e.IsError() && !m_result.IsError()) m_result = e;
}

bool CCompactCallback::OnNode(const std::string& path, const std::string& /*name*/, int /*depth*/,
                              BPathCacheNodeFlags flags, const OffsetAddressListPtr& offsets)
{
    bool content = flags.IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT);
    if (content || m_allFolders) {
        Keep(WriteFolderName(path));
        KXLOG(3, "%s\n", path.c_str());
    }
    // For "/a" with offsets 14 and 25, the folder line is written once and both blocks follow it
    // in the order recorded.
    if (content && offsets) {
        for (uint64_t offset : *offsets) {
            Keep(CopyBlockAtOffset(offset));
            KXLOG(3, "   Offset=%llu\n", static_cast<unsigned long long>(offset));
        }
    }
    return true;
}

CZuError CCompactCallback::WriteFolderName(const std::string& path)
{
    CZuError e = m_target->RawWriteFolder(path);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CCompactCallback::CopyBlockAtOffset(unsigned long long offset)
{
    if (!m_input.IsOpen()) return FXErrorUtil::ErrorWin32(FXLOC, 2, "File is not open");
    CZuError e = m_input.Seek(offset);
    if (e.IsError()) return e.Push(FXLOC);
    std::string line;
    for (;;) {
        e = m_input.ReadLine(line);
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e.Push(FXLOC);
        FXString::TrimRight(line, "\r\n");
        if (line.empty()) continue;
        // The next folder line ends the block; a folder without items meets it at once and copies
        // nothing.
        if (line[0] != '\t') break;
        e = m_target->RawWriteItem(line.substr(1));
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}
