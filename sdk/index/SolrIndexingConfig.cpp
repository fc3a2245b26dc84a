/*
 * Answers questions about a client's indexing configuration from a process-wide table keyed by
 * client id. A SolrIndexingConfig method builds a call record with its three ids, and the world
 * logs it and copies out the client's entry under its lock. The method then works on that copy
 * without the lock, returning the entry's failure or the wanted field. DefineClient must have run
 * for the id first, or the method returns the error built by Unknown.
 */
#include "index/SolrIndexingConfig.h"

namespace I2 {
namespace Utils {

namespace {

SIndexingConfigCall MakeCall(const char* name, uint64_t jobId, uint64_t serverId, uint64_t clientId)
{
    SIndexingConfigCall call;
    call.name = name;
    call.jobId = jobId;
    call.indexServerId = serverId;
    call.clientId = clientId;
    return call;
}

CZuError Unknown(uint64_t clientId)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 1168, "No indexing configuration for client [%llu]",
                                   static_cast<unsigned long long>(clientId));
}

} // namespace

// The ids come in by reference but are copied, so later changes to the caller's variables do not
// reach this object.
SolrIndexingConfig::SolrIndexingConfig(uint64_t& jobId, uint64_t& indexServerId, uint64_t& clientId)
    : m_jobId(jobId), m_indexServerId(indexServerId), m_clientId(clientId)
{
}

CZuError SolrIndexingConfig::getIndexingDbProps(App::SolrIndexBackup& props)
{
    SIndexingConfigClient client;
    if (!CIndexingConfigWorld::Get().Answer(MakeCall("getIndexingDbProps", m_jobId, m_indexServerId, m_clientId), client)) {
        return Unknown(m_clientId);
    }
    // Checked before props is assigned, so the caller's message stays untouched on failure.
    if (client.dbPropsFailure.IsError()) return client.dbPropsFailure;
    props = client.dbProps;
    return CZuError::Success();
}

CZuError SolrIndexingConfig::setIndexingDbProps(bool flag, Indexing::DbProps& props)
{
    SIndexingConfigCall call = MakeCall("setIndexingDbProps", m_jobId, m_indexServerId, m_clientId);
    call.flag = flag;
    // If the message cannot be serialized, partial text is dropped and the call is still recorded,
    // with empty props.
    if (props.serialize(call.props, false) != eCNMsgSuccess) call.props.clear();
    SIndexingConfigClient client;
    if (!CIndexingConfigWorld::Get().Answer(call, client)) return Unknown(m_clientId);
    // The properties passed in go to the call log and not into the client's entry: a later
    // getIndexingDbProps still gives what DefineClient stored.
    return client.setFailure;
}

CZuError SolrIndexingConfig::getIndexingDir(std::string& directory)
{
    SIndexingConfigClient client;
    if (!CIndexingConfigWorld::Get().Answer(MakeCall("getIndexingDir", m_jobId, m_indexServerId, m_clientId), client)) {
        return Unknown(m_clientId);
    }
    if (client.dirFailure.IsError()) return client.dirFailure;
    directory = client.indexingDir;
    return CZuError::Success();
}

CZuError SolrIndexingConfig::cleanup()
{
    SIndexingConfigClient client;
    if (!CIndexingConfigWorld::Get().Answer(MakeCall("cleanup", m_jobId, m_indexServerId, m_clientId), client)) {
        return Unknown(m_clientId);
    }
    return client.cleanupFailure;
}

} // namespace Utils
} // namespace I2

CIndexingConfigWorld& CIndexingConfigWorld::Get()
{
    static CIndexingConfigWorld world;
    return world;
}

void CIndexingConfigWorld::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_clients.clear();
    m_calls.clear();
}

void CIndexingConfigWorld::DefineClient(uint64_t clientId, const SIndexingConfigClient& client)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Defining the same id again replaces the whole entry, including its failures.
    m_clients[clientId] = client;
}

std::vector<SIndexingConfigCall> CIndexingConfigWorld::Calls() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

bool CIndexingConfigWorld::Answer(const SIndexingConfigCall& call, SIndexingConfigClient& client)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Logged before the lookup, so calls for undefined clients show up in Calls too.
    m_calls.push_back(call);
    auto found = m_clients.find(call.clientId);
    if (found == m_clients.end()) return false;
    client = found->second;
    return true;
}
