// The download side of the job-info metadata store: a reader manager made for
// the current job and its reference job lists a container of the reference
// job's committed copy; its active reader fetches the files one by one.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

class CJobInfoMetadataReader {
public:
    CJobInfoMetadataReader(const std::string& copyFolder) : m_sCopyFolder(copyFolder) {}

    // Writes the named file of the container to the destination path through
    // a work file (renamed into place whole). A name that is not one plain
    // file name (empty, ".", "..", or holding "/") is Win32 774: the reader
    // never reads outside its container. A name the container lacks is ENOENT.
    CZuError FetchFile(const std::string& container, const std::string& name, const std::string& destination);

private:
    std::string m_sCopyFolder;
};

typedef boost::shared_ptr<CJobInfoMetadataReader> CJobInfoMetadataReaderPtr;

class CJobInfoMetadataReaderManager {
public:
    // Mode 2 of DownloadFiles: list the container's file names.
    enum { DOWNLOAD_LIST = 2 };

    CJobInfoMetadataReaderManager(const std::string& key, uint32_t jobId, uint32_t referenceJobId, uint32_t scopeId,
                                  uint32_t archiveId, uint32_t flags);

    // Fills names (cleared first) with the container's file names as the
    // copy's list holds them, in the order they were added; a reference job
    // without a copy, or a container without files, gives an empty list.
    // The names are the store's text, passed on as they stand: judging them
    // is the caller's. The folder is accepted and not used; a mode other than
    // 2 is Win32 87.
    CZuError DownloadFiles(const std::string& container, std::list<std::string>& names, const std::string& folder,
                           int mode);
    // The reader of the reference job's copy; empty when none can be made.
    CJobInfoMetadataReaderPtr GetActiveMetadataReader();

private:
    std::string CopyFolder() const;

    std::string m_sKey;
    // Taken as the callers give it; the reference job's copy is what is read.
    [[maybe_unused]] uint32_t m_nJobId;
    uint32_t m_nReferenceJobId;
    uint32_t m_nScopeId;
    uint32_t m_nArchiveId;
};
