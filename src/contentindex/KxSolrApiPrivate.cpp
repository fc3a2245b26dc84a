/*
 * Fetches the description of a role from the central server, keeps it for the process, and
 * exchanges XML with a node over HTTP. Initialize asks the shared registry for the role; the
 * registry runs the fetch, parse and save steps for a role it does not hold yet and hands out the
 * kept object afterwards. The engine then takes its server URL and the node's host from that
 * object. HttpPost returns the raw text of an answer, and ParseResult turns such text into a reply
 * and checks its status. Separate locks guard the registry's roles, database properties and
 * processed collections.
 */
#include "contentindex/KxSolrApiPrivate.h"

#include "appmanager/ExecuteSP.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "httpwrap/KXLibCurl.h"
#include "index/SolrIndexingConfig.h"
#include "logging/LogWriter.h"

#include <cctype>
#include <ctime>
#include <new>

// One registry for the process, so engines for different nodes of a role work from the same
// description.
CKXSolrInfo CKxSolrApiPrivate::m_sSolrInfo;

namespace {

// The central server's procedure that describes a role of several nodes.
const unsigned long kGetBackupResponseProcedure = 0x1EA5906B;
const char kContentType[] = "Content-Type: application/xml";
// The request URL's buffer of the platform's wrapper holds less than this.
const size_t kUrlLimit = 65536;

std::string Lower(const std::string& text)
{
    std::string s = text;
    // The cast matters: a plain char may be negative for bytes above 127, and tolower is undefined
    // for such values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

long long SystemNow() { return static_cast<long long>(::time(nullptr)); }

} // namespace

// ---- role information ------------------------------------------------------

CKxSolrRoleInfo::CKxSolrRoleInfo(const std::string& roleName)
    : m_strRoleName(roleName), m_pCommitStatus(new App::SolrIndexBackup()), m_llStatusInterval(300),
      m_llNextStatusTime(0), m_pfnNow(nullptr)
{
}

long long CKxSolrRoleInfo::Now() const
{
    // Loaded once into a local, so a change of the pointer between the null test and the call
    // cannot lead to a call through null.
    PFN_UNIXNOW now = m_pfnNow.load();
    return now != nullptr ? now() : SystemNow();
}

CZuError CKxSolrRoleInfo::Initialize(unsigned long clientId, const std::string& directory)
{
    // The name becomes part of a file name in SaveBackupResponse, where a "/" would lead into
    // another folder. The check comes before the fetch, so a refused name costs no request. An
    // empty name passes.
    if (m_strRoleName.find('/') != std::string::npos || m_strRoleName == "." || m_strRoleName == "..") {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Role name [%s] cannot name a file of the metadata directory",
                                       m_strRoleName.c_str());
    }
    CZuError e = GetBackupResponse(clientId, directory);
    if (e.IsError()) return e.Push(FXLOC);
    e = ProcessBackupResponse();
    if (e.IsError()) return e.Push(FXLOC);
    // Saved only after parsing, so a description that cannot be read never reaches the metadata
    // directory. A failed save fails the whole initialization, because the release at the end of
    // the job depends on this file.
    e = SaveBackupResponse(directory);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CKxSolrRoleInfo::GetBackupResponse(unsigned long clientId, const std::string&)
{
    App::SolrBackUpRequest request;
    // The field holds a signed 32-bit number, so only the low 32 bits of the id are sent; an id of
    // 4294967295 travels as -1.
    request.setint64(App::SolrBackUpRequest::FIELD_CLIENT_ID, static_cast<int32_t>(static_cast<uint32_t>(clientId)));
    // An empty role name is replaced only in the request; the file name and the registry key keep
    // the empty string.
    request.setstring(App::SolrBackUpRequest::FIELD_ROLE_NAME, m_strRoleName.empty() ? std::string("ANY") : m_strRoleName);
    std::string requestText;
    if (request.serialize(requestText, false) != eCNMsgSuccess) requestText.clear();
    KXLOG(1, "Get solr cloud collection information for role [%s], input [%s]",
          request.getstring(App::SolrBackUpRequest::FIELD_ROLE_NAME).c_str(), requestText.c_str());
    App_ExecuteSP procedure;
    int r = procedure.executeStoredProcedure(kGetBackupResponseProcedure, requestText, m_strBackupResponse, nullptr);
    if (r != 0) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to get backup response. DB returned [%d]", r);
    return CZuError::Success();
}

// Adds to the node names and hosts without clearing them, so it should run once per object. The
// registry sees to that by building a new object for each attempt and keeping only one that
// succeeded.
CZuError CKxSolrRoleInfo::ProcessBackupResponse()
{
    if (m_strBackupResponse.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Backup response is empty");
    App::SolrBackUpResponse response;
    eCNMsgRet u = response.unserialize(m_strBackupResponse);
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to unserialize backup response xml returned [%d] [%s]",
                                       static_cast<int>(u), CSolrUtils::GetLoggableText(m_strBackupResponse).c_str());
    }
    const CNMessageList* nodes = response.getlistobject(App::SolrBackUpResponse::FIELD_NODES);
    if (nodes == nullptr || nodes->empty()) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Unable to parse the web URL because the node list is empty");
    }
    // The first node's URL serves as the server URL for the role; the check above guarantees that
    // there is a first node.
    m_strServerUrl = nodes->front().getstring(App::BackUpNodeInfo::FIELD_URL);
    KXLOG(1, "Server URL [%s]", CSolrUtils::GetLoggableUrl(m_strServerUrl).c_str());
    for (const CNMessageBase& node : *nodes) {
        std::vector<std::string> pieces;
        FXString::Split(node.getstring(App::BackUpNodeInfo::FIELD_NODE_NAME), ":", pieces);
        // Only the part before the first ":" is kept, so a node name "idx1:8983_solr" gives the
        // host "idx1". An empty list of pieces gives an empty host.
        std::string host = pieces.empty() ? std::string() : pieces.front();
        std::string client = node.getstring(App::BackUpNodeInfo::FIELD_CLIENT_NAME);
        m_vecNodeNames.push_back(client);
        m_mapHosts.insert(std::make_pair(host, client));
    }
    return CZuError::Success();
}

