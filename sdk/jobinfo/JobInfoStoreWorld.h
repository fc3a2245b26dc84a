// The job-info metadata store as this machine sees it: one process-wide store
// kept in folders below a root that tests choose (under their own temporary
// folder), so that two "nodes" of one test share it as real nodes share the
// platform's remote cache. Tests fill and reset it with
// zutest::CScopedJobInfoStore (testing/JobInfoStoreTesting.h).
//
// Layout below the root: <key>/<scope id>/<archive id>/<job id>/ holds a
// job's committed copy: one folder per container with the files, and
// "<container>.files", the container's file names one a line in the order
// they were added. The key is written with every byte but letters, digits,
// "_" and "-" as "%" and two hex digits, so no key can climb out of the root.
// An upload collects its files in a staging folder beside the job's copy and
// renames it into place at commit, so a copy is either the old one or the
// whole new one.
//
// Every call of the store's classes is recorded (Calls) with its arguments as
// text, numbers in decimal; a test makes the nth call of a step fail.
// All members may be called from several threads at once.
#pragma once

#include "foundation/ZuError.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

enum class EJobInfoStoreStep {
    Instance,      // CJobInfoMetadataStoreFactory::GetInstance gives no store
    Add,           // CJobInfoMetadataStore::AddFile fails
    Commit,        // CJobInfoMetadataStore::Commit fails
    Download,      // CJobInfoMetadataReaderManager::DownloadFiles fails
    ActiveReader,  // CJobInfoMetadataReaderManager::GetActiveMetadataReader gives none
    Fetch,         // CJobInfoMetadataReader::FetchFile fails
};

class CJobInfoStoreWorld {
public:
    static CJobInfoStoreWorld& Get();

    // No root, no faults, no calls recorded.
    void Reset();
    // The folder below which the store keeps its copies; the first upload
    // makes it when missing. Without a root every upload and download fails with Win32 21
    // (the device is not ready).
    void SetRoot(const std::string& root);
    std::string Root() const;

    // The nth call of the step from now on (1 the next) fails: errno err for
    // the steps that give an error, no object for Instance and ActiveReader.
    void FailStep(EJobInfoStoreStep step, int nth, int err = EIO);

    // "Name(arg,arg,...)" for each call, in call order.
    std::vector<std::string> Calls() const;

    // The folder of a job's committed copy (it may not exist).
    std::string JobFolder(const std::string& key, uint32_t scopeId, uint32_t archiveId, uint32_t jobId) const;

    // For the store's classes.
    void Record(const std::string& call);
    // True (and err set) when this call of the step is the one to fail.
    bool ShouldFail(EJobInfoStoreStep step, int& err);
    CZuError RequireRoot(const FXCodeLocation& location, std::string& root) const;

private:
    CJobInfoStoreWorld() {}

    struct SFault {
        int countdown = 0;
        int err = 0;
    };

    mutable std::mutex m_lock;
    std::string m_root;
    std::map<EJobInfoStoreStep, SFault> m_faults;
    std::vector<std::string> m_calls;
};
