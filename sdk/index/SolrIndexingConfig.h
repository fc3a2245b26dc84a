// The indexing library's configuration of a client's content indexing, as the
// content-index backup uses it: the indexing database properties (the Mail
// Index role's metadata files), the index directory, the restore of the
// properties and the cleanup after a backup. Answered from the indexing
// configuration world below, which tests fill per client id and reset with
// zutest::CScopedIndexingConfig (testing/IndexingConfigTesting.h); every call
// is recorded with the three ids of its object.
#pragma once

#include "foundation/ZuError.h"
#include "messages/SolrMessages.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace I2 {
namespace Utils {

class SolrIndexingConfig {
public:
    SolrIndexingConfig(uint64_t& jobId, uint64_t& indexServerId, uint64_t& clientId);
    ~SolrIndexingConfig() {}

    // The client's indexing DB properties (replaces the message's fields).
    CZuError getIndexingDbProps(App::SolrIndexBackup& props);
    // Restores the properties of the client; the flag is the caller's.
    CZuError setIndexingDbProps(bool flag, Indexing::DbProps& props);
    // The client's index directory.
    CZuError getIndexingDir(std::string& directory);
    CZuError cleanup();

private:
    uint64_t m_jobId;
    uint64_t m_indexServerId;
    uint64_t m_clientId;
    std::string m_text;
};

} // namespace Utils
} // namespace I2

// One call of a SolrIndexingConfig.
struct SIndexingConfigCall {
    std::string name; // "getIndexingDbProps", "setIndexingDbProps", "getIndexingDir", "cleanup"
    uint64_t jobId = 0;
    uint64_t indexServerId = 0;
    uint64_t clientId = 0;
    bool flag = false;        // setIndexingDbProps
    std::string props;        // setIndexingDbProps: the message's one-line text
};

// What the indexing configuration answers, per client id.
struct SIndexingConfigClient {
    App::SolrIndexBackup dbProps;
    std::string indexingDir;
    CZuError dbPropsFailure;  // an error: getIndexingDbProps fails with it
    CZuError dirFailure;      // getIndexingDir
    CZuError setFailure;      // setIndexingDbProps
    CZuError cleanupFailure;  // cleanup
};

// One process-wide world, one lock. A client never defined has no indexing
// configuration: every call for it fails with Win32 1168.
class CIndexingConfigWorld {
public:
    static CIndexingConfigWorld& Get();
    void Reset();
    void DefineClient(uint64_t clientId, const SIndexingConfigClient& client);
    std::vector<SIndexingConfigCall> Calls() const;

    // Used by SolrIndexingConfig: records the call, then gives the client's record.
    bool Answer(const SIndexingConfigCall& call, SIndexingConfigClient& client);

private:
    CIndexingConfigWorld() {}
    mutable std::mutex m_lock;
    std::map<uint64_t, SIndexingConfigClient> m_clients;
    std::vector<SIndexingConfigCall> m_calls;
};
