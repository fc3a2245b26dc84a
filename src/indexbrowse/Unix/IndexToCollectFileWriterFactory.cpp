/*
 * Builds a fresh Unix writer on the given resource for each request; a resource without a flat
 * collect file is reported later, by the writer's AddEntry.
 */
#include "indexbrowse/Unix/IndexToCollectFileWriterFactory.h"

#include "indexbrowse/Unix/IndexToCollectFileWriterUnix.h"

CIndexToCollectFileWriterFactory::CIndexToCollectFileWriterFactory(uint64_t) {}

CZuError CIndexToCollectFileWriterFactory::getWriterForResource(const COutputResources& resource,
                                                                 CIndexToCollectFileWriterPtr& writer)
{
    writer.reset(new CIndexToCollectFileWriterUnix(resource));
    return CZuError::Success();
}
