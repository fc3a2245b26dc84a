/*
 * Fetches and judges an index server's replies over HTTP, and ends core restores at that server. A
 * caller loads the helper library and makes the counters before the first request, because HttpGet
 * refuses to run without them; GetSolrURL must also have stored the server's base URL before
 * StopRestore builds its address on it. A request takes its bounds from the platform settings,
 * runs through the helper, and its body goes to CheckSolrError, which reads the overall status
 * before the status of the cores. Errors travel up as CZuError values, with the caller's location
 * pushed on. The job manager's quit flag can end the work before a request, during one, or while a
 * long reply is being checked.
 */
#include "contentindex/SolrIndexApiPrivate.h"

#include "appmanager/ExecuteSP.h"
#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"
#include "messages/ClientDatabaseMessages.h"

#include <cctype>
#include <cstdio>
#include <unordered_map>

std::atomic<long long> CSolrIndexApiPrivate::s_llCount(0);

namespace {

// Falls back when the setting is missing, 0 or above 1073741824, so a setting of 0 can't switch a
// bound off. The ceiling also keeps the callers' arithmetic in range: the largest accepted value
// shifted left by 20 is 2 to the power of 50, which still fits 64 bits.
long Setting(const char* name, long fallback)
{
    uint64_t value = 0;
    if (KXPlatformInfo::getNumber("FileSystemAgent", name, &value) == 0 || value == 0 || value > (1u << 30)) return fallback;
    return static_cast<long>(value);
}

// The central server's procedure that names a client's index server.
const unsigned long kGetIndexServerProcedure = 0x0D4F58D3;

std::string LowerAscii(const std::string& text)
{
    std::string s = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Without a job controller the quit checks let the work go on and JobId gives 0. The
// complete-restore flag is off, so the destructor sends nothing.
CSolrIndexApiPrivate::CSolrIndexApiPrivate()
    : m_pJobControl(nullptr), m_pfnHttpGet(nullptr), m_pfnHttpGetWithLimits(nullptr), m_ullClientId(0), m_bCompleteRestore(false), m_iIndexServerId(0)
{
}

// Only stores its arguments; no library is loaded and no server asked here. The job controller is
// kept as a plain pointer and not deleted by this class, so it must outlive the object, whose
// destructor may still use it through StopRestore.
CSolrIndexApiPrivate::CSolrIndexApiPrivate(unsigned int clientId, const std::string& metadataDirectory,
                                           const std::string& roleName, KXJobCtrlClient* jobControl, bool completeRestore)
    : m_pJobControl(jobControl), m_pfnHttpGet(nullptr), m_pfnHttpGetWithLimits(nullptr), m_strMetadataDirectory(metadataDirectory), m_ullClientId(clientId),
      m_strRoleName(roleName), m_bCompleteRestore(completeRestore), m_iIndexServerId(0)
{
}

CSolrIndexApiPrivate::~CSolrIndexApiPrivate()
{
    bool inRestore = false;
    {
        // The inner scope gives the mutex back before StopRestore, which takes it for itself and
        // holds it through a request.
        auto_lock hold(m_basePathMutex);
        inRestore = !m_mapCoreBasePaths.empty();
    }
    if (inRestore && m_bCompleteRestore) {
        CZuError e = StopRestore();
        if (e.IsError()) KXLOG(1, "%s", e.AsString().c_str());
    }
}

long long CSolrIndexApiPrivate::JobId() const { return m_pJobControl != nullptr ? m_pJobControl->GetJobID() : 0; }

// The required entry is stored only once it has been found, so a failed call leaves both stored
// pointers as they were. A missing second entry isn't an error: it is logged, and HttpGet then
// uses the plain entry.
CZuError CSolrIndexApiPrivate::LoadKxCurlWrapper()
{
    KXPI_PlatformBase platform;
    const char* baseHome = platform.getBaseHomeDirectory();
    std::string path = std::string(baseHome != nullptr ? baseHome : "") + "/libhttpget.so";
    // The loader is local; the library stays loaded after it, for the entry
    // is used for the life of this object.
    CZuLibrary library(false);
    CZuError e = library.Load(path, true);
    if (e.IsError()) return e.Push(FXLOC);
    PFN_HTTPGET entry = nullptr;
    e = library.GetAddress("HttpGet", entry);
    if (e.IsError()) return e.Push(FXLOC);
    m_pfnHttpGet = entry;
    PFN_HTTPGETWITHLIMITS bounded = nullptr;
    if (library.GetAddress("HttpGetWithLimits", bounded).IsError()) {
        // Set back to null so that HttpGet's choice between the entries never rests on what a
        // failed lookup left in the variable.
        bounded = nullptr;
        KXLOG(1, "The HTTP helper [%s] has no HttpGetWithLimits: a reply's size is checked once it is in, and the "
                 "quit flag only before a request", path.c_str());
    }
    m_pfnHttpGetWithLimits = bounded;
    return CZuError::Success();
}

// Allocation without exceptions lets a shortage of memory come back as an error value. If the
// second counter fails, the first stays in place, and HttpGet still refuses because it asks for
// both.
CZuError CSolrIndexApiPrivate::InitializePerformanceCounters()
{
    m_pHttpCallCounter = make_unique_nothrow<CAverageCounter>(nullptr);
    if (!m_pHttpCallCounter) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    m_pHttpCallCounter->Initialize();
    m_pHttpCallCounter->EnableLogging();
    m_pHttpCallCounter->SetName("REST API - Http calls", JobId());

    m_pDataTransferCounter = make_unique_nothrow<CMediaSpeedCounter>(nullptr);
    if (!m_pDataTransferCounter) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    m_pDataTransferCounter->Initialize();
    m_pDataTransferCounter->EnableLogging();
    m_pDataTransferCounter->SetName("REST API - Data transfered", JobId());
    return CZuError::Success();
}

CZuError CSolrIndexApiPrivate::PeriodicQuitCheck()
{
    // fetch_add returns the value before the addition, so adding 1 gives each call its own number:
    // calls 1 to 999 pass without asking the job manager, and call 1000 asks. Relaxed order is
    // enough because no other data is published through the count. The count spans all objects, so
    // an object's own thousandth call need not be the one that asks.
    long long count = s_llCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count % 1000 == 0 && m_pJobControl != nullptr && m_pJobControl->checkQuitFlag() != 0) {
        KXLOG(0, "Interrupted by Job Manager");
        return FXErrorUtil::ErrorWin32(FXLOC, 995);
    }
    return CZuError::Success();
}

// Static with an untyped argument so that it fits the helper's callback; the pointer is the one
// RequestLimits put into stopContext, so the engine must stay alive until the request returns.
int CSolrIndexApiPrivate::QuitRequested(void* engine)
{
    const CSolrIndexApiPrivate* self = static_cast<const CSolrIndexApiPrivate*>(engine);
    return self->m_pJobControl != nullptr && self->m_pJobControl->checkQuitFlag() != 0 ? 1 : 0;
}

// The result points into this object and into the caller's failure buffer, so both must outlive
// the request, and a later call on the same object may change the encoding text behind an earlier
// result.
KXHttpLimits CSolrIndexApiPrivate::RequestLimits(char* failure, size_t failureSize)
{
    KXHttpLimits limits = KXHttpLimits();
    limits.size = sizeof(limits);
    // A shift by 20 turns MiB into bytes: the default 64 becomes 67108864.
    limits.maxBodyBytes = static_cast<unsigned long long>(Setting("nSolrHttpMaxReplyMB", 64)) << 20;
    limits.totalTimeoutMs = static_cast<long long>(Setting("nSolrHttpTotalTimeout", 3600)) * 1000;
    limits.shouldStop = &CSolrIndexApiPrivate::QuitRequested;
    limits.stopContext = this;
    m_strAcceptEncoding = "identity";
    KXPlatformInfo::getString("FileSystemAgent", "sSolrHttpAcceptEncoding", &m_strAcceptEncoding);
    // Covers a setting that is present but empty; the preset above covers one that leaves the
    // string untouched.
    if (m_strAcceptEncoding.empty()) m_strAcceptEncoding = "identity";
    limits.acceptEncoding = m_strAcceptEncoding.c_str();
    limits.failure = failure;
    limits.failureSize = failureSize;
    // RequestError reads this buffer even when the plain helper entry, which never sees it, made
    // the request; an empty string then means no reason is known.
    if (failure != nullptr && failureSize > 0) failure[0] = '\0';
    return limits;
}

CZuError CSolrIndexApiPrivate::RequestError(const FXCodeLocation& location, int result, const std::string& shownUrl,
                                            const std::string& response, const char* failure)
{
    // The helper reports its codes negated, hence the minus signs. An abort counts as a stop only
    // if the quit flag is still set when asked again here; otherwise it is reported as 774 with
    // its number.
    if (result == -static_cast<int>(KXCURLE_ABORTED_BY_CALLBACK) && m_pJobControl != nullptr &&
        m_pJobControl->checkQuitFlag() != 0) {
        KXLOG(0, "Interrupted by Job Manager");
        return FXErrorUtil::ErrorWin32(location, 995);
    }
    // The reason where a bound ended the request; a refused status or a
    // broken connection says enough by its number.
    std::string reason;
    if (failure != nullptr && *failure != '\0' &&
        (result == -static_cast<int>(KXCURLE_FILESIZE_EXCEEDED) || result == -static_cast<int>(KXCURLE_BAD_CONTENT_ENCODING) ||
         result == -static_cast<int>(KXCURLE_OPERATION_TIMEDOUT)))
        reason = std::string(": ") + failure;
    return FXErrorUtil::ErrorWin32(location, 774, "Error receiving HTTP response [%d], Request [%s], Response [%s]%s", result,
                                   shownUrl.c_str(), CSolrUtils::GetLoggableText(response).c_str(), reason.c_str());
}

CZuError CSolrIndexApiPrivate::HttpGet(const std::string& url, std::string& response)
{
    if (m_pJobControl != nullptr && m_pJobControl->checkQuitFlag() != 0) {
        KXLOG(0, "Interrupted by Job Manager");
        return FXErrorUtil::ErrorWin32(FXLOC, 995);
    }
    if (m_pfnHttpGet == nullptr || !m_pHttpCallCounter || !m_pDataTransferCounter) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "HTTP GET function is not loaded");
    }
    // A URL may carry a user and password; neither goes into a log or an error.
    std::string shown = CSolrUtils::GetLoggableUrl(url);
    KXLOG(0, "Request [%s]", shown.c_str());
    char failure[512];
    KXHttpLimits limits = RequestLimits(failure, sizeof failure);
    m_pHttpCallCounter->Start();
    m_pDataTransferCounter->Start();
    int result = m_pfnHttpGetWithLimits != nullptr ? m_pfnHttpGetWithLimits(FXString::ToString(url), response, &limits)
                                                   : m_pfnHttpGet(FXString::ToString(url), response);
    // Both counters stop before the result is judged, so failed requests are measured too, with
    // the bytes that had arrived.
    m_pDataTransferCounter->Stop(response.size());
    m_pHttpCallCounter->Stop();
    // Only a result that isn't already a failure is replaced, so a helper's own error code
    // survives. With the default bound a body of 67108864 bytes passes and one byte more fails.
    // The text written to the buffer reaches the message through RequestError.
    if (result >= 0 && response.size() > limits.maxBodyBytes) {
        // A helper without the bounded entry read it whole.
        snprintf(failure, sizeof failure, "the reply is larger than the bound of %llu bytes", limits.maxBodyBytes);
        result = -static_cast<int>(KXCURLE_FILESIZE_EXCEEDED);
    }
    if (result < 0) return RequestError(FXLOC, result, shown, response, failure);
    KXLOG(3, "Response [%s]", CSolrUtils::GetLoggableText(response).c_str());
    return CZuError::Success();
}

