/*
 * Turns the calls of a connection into SIndexingCall records and passes them to one process-wide
 * world, which picks the result and keeps the record. A connection holds just its serial and a
 * ready flag. initialize sets that flag from its own result, and the other calls pass it along, so
 * they get -1 until initialize has succeeded, unless a script says otherwise. Connections share
 * the world's call list, counts and scripts, all guarded by its lock.
 */
#include "index/IndexingConnection.h"

#include "index/IndexingServiceWorld.h"

namespace {
// Building a std::string from a null pointer is undefined, so null becomes empty text here.
std::string TextOf(const char* text)
{
    return text != nullptr ? text : "";
}

SIndexingCall MakeCall(const char* name, unsigned long serial)
{
    SIndexingCall call;
    call.name = name;
    call.connection = serial;
    return call;
}
} // namespace

IndexingConnection::IndexingConnection() : m_serial(CIndexingServiceWorld::Get().NewConnection()), m_initialized(false) {}

IndexingConnection::~IndexingConnection() {}

int IndexingConnection::Answer(SIndexingCall& call)
{
    return CIndexingServiceWorld::Get().Answer(call, m_initialized);
}

int IndexingConnection::initialize(uint64_t plexonId, uint64_t appId, uint64_t connectionId, KXBkpLevel backupLevel,
                                   const char* connectionName, const char* connectionHost, const char* hostName,
                                   uint64_t flags)
{
    SIndexingCall call = MakeCall("initialize", m_serial);
    call.numbers = {plexonId, appId, connectionId, backupLevel, flags};
    call.texts = {TextOf(connectionName), TextOf(connectionHost), TextOf(hostName)};
    // initialize itself is what makes the connection ready.
    const int result = CIndexingServiceWorld::Get().Answer(call, true);
    // A repeated initialize that fails takes readiness away again, and a scripted non-zero result
    // of either sign counts as failure.
    m_initialized = result == 0;
    return result;
}

void IndexingConnection::setStreamJobId(uint64_t jobId)
{
    SIndexingCall call = MakeCall("setStreamJobId", m_serial);
    call.numbers = {jobId};
    // The result is dropped, but a call made too early is still recorded with its -1.
    Answer(call);
}

int IndexingConnection::sendAfileInfo(ArchiveFileId_t* afile, bool flag, uint64_t number1, uint64_t number2)
{
    SIndexingCall call = MakeCall("sendAfileInfo", m_serial);
    call.numbers = {flag ? 1u : 0u, number1, number2};
    // The record is copied by value, so the caller may reuse it afterwards. For null the copy
    // keeps its zeros and nullArgument tells it from a real all-zero record.
    if (afile != nullptr)
        call.afile = *afile;
    else
        call.nullArgument = true;
    return Answer(call);
}

int IndexingConnection::sendMetaDataInfo(IdxMetadata::IdxMetaData* message)
{
    return SendMessage("sendMetaDataInfo", message);
}

int IndexingConnection::sendFileInfo(CXFileHeader* header, uint64_t fileSequence, const char* text, uint64_t value)
{
    SIndexingCall call = MakeCall("sendFileInfo", m_serial);
    call.numbers = {fileSequence, value};
    call.texts = {TextOf(text)};
    // TextOf has made null and "" look the same, so the difference is kept here.
    call.nullText = text == nullptr;
    if (header != nullptr)
        call.header = *header;
    else
        call.nullArgument = true;
    return Answer(call);
}

int IndexingConnection::sendIndexingV2Command(Indexing::IdxCommand* command)
{
    return SendMessage("sendIndexingV2Command", command);
}

int IndexingConnection::SendMessage(const char* name, const CNMessageBase* message)
{
    SIndexingCall call = MakeCall(name, m_serial);
    if (message != nullptr)
        call.message = *message;
    else
        call.nullArgument = true;
    return Answer(call);
}

int IndexingConnection::backupDone(int status)
{
    SIndexingCall call = MakeCall("backupDone", m_serial);
    // A negative status wraps: -1 is stored as 18446744073709551615 and reads back as -1 when cast
    // to int64_t.
    call.numbers = {static_cast<uint64_t>(static_cast<int64_t>(status))};
    return Answer(call);
}

CIndexingServiceWorld& CIndexingServiceWorld::Get()
{
    static CIndexingServiceWorld world;
    return world;
}

// Existing connections keep their serial and ready flag, so one made after a reset can share a
// serial with an older one.
void CIndexingServiceWorld::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_connections = 0;
    m_calls.clear();
    m_counts.clear();
    m_scripts.clear();
}

void CIndexingServiceWorld::SetResult(const std::string& name, int nth, int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SScript script;
    // Turns the relative nth into an absolute call count: after two calls of the name, nth 1 is
    // stored as 3. Zero stays zero and matches any count.
    script.nth = nth == 0 ? 0 : m_counts[name] + nth;
    script.result = result;
    m_scripts.insert(std::make_pair(name, script));
}

std::vector<SIndexingCall> CIndexingServiceWorld::Calls(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<SIndexingCall> calls;
    for (const SIndexingCall& call : m_calls)
        if (name.empty() || call.name == name) calls.push_back(call);
    return calls;
}

unsigned long CIndexingServiceWorld::NewConnection()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ++m_connections;
}

int CIndexingServiceWorld::Answer(SIndexingCall& call, bool initialized)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int count = ++m_counts[call.name];
    call.result = initialized ? 0 : -1;
    auto range = m_scripts.equal_range(call.name);
    // There is no break, so the script added last wins among those that match. With "every call:
    // 5" and then "second call: 7", the second call answers 7; added the other way round, it
    // answers 5. A script also overrides the -1 of an unready connection.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.nth == 0 || it->second.nth == count) call.result = it->second.result;
    // Stored after the result is set, so the kept copy includes it.
    m_calls.push_back(call);
    return call.result;
}
