/*
 * Runs a Python server as a child process and drives it over a second, control port with libcurl.
 * Start waits for the child to write both port numbers into a file in the object's temporary
 * folder; Script, Requests and Reset then go through Control, so they need a Start that returned
 * "". Script and Requests exchange lines of tab-separated fields whose texts are hex-encoded.
 * m_pid is above 0 while there is a child to stop and reap.
 */
#include "testing/LoopbackHttpServer.h"
#include "testing/TestSupport.h"

#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zutest {

namespace {

// Writes two digits per byte, so that a tab or newline inside a field cannot be taken for a
// separator: a tab becomes "09". The loop reads unsigned chars because a negative char would index
// outside digits.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// Reverses Hex pair by pair: "4142" gives "AB". A last digit without a partner is dropped, and a
// pair that does not start as a number makes std::stoi throw.
std::string Unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    // Starting with one field keeps empty ones countable: "a" and a tab give "a" and "", and an
    // empty line gives one empty field.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') fields.emplace_back();
        else fields.back().push_back(c);
    }
    return fields;
}

size_t Collect(char* data, size_t size, size_t count, void* target)
{
    // libcurl may hand over a reply in several pieces, hence append; returning a count other than
    // the one it gave would abort the transfer.
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

std::string CLoopbackHttpServer::Start(bool https)
{
    Stop();
    m_dir.reset(new CTempDir());
    m_https = https;
    m_certificate.clear();
    std::vector<std::string> argv;
    // Debian's interpreter where it stands, else the first on PATH.
    argv.push_back(access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3");
    argv.push_back(std::string(FSSCAN_SDK_TESTING_DIR) + "/loopback_http_server.py");
    std::string portFile = m_dir->File("ports");
    argv.push_back(portFile);
    if (https) {
        std::string cert = m_dir->File("server.crt");
        std::string key = m_dir->File("server.key");
        if (zutest::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}) != 0) {
            return "openssl could not make a certificate";
        }
        m_certificate = cert;
        argv.push_back(cert);
        argv.push_back(key);
    }
    if (zutest::RunProgram(argv, &m_pid) != 0) {
        m_pid = -1;
        return "python3 could not be started";
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream ports(portFile);
        if (ports >> m_port >> m_controlPort) return std::string();
        int status = 0;
        // This call also reaps a child that has ended, so m_pid must be cleared: the kernel may
        // give the number to another process, which Stop would then signal.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return "the server process ended before it listened";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return "the server did not write its ports within 5 s";
}

void CLoopbackHttpServer::Stop()
{
    // The test also keeps kill from getting -1, which would signal every process the caller may
    // signal.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

std::string CLoopbackHttpServer::BaseUrl() const
{
    return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string CLoopbackHttpServer::Control(const std::string& method, const std::string& path, const std::string& body) const
{
    std::string url = "http://127.0.0.1:" + std::to_string(m_controlPort) + path;
    std::string reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (method == "POST") {
        // libcurl keeps only the pointer, so body has to live until the transfer is done; the
        // explicit size lets it be empty or hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || status != 200) throw std::runtime_error("control request " + path + " failed");
    return reply;
}

void CLoopbackHttpServer::Script(const std::string& method, const std::string& target, const SHttpAnswer& answer)
{
    Control("POST", "/script",
            Hex(method) + "\t" + Hex(target) + "\t" + std::to_string(answer.status) + "\t" + Hex(answer.contentType) + "\t" +
                Hex(answer.body) + "\t" + Hex(answer.action) + "\n");
}

std::vector<SHttpRequest> CLoopbackHttpServer::Requests() const
{
    std::vector<SHttpRequest> requests;
    std::string text = Control("GET", "/requests", std::string());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> f = Fields(text.substr(start, end - start));
        // A request without a content type still has four fields, one of them empty; a line with
        // another count is passed over.
        if (f.size() == 4) requests.push_back(SHttpRequest{Unhex(f[0]), Unhex(f[1]), Unhex(f[2]), Unhex(f[3])});
        start = end + 1;
    }
    return requests;
}

std::vector<std::string> CLoopbackHttpServer::Targets() const
{
    std::vector<std::string> targets;
    for (const SHttpRequest& r : Requests()) targets.push_back(r.target);
    return targets;
}

void CLoopbackHttpServer::Reset() { Control("POST", "/reset", std::string()); }

std::string HttpGetPluginPath() { return FSSCAN_HTTPGET_PLUGIN; }
std::string HttpGetNoEntryPluginPath() { return FSSCAN_HTTPGET_NOENTRY_PLUGIN; }
std::string HttpGetPlainPluginPath() { return FSSCAN_HTTPGET_PLAIN_PLUGIN; }

} // namespace zutest
