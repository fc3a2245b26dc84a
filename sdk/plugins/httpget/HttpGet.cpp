// libhttpget.so: the helper library through which the content-index code
// sends its GET requests, loaded at run time from the base home folder.
//
// Result of HttpGet: 0 for a 2xx reply, the negated libcurl code for a
// transport failure (no connection, TLS refused, time-out, empty reply), the
// negated HTTP status for any other reply. The response holds the body
// received in every case (replacing what it held).
//
// Safe defaults, since the server's URL comes from the central server and the
// names in the request from earlier replies: only http and https, peer and
// host verification of https on, no redirect followed, no signals, and a
// connect time-out and a low-speed limit so that a stuck server cannot hold a
// job forever. The limits are
// settings of section "FileSystemAgent": nSolrHttpConnectTimeout (seconds,
// 30), nSolrHttpLowSpeedTime (seconds, 120) and nSolrHttpLowSpeedLimit
// (bytes per second, 1); sSolrHttpCAFile names a CA bundle to trust in place
// of the system's. The POST wrapper of the stand-in keeps the same rules
// (KXLibCurlApplyTransportRules).
//
// HttpGetWithLimits is HttpGet under the caller's bounds (KXHttpLimits: the
// body's size, the total time, a stop check asked while the request runs,
// the encodings asked for). Callers look it up beside HttpGet and use it
// where it is there; HttpGet asks for the body unencoded and has no bounds.
#include "httpwrap/KXLibCurl.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace {

// One GET under the limits (null: none).
int Get(const std::string& url, std::string& response, KXHttpLimits* limits)
{
    static std::once_flag s_global;
    std::call_once(s_global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    response.clear();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return -static_cast<int>(CURLE_FAILED_INIT);
    // Limits of a caller of an older version: only the fields it knew.
    KXHttpLimits known = KXHttpLimits();
    known.size = sizeof(known);
    if (limits != nullptr && limits->size >= sizeof(KXHttpLimits)) known = *limits;
    curl_slist* headers = nullptr;
    const char* encoding = known.acceptEncoding;
    if (encoding == nullptr || *encoding == '\0' || std::string(encoding) == "identity")
        headers = curl_slist_append(nullptr, "Accept-Encoding: identity");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    KXLibCurlApplyTransportRules(curl);
    if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    std::string failure;
    CURLcode code = static_cast<CURLcode>(KXLibCurlPerform(curl, nullptr, response, &known, failure));
    long status = 0;
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (limits != nullptr && limits->size >= sizeof(KXHttpLimits) && limits->failure != nullptr && limits->failureSize > 0) {
        if (code == CURLE_OK && (status < 200 || status > 299)) failure = "HTTP status " + std::to_string(status);
        size_t n = std::min(failure.size(), limits->failureSize - 1);
        failure.copy(limits->failure, n);
        limits->failure[n] = '\0';
    }

    if (code != CURLE_OK) return -static_cast<int>(code);
    if (status < 200 || status > 299) return -static_cast<int>(status);
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int HttpGet(std::string url, std::string& response)
{
    return Get(url, response, nullptr);
}

extern "C" __attribute__((visibility("default"))) int HttpGetWithLimits(std::string url, std::string& response,
                                                                         KXHttpLimits* limits)
{
    return Get(url, response, limits);
}
