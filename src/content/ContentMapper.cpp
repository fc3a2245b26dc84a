/*
 * Translates paths between a backup host and its proxy by swapping the leading base, using a map
 * from proxy base to host base. initialize fills the map from the subclient's content and turns
 * translation on; the two setters change the map but not the enabled flag, so translations are
 * refused until initialize has succeeded. The string and buffer overloads meet in Translate, which
 * finds the bases through FindEntry. A string translation that fails returns -2 with the input as
 * its output and leaves a text for GetLastError. The lock guards that text only, so the map must
 * be complete before several threads translate.
 */
#include "content/ContentMapper.h"

#include "appmanager/ApplicationId.h"
#include "appmanager/BackupContent.h"
#include "appmanager/Subclient.h"
#include "foundation/FXString.h"
#include "foundation/ZuError.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Lines about the set-up of a mapper, and lines about single paths, which a
// scan writes for every item and so only at a high level.
const int kSetupLevel = 1;
const int kPathLevel = 3;

const char* const kHostToProxyRefused = "Mapping not enabled or bad input parameter";
const char* const kProxyToHostRefused = "Mapping not enabled or Bad Parameter";
const char* const kNoBase = "Failed to look up host/proxy base";

bool IsProxyHostAppType(unsigned long appType)
{
    return appType == 25 || appType == 40 || appType == 87;
}

// Splits "proxy 0x15 host" at the first delimiter; false without one.
bool SplitEntry(const std::string& entry, char delimiter, std::string& proxy, std::string& host)
{
    // Only the first delimiter splits, so a further one stays in the host part. Without one, proxy
    // and host keep what they held.
    size_t pos = entry.find(delimiter);
    if (pos == std::string::npos) return false;
    proxy = entry.substr(0, pos);
    host = entry.substr(pos + 1);
    return true;
}

// At most one slash goes: "/p/" becomes "/p", "/" becomes "", and "/p//" becomes "/p/".
void RemoveOneTrailingSlash(std::string& path)
{
    if (!path.empty() && path.back() == '/') path.pop_back();
}

