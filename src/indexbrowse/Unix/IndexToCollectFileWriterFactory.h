// The factory that the caller of the index-to-collect conversion gives it:
// a new Unix collect writer for every request. It keeps no state, so the
// conversion's workers call it at once.
#pragma once

#include "indexbrowse/IndexToCollectFileWriter.h"
#include "scanengine/OutputResources.h"

#include <cstdint>

class CIndexToCollectFileWriterFactory {
public:
    // The value is not used.
    explicit CIndexToCollectFileWriterFactory(uint64_t unused = 0);
    virtual ~CIndexToCollectFileWriterFactory() {}

    // Replaces what writer holds with a new writer for the resource.
    virtual CZuError getWriterForResource(const COutputResources& resource, CIndexToCollectFileWriterPtr& writer);
};

typedef boost::shared_ptr<CIndexToCollectFileWriterFactory> CIndexToCollectFileWriterFactoryPtr;