CZuError CSolrIndexApiPrivate::GetSolrURL()
{
    EVGui::AnalyticsEngineClientID request;
    KxEntities::ClientEntity client;
    // The id passes through 32 signed bits: 7 stays 7, while an id above 2147483647 is sent as a
    // negative number, 4294967295 as -1.
    client.setint64(KxEntities::ClientEntity::FIELD_CLIENT_ID, static_cast<int32_t>(static_cast<uint32_t>(m_ullClientId)));
    request.setobject(EVGui::AnalyticsEngineClientID::FIELD_CLIENT, client);
    std::string requestText;
    // Clears whatever a failed serialization left, so the procedure gets an empty text and not a
    // partial message; its return value then decides.
    if (request.serialize(requestText, false) != eCNMsgSuccess) requestText.clear();
    KXLOG(1, "Get solr URL [%s]", requestText.c_str());

    std::string replyText;
    App_ExecuteSP procedure;
    int r = procedure.executeStoredProcedure(kGetIndexServerProcedure, requestText, replyText, nullptr);
    if (r != 0) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to get solr URL. DB returned [%d]", r);
    // The reply names the server by its URL, which may carry a password.
    KXLOG(1, "outXML [%s]", CSolrUtils::GetLoggableText(replyText).c_str());

    EVGui::IndexServerList reply;
    eCNMsgRet u = reply.unserialize(replyText);
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to unserialize response xml returned [%d] [%s]", static_cast<int>(u),
                                       CSolrUtils::GetLoggableText(replyText).c_str());
    }
    const CNMessageList* servers = reply.getlistobject(EVGui::IndexServerList::FIELD_SERVERS);
    if (servers == nullptr || servers->empty()) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Output xml is empty. Unable to get the solr URL");
    }
    // Further servers in the list are ignored; the emptiness test above is what makes front()
    // valid.
    const CNMessageBase& first = servers->front();
    std::string url;
    // Read into a local first, so an entry without a readable URL leaves the one already held in
    // place.
    if (first.getstring(EVGui::AnalyticsEngine::FIELD_URL, url) == eCNMsgSuccess) m_strServerUrl = url;
    m_iIndexServerId = App::SolrFields::Int32(&first, EVGui::AnalyticsEngine::FIELD_INDEX_SERVER_ID);
    KXLOG(1, "Server URL [%s]", CSolrUtils::GetLoggableUrl(m_strServerUrl).c_str());
    return CZuError::Success();
}