// Copies text into a buffer of size bytes, cut to fit, always terminated.
void CopyIntoBuffer(char* buffer, int size, const std::string& text)
{
    if (size <= 0) return;
    // One byte is kept for the terminator: with size 8, a text of 7 characters goes in whole and
    // one of 10 is cut to its first 7.
    size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size) - 1;
    memmove(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

// The arguments after the level are evaluated only when that level is on, so they must not do work
// the caller relies on. The do-while makes a call one statement, which an if without braces needs.
#define MAPPER_DEBUG(level, ...)                                              \
    do {                                                                      \
        if (mEvent.getDebugLevel() >= (level)) mEvent.Debug(__VA_ARGS__);     \
    } while (0)

ContentMapper::ContentMapper() : mEnabled(false), mDelimiter('\x15'), mLastError("No Error"), mLastErrorCode(0) {}

ContentMapper::~ContentMapper() {}

bool ContentMapper::initialize(const char* applicationId)
{
    // After a success a further call does nothing, even for another id. After a failure the flag
    // is still false, so the next call tries again.
    if (mEnabled) return true;
    const char* text = applicationId != nullptr ? applicationId : "";
    ApplicationId appId(text);
    if (appId.getApplicationId(nullptr) != 0) {
        MAPPER_DEBUG(0, "ContentMapper::initialize", "Failed to get ApplicationId. idString[%s]", text);
        return false;
    }
    // A type the server cannot tell is no proxy type.
    unsigned long appType = 0;
    if (appId.getAppType(appType, nullptr) != 0) appType = 0;
    mEnabled = IsProxyHostAppType(appType) ? initProxyHostAppType(&appId) : false;
    MAPPER_DEBUG(kSetupLevel, "ContentMapper::initialize", "%s", mEnabled ? "Proxy Enabled" : "Proxy Disabled");
    return mEnabled;
}

bool ContentMapper::initProxyHostAppType(ApplicationId* applicationId)
{
    Subclient* subclient = applicationId != nullptr ? applicationId->getSubclient(nullptr) : nullptr;
    if (subclient == nullptr) {
        MAPPER_DEBUG(0, "ContentMapper::initProxyHostAppType", "AppManager get of Subclient config failed");
        return false;
    }
    BackupContent content;
    if (subclient->getContent(content, nullptr) != 0) {
        mEvent.Error("ContentMapper::initProxyHostAppType", "Get Files failed");
        return false;
    }
    int mapped = 0;
    for (BackupContent::const_iterator it = content.begin(); it != content.end(); ++it) {
        if (!*it) continue;
        const std::string& entry = **it;
        std::string proxy, host;
        if (!SplitEntry(entry, mDelimiter, proxy, host)) {
            MAPPER_DEBUG(0, "ContentMapper::initProxyHostAppType", "Failed to find Delimiter in [%s]", entry.c_str());
            continue;
        }
        // The root "/" maps as "", so that every path below it continues it.
        RemoveOneTrailingSlash(proxy);
        RemoveOneTrailingSlash(host);
        // A proxy base that comes twice keeps the host of its last entry, though both count as
        // mapped.
        mProxyToHostMap[proxy] = host;
        MAPPER_DEBUG(kSetupLevel, "ContentMapper::initProxyHostAppType",
                     "Map: mProxyToHostMap[%s(Proxy-IndexingPath)] = %s(BackupHostPath)", proxy.c_str(), host.c_str());
        ++mapped;
    }
    // One usable entry is enough. Entries without a delimiter are skipped, and content with no
    // usable entry leaves the mapper disabled.
    return mapped > 0;
}

void ContentMapper::SetProxyToHostMap(std::list<std::string>* entries)
{
    if (entries == nullptr) return;
    // The entries join those already in the map, and a proxy base already present gets the new
    // host. SetSourceToLocalMap replaces the whole map instead.
    for (const std::string& entry : *entries) {
        std::string proxy, host;
        if (!SplitEntry(entry, mDelimiter, proxy, host)) {
            MAPPER_DEBUG(0, "ContentMapper::SetProxyToHostMap", "Failed to find delimiter in [%s]", entry.c_str());
            continue;
        }
        MAPPER_DEBUG(kSetupLevel, "ContentMapper::SetProxyToHostMap", "Leaving: proxyContent = %s, hostContent = %s",
                     proxy.c_str(), host.c_str());
        mProxyToHostMap[proxy] = host;
    }
}

void ContentMapper::SetSourceToLocalMap(const std::map<std::string, std::string>& sourceToLocal)
{
    mProxyToHostMap = sourceToLocal;
}

const std::map<std::string, std::string>& ContentMapper::GetSourceToLocalMap() const
{
    return mProxyToHostMap;
}

bool ContentMapper::IsEnabled() const
{
    return mEnabled;
}

// ---------------------------------------------------------------- lookups

bool ContentMapper::ContainsPath(const std::string& base, const std::string& path, const char* function,
                                 const char* childNote)
{
    size_t n = base.size();
    // The comparison heeds case. Base "/h" holds "/h" itself and "/h/x", because the character
    // after the base must be a slash or the end. An empty base, which stands for the root,
    // compares zero characters and so holds any path that is empty or starts with "/".
    if (strncmp(path.c_str(), base.c_str(), n) != 0) return false;
    if (path.size() <= n || path[n] == '/') return true;
    // A sibling that shares the base's characters ("/hx" beside "/h").
    MAPPER_DEBUG(kPathLevel, function, "%s", childNote);
    return false;
}

// The map is sorted by proxy base and the first match wins, not the longest: with proxy bases "/p"
// and "/p/a", the proxy path "/p/a/x" gives "/p". Without a match both outputs stay as they were.
int ContentMapper::FindEntry(bool byHost, const std::string& path, std::string& hostBase, std::string& proxyBase)
{
    for (const auto& entry : mProxyToHostMap) {
        bool found = byHost ? ContainsPath(entry.second, path, "ContentMapper::GetHostAndProxyFromHostPath",
                                           "Its a child... Nothing. Just continue")
                            : ContainsPath(entry.first, path, "ContentMapper::GetHostAndProxyFromProxyPath",
                                           "Nothing. Just Going to continue");
        if (found) {
            hostBase = entry.second;
            proxyBase = entry.first;
            return 0;
        }
    }
    return -1;
}

int ContentMapper::GetHostAndProxyFromHostPath(std::string path, std::string& hostBase, std::string& proxyBase)
{
    return FindEntry(true, path, hostBase, proxyBase);
}

int ContentMapper::GetHostAndProxyFromProxyPath(std::string path, std::string& hostBase, std::string& proxyBase)
{
    return FindEntry(false, path, hostBase, proxyBase);
}

// ---------------------------------------------------------------- translations

void ContentMapper::SetLastError(const std::string& text)
{
    std::lock_guard<std::mutex> guard(mLastErrorLock);
    // A successful translation does not clear this text, so it is worth reading only after a call
    // that failed.
    mLastError = text;
}

void ContentMapper::GetLastError(std::string& text, int* code)
{
    std::lock_guard<std::mutex> guard(mLastErrorLock);
    text = mLastError;
    if (code != nullptr) *code = mLastErrorCode;
}

int ContentMapper::Refuse(bool toProxy, const std::string& input, std::string& output)
{
    if (toProxy) {
        SetLastError(kHostToProxyRefused);
    } else {
        SetLastError(kProxyToHostRefused);
        MAPPER_DEBUG(kPathLevel, "ContentMapper::MakeHostPathFromProxyPath", "ERROR_CANT_CONVERT_PROXY_TO_HOST");
    }
    // The input goes out unchanged, so a caller that ignores the -2 carries on with the
    // untranslated path.
    output = input;
    return -2;
}

// toProxy: the input is a host path and the output its proxy path; otherwise
// the other way round. The input and the output may be one string.
int ContentMapper::Translate(bool toProxy, const std::string& input, std::string& output)
{
    std::string hostBase, proxyBase;
    int found = toProxy ? GetHostAndProxyFromHostPath(input, hostBase, proxyBase)
                        : GetHostAndProxyFromProxyPath(input, hostBase, proxyBase);
    if (found != 0) {
        SetLastError(kNoBase);
        output = input;
        return -2;
    }
    // Line ends are cut from these copies, not from the map. One left on the target base would
    // land in the middle of the result, between the base and the rest.
    ProxyStripEOL(proxyBase);
    ProxyStripEOL(hostBase);
    const std::string& from = toProxy ? hostBase : proxyBase;
    const std::string& to = toProxy ? proxyBase : hostBase;
    if (from.size() == input.size() + 1) {
        output = to;
        return 0;
    }
    // With host base "/h" and proxy base "/p/a", the host path "/h/x/y" leaves "/x/y", trimmed to
    // "x/y", and gives "/p/a/x/y". The path "/h" leaves nothing, so the slash added after the base
    // is taken off again. An empty target base with an empty rest gives "/", which the size check
    // below keeps.
    std::string rest = from.size() < input.size() ? input.substr(from.size()) : std::string();
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    std::string result = to;
    // Towards the host a "/" always follows the base, a host base "/" too.
    if (!toProxy || to != "/") result += '/';
    result += rest;
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    // The result is built apart and swapped in last, because input may be the same string as
    // output and is read until here.
    output.swap(result);
    return 0;
}

int ContentMapper::MakeProxyPathFromHostPath(const std::string& hostPath, std::string& proxyPath)
{
    if (!mEnabled || hostPath.empty()) return Refuse(true, hostPath, proxyPath);
    return Translate(true, hostPath, proxyPath);
}

int ContentMapper::MakeHostPathFromProxyPath(const std::string& proxyPath, std::string& hostPath)
{
    if (!mEnabled || proxyPath.empty()) return Refuse(false, proxyPath, hostPath);
    return Translate(false, proxyPath, hostPath);
}

int ContentMapper::TranslateBuffer(bool toProxy, const char* input, char* output, int size)
{
    // The input is copied before anything is written, so both pointers may name the same buffer.
    std::string in = input != nullptr ? input : "";
    std::string out;
    int result = (!mEnabled || input == nullptr || output == nullptr) ? Refuse(toProxy, in, out)
                                                                      : Translate(toProxy, in, out);
    // With either pointer null, the buffer is left untouched and only the failure is reported.
    if (output == nullptr || input == nullptr) return result;
    // The terminator needs a byte too, so 8 bytes take a path of at most 7 characters. A longer
    // translation is given up rather than cut, since a cut path would name something else; the
    // buffer then gets the input, itself cut if it is too long.
    if (result == 0 && (size <= 0 || out.size() >= static_cast<size_t>(size))) {
        SetLastError(FXString::Format("Translated path of [%s] does not fit in %d bytes", in.c_str(), size));
        out = in;
        result = -2;
    }
    CopyIntoBuffer(output, size, out);
    return result;
}

int ContentMapper::MakeProxyPathFromHostPath(const char* hostPath, char* proxyPath, int size)
{
    return TranslateBuffer(true, hostPath, proxyPath, size);
}

int ContentMapper::MakeHostPathFromProxyPath(const char* proxyPath, char* hostPath, int size)
{
    return TranslateBuffer(false, proxyPath, hostPath, size);
}

// ---------------------------------------------------------------- path lists

int ContentMapper::GetHostPathsForDirChange(std::list<std::string>* paths)
{
    if (paths == nullptr) return -1;
    for (const auto& entry : mProxyToHostMap) {
        // The walk climbs from each proxy base, which is not listed itself, and appends its
        // parents: "/p/a/b" gives "/p/a", "/p" and "". Parents shared by several bases are
        // appended once for each.
        std::string path = entry.first;
        while (!path.empty()) {
            size_t last = path.rfind('/');
            if (last == std::string::npos) {
                path.clear();
                MAPPER_DEBUG(kSetupLevel, "ContentMapper::GetHostPathsForDirChange", "This point should never be reached");
            } else if (last == 1) {
                // Reached when the last slash is the second character: "//x" appends "//", and the
                // "/" left over then appends "".
                paths->push_back(path.substr(0, 2));
                path = "/";
            } else {
                path.erase(last);
                paths->push_back(path);
            }
        }
    }
    return 0;
}

int ContentMapper::GetHostPathList(std::list<std::string>* paths)
{
    if (paths == nullptr) return -1;
    // Hosts are appended in the order of their proxy bases, and a host mapped from two proxies
    // comes twice.
    for (const auto& entry : mProxyToHostMap) paths->push_back(entry.second);
    return 0;
}

int ContentMapper::GetProxyPathList(std::list<std::string>* paths)
{
    return GetHostPathList(paths);
}

// ---------------------------------------------------------------- lines

int ContentMapper::ProxyReadLine(int fd, char* buffer, int maxLength)
{
    if (buffer == nullptr || maxLength < 0) {
        mEvent.Error("ContentMapper::ProxyReadLine", "No buffer to read a line into, maximum length %d", maxLength);
        return -1;
    }
    int count = 0;
    // The buffer needs maxLength + 1 bytes, since a newline or the last character can sit at
    // maxLength - 1 with the terminator behind it.
    while (count < maxLength) {
        char c = 0;
        // Reading single bytes leaves the descriptor just past the newline, so the next call
        // starts on the next line.
        ssize_t got = read(fd, &c, 1);
        if (got < 0) {
            // A signal that interrupts the read is no failure; the same byte is asked for again.
            if (errno == EINTR) continue;
            CZuError e = FXErrorUtil::ErrorErrNo(FXLOC, errno, "read()");
            mEvent.Error("ContentMapper::ProxyReadLine", "%s", e.AsString().c_str());
            buffer[count] = '\0';
            return -1;
        }
        if (got == 0) {
            if (count == 0) MAPPER_DEBUG(kSetupLevel, "ContentMapper::ProxyReadLine", "Nothing read");
            // End of file returns 0 with an empty buffer, while a blank line returns 0 with "\n"
            // in it, so the buffer tells them apart.
            buffer[count] = '\0';
            return count;
        }
        buffer[count] = c;
        if (c == '\n') {
            // The newline stays in the buffer but is not counted: "ab\n" returns 2.
            buffer[count + 1] = '\0';
            return count;
        }
        ++count;
    }
    // A longer line is handed out in pieces, the next call going on where this one stopped.
    buffer[maxLength] = '\0';
    return maxLength;
}

void ContentMapper::ProxyStripEOL(std::string& text)
{
    if (text.empty()) return;
    // "/p\n\t" becomes "/p"; a text made only of these characters stays as it is.
    size_t last = text.find_last_not_of("\n\t");
    if (last != std::string::npos) text.erase(last + 1);
}
