/*
 * Adds up the processed-item counts of a volume's two consumers, an unset one adding nothing.
 */
#include "scanengine/OutputResources.h"

uint64_t COutputResources::GetProcessedItemsCountInCollects() const
{
    uint64_t count = 0;
    if (m_ptrConsumer) count += m_ptrConsumer->getProcessedItemsCount();
    if (m_ptrSecondConsumer) count += m_ptrSecondConsumer->getProcessedItemsCount();
    return count;
}