CZuError CKxSolrRoleInfo::SaveBackupResponse(const std::string& directory)
{
    std::string path = directory;
    FXPath::Append(path, m_strRoleName + "_" + "SolrBackupResponse.kxf").IgnoreError(); // never fails
    // Role "web" gives "web_SolrBackupResponse.kxf". The file ends with a line break that the text
    // in memory lacks, so the two are not equal byte for byte.
    CZuError e = FXFile::WriteFileAtomically(path, m_strBackupResponse + "\n");
    if (e.IsError()) {
        KXLOG(-1, "Failed to save the backup response of role [%s] to [%s]; its commit points could not be released at "
                  "the end of the job. Error [%s]",
              m_strRoleName.c_str(), path.c_str(), e.AsString().c_str());
        return e.Push(FXLOC, "Failed to save the backup response of role [%s] to [%s]", m_strRoleName.c_str(),
                      path.c_str());
    }
    return CZuError::Success();
}

CZuError CKxSolrRoleInfo::GetHostName(const std::string& nodeName, std::string& hostName) const
{
    // The map runs from host to client, so a search by client name has to walk it. Case is
    // ignored, the first match wins, and hostName is untouched when nothing matches.
    for (const auto& entry : m_mapHosts) {
        if (FXString::CompareNoCase(entry.second, nodeName) == 0) {
            hostName = entry.first;
            return CZuError::Success();
        }
    }
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Unexpected error, client name could not found in our structure [%s]",
                                   nodeName.c_str());
}

// ---- registry --------------------------------------------------------------

CZuError CKXSolrInfo::GetSolrRoleInfoObj(unsigned long clientId, std::string roleName, const std::string& directory,
                                         CKxSolrRoleInfoPtr& roleInfo)
{
    // Held through the server call and the file write too, so engines that start together for one
    // role share a single fetch. Requests for other roles wait as well.
    auto_lock hold(&m_roleMapLock);
    auto found = m_mapRoles.find(roleName);
    // The role name alone is the key: a hit returns what the first caller obtained, whatever
    // client id or directory comes with this call.
    if (found != m_mapRoles.end()) {
        roleInfo = found->second;
        return CZuError::Success();
    }
    CKxSolrRoleInfoPtr info(new (std::nothrow) CKxSolrRoleInfo(roleName));
    if (!info) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CZuError e = info->Initialize(clientId, directory);
    if (e.IsError()) return e.Push(FXLOC);
    // Stored only after every step has succeeded; a failure leaves no entry, and the next call
    // fetches again.
    m_mapRoles[roleName] = info;
    roleInfo = info;
    return CZuError::Success();
}

