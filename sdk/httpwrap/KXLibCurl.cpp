/*
 * Sends HTTP GET and POST requests through libcurl, with fixed transport rules and limits on a
 * reply's size, total time and encodings. A KXLibCurl object is initialised, given headers,
 * options and limits, then asked to send; reply, status and failure text stay with it until the
 * next send. Without a caller's receiver, KXLibCurlPerform runs the transfer, and an STransfer on
 * its stack links the body, header and progress callbacks with the loop that drives them. With a
 * receiver, curl_easy_perform runs it and the limits play no part.
 */
#include "httpwrap/KXLibCurl.h"

#include "config/PlatformInfo.h"
#include "logging/LogWriter.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

// These numbers are cast straight to and from libcurl's own types, so a mismatch has to stop the
// build.
static_assert(static_cast<int>(KXCURLOPT_NOSIGNAL) == static_cast<int>(CURLOPT_NOSIGNAL), "the option number of curl.h");
static_assert(static_cast<int>(KXCURLE_OPERATION_TIMEDOUT) == static_cast<int>(CURLE_OPERATION_TIMEDOUT), "curl.h");
static_assert(static_cast<int>(KXCURLE_ABORTED_BY_CALLBACK) == static_cast<int>(CURLE_ABORTED_BY_CALLBACK), "curl.h");
static_assert(static_cast<int>(KXCURLE_BAD_CONTENT_ENCODING) == static_cast<int>(CURLE_BAD_CONTENT_ENCODING), "curl.h");
static_assert(static_cast<int>(KXCURLE_FILESIZE_EXCEEDED) == static_cast<int>(CURLE_FILESIZE_EXCEEDED), "curl.h");

namespace {

long Setting(const char* name, long fallback)
{
    uint64_t value = 0;
    // A return of 0 from getNumber selects the fallback.
    if (KXPlatformInfo::getNumber("FileSystemAgent", name, &value) == 0) return fallback;
    return static_cast<long>(value);
}

bool StartsNoCase(const std::string& text, const char* prefix)
{
    size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

int Trace(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    // Body and TLS data blocks are passed over; only libcurl's messages and the headers reach the
    // log.
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
        // A block of headers goes out whole: one line each, and the
        // credentials that a URL's user information turned into stay out.
        std::string block(data, size);
        size_t start = 0;
        while (start < block.size()) {
            size_t end = block.find('\n', start);
            if (end == std::string::npos) end = block.size();
            std::string line = block.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.empty()) continue;
            // "Authorization: Basic abc" is logged as "Authorization: [not logged]". The test
            // looks at the start of a line, which is why the block is split first.
            if (StartsNoCase(line, "Authorization:") || StartsNoCase(line, "Proxy-Authorization:"))
                line = line.substr(0, line.find(':') + 1) + " [not logged]";
            KXLOG(3, "curl: %s", line.c_str());
        }
    }
    // libcurl requires 0 from a debug callback.
    return 0;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// The words of a comma-separated header value, lower-cased.
std::vector<std::string> Words(const std::string& value)
{
    // "gzip, , BR" gives "gzip" and "br": blank words are dropped. The last word sets end to the
    // text's size, so start passes the size and the loop ends.
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        std::string word = Lower(Trim(value.substr(start, end - start)));
        if (!word.empty()) words.push_back(word);
        start = end + 1;
    }
    return words;
}

bool IsIdentity(const char* encoding)
{
    // Null, empty and "identity" in any case mean a plain body. A list such as "identity, gzip"
    // does not.
    return encoding == nullptr || *encoding == '\0' || Lower(Trim(encoding)) == "identity";
}

// What one transfer under limits keeps between libcurl's calls.
struct STransfer {
    // libcurl's callbacks get this object as their target pointer, so it must outlive the
    // transfer. The body belongs to the caller, and bytes already in it count towards the bound.
    std::string* body = nullptr;
    const KXHttpLimits* limits = nullptr;
    std::vector<std::string> accepted; // the encodings asked for, lower-cased
    std::string failure;
    // A callback can only make libcurl report a general write error, so the real reason waits here
    // until the transfer has ended.
    CURLcode refused = CURLE_OK; // the code of a body or header refused here
    bool stopped = false;
    std::chrono::steady_clock::time_point nextStopCheck;

