// The host/proxy path mappers' interface. Item consumers and directory-change
// readers hold one and only turn proxy paths back into host (source) paths.
// The mappers themselves belong to the content subsystem; the interface lives
// here, below every subsystem that holds a mapper.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

class ContentMapperAPI {
public:
    virtual ~ContentMapperAPI() {}
    // Writes the host path of a proxy path and returns 0; any other result is
    // a failure, after which the host path may be the proxy path itself.
    virtual int MakeHostPathFromProxyPath(const std::string& proxyPath, std::string& hostPath) = 0;
    virtual int MakeProxyPathFromHostPath(const std::string& hostPath, std::string& proxyPath) = 0;
};
typedef boost::shared_ptr<ContentMapperAPI> ContentMapperAPIPtr;
