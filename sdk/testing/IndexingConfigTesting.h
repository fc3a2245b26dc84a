// Resets the indexing configuration world (index/SolrIndexingConfig.h) when
// it is made and again when it goes.
#pragma once

#include "index/SolrIndexingConfig.h"

namespace zutest {

class CScopedIndexingConfig {
public:
    CScopedIndexingConfig() { CIndexingConfigWorld::Get().Reset(); }
    ~CScopedIndexingConfig() { CIndexingConfigWorld::Get().Reset(); }
    CScopedIndexingConfig(const CScopedIndexingConfig&) = delete;
    CScopedIndexingConfig& operator=(const CScopedIndexingConfig&) = delete;

    CIndexingConfigWorld& World() { return CIndexingConfigWorld::Get(); }
};

} // namespace zutest