    // 0 means no bound.
    unsigned long long MaxBody() const { return limits != nullptr ? limits->maxBodyBytes : 0; }
    // The stop check, at most every 200 ms (it may ask the job manager).
    bool ShouldStop()
    {
        // Once stopped, the answer stays true and the caller's function is not asked again.
        if (stopped) return true;
        if (limits == nullptr || limits->shouldStop == nullptr) return false;
        auto now = std::chrono::steady_clock::now();
        if (now < nextStopCheck) return false;
        // Progress and the transfer loop both come through here and share this clock, so together
        // they ask no more often than one of them would.
        nextStopCheck = now + std::chrono::milliseconds(200);
        if (limits->shouldStop(limits->stopContext) != 0) {
            stopped = true;
            failure = "the request was stopped by its caller";
        }
        return stopped;
    }
};

// The transfer loop waits for half of this, 100 ms, at a time. ShouldStop spells out its own 200
// ms, so a change of pace has to be made in both places.
const std::chrono::milliseconds kStopCheckInterval(200);

// Receives the body after libcurl has decoded it, so the bound counts decoded bytes. Returning
// fewer bytes than were given makes libcurl end the transfer.
size_t BoundedBody(char* data, size_t size, size_t count, void* target)
{
    STransfer& t = *static_cast<STransfer*>(target);
    const size_t n = size * count;
    const unsigned long long bound = t.MaxBody();
    // Checked before appending, so the body does not pass the bound: with a bound of 100 and 90
    // bytes held, 10 more are taken and 20 are refused whole.
    if (bound != 0 && t.body->size() + n > bound) {
        t.failure = "the reply is larger than the bound of " + std::to_string(bound) + " bytes";
        t.refused = CURLE_FILESIZE_EXCEEDED;
        return 0; // CURLE_WRITE_ERROR, told apart below
    }
    // Grown by doubling, but never past the bound: a body at the bound then
    // holds one buffer of its size, not one of twice that.
    const size_t needed = t.body->size() + n;
    // With a bound of 1000, a capacity of 600 and 700 bytes needed, doubling would give 1200 and
    // the bound cuts that to 1000. Without a bound the string grows in its own way.
    if (bound != 0 && needed > t.body->capacity())
        t.body->reserve(static_cast<size_t>(std::min<unsigned long long>(std::max<size_t>(needed, 2 * t.body->capacity()), bound)));
    t.body->append(data, n);
    return n;
}

// Looks at one header line at a time, before the body arrives, and refuses a reply that is
// announced as too large or comes in an encoding not asked for. A return of 0 ends the transfer,
// as in BoundedBody.
size_t CheckHeader(char* data, size_t size, size_t count, void* target)
{
    STransfer& t = *static_cast<STransfer*>(target);
    const size_t n = size * count;
    std::string line(data, n);
    size_t colon = line.find(':');
    // The status line, such as "HTTP/1.1 200 OK", and the blank line that ends the headers have no
    // colon and pass.
    if (colon == std::string::npos) return n;
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string value = line.substr(colon + 1);
    if (name == "content-length") {
        const unsigned long long bound = t.MaxBody();
        // Decoded bodies may be longer than announced; only a plain body's
        // length is its size.
        const unsigned long long announced = strtoull(Trim(value).c_str(), nullptr, 10);
        // An empty accepted list means that a plain body was asked for. A number too large for
        // strtoull becomes its greatest value and is refused here under any smaller bound.
        if (bound != 0 && t.accepted.empty() && announced > bound) {
            t.failure = "the reply announces " + std::to_string(announced) + " bytes, more than the bound of " +
                        std::to_string(bound) + " bytes";
            t.refused = CURLE_FILESIZE_EXCEEDED;
            return 0;
        }
        // Reserving the announced size saves regrowth. Without a bound this is done only up to 64
        // MiB, so a larger announcement alone does not claim memory; the body then grows as it
        // arrives.
        if (announced > 0 && announced <= (bound != 0 ? bound : 64u << 20)) t.body->reserve(announced);
    } else if (name == "content-encoding" || name == "transfer-encoding") {
        for (const std::string& word : Words(value)) {
            // libcurl removes chunked framing itself, so it needs no asking.
            if (word == "identity" || (name == "transfer-encoding" && word == "chunked")) continue;
            bool asked = false;
            for (const std::string& a : t.accepted) asked = asked || a == word;
            // A transfer encoding other than these is refused even when its name is in the
            // accepted list, which speaks for content encodings only.
            if (name == "transfer-encoding" || !asked) {
                t.failure = "the reply's " + std::string(name == "content-encoding" ? "Content-Encoding" : "Transfer-Encoding") +
                            " [" + Trim(value) + "] was not asked for";
                t.refused = CURLE_BAD_CONTENT_ENCODING;
                return 0;
            }
        }
    }
    return n;
}

int Progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<STransfer*>(target)->ShouldStop() ? 1 : 0;
}

// Copies the text into the caller's fixed buffer, cut to fit and always ended with a zero: a
// buffer of 8 takes 7 characters. Without a buffer it does nothing.
void Fail(const KXHttpLimits* limits, const std::string& failure)
{
    if (limits == nullptr || limits->failure == nullptr || limits->failureSize == 0) return;
    size_t n = std::min(failure.size(), limits->failureSize - 1);
    memcpy(limits->failure, failure.data(), n);
    limits->failure[n] = '\0';
}

} // namespace

// Runs one transfer on a handle whose URL, method and transport rules are already set, and returns
// its CURLcode. It installs its own body, header and progress callbacks and its own total timeout
// over those on the handle. The failure text is empty on success; after a failure the body may
// hold the part that had arrived.
int KXLibCurlPerform(void* handle, void* multiHandle, std::string& body, const KXHttpLimits* limits, std::string& failure)
{
    CURL* curl = static_cast<CURL*>(handle);
    failure.clear();
    // Clears the text of an earlier request from the caller's buffer.
    Fail(limits, failure);
    STransfer t;
    t.body = &body;
    t.limits = limits;
    const char* encoding = limits != nullptr ? limits->acceptEncoding : nullptr;
    // With a null value libcurl sends no Accept-Encoding and decodes nothing. The header that asks
    // for identity is the caller's to add, as KXLibCurlSendHttpReq2 does.
    if (IsIdentity(encoding)) {
        // Asked as a header: CURLOPT_ACCEPT_ENCODING would make libcurl
        // decode what it knows even unasked.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    } else {
        // CheckHeader compares these words whole, so the caller lists bare names such as "gzip,
        // deflate".
        t.accepted = Words(encoding);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, encoding);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, BoundedBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CheckHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // libcurl calls the progress function only while this option is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // 0 sets no total limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(limits != nullptr && limits->totalTimeoutMs > 0 ? limits->totalTimeoutMs : 0));
    // Starting at the present moment lets the first check ask at once, so a request that is
    // already to be stopped ends early.
    t.nextStopCheck = std::chrono::steady_clock::now();

    // The multi interface, so that the stop check runs on a clock of its own
    // even while no byte comes (libcurl's progress calls may then come only
    // once a second).
    CURLM* multi = static_cast<CURLM*>(multiHandle);
    // The multi handle holds the pool of connections. One that the caller passes in keeps them
    // open for its next request; one made here closes them at the end.
    const bool ownMulti = multi == nullptr;
    if (ownMulti) multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode code = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
    } else {
        bool done = false;
        while (!done) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            // The result has to be copied out of the message now, because the message is no longer
            // valid once the handle is removed.
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                    code = message->data.result;
                    done = true;
                }
            }
            if (done) break;
            if (running == 0) {
                code = CURLE_FAILED_INIT; // ended without a result: never seen
                break;
            }
            // Asked here as well as in Progress, so a silent server does not delay the stop.
            if (t.ShouldStop()) {
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Returns early when a socket has something to do, so the 100 ms limit delays stop
            // checks and not data.
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(kStopCheckInterval.count() / 2), nullptr);
        }
        // Removing the handle also ends a transfer that is still running. It must come before the
        // multi handle's cleanup and before the easy handle is used elsewhere.
        curl_multi_remove_handle(multi, curl);
    }
    if (ownMulti) curl_multi_cleanup(multi);

    // The handle may serve a request without limits next.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

    // A stop by the caller outranks whatever code the transfer ended with.
    if (t.stopped) code = CURLE_ABORTED_BY_CALLBACK;
    // Turns the write error that a callback's 0 caused into its reason, for example
    // CURLE_FILESIZE_EXCEEDED for a body past the bound. A write error with no refusal stays as it
    // is.
    if (code == CURLE_WRITE_ERROR && t.refused != CURLE_OK) code = t.refused;
    if (code != CURLE_OK) {
        // The text noted by a callback names the actual sizes or encoding, so it goes before
        // libcurl's general one.
        failure = !t.failure.empty() ? t.failure : std::string(curl_easy_strerror(code));
        if (code == CURLE_OPERATION_TIMEDOUT && limits != nullptr && limits->totalTimeoutMs > 0 && t.failure.empty())
            failure += " (the request may take at most " + std::to_string(limits->totalTimeoutMs) + " ms)";
    }
    Fail(limits, failure);
    return code;
}

