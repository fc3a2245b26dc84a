#include "httpwrap/KXLibCurl.h"

#include "config/PlatformInfo.h"
#include "logging/LogWriter.h"

#include <curl/curl.h>

#include <mutex>

static_assert(static_cast<int>(KXCURLOPT_NOSIGNAL) == static_cast<int>(CURLOPT_NOSIGNAL), "the option number of curl.h");

namespace {

size_t AppendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

long Setting(const char* name, long fallback)
{
    uint64_t value = 0;
    if (KXPlatformInfo::getNumber("FileSystemAgent", name, &value) == 0) return fallback;
    return static_cast<long>(value);
}

int Trace(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        KXLOG(3, "curl: %s", line.c_str());
    }
    return 0;
}

// Integer options through which a caller could weaken the transport rules
// (the protocol lists are texts, which this wrapper never sets for callers).
bool IsGuarded(int option)
{
    switch (option) {
    case CURLOPT_SSL_VERIFYPEER:
    case CURLOPT_SSL_VERIFYHOST:
    case CURLOPT_PROXY_SSL_VERIFYPEER:
    case CURLOPT_PROXY_SSL_VERIFYHOST:
    case CURLOPT_FOLLOWLOCATION:
    case CURLOPT_CONNECTTIMEOUT:
    case CURLOPT_CONNECTTIMEOUT_MS:
    case CURLOPT_LOW_SPEED_TIME:
    case CURLOPT_LOW_SPEED_LIMIT:
    case CURLOPT_UNRESTRICTED_AUTH:
        return true;
    default:
        return false;
    }
}

} // namespace

void KXLibCurlApplyTransportRules(void* handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    std::string caFile;
    KXPlatformInfo::getString("FileSystemAgent", "sSolrHttpCAFile", &caFile);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl keeps a copy of the text; without one, the system's bundle.
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, Setting("nSolrHttpConnectTimeout", 30));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Setting("nSolrHttpLowSpeedTime", 120));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, Setting("nSolrHttpLowSpeedLimit", 1));
}

KXLibCurl::KXLibCurl()
    : m_curl(nullptr), m_headers(nullptr), m_reuseConnection(false), m_keepResponse(false), m_callback(nullptr),
      m_haveResponse(false), m_status(0), m_curlCode(0)
{
}

KXLibCurl::~KXLibCurl()
{
    KXLibCurlFreeHttpHeaderList();
    if (m_curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

bool KXLibCurl::KXLibCurlInit(const std::string& contentType, bool reuseConnection, bool keepResponse, WriteCallback callback)
{
    static std::once_flag s_global;
    std::call_once(s_global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    if (m_curl == nullptr) m_curl = curl_easy_init();
    if (m_curl == nullptr) return false;
    m_reuseConnection = reuseConnection;
    m_keepResponse = keepResponse;
    m_callback = callback;
    KXLibCurlFreeHttpHeaderList();
    if (!contentType.empty() && !KXLibCurlAppendHeader(HEADER_REQUEST, contentType)) return false;
    return true;
}

bool KXLibCurl::KXLibCurlSetAdditionalOptionsIntValue(int option, long value)
{
    if (m_curl == nullptr || IsGuarded(option)) return false;
    return curl_easy_setopt(static_cast<CURL*>(m_curl), static_cast<CURLoption>(option), value) == CURLE_OK;
}

bool KXLibCurl::KXLibCurlAppendHeader(int kind, const std::string& header)
{
    if (kind != HEADER_REQUEST) return false;
    // A header line holding CR or LF would add headers of its own.
    if (header.find_first_of("\r\n") != std::string::npos) return false;
    curl_slist* list = curl_slist_append(static_cast<curl_slist*>(m_headers), header.c_str());
    if (list == nullptr) return false;
    m_headers = list;
    return true;
}

void KXLibCurl::KXLibCurlFreeHttpHeaderList()
{
    if (m_headers != nullptr) curl_slist_free_all(static_cast<curl_slist*>(m_headers));
    m_headers = nullptr;
}

bool KXLibCurl::KXLibCurlSendHttpReq2(int kind, const std::string& url, const char* body, size_t length,
                                      bool acceptAnyStatus, const std::string& host, bool verbose)
{
    m_response.clear();
    m_haveResponse = false;
    m_status = 0;
    m_curlCode = CURLE_FAILED_INIT;
    CURL* curl = static_cast<CURL*>(m_curl);
    if (curl == nullptr || (kind != REQUEST_GET && kind != REQUEST_POST)) return false;
    if (!m_reuseConnection) curl_easy_reset(curl);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    KXLibCurlApplyTransportRules(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(m_headers));
    if (m_callback != nullptr) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, m_callback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m_response);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m_response);
    }
    curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, verbose ? Trace : nullptr);
    if (kind == REQUEST_POST) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body != nullptr ? length : 0));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (verbose) KXLOG(3, "Sending to host [%s]", host.c_str());

    CURLcode code = curl_easy_perform(curl);
    m_curlCode = code;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_status = static_cast<unsigned long>(status);
    if (code != CURLE_OK) return false;
    m_haveResponse = m_keepResponse && m_callback == nullptr;
    if (!acceptAnyStatus && (status < 200 || status > 299)) return false;
    return true;
}

const char* KXLibCurl::GetHttpResponse(size_t& length, bool)
{
    length = m_haveResponse ? m_response.size() : 0;
    return m_haveResponse ? m_response.c_str() : nullptr;
}
