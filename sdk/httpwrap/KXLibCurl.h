// The platform's HTTP connection object over libcurl: one object sends one
// request at a time (GET or POST) to a URL and keeps the reply's body and
// HTTP status until the next request.
//
// Transport rules, whatever the flags say: only http and https; https with
// the peer's certificate and host name verified (sSolrHttpCAFile of section
// "FileSystemAgent" names a CA bundle in place of the system's); no redirect
// followed; no signals; a connect time-out and a low-speed limit
// (nSolrHttpConnectTimeout 30 s, nSolrHttpLowSpeedTime 120 s,
// nSolrHttpLowSpeedLimit 1 byte/s), read for every request. No request
// carries credentials of this object's own. The bounds of a request (size,
// total time, a stop check, encodings) are the caller's: KXHttpLimits.
//
// An object serves one thread at a time; objects on several threads are
// independent (libcurl's global set-up runs once per process).
#pragma once

#include <cstddef>
#include <string>

// The libcurl option numbers that callers pass (the values of curl.h, which
// this header does not include).
enum { KXCURLOPT_NOSIGNAL = 99 };
// The libcurl result codes that the bounds of KXHttpLimits give.
enum {
    KXCURLE_OPERATION_TIMEDOUT = 28,
    KXCURLE_ABORTED_BY_CALLBACK = 42,
    KXCURLE_BAD_CONTENT_ENCODING = 61,
    KXCURLE_FILESIZE_EXCEEDED = 63,
};

// The transport rules above set on a libcurl handle (a CURL*), the settings
// read now; also the rules of the GET helper plug-in.
void KXLibCurlApplyTransportRules(void* curl);

// The bounds of one request, which the caller chooses: the GET helper's
// second entry takes them (HttpGetWithLimits, PFN_HTTPGETWITHLIMITS) and a
// KXLibCurl object keeps them for its requests (KXLibCurlSetLimits).
//
// - maxBodyBytes: the reply's body (as the caller receives it, decoded) may
//   hold at most this many bytes; a longer one, or one whose Content-Length
//   announces more, ends the transfer at once (libcurl code 63). 0: no bound.
// - totalTimeoutMs: the whole request, connect to last byte (libcurl code
//   28). 0: none.
// - shouldStop: asked at least every 200 ms while the request runs; non-zero
//   ends it within that time (libcurl code 42). Null: never asked.
// - acceptEncoding: null, "" or "identity" asks for the body as it is
//   ("Accept-Encoding: identity"); any other text is libcurl's list of
//   encodings to ask for and decode ("gzip", "gzip, deflate"). A reply whose
//   Content-Encoding (or a Transfer-Encoding other than chunked) names an
//   encoding that was not asked for is refused (libcurl code 61): its body
//   would be taken for the reply.
// - failure, failureSize: when given, why the request failed ("" when it did
//   not), zero-terminated and cut to the buffer.
//
// size is sizeof(KXHttpLimits) of the caller: a later version only adds
// fields at the end, and reads those only when size covers them.
struct KXHttpLimits {
    unsigned int size;
    unsigned long long maxBodyBytes;
    long long totalTimeoutMs;
    int (*shouldStop)(void* context);
    void* stopContext;
    const char* acceptEncoding;
    char* failure;
    size_t failureSize;
};

// The GET helper's optional second entry, "HttpGetWithLimits": HttpGet with
// the bounds above (limits may be null: none). Results as HttpGet's, and the
// negated libcurl codes 63, 42, 28 and 61 for the bounds.
typedef int (*PFN_HTTPGETWITHLIMITS)(std::string url, std::string& response, KXHttpLimits* limits);

// Runs the request set up on a libcurl handle (a CURL*, its URL and transport
// rules set) through the multi handle (a CURLM*, null: one made for the
// call), the body into body, under the limits (null: none). The libcurl
// code; failure says why in words when it is not 0.
int KXLibCurlPerform(void* curl, void* multi, std::string& body, const KXHttpLimits* limits, std::string& failure);

class KXLibCurl {
public:
    // The receiver of the reply's body in place of the object's own buffer
    // (libcurl's write-callback form).
    typedef size_t (*WriteCallback)(char* data, size_t size, size_t count, void* target);

    enum { HEADER_REQUEST = 0 };
    enum { REQUEST_GET = 0, REQUEST_POST = 1 };

    KXLibCurl();
    ~KXLibCurl();
    KXLibCurl(const KXLibCurl&) = delete;
    KXLibCurl& operator=(const KXLibCurl&) = delete;

    // Sets up the connection. The content type is added as a request header
    // unless empty. reuseConnection keeps the connection open between
    // requests of this object; keepResponse keeps the reply's body for
    // GetHttpResponse (without a write callback; with one, the callback gets
    // it). False when libcurl cannot be set up.
    bool KXLibCurlInit(const std::string& contentType, bool reuseConnection, bool keepResponse, WriteCallback callback);
    // One integer option of libcurl; false when libcurl refuses it, or for an
    // option that would undo a transport rule above (protocols, redirects,
    // verification, time-outs), which is never applied.
    bool KXLibCurlSetAdditionalOptionsIntValue(int option, long value);
    // Adds a request header (kind HEADER_REQUEST; any other kind fails).
    bool KXLibCurlAppendHeader(int kind, const std::string& header);
    // Forgets the request headers added, the content type of Init included.
    void KXLibCurlFreeHttpHeaderList();
    // Sends one request of the kind to the URL with the body (POST) and waits
    // for the reply. acceptAnyStatus false: a status outside 2xx is a failed
    // send. host names the server's host for logs only: the connection goes
    // to the URL's host. verbose logs libcurl's exchange at level 3. False
    // for a transport failure (no connection, TLS refused, time-out), a URL
    // of another scheme, a request before Init, or a refused status.
    bool KXLibCurlSendHttpReq2(int kind, const std::string& url, const char* body, size_t length, bool acceptAnyStatus,
                               const std::string& host, bool verbose);
    // The HTTP status of the last request; 0 when none came.
    unsigned long GetHttpErrorCode() const { return m_status; }
    // The last reply's body as a C string (valid until the next request), its
    // length in length; null when no reply came. The flag is not used.
    const char* GetHttpResponse(size_t& length, bool flag);
    // The libcurl code of the last request (0 success), for logs.
    int GetCurlCode() const { return m_curlCode; }
    // The bounds of the requests from now on (KXHttpLimits; its failure
    // buffer is not used: GetFailure tells). By default none.
    void KXLibCurlSetLimits(const KXHttpLimits& limits);
    // Why the last request failed, in words; "" when it did not.
    const std::string& GetFailure() const { return m_failure; }

private:
    void* m_curl;    // CURL*
    void* m_headers; // curl_slist*
    bool m_reuseConnection;
    bool m_keepResponse;
    WriteCallback m_callback;
    std::string m_response;
    bool m_haveResponse;
    unsigned long m_status;
    int m_curlCode;
    void* m_multi; // CURLM*, kept so that the connection is kept too
    KXHttpLimits m_limits;
    std::string m_acceptEncoding; // the text m_limits points to
    std::string m_failure;
};