namespace {

// Integer options through which a caller could weaken the transport rules
// (the protocol lists are texts, which this wrapper never sets for callers).
bool IsGuarded(int option)
{
    // libcurl keeps one value for the second and millisecond forms of a timeout, the last one set
    // winning, so both forms are listed. A new rule that callers may not change belongs here as
    // well as in KXLibCurlApplyTransportRules.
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
    case CURLOPT_TIMEOUT:
    case CURLOPT_TIMEOUT_MS:
    case CURLOPT_NOPROGRESS:
        return true;
    default:
        return false;
    }
}

} // namespace

// Sets the rules anew for each request, because curl_easy_reset clears them and the settings may
// have changed in between.
void KXLibCurlApplyTransportRules(void* handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    std::string caFile;
    KXPlatformInfo::getString("FileSystemAgent", "sSolrHttpCAFile", &caFile);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx reply comes back as the final status.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which a program with several threads needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host that was asked for.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl keeps a copy of the text; without one, the system's bundle.
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, Setting("nSolrHttpConnectTimeout", 30));
    // Together with the limit below, this ends a stalled transfer and not a long one: by default,
    // one that stays under 1 byte per second for 120 seconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Setting("nSolrHttpLowSpeedTime", 120));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, Setting("nSolrHttpLowSpeedLimit", 1));
}

KXLibCurl::KXLibCurl()
    : m_curl(nullptr), m_headers(nullptr), m_reuseConnection(false), m_keepResponse(false), m_callback(nullptr),
      m_haveResponse(false), m_status(0), m_curlCode(0), m_multi(nullptr), m_limits()
{
    m_limits.size = sizeof(m_limits);
}

void KXLibCurl::KXLibCurlSetLimits(const KXHttpLimits& limits)
{
    // Starts from the defaults, so a structure that is turned away below also drops the limits set
    // before.
    m_limits = KXHttpLimits();
    m_limits.size = sizeof(m_limits);
    if (limits.size < sizeof(KXHttpLimits)) return; // a caller of another version: no bounds it did not give
    m_limits.maxBodyBytes = limits.maxBodyBytes;
    m_limits.totalTimeoutMs = limits.totalTimeoutMs;
    m_limits.shouldStop = limits.shouldStop;
    m_limits.stopContext = limits.stopContext;
    // The text is copied into the object, and m_limits points at that copy, so the caller's text
    // need not live on. The caller's failure buffer is not taken over; the object reports through
    // m_failure.
    m_acceptEncoding = limits.acceptEncoding != nullptr ? limits.acceptEncoding : "";
    m_limits.acceptEncoding = m_acceptEncoding.c_str();
}

KXLibCurl::~KXLibCurl()
{
    KXLibCurlFreeHttpHeaderList();
    // The easy handle goes before the multi handle whose connections it used, the order libcurl
    // asks for.
    if (m_curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_curl));
    if (m_multi != nullptr) curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

