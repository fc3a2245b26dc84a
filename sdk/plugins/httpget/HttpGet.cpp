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
// job forever (its quit flag is only asked before a request). The limits are
// settings of section "FileSystemAgent": nSolrHttpConnectTimeout (seconds,
// 30), nSolrHttpLowSpeedTime (seconds, 120) and nSolrHttpLowSpeedLimit
// (bytes per second, 1); sSolrHttpCAFile names a CA bundle to trust in place
// of the system's. The POST wrapper of the stand-in keeps the same rules
// (KXLibCurlApplyTransportRules).
#include "httpwrap/KXLibCurl.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace {

size_t AppendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int HttpGet(std::string url, std::string& response)
{
    static std::once_flag s_global;
    std::call_once(s_global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    response.clear();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return -static_cast<int>(CURLE_FAILED_INIT);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    KXLibCurlApplyTransportRules(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK) return -static_cast<int>(code);
    if (status < 200 || status > 299) return -static_cast<int>(status);
    return 0;
}