// Judges the requested cores in the order given and ignores reply entries nobody asked for. For
// cores A and b with reply entries a (status 0) and B (status 5), A passes and b fails with 5. An
// empty core list passes on the overall status alone and leaves coreStatus as the caller had it.
CZuError CSolrIndexApiPrivate::CheckSolrError(std::vector<std::string> cores, const std::string& response,
                                              App::SolrIndexBackup& reply, App::GenericResp& coreStatus)
{
    eCNMsgRet u = reply.unserialize(response);
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to unserialize response xml error [%d]", static_cast<int>(u));
    }
    const CNMessageBase* overall = App::SolrIndexBackup::Resp(reply);
    if (App::GenericResp::ReturnVal(overall) != 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Solr returned error, returnVal [%d] errorMsg [%s]",
                                       App::GenericResp::ReturnVal(overall), App::GenericResp::ErrorMsg(overall).c_str());
    }
    // The entries by lower-cased name, once, each name's entries in reply
    // order: the walk of every entry for every core would be quadratic in a
    // reply of many cores. The rules stay those of that walk: every matching
    // entry is judged, the first failing one fails, and the last match's
    // status is the one left in coreStatus.
    const CNMessageList* entries = App::SolrIndexBackup::Cores(reply);
    // The pointers lead into the reply's own entry list, so the reply must not be changed or read
    // in again while this map is in use.
    std::unordered_map<std::string, std::vector<const CNMessageBase*>> byName;
    if (entries != nullptr) {
        byName.reserve(entries->size());
        for (const CNMessageBase& entry : *entries) byName[LowerAscii(App::SolrCoreIndex::CoreName(entry))].push_back(&entry);
    }
    for (const std::string& core : cores) {
        // Asked per core and again per entry, so a reply with very many cores can still be
        // interrupted with 995.
        CZuError e = PeriodicQuitCheck();
        if (e.IsError()) return e.Push(FXLOC);
        auto found = byName.find(LowerAscii(core));
        if (found == byName.end()) {
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error incorrect response, Core not found in the response, core [%s]",
                                           core.c_str());
        }
        for (const CNMessageBase* entry : found->second) {
            e = PeriodicQuitCheck();
            if (e.IsError()) return e.Push(FXLOC);
            const CNMessageBase* status = App::SolrCoreIndex::Resp(*entry);
            if (status != nullptr) {
                // Copied before it is tested, so after a core's failure the caller finds the
                // failing status in coreStatus.
                coreStatus = App::GenericResp(*status);
            } else {
                coreStatus = App::GenericResp();
            }
            if (coreStatus.getReturnVal() != 0) {
                return FXErrorUtil::ErrorWin32(FXLOC, 774, "Solr returned error for core [%s], error [%d] errorMsg [%s]",
                                               core.c_str(), coreStatus.getReturnVal(), coreStatus.getErrorMsg().c_str());
            }
        }
    }
    return CZuError::Success();
}

