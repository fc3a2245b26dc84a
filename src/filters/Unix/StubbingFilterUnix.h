// The stub filter of a Unix file system: decides which scanned files a
// stubbing pass skips (files smaller than one block, files under the prune
// patterns less their exceptions, and optionally files the scan engine marked
// as Migration Assistant files), with a reason for every answer.
#pragma once

#include "content/StubbingFilterInterface.h"
#include "scanengine/FilterTerm.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <list>
#include <string>

class CStubbingFilterUnix : public CStubbingFilterInterface {
public:
    // Finds the block size of fsPath's file system at Initialize; the size
    // test is on and the Migration Assistant test off.
    explicit CStubbingFilterUnix(const std::string& fsPath);
    // A known block size, or -1 to find it at Initialize.
    CStubbingFilterUnix(const std::string& fsPath, int fsBlockSize, bool checkFSBlockSize,
                        bool checkMigrationAssistant);
    ~CStubbingFilterUnix() override;

    // Builds the filters once; safe on several threads and instances at once.
    // A failure leaves the filter uninitialised, and a later call retries.
    CZuError Initialize() override;
    // Takes no lock: call it once Initialize has succeeded.
    bool IsFiltered(boost::shared_ptr<CItem> item, std::string& reason) override;

    CZuError GetFSBlockSize();
    CZuError InitStubFilters();
    void ParseAndLoadStubFilters(const std::string& patterns);
    void ParseAndLoadStubFilterExceptions(const std::string& patterns);

    int FSBlockSize() const { return m_nFSBlockSize; }
    boost::shared_ptr<CFilterSet> StubFilters() const { return m_pStubFilters; }

private:
    void ParseAndLoad(const std::string& patterns, BFilterNodeState state);

    // Read without the lock by every thread that calls Initialize.
    std::atomic<bool> m_bInitialized;
    int m_nFSBlockSize;
    boost::shared_ptr<CFilterSet> m_pStubFilters;
    std::string m_strFSPath;
    bool m_bCheckFSBlockSize;
    bool m_bCheckMigrationAssistant;
};
