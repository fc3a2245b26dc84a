// The scan library's record of one output volume: its resource index (unique
// within the caller's list), the volume's source path as the scan saw it, and
// the two item consumers its items are written into; the first is the
// volume's flat collect file.
//
// Stand-in: a plain record that tests fill directly; the real scan library
// also keeps the volume's engine outputs and statistics here.
#pragma once

#include "scanengine/ItemConsumer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

typedef boost::shared_ptr<CItemConsumer> CItemConsumerPtr;

class COutputResources {
public:
    COutputResources() : m_resourceIndex(0) {}
    COutputResources(int resourceIndex, const std::string& sourcePath, const CItemConsumerPtr& firstConsumer,
                     const CItemConsumerPtr& secondConsumer = CItemConsumerPtr())
        : m_resourceIndex(resourceIndex), m_sourcePath(sourcePath), m_ptrConsumer(firstConsumer),
          m_ptrSecondConsumer(secondConsumer)
    {
    }

    // The sum of the processed-item counts of the consumers that are set.
    uint64_t GetProcessedItemsCountInCollects() const;

    int m_resourceIndex;
    std::string m_sourcePath;
    CItemConsumerPtr m_ptrConsumer;
    CItemConsumerPtr m_ptrSecondConsumer;
};

typedef std::list<COutputResources> COutputResourcesList;
