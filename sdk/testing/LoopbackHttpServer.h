// The content-index server of the tests: a real HTTP server process on
// 127.0.0.1 (loopback_http_server.py, Python 3's standard library) that this
// object starts on ports the kernel picks and stops by its pid (SIGTERM,
// then waitpid). Tests script its answers per method and raw request target
// (first in first out, so that a retry gets its second answer; an unscripted
// request gets 404) and read back every request it was sent, byte for byte.
// In HTTPS mode it serves a certificate for 127.0.0.1 made at start with
// openssl, which no client trusts unless told to (CertificateFile()).
#pragma once

#include "testing/TestSupport.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zutest {

struct SHttpAnswer {
    int status = 200;
    std::string contentType = "application/xml";
    std::string body;
    // "" answers; "drop" resets the connection; "empty" closes it without a
    // byte; "stall:N" sends the headers and waits N seconds before closing.
    // Or words joined by ",": "large:N" a body of N bytes (the body repeated,
    // made as it is sent), "trickle:N" N bytes a second, "chunked" HTTP/1.1
    // chunked, "gzip" gzip-compressed with its Content-Encoding.
    std::string action;
};

struct SHttpRequest {
    std::string method;
    std::string target;      // the raw request target as sent
    std::string contentType; // "" when the request had none
    std::string body;
};

class CLoopbackHttpServer {
public:
    CLoopbackHttpServer() {}
    ~CLoopbackHttpServer() { Stop(); }
    CLoopbackHttpServer(const CLoopbackHttpServer&) = delete;
    CLoopbackHttpServer& operator=(const CLoopbackHttpServer&) = delete;

    // Starts the process and waits (at most 5 s) for its ports. "" when it
    // listens, else why it does not.
    std::string Start(bool https = false);
    void Stop();
    bool IsRunning() const { return m_pid > 0; }

    // "http://127.0.0.1:<port>" (or https), without a trailing "/".
    std::string BaseUrl() const;
    // The certificate the HTTPS mode serves (its own CA), "" otherwise.
    std::string CertificateFile() const { return m_certificate; }

    // Appends an answer for the method and raw target.
    void Script(const std::string& method, const std::string& target, const SHttpAnswer& answer);
    void Script(const std::string& target, const std::string& body) { Script("GET", target, SHttpAnswer{200, "application/xml", body, ""}); }
    std::vector<SHttpRequest> Requests() const;
    std::vector<std::string> Targets() const;
    // Forgets the script and the recorded requests.
    void Reset();

private:
    std::string Control(const std::string& method, const std::string& path, const std::string& body) const;

    std::unique_ptr<CTempDir> m_dir;
    pid_t m_pid = -1;
    bool m_https = false;
    int m_port = 0;
    int m_controlPort = 0;
    std::string m_certificate;
};

// The built helper library libhttpget.so, a plug-in without its entry, and
// one with HttpGet alone (no HttpGetWithLimits).
std::string HttpGetPluginPath();
std::string HttpGetNoEntryPluginPath();
std::string HttpGetPlainPluginPath();

} // namespace zutest
