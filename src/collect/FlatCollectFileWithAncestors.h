// A second consumer of the scanned items that records where each item lies
// and, when the scan is over, writes every folder above a recorded item that
// was not recorded itself (the ancestors) as a folder line into the flat
// collect file whose content path covers it. Several such consumers (one per
// scan thread, say) are closed together by one of them.
#pragma once

#include "collect/FlatCollectFile.h"
#include "collect/ProxyItemConsumer.h"
#include "foundation/FXLock.h"
#include "pathcache/PathCacheUnorderedT.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <string>
#include <utility>

class CFlatCollectFileWithAncestors;
typedef boost::shared_ptr<CFlatCollectFileWithAncestors> CFlatCollectFileWithAncestorsPtr;
typedef boost::shared_ptr<CFlatCollectFile> CFlatCollectFilePtr;
// A content path and the open flat collect file that receives the ancestors
// under it; the pair of "/" receives every ancestor no other pair covers.
typedef std::list<std::pair<std::string, CFlatCollectFilePtr> > CFlatCollectFileList;
typedef std::list<CFlatCollectFileWithAncestorsPtr> CFlatCollectFileWithAncestorsList;

class CFlatCollectFileWithAncestors : public CProxyItemConsumer {
public:
    // Values of the recorded paths. A file does not record itself but marks
    // its folder as holding files, which leaves that folder an ancestor; a
    // recorded folder wins over the mark. The mark lives in the folder's own
    // node, not in a child with a made-up name that a real folder could share.
    enum ERecord { recordedFolder = 0, folderOfFiles = 1 };

    CFlatCollectFileWithAncestors();
    ~CFlatCollectFileWithAncestors() override;

    // Records the item: a folder by its full path, a file by its folder. A
    // failed translation is returned and nothing is recorded, so that a proxy
    // path never reaches a collect file. Several threads may call it at once.
    CZuError Process(CItemPtr item) override;

    // Writes the ancestors of this consumer and of every consumer in the list
    // into the files of the list, each ancestor once, in descending byte order
    // within a file (a folder before its own ancestors). The other consumers
    // must be done with Process: their trees are read without their locks.
    // Win32 13 "can't find collect file for /" when no pair covers an
    // ancestor and none is "/"; a write error of a file is returned as it is.
    // The lines already written stay. The tree is kept: a second Close writes
    // the same ancestors again.
    virtual CZuError Close(const CFlatCollectFileList& files, const CFlatCollectFileWithAncestorsList& consumers);
    // The text written for an ancestor; here the path itself.
    virtual std::string FormatAncestorName(const std::string& path);

private:
    // The update policy of m_itemTree: a recorded folder wins over the mark.
    struct KeepRecordedFolder {
        static int OnExists(const int& stored, const int& value) { return stored < value ? stored : value; }
    };

    CPathCacheUnorderedT<int> m_itemTree; // guarded by m_lock
    FXMutex m_lock;                       // guards m_itemTree in Process and the whole of Close
};

// Collects, at the front of the caller's list, the path of every node that is
// an ancestor: a node without content, or a folder marked as holding files.
class CAncestorsWalkCallback : public CPathCacheUnorderedTWalkCallback<int> {
public:
    explicit CAncestorsWalkCallback(std::list<std::string>& ancestorPaths) : m_ancestorPaths(ancestorPaths) {}
    bool OnNode(const std::string& path, const std::string& name, int depth, BPathCacheNodeFlags flags,
                const int& data) override;

private:
    std::list<std::string>& m_ancestorPaths;
};