CZuError CKXSolrInfo::GetIndexDbProps(const long long& jobId, const unsigned long& physicalClientId,
                                      const unsigned long& clientId, App::SolrIndexBackup& props)
{
    auto_lock hold(&m_dbPropsLock);
    // One answer serves the whole process: once it is cached, the ids passed in no longer matter.
    if (m_bDbPropsCached) {
        props = m_dbProps;
        return CZuError::Success();
    }
    uint64_t job = static_cast<uint64_t>(jobId), physical = physicalClientId, client = clientId;
    I2::Utils::SolrIndexingConfig config(job, physical, client);
    CZuError e = config.getIndexingDbProps(props);
    if (e.IsError()) return e.Push(FXLOC);
    std::string text;
    eCNMsgRet s = props.serialize(text, false);
    // The text is needed only for the log, yet a failure here returns before the cache is filled,
    // so the next call asks for the properties again.
    if (s != eCNMsgSuccess) {
        return FXErrorUtil::ErrorInt(FXLOC, static_cast<int>(s), "Failed to serialize indexing DB properties response");
    }
    KXLOG(0, "Indexing DB properties response for client with id [%lu] is [%s]", clientId, text.c_str());
    m_dbProps = props;
    m_bDbPropsCached = true;
    return CZuError::Success();
}

bool CKXSolrInfo::IsMetadataProcessedForCollection(const std::string& collection)
{
    // Lowered here and in the setter, so "Docs" and "DOCS" count as one collection.
    std::string name = Lower(collection);
    auto_lock hold(&m_processedLock);
    for (const std::string& done : m_processedCollections) {
        if (done == name) return true;
    }
    return false;
}

void CKXSolrInfo::SetMetadataProcessedForCollection(const std::string& collection)
{
    std::string name = Lower(collection);
    auto_lock hold(&m_processedLock);
    // No check for duplicates: a name stored twice only lengthens the list, since the search stops
    // at its first match.
    m_processedCollections.push_back(name);
}

// ---- requests --------------------------------------------------------------

CKxSolrApiPrivate::CKxSolrApiPrivate(unsigned int clientId, const std::string& metadataNode,
                                     const std::string& metadataDirectory, const std::string& roleName,
                                     const std::string& nodeName, KXJobCtrlClient* jobControl)
    : CSolrIndexApiPrivate(clientId, metadataDirectory, roleName, jobControl, true), m_bInitialized(false),
      m_strMetadataNode(metadataNode), m_strNodeName(nodeName), m_bMetadataCollection(false), m_bPostFlag(false),
      m_pCurl(new KXLibCurl())
{
}

CKxSolrApiPrivate::~CKxSolrApiPrivate() {}

bool CKxSolrApiPrivate::IsInitialized() { return m_bInitialized; }

CZuError CKxSolrApiPrivate::RequireRoleInfo(const FXCodeLocation& location) const
{
    // Tests the pointer and not m_bInitialized, so calls that need just the description work once
    // Initialize has stored it, even if one of its later steps failed.
    if (m_pRoleInfo) return CZuError::Success();
    return FXErrorUtil::ErrorWin32(location, 774, "Solr API object is not initialized");
}

long long CKxSolrApiPrivate::JobIdOrZero() const { return m_pJobControl != nullptr ? m_pJobControl->GetJobID() : 0; }

CZuError CKxSolrApiPrivate::Initialize()
{
    CKxSolrRoleInfoPtr info;
    CZuError e = m_sSolrInfo.GetSolrRoleInfoObj(static_cast<unsigned long>(m_ullClientId), m_strRoleName,
                                                m_strMetadataDirectory, info);
    if (e.IsError()) return e.Push(FXLOC);
    m_pRoleInfo = info;
    m_strServerUrl = info->GetServerUrl();
    e = LoadKxCurlWrapper();
    if (e.IsError()) return e.Push(FXLOC);
    e = InitializePerformanceCounters();
    if (e.IsError()) return e.Push(FXLOC);
    if (!m_strNodeName.empty()) {
        // The node name is matched against the client names of the description, and the host found
        // goes along with each request in HttpPost.
        e = info->GetHostName(m_strNodeName, m_strNodeHostName);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // Set last, so that a failure above makes the next call repeat the sequence; the role then
    // comes from the registry without another fetch.
    m_bInitialized = true;
    return CZuError::Success();
}

CZuError CKxSolrApiPrivate::InitializeCurlObject()
{
    if (!m_pCurl->KXLibCurlInit(kContentType, true, true, nullptr)) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to initialize curl object");
    }
    // Without this option libcurl may use signals for time-outs during name lookup, which does not
    // suit a process with several threads.
    if (!m_pCurl->KXLibCurlSetAdditionalOptionsIntValue(KXCURLOPT_NOSIGNAL, 1)) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to set curl option:[CURLOPT_NOSIGNAL]");
    }
    // A non-empty header string also marks the curl object as set up, so it is stored only after
    // both calls have succeeded.
    m_strContentTypeHeader = kContentType;
    return CZuError::Success();
}

