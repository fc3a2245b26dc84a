// The response handler of the "TrueUp" browse of the backup index: it turns
// every qualifying index item into a true-up item of a new TrueUp DirChange,
// in a content container (method 2, through CTrueUpContentContainerBuffer)
// or in the current backing file of a flat-file index (method 1, through
// CPathCacheFlatFileIndexBuffer); method 0 only counts.
//
// Skipped: items without a path, the two rescue images below /tmp (by
// prefix), ad-hoc items and items marked deleted. A "/UNC-NT_" path is
// stored in its \\server form.
//
// The handler stops the browse (processResp false) on a partial or failed
// response, on an abort, when memory runs out and when an item cannot be
// added; from then on it takes no further response, and GetStopError tells
// why, so that the generating call fails instead of keeping a DirChange with
// items missing. Complete writes the last batch itself and returns its
// result; the destructor's last write is only logged.
//
// The browse client calls processResp for one response at a time; no lock.
#pragma once

#include "flatindex/PathCacheFlatFileIndex.h"
#include "flatindex/PathCacheFlatFileIndexBuffer.h"
#include "index/IdxBrowseClientResp.h"
#include "scancontainers/ContentContainer.h"
#include "trueup/TrueUpBrowseHandlerPrivate.h"
#include "trueup/TrueUpContentContainerBuffer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class CNMessageBase;

class CTrueUpIndexContentCallback : public IdxBrowseClientResp {
public:
    CTrueUpIndexContentCallback(const CTrueUpBrowseHandlerPrivatePtr& handler, const std::string& containerName,
                                const std::string& fileName);
    ~CTrueUpIndexContentCallback() override;
    CTrueUpIndexContentCallback(const CTrueUpIndexContentCallback&) = delete;
    CTrueUpIndexContentCallback& operator=(const CTrueUpIndexContentCallback&) = delete;

    // Deletes a stale TrueUp DirChange of the method and opens a new, empty
    // one. An empty name for the method is Win32 87.
    CZuError Initialize();
    bool processResp(CNMessageBase* response) override;
    // Writes what the buffers hold and, for a container, stamps its origin
    // text and origin query.
    CZuError Complete();
    CZuError SetIndexingQuery(const std::string& query);
    int64_t GetItemCount() const { return m_nItemCount; }
    // Success while the browse may go on; the reason it was stopped after.
    const CZuError& GetStopError() const { return m_stopError; }

private:
    bool Stop(const CZuError& error);
    // One BrowseData; false stops the browse.
    bool ProcessItem(const CNMessageBase& data);

    TZ::CContentContainerPtr m_ptrContainer;
    CTrueUpContentContainerBufferPtr m_ptrContainerBuffer;
    std::string m_strContainerName;
    boost::shared_ptr<CPathCacheFlatFileIndexBuffer> m_ptrIndexBuffer;
    CPathCacheFlatFileIndexPtr m_ptrIndex;
    std::string m_strFileName;
    std::string m_strIndexingQuery;
    int64_t m_nItemCount;
    CTrueUpBrowseHandlerPrivatePtr m_ptrHandler;
    CZuError m_stopError;
    bool m_bStopped;
};
typedef boost::shared_ptr<CTrueUpIndexContentCallback> CTrueUpIndexContentCallbackPtr;