bool KXLibCurl::KXLibCurlInit(const std::string& contentType, bool reuseConnection, bool keepResponse, WriteCallback callback)
{
    static std::once_flag s_global;
    // libcurl's global set-up must come before the first handle; call_once lets objects on several
    // threads start together.
    std::call_once(s_global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // Handles are made once and kept, so a repeated call changes only the modes and the headers.
    if (m_curl == nullptr) m_curl = curl_easy_init();
    if (m_curl == nullptr) return false;
    if (m_multi == nullptr) m_multi = curl_multi_init();
    if (m_multi == nullptr) return false;
    m_reuseConnection = reuseConnection;
    m_keepResponse = keepResponse;
    m_callback = callback;
    // Earlier headers are dropped here, so headers must be appended after this call.
    KXLibCurlFreeHttpHeaderList();
    // The text is added as a whole header line, so it has to carry its name, as in "Content-Type:
    // application/json".
    if (!contentType.empty() && !KXLibCurlAppendHeader(HEADER_REQUEST, contentType)) return false;
    return true;
}

bool KXLibCurl::KXLibCurlSetAdditionalOptionsIntValue(int option, long value)
{
    // Fails before KXLibCurlInit and for the options that IsGuarded lists.
    if (m_curl == nullptr || IsGuarded(option)) return false;
    // The value travels as a long, so the option must be one that takes a long.
    // KXLibCurlSendHttpReq2 resets the handle's options unless the object was initialised to reuse
    // its connection.
    return curl_easy_setopt(static_cast<CURL*>(m_curl), static_cast<CURLoption>(option), value) == CURLE_OK;
}

bool KXLibCurl::KXLibCurlAppendHeader(int kind, const std::string& header)
{
    if (kind != HEADER_REQUEST) return false;
    // A header line holding CR or LF would add headers of its own.
    if (header.find_first_of("\r\n") != std::string::npos) return false;
    // libcurl copies the text. On failure it returns null and leaves the old list as it was, so
    // m_headers changes only after success.
    curl_slist* list = curl_slist_append(static_cast<curl_slist*>(m_headers), header.c_str());
    if (list == nullptr) return false;
    m_headers = list;
    return true;
}

void KXLibCurl::KXLibCurlFreeHttpHeaderList()
{
    if (m_headers != nullptr) curl_slist_free_all(static_cast<curl_slist*>(m_headers));
    // Null lets the next append start a new list and makes a second call harmless.
    m_headers = nullptr;
}

bool KXLibCurl::KXLibCurlSendHttpReq2(int kind, const std::string& url, const char* body, size_t length,
                                      bool acceptAnyStatus, const std::string& host, bool verbose)
{
    // The results of the last request go first, so an early return does not show an old reply. The
    // code starts as CURLE_FAILED_INIT for the same reason.
    m_response.clear();
    m_failure.clear();
    m_haveResponse = false;
    m_status = 0;
    m_curlCode = CURLE_FAILED_INIT;
    CURL* curl = static_cast<CURL*>(m_curl);
    if (curl == nullptr || (kind != REQUEST_GET && kind != REQUEST_POST)) return false;
    // Puts the options back to their defaults; libcurl keeps live connections through a reset.
    if (!m_reuseConnection) curl_easy_reset(curl);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    KXLibCurlApplyTransportRules(curl);
    // The caller's headers and, where the body is asked for as it is, the
    // encoding that says so.
    curl_slist* headers = nullptr;
    // The list is copied for each request, so the encoding header added below does not pile up in
    // m_headers over repeated sends.
    for (curl_slist* h = static_cast<curl_slist*>(m_headers); h != nullptr; h = h->next) {
        curl_slist* more = curl_slist_append(headers, h->data);
        if (more == nullptr) {
            curl_slist_free_all(headers);
            return false;
        }
        headers = more;
    }
    if (m_callback == nullptr && IsIdentity(m_limits.acceptEncoding)) {
        curl_slist* more = curl_slist_append(headers, "Accept-Encoding: identity");
        if (more == nullptr) {
            curl_slist_free_all(headers);
            return false;
        }
        headers = more;
    }
    // libcurl keeps only the pointer, so the list must live until the transfer has ended.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (m_callback != nullptr) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, m_callback);
        // The caller's receiver gets the address of m_response as its target.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m_response);
    }
    curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, verbose ? Trace : nullptr);
    if (kind == REQUEST_POST) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the body, which must stay valid until this call returns. An empty
        // text stands in for null, since without one libcurl would ask its read callback for the
        // data.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
        // The explicit size lets a body hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body != nullptr ? length : 0));
    } else {
        // Also turns a reused handle back from an earlier POST.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // The host serves this log line only; the request goes to the URL.
    if (verbose) KXLOG(3, "Sending to host [%s]", host.c_str());

    // A caller's receiver takes the body as it comes, unbounded; the
    // object's own buffer is bounded.
    CURLcode code = m_callback != nullptr ? curl_easy_perform(curl)
                                          : static_cast<CURLcode>(KXLibCurlPerform(curl, m_multi, m_response, &m_limits, m_failure));
    // The handle must let go of the list before it is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    m_curlCode = code;
    if (code != CURLE_OK && m_failure.empty()) m_failure = curl_easy_strerror(code);
    long status = 0;
    // Read even after a failure, so a reply whose body was refused still gives its status; it is 0
    // when no reply came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_status = static_cast<unsigned long>(status);
    if (code != CURLE_OK) return false;
    // Set before the status is judged, so the body of a 404 can be read although the call returns
    // false.
    m_haveResponse = m_keepResponse && m_callback == nullptr;
    if (!acceptAnyStatus && (status < 200 || status > 299)) return false;
    return true;
}

// The pointer belongs to the object and holds until the next send. An empty reply that was kept
// gives a non-null pointer with length 0, while no kept reply gives null.
const char* KXLibCurl::GetHttpResponse(size_t& length, bool)
{
    length = m_haveResponse ? m_response.size() : 0;
    return m_haveResponse ? m_response.c_str() : nullptr;
}
