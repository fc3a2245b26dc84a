// The library's base for consumers of scanned items: it turns the proxy path
// of an item back into the host's source path through a content mapper, or
// keeps the path as it is when no mapper is held.
#pragma once

#include "pathcache/ContentMapperAPI.h"
#include "foundation/ZuError.h"
#include "scanengine/ItemConsumer.h"

#include <cstdint>
#include <string>

class CProxyItemConsumer : public CItemConsumer {
public:
    explicit CProxyItemConsumer(int64_t consumerId) : CItemConsumer(consumerId) {}
    ~CProxyItemConsumer() override {}

    // Given before items flow: replacing the mapper while another thread
    // translates is not supported. An empty pointer turns mapping off.
    virtual void SetContentMapper(ContentMapperAPIPtr mapper) { m_contentMapper = mapper; }
    // Win32 87 when the mapper fails; sourcePath then keeps what the mapper
    // left in it. Concurrent calls are as safe as the mapper's.
    virtual CZuError TranslateToSourcePath(const std::string& path, std::string& sourcePath);

protected:
    ContentMapperAPIPtr m_contentMapper;
};