// One name needs no lookup table, so the entries are walked once and compared without regard to
// case. The walk goes on after a match: a second entry of the same core with a non-zero status
// still fails the check.
CZuError CSolrIndexApiPrivate::CheckSolrError(const std::string& core, const std::string& response, App::SolrIndexBackup& reply)
{
    eCNMsgRet u = reply.unserialize(response);
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to unserialize response xml, error=[%d], response=[%s]",
                                       static_cast<int>(u), CSolrUtils::GetLoggableText(response).c_str());
    }
    const CNMessageBase* overall = App::SolrIndexBackup::Resp(reply);
    if (App::GenericResp::ReturnVal(overall) != 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error occurred, returnVal=[%d], errorMsg=[%s]",
                                       App::GenericResp::ReturnVal(overall), App::GenericResp::ErrorMsg(overall).c_str());
    }
    bool matched = false;
    const CNMessageList* entries = App::SolrIndexBackup::Cores(reply);
    if (entries != nullptr) {
        for (const CNMessageBase& entry : *entries) {
            CZuError e = PeriodicQuitCheck();
            if (e.IsError()) return e.Push(FXLOC);
            if (FXString::CompareNoCase(App::SolrCoreIndex::CoreName(entry), core) != 0) continue;
            matched = true;
            const CNMessageBase* status = App::SolrCoreIndex::Resp(entry);
            if (App::GenericResp::ReturnVal(status) != 0) {
                return FXErrorUtil::ErrorWin32(FXLOC, 774, "Solr returned error for core [%s], error [%d] errorMsg=[%s]",
                                               core.c_str(), App::GenericResp::ReturnVal(status),
                                               App::GenericResp::ErrorMsg(status).c_str());
            }
        }
    }
    // A reply with no entry list ends here too, so silence about the core is never taken as
    // success.
    if (!matched) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error incorrect response, Core not found in the response, core [%s]",
                                       core.c_str());
    }
    return CZuError::Success();
}

