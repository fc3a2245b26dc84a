// A helper of the kind that has only the HttpGet entry, as older helpers do:
// tests load it in place of libhttpget.so to see the caller do without
// HttpGetWithLimits. Its requests have no bounds but the transport rules.
#include "httpwrap/KXLibCurl.h"

#include <curl/curl.h>

#include <string>

extern "C" __attribute__((visibility("default"))) int HttpGet(std::string url, std::string& response)
{
    response.clear();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return -static_cast<int>(CURLE_FAILED_INIT);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    KXLibCurlApplyTransportRules(curl);
    std::string failure;
    CURLcode code = static_cast<CURLcode>(KXLibCurlPerform(curl, nullptr, response, nullptr, failure));
    long status = 0;
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return -static_cast<int>(code);
    if (status < 200 || status > 299) return -static_cast<int>(status);
    return 0;
}
