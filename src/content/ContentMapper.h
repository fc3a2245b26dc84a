// The proxy implementation of the path mapper. A subclient backed up through
// a proxy names each content entry as the proxy's path, the character 0x15,
// and the host's path; the mapper keeps these pairs (proxy path to host path)
// and translates a path from one side to the other under the first pair whose
// base contains it, in the ascending byte order of the proxy paths.
//
// Derived mappers (the replication bookkeeping's) fill mProxyToHostMap and set
// mEnabled themselves and keep the translations; the translations reach the
// lookups and ProxyStripEOL through virtual calls so that they may replace
// them.
//
// Threads: once the map is filled, translations may run on several threads
// at once; the only thing they write is the last failure's text, which a lock
// guards. Filling the map (initialize, SetProxyToHostMap, SetSourceToLocalMap)
// must not overlap translations.
#pragma once

#include "pathcache/ContentMapperAPI.h"
#include "events/EvEvent.h"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

class ApplicationId;

class ContentMapper : public ContentMapperAPI {
public:
    ContentMapper();
    ~ContentMapper() override;

    // Enabled for application types 25, 40 and 87 once at least one content
    // entry was mapped; a second call after that reads nothing again.
    bool initialize(const char* applicationId) override;
    // Failures copy the input into the buffer when both pointers are given,
    // cut to fit; a result that would not fit fails with -2.
    int MakeProxyPathFromHostPath(const char* hostPath, char* proxyPath, int size) override;
    int MakeHostPathFromProxyPath(const char* proxyPath, char* hostPath, int size) override;
    // An empty input is refused.
    int MakeProxyPathFromHostPath(const std::string& hostPath, std::string& proxyPath) override;
    int MakeHostPathFromProxyPath(const std::string& proxyPath, std::string& hostPath) override;
    // Replaces the map: keys are proxy paths, values host paths.
    void SetSourceToLocalMap(const std::map<std::string, std::string>& sourceToLocal) override;
    const std::map<std::string, std::string>& GetSourceToLocalMap() const override;

    // Adds "proxy 0x15 host" entries as they stand (no trailing "/" removed).
    virtual void SetProxyToHostMap(std::list<std::string>* entries);
    // Appends the ancestor folders of every proxy path, down to "" (the root).
    virtual int GetHostPathsForDirChange(std::list<std::string>* paths);
    virtual int GetHostPathList(std::list<std::string>* paths);
    // The host paths too, as callers have always been given.
    virtual int GetProxyPathList(std::list<std::string>* paths);
    virtual bool IsEnabled() const;
    // 0 with the bases of the first entry whose host (proxy) path is the path
    // or continues it with "/"; -1 with the outputs untouched.
    virtual int GetHostAndProxyFromHostPath(std::string path, std::string& hostBase, std::string& proxyBase);
    virtual int GetHostAndProxyFromProxyPath(std::string path, std::string& hostBase, std::string& proxyBase);
    virtual bool initProxyHostAppType(ApplicationId* applicationId);
    // Reads one line, a byte at a time (EINTR retried), into a buffer of at
    // least maxLength + 1 bytes, which is always NUL-terminated: the count of
    // bytes before the line feed (the line feed is kept), maxLength when no
    // line feed came, what was read at end of input (0 for nothing), or -1
    // when the read fails (logged).
    virtual int ProxyReadLine(int fd, char* buffer, int maxLength);
    // Removes trailing line feeds and tabs, unless nothing else is left.
    virtual void ProxyStripEOL(std::string& text);

    void GetLastError(std::string& text, int* code);

protected:
    EvEvent mEvent;
    std::map<std::string, std::string> mProxyToHostMap;
    bool mEnabled;
    char mDelimiter;
    std::string mLastError; // under mLastErrorLock
    int32_t mLastErrorCode;
    std::mutex mLastErrorLock;

private:
    int Refuse(bool toProxy, const std::string& input, std::string& output);
    int Translate(bool toProxy, const std::string& input, std::string& output);
    int TranslateBuffer(bool toProxy, const char* input, char* output, int size);
    bool ContainsPath(const std::string& base, const std::string& path, const char* function, const char* childNote);
    int FindEntry(bool byHost, const std::string& path, std::string& hostBase, std::string& proxyBase);
    void SetLastError(const std::string& text);
};
typedef boost::shared_ptr<ContentMapper> ContentMapperPtr;