// Copies the names out under the mutex and doesn't clear the vector first, so a caller wanting
// only these names passes an empty one.
void CSolrIndexApiPrivate::GetSolrCoreNamesForRestore(std::vector<std::string>& names)
{
    auto_lock hold(m_basePathMutex);
    for (const auto& core : m_mapCoreBasePaths) names.push_back(core.first);
}

// Names are joined as they stand, without URL encoding, unlike the list StopRestore sends. Cores a
// and b give "a,b,"; an empty map gives an empty string.
std::string CSolrIndexApiPrivate::GetFormattedCoreNamesForRestore()
{
    auto_lock hold(m_basePathMutex);
    std::string list;
    for (const auto& core : m_mapCoreBasePaths) list += core.first + ",";
    return list;
}

CZuError CSolrIndexApiPrivate::StopRestore()
{
    // Held until the return, through the request as well, so no core can join the map between the
    // listing and the clearing and be dropped without having been completed.
    // GetSolrCoreNamesForRestore takes the same mutex again on this thread, so the mutex has to
    // allow that.
    auto_lock hold(m_basePathMutex);
    std::vector<std::string> cores;
    GetSolrCoreNamesForRestore(cores);
    // With no core in restore no request is made, so a repeated call after a success does nothing.
    if (cores.empty()) return CZuError::Success();
    std::string list;
    for (const std::string& core : cores) {
        std::string encoded;
        // Each name is encoded by itself before joining, so the commas added here stay separators.
        // One name that can't be encoded ends the call before anything is sent.
        CZuError e = CSolrUtils::EncodeUrlName(core, encoded);
        if (e.IsError()) return e.Push(FXLOC);
        list += encoded + ",";
    }
    std::string response;
    CZuError e = HttpGet(m_strServerUrl + "/solr/api/admin/operations/restore/complete/" + list, response);
    if (e.IsError()) return e.Push(FXLOC);
    App::SolrIndexBackup reply;
    App::GenericResp status;
    // Compared with the plain names, not the encoded ones, because the reply is matched by core
    // name.
    e = CheckSolrError(cores, response, reply, status);
    if (e.IsError()) return e.Push(FXLOC, "Solr returned error");
    // Reached only when the server confirmed every core. After any failure the map stays whole, so
    // a later call, or the destructor with its flag set, sends the full list again.
    m_mapCoreBasePaths.clear();
    return CZuError::Success();
}
