// The scan engine's consumer interface: the engine hands every scanned item to
// Process. Derived classes add to the processed-item count themselves.
#pragma once

#include "foundation/ZuError.h"
#include "scanengine/Item.h"

#include <cstdint>

class CItemConsumer {
public:
    explicit CItemConsumer(int64_t consumerId) : m_processedItemsCount(0), m_consumerId(consumerId) {}
    virtual ~CItemConsumer() {}

    // The engine's own handling: counts the item and succeeds.
    virtual CZuError Process(CItemPtr item);
    virtual uint64_t getProcessedItemsCount() const { return m_processedItemsCount; }

    int64_t GetConsumerId() const { return m_consumerId; }

protected:
    // Not guarded: a consumer that several threads feed guards its own calls.
    uint64_t m_processedItemsCount;

private:
    int64_t m_consumerId;
};
