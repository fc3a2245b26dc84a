// Shared pieces of the flat collect tests: a content mapper with a failing
// branch and item builders.
#pragma once

#include "pathcache/ContentMapperAPI.h"
#include "scanengine/Item.h"

#include <boost/make_shared.hpp>

#include <map>
#include <string>

namespace flattest {

// What a test mapper does not need: only the string translations matter to
// the item consumers and loaders.
class CStringOnlyMapper : public ContentMapperAPI {
public:
    bool initialize(const char*) override { return true; }
    int MakeProxyPathFromHostPath(const char*, char*, int) override { return -2; }
    int MakeHostPathFromProxyPath(const char*, char*, int) override { return -2; }
    using ContentMapperAPI::MakeHostPathFromProxyPath;
    using ContentMapperAPI::MakeProxyPathFromHostPath;
    void SetSourceToLocalMap(const std::map<std::string, std::string>&) override {}
    const std::map<std::string, std::string>& GetSourceToLocalMap() const override { return m_none; }

private:
    std::map<std::string, std::string> m_none;
};

// Maps "/proxy/..." to "/host/..."; fails for "/bad/..." (leaving the host
// path equal to the proxy path, as a failing mapper does); keeps other paths.
class CPrefixMapper : public CStringOnlyMapper {
public:
    using CStringOnlyMapper::MakeHostPathFromProxyPath;
    using CStringOnlyMapper::MakeProxyPathFromHostPath;
    int MakeHostPathFromProxyPath(const std::string& proxyPath, std::string& hostPath) override
    {
        hostPath = proxyPath;
        if (proxyPath.compare(0, 5, "/bad/") == 0) return -2;
        if (proxyPath.compare(0, 7, "/proxy/") == 0) hostPath = "/host/" + proxyPath.substr(7);
        return 0;
    }
    int MakeProxyPathFromHostPath(const std::string& hostPath, std::string& proxyPath) override
    {
        proxyPath = hostPath;
        return 0;
    }
};

inline CItemPtr File(const std::string& path, uint64_t size = 0)
{
    CItemPtr item = boost::make_shared<CItem>(path, false);
    item->SetFileSize(size);
    return item;
}

inline CItemPtr Folder(const std::string& path)
{
    return boost::make_shared<CItem>(path, true);
}

} // namespace flattest
