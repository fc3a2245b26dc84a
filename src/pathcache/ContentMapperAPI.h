// The host/proxy path mappers' interface. Item consumers and directory-change
// readers hold one and turn the proxy paths they meet back into host (source)
// paths; the replication bookkeeping and the volume mapper implement it too.
// The order of the virtual operations is part of the interface: mappers made
// elsewhere are called through it. The mappers themselves belong to the
// content subsystem; the interface lives here, below every subsystem that
// holds a mapper.
#pragma once

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

class ContentMapperAPI {
public:
    virtual ~ContentMapperAPI() {}
    // Enables the mapper for the subclient of an application id (its text
    // form); true when it maps paths.
    virtual bool initialize(const char* applicationId) = 0;
    // The translations answer 0 with the other side's path, or -2 when they
    // cannot translate, leaving the input in the output. The buffer forms
    // never write beyond the size they are given.
    virtual int MakeProxyPathFromHostPath(const char* hostPath, char* proxyPath, int size) = 0;
    virtual int MakeHostPathFromProxyPath(const char* proxyPath, char* hostPath, int size) = 0;
    virtual int MakeProxyPathFromHostPath(const std::string& hostPath, std::string& proxyPath) = 0;
    virtual int MakeHostPathFromProxyPath(const std::string& proxyPath, std::string& hostPath) = 0;
    // The source-to-local map of a volume mapper; the proxy mapper takes it
    // as its proxy-to-host map.
    virtual void SetSourceToLocalMap(const std::map<std::string, std::string>& sourceToLocal) = 0;
    virtual const std::map<std::string, std::string>& GetSourceToLocalMap() const = 0;
};
typedef boost::shared_ptr<ContentMapperAPI> ContentMapperAPIPtr;