// Posts the body and waits for the answer. The response is replaced only when text has arrived;
// until then it keeps what the caller passed in, and the failure message prints that. Success
// rests on the result of the send call, while the HTTP status is used only in the error text.
CZuError CKxSolrApiPrivate::HttpPost(const std::string& url, const std::string& body, std::string& response)
{
    // A job already told to stop sends nothing. The same code 995 is returned when a running
    // transfer is cut off, so callers can treat both alike.
    if (m_pJobControl != nullptr && m_pJobControl->checkQuitFlag() != 0) {
        KXLOG(0, "Interrupted by Job Manager");
        return FXErrorUtil::ErrorWin32(FXLOC, 995);
    }
    // Both counters are dereferenced below, so a call before they exist is refused.
    if (!m_pHttpCallCounter || !m_pDataTransferCounter) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Solr API object is not initialized");
    }
    std::string shown = CSolrUtils::GetLoggableUrl(url);
    KXLOG(0, "Request [%s]", shown.c_str());
    // The body is the role's description, whose node URLs may carry a password.
    KXLOG(3, "Request [%s] with request body [%s]", shown.c_str(), CSolrUtils::GetLoggableText(body).c_str());
    m_pHttpCallCounter->Start();
    m_pDataTransferCounter->Start();
    // Set up by the first request that needs it; after a failure the string is still empty and the
    // next request tries again.
    if (m_strContentTypeHeader.empty()) {
        CZuError e = InitializeCurlObject();
        if (e.IsError()) return e.Push(FXLOC, "Failed to initialise curl object");
    }
    // The header list outlives a request, so without this each further request would carry one
    // more Content-Type line.
    m_pCurl->KXLibCurlFreeHttpHeaderList();
    if (!m_pCurl->KXLibCurlAppendHeader(KXLibCurl::HEADER_REQUEST, kContentType)) {
        KXLOG(-1, "Failed to append content type header to curl object, content type=%s", kContentType);
    }
    // The platform copies the URL into a buffer of this size.
    if (url.size() >= kUrlLimit) {
        // A URL of 65535 bytes still passes, which leaves one byte for the NUL. The message shows
        // at most 256 bytes of the loggable form.
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Request URL too long [%zu bytes], Request [%.256s...]", url.size(),
                                       shown.c_str());
    }
    m_pCurl->KXLibCurlSetLimits(RequestLimits(nullptr, 0));
    bool sent = m_pCurl->KXLibCurlSendHttpReq2(KXLibCurl::REQUEST_POST, url, body.data(), body.size(), false,
                                               m_strNodeHostName, m_bPostFlag);
    unsigned long status = m_pCurl->GetHttpErrorCode();
    if (!sent) {
        const int code = m_pCurl->GetCurlCode();
        // An aborted transfer counts as a stopped job only if the quit flag is really set;
        // otherwise it is reported as a failed request below.
        if (code == KXCURLE_ABORTED_BY_CALLBACK && m_pJobControl != nullptr && m_pJobControl->checkQuitFlag() != 0) {
            KXLOG(0, "Interrupted by Job Manager");
            return FXErrorUtil::ErrorWin32(FXLOC, 995);
        }
        std::string reason;
        // Only for these three codes is the wrapper's own failure text added to the message.
        if (code == KXCURLE_FILESIZE_EXCEEDED || code == KXCURLE_BAD_CONTENT_ENCODING || code == KXCURLE_OPERATION_TIMEDOUT)
            reason = ": " + m_pCurl->GetFailure();
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "HTTP POST failed. Request [%s], Response [%s], retCode [%lu]%s",
                                       CSolrUtils::GetLoggableText(body).c_str(),
                                       CSolrUtils::GetLoggableText(response).c_str(), status, reason.c_str());
    }
    size_t length = 0;
    const char* text = m_pCurl->GetHttpResponse(length, false);
    // Null is an error, but a text of length 0 is accepted and left for the caller to judge.
    if (text == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Received empty response");
    response.assign(text, length);
    m_pDataTransferCounter->Stop(response.size());
    m_pHttpCallCounter->Stop();
    KXLOG(3, "Response [%s]", CSolrUtils::GetLoggableText(response).c_str());
    return CZuError::Success();
}

