// The collect-file writer for content-index server collect files. The folders
// above an item that lie within the part of its path that the consumer strips
// are not written under their own paths: in their place the folders of the
// item's pseudo path are written, marked as folders that do not exist.
//
// Needs a start-character formatter (it marks the pseudo-ancestors with the
// formatter's does-not-exist flag); any other formatter is refused with
// Win32 87 when a pseudo-ancestor is to be written.
#pragma once

#include "collect/BasicCollectFile.h"

class CBasicCollectFileSolr : public CBasicCollectFile {
public:
    CBasicCollectFileSolr() {}
    ~CBasicCollectFileSolr() override {}

    // Never true: every folder entry added is written, and only
    // ProcessFolderEntry ends the ancestor walk.
    bool IsFolderAlreadyAdded(const std::string& path) override;
    CZuError ProcessFolderEntry(const CCollectFileEntry* entry, const CCollectFileFolderEntryPtr& ancestor,
                                CCollectLineFormatter& formatter) override;

    // Writes the folders of the pseudo path not yet written, topmost first,
    // not counted and marked as not existing; the pseudo path itself included.
    CZuError WritePseudoAncestorToCollect(const std::string& pseudoPath, CCollectLineFormatter& formatter);
};
