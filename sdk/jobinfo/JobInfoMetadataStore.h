// The upload side of the job-info metadata store: a factory, made for one
// job's copy, gives a store; files added to its containers become the job's
// copy only when the store commits (see JobInfoStoreWorld.h for the layout).
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CJobInfoMetadataStore {
public:
    // Instance kind 2: a store that keeps files of the job's containers.
    enum { INSTANCE_FILES = 2 };

    CJobInfoMetadataStore(const std::string& key, const std::string& subKey, uint32_t jobId, uint32_t scopeId,
                          uint32_t archiveId);
    // Removes an upload that was never committed.
    ~CJobInfoMetadataStore();
    CJobInfoMetadataStore(const CJobInfoMetadataStore&) = delete;
    CJobInfoMetadataStore& operator=(const CJobInfoMetadataStore&) = delete;

    // Copies the regular file at path (links followed) into the container
    // under its last name; a later file of the same name replaces it. A
    // container name that is not one plain name is Win32 87, so is a path
    // that is no regular file; a missing file is its errno error.
    CZuError AddFile(const std::string& container, const std::string& path);
    // With merge on and a merge job given, the commit also keeps the files of
    // that job's copy that this upload does not replace.
    void SetMergeContainers(bool merge);
    void SetMergeJobId(uint64_t jobId);
    // Makes the added files the job's copy, in place of any earlier one. The
    // key and sub-key must be those of the factory (Win32 87); a second
    // commit is 87 too. The value is kept with the copy's record of calls.
    CZuError Commit(const std::string& key, const std::string& subKey, uint64_t commitValue);

private:
    CZuError Stage(std::string& staging);

    std::string m_sKey;
    std::string m_sSubKey;
    uint32_t m_nJobId;
    uint32_t m_nScopeId;
    uint32_t m_nArchiveId;
    bool m_bMerge;
    uint64_t m_nMergeJobId;
    bool m_bCommitted;
    std::string m_sStaging;
    // Each container's names in the order they were first added.
    std::map<std::string, std::vector<std::string>> m_containers;
};

typedef boost::shared_ptr<CJobInfoMetadataStore> CJobInfoMetadataStorePtr;

// A scope object for one job's upload.
class CJobInfoMetadataStoreFactory {
public:
    CJobInfoMetadataStoreFactory(const std::string& key, const std::string& subKey, uint32_t jobId, uint32_t scopeId,
                                 uint32_t archiveId);
    // The store of the given kind (only INSTANCE_FILES), empty on failure.
    CJobInfoMetadataStorePtr GetInstance(int kind);

private:
    std::string m_sKey;
    std::string m_sSubKey;
    uint32_t m_nJobId;
    uint32_t m_nScopeId;
    uint32_t m_nArchiveId;
};
