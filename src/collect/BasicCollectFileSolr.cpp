/*
 * Decides, for an ancestor folder of an entry, whether it gets its own line or gives way to the
 * folders of the entry's pseudo path. An ancestor deeper than the strip level and not yet recorded
 * takes over the entry's pseudo path and strip level; any other is marked as skipped, and the
 * missing pseudo folders are written instead. Both steps ask the base class directly whether a
 * folder is recorded, because the override here answers false for every path.
 */
#include "collect/BasicCollectFileSolr.h"

#include "collect/BasicCollectFilePrivate.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"

#include <list>
#include <vector>

bool CBasicCollectFileSolr::IsFolderAlreadyAdded(const std::string&) { return false; }

CZuError CBasicCollectFileSolr::ProcessFolderEntry(const CCollectFileEntry* entry,
                                                   const CCollectFileFolderEntryPtr& ancestor,
                                                   CCollectLineFormatter& formatter)
{
    // The strip level counts backslash-separated parts of the consumer's path.
    std::string trimmed = ancestor->GetFullPath();
    FXString::TrimRight(trimmed, "\\");
    std::vector<std::string> parts;
    FXString::Split(trimmed, "\\", parts, 0);
    // With a strip level of 2, "a\b\c" has three parts and can pass, while "a\b" has two and is
    // skipped. The qualified call matters: the override would report recorded folders as new.
    if (parts.size() > entry->GetStripLevel() && !CBasicCollectFile::IsFolderAlreadyAdded(trimmed)) {
        ancestor->SetPseudoPath(entry->GetPseudoPath());
        ancestor->SetStripLevel(entry->GetStripLevel());
        ancestor->SetTzHdrHideInBrowse(true);
        return CZuError::Success();
    }
    ancestor->SetSkipFolderFromCollect(true);
    CZuError e = WritePseudoAncestorToCollect(entry->GetPseudoPath(), formatter);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Climbs from the full pseudo path until a recorded folder or the topmost component, then writes
// what is missing from the top down. With only "x" recorded, "x/y/z" gives "x/y", then "x/y/z".
CZuError CBasicCollectFileSolr::WritePseudoAncestorToCollect(const std::string& pseudoPath,
                                                             CCollectLineFormatter& formatter)
{
    std::list<std::string> missing;
    std::string q = pseudoPath;
    while (q.find('/') != std::string::npos && !CBasicCollectFile::IsFolderAlreadyAdded(q)) {
        missing.push_front(q);
        q.resize(q.rfind('/'));
    }
    // The loop ends without asking about a path that has no "/", so the topmost component is
    // checked here.
    if (!CBasicCollectFile::IsFolderAlreadyAdded(q)) missing.push_front(q);
    if (missing.empty()) return CZuError::Success();

    // Tested only once something is missing, so other formatters succeed when there is nothing to
    // write.
    CStartCharacterCollectLineFormatter* sc = dynamic_cast<CStartCharacterCollectLineFormatter*>(&formatter);
    if (sc == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Pseudo-ancestors need a start-character formatter, PseudoPath=[%s]",
                                       pseudoPath.c_str());
    CBasicCollectFilePrivatePtr priv = GetPrivate();
    // A failure midway leaves the earlier lines written, each after its parent.
    for (const std::string& path : missing) {
        CCollectFileFolderEntryPtr folder = make_shared_nothrow<CCollectFileFolderEntry>(path, FXLOC, "Ancestor", true);
        if (!folder) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        sc->SetDirDoesNotExist(true);
        CZuError e = priv->WriteEntry(*folder, formatter);
        // Cleared on failure too, so the caller's next line does not carry it.
        sc->SetDirDoesNotExist(false);
        if (e.IsError()) return e.Push(FXLOC, "WriteEntry failed, FullPath=[%s]", folder->GetFullPath().c_str());
    }
    return CZuError::Success();
}
