// The entry record of a folder. Its path always ends in exactly the one "/"
// that the constructor makes sure of.
#pragma once

#include "collect/CollectFileEntry.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CCollectFileFolderEntry : public CCollectFileEntry {
public:
    // The texts are taken by value, so that a temporary moves in.
    CCollectFileFolderEntry(std::string fullPath, const FXCodeLocation& location, std::string reason, bool notCounted);
    CCollectFileFolderEntry(const CCollectFileFolderEntry&) = default;
    CCollectFileFolderEntry& operator=(const CCollectFileFolderEntry&) = default;
    ~CCollectFileFolderEntry() override;

    // Set by the writer's folder hook on an ancestor: the folder is not written
    // and the ancestor walk stops here. No formatter writes it.
    bool ShouldSkipFolderFromCollect() const { return m_skipFolderFromCollect; }
    void SetSkipFolderFromCollect(bool skip) { m_skipFolderFromCollect = skip; }

private:
    bool m_skipFolderFromCollect;
};

typedef boost::shared_ptr<CCollectFileFolderEntry> CCollectFileFolderEntryPtr;