// Checks the status of the reply as a whole, then that of each core, and stops at the first error.
// Afterwards coreResult holds the status of the last core looked at, which is the failing one
// after a core error; without cores it is not touched.
CZuError CKxSolrApiPrivate::ParseResult(const std::string& response, App::SolrIndexBackup& reply, App::GenericResp& coreResult)
{
    eCNMsgRet u = reply.unserialize(response);
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorInt(FXLOC, static_cast<int>(u), "Failed to unserialize response xml, error=[%d], response=[%s]",
                                     static_cast<int>(u), CSolrUtils::GetLoggableText(response).c_str());
    }
    const CNMessageBase* overall = App::SolrIndexBackup::Resp(reply);
    if (App::GenericResp::ReturnVal(overall) != 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error occurred, returnVal=[%d], errorMsg=[%s]",
                                       App::GenericResp::ReturnVal(overall), App::GenericResp::ErrorMsg(overall).c_str());
    }
    const CNMessageList* cores = App::SolrIndexBackup::Cores(reply);
    if (cores == nullptr) return CZuError::Success();
    for (const CNMessageBase& core : *cores) {
        // Asked for each core, so a long list does not hold up a job that is told to stop.
        CZuError e = PeriodicQuitCheck();
        if (e.IsError()) return e.Push(FXLOC);
        const CNMessageBase* status = App::SolrCoreIndex::Resp(core);
        // A core without a status gets a freshly built result, so the previous core's values
        // cannot be taken for its own.
        coreResult = status != nullptr ? App::GenericResp(*status) : App::GenericResp();
        if (coreResult.getReturnVal() != 0) {
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Solr returned error, error [%d] errorMsg=[%s]",
                                           coreResult.getReturnVal(), coreResult.getErrorMsg().c_str());
        }
    }
    return CZuError::Success();
}

// Parses the description text again to read the client ids. A name that is not found still gives
// success and leaves id as it was, so the caller should preset id to a value it can recognize.
CZuError CKxSolrApiPrivate::GetPhysicalClientID(const std::string& nodeName, int& id)
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    App::SolrBackUpResponse response;
    eCNMsgRet u = response.unserialize(m_pRoleInfo->GetBackupResponseText());
    if (u != eCNMsgSuccess) {
        return FXErrorUtil::ErrorInt(FXLOC, static_cast<int>(u), "Failed to unserialize backup response xml [%s]",
                                     CSolrUtils::GetLoggableText(m_pRoleInfo->GetBackupResponseText()).c_str());
    }
    const CNMessageList* nodes = response.getlistobject(App::SolrBackUpResponse::FIELD_NODES);
    if (nodes == nullptr) return CZuError::Success();
    for (const CNMessageBase& node : *nodes) {
        if (FXString::CompareNoCase(node.getstring(App::BackUpNodeInfo::FIELD_CLIENT_NAME), nodeName) == 0) {
            // The loop goes on after a match, so the last of several nodes with the same client
            // name decides.
            id = App::SolrFields::Int32(&node, App::BackUpNodeInfo::FIELD_CLIENT_ID);
        }
    }
    return CZuError::Success();
}

void CKxSolrApiPrivate::GetNodes(std::vector<std::string>& nodes)
{
    if (m_pRoleInfo) {
        nodes = m_pRoleInfo->GetNodeNames();
    } else {
        // Without a description the list is emptied, so old entries of the caller cannot pass for
        // node names.
        nodes.clear();
    }
}

CZuError CKxSolrApiPrivate::GetHostName(const std::string& nodeName, std::string& hostName)
{
    CZuError e = RequireRoleInfo(FXLOC);
    if (e.IsError()) return e;
    e = m_pRoleInfo->GetHostName(nodeName, hostName);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
