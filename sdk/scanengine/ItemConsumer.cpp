/*
 * Counts each item handed to the base consumer and reports success without looking at it.
 */
#include "scanengine/ItemConsumer.h"

CZuError CItemConsumer::Process(CItemPtr)
{
    ++m_processedItemsCount;
    return CZuError::Success();
}
