// The platform's comparison of two content containers: it walks the folders
// of both in path-tree order (a folder before its children) and, within a
// folder, the files of both in name order, and tells a callback what is in
// index 1 only, in index 2 only, or in both, with each entry's metadata.
//
// The containers are named Comparison first, TrueUp second: the second
// container is index 1, the first index 2, so that index 1 is what the
// backup index holds and index 2 what the scan found (sdk/README.md).
//
// Options of the configuration bag: "RecurseDeletedFolders::CCC" (flag, true
// unless written): whether the files of a folder only in index 1 are walked
// (a callback may change it for the folder); without recursion the folders
// below it that are also only in index 1 are passed over. The files of a
// folder only in index 2 or in both are always walked.
// "AbortCheckPeriod::CCC" (number, 1000 unless written, 0 = folders only):
// IsAborted is asked before each folder and after every that many files;
// an abort ends the walk with Win32 995.
//
// A callback operation that answers Win32 50 (not supported) is switched off
// for the rest of the walk; a folder form without the flag is tried only
// when the form with it answers 50. Any other error ends the walk and is
// returned. Neither container is changed.
#pragma once

#include "foundation/ZuError.h"
#include "scancontainers/ContentContainer.h"
#include "scanengine/Bag.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace TZ {

class CCompareContentContainersCallback {
public:
    virtual ~CCompareContentContainersCallback() {}

    virtual bool IsAborted() { return false; }
    // Each defaults to Win32 50. Folders come with their own metadata; files
    // with their folder, their name and their metadata.
    virtual CZuError OnFolderInIndex1(const std::string& path, const std::string& metadata);
    virtual CZuError OnFolderInIndex1(const std::string& path, const std::string& metadata, bool& recurse);
    virtual CZuError OnFileInIndex1(const std::string& path, const std::string& folder, const std::string& name,
                                    const std::string& metadata1);
    virtual CZuError OnFolderInIndex2(const std::string& path, const std::string& metadata);
    virtual CZuError OnFolderInIndex2(const std::string& path, const std::string& metadata, bool& recurse);
    virtual CZuError OnFileInIndex2(const std::string& path, const std::string& folder, const std::string& name,
                                    const std::string& metadata2);
    virtual CZuError OnFolderInBothIndexes(const std::string& path, const std::string& metadata1,
                                           const std::string& metadata2);
    virtual CZuError OnFolderInBothIndexes(const std::string& path, const std::string& metadata1,
                                           const std::string& metadata2, bool& recurse);
    virtual CZuError OnFileInBothIndexes(const std::string& path, const std::string& folder, const std::string& name,
                                         const std::string& metadata1, const std::string& metadata2);
};
typedef boost::shared_ptr<CCompareContentContainersCallback> CCompareContentContainersCallbackPtr;

class CCompareContentContainers {
public:
    static constexpr const char* idRecurseDeletedFolders = "RecurseDeletedFolders::CCC";
    static constexpr const char* idAbortCheckPeriod = "AbortCheckPeriod::CCC";

    // index2Name is index 2, index1Name index 1 (see above).
    CCompareContentContainers(const std::string& index2Name, const std::string& index1Name,
                              const CCompareContentContainersCallbackPtr& callback);
    ~CCompareContentContainers();
    CCompareContentContainers(const CCompareContentContainers&) = delete;
    CCompareContentContainers& operator=(const CCompareContentContainers&) = delete;

    // Reads the options; a value of the wrong type is Win32 13 and leaves
    // the options as they were.
    CZuError SetConfigurationBag(const boost::shared_ptr<CBag>& bag);
    // Opens both containers (Win32 2 for a missing one) and walks them.
    CZuError CompareDatabases();

private:
    class CWalk;

    std::string m_index1Name;
    std::string m_index2Name;
    CCompareContentContainersCallbackPtr m_callback;
    bool m_recurseDeletedFolders;
    uint64_t m_abortCheckPeriod;
};

} // namespace TZ
