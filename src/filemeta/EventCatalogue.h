// The texts of the event messages that result lines carry, from the
// platform's event catalogue, each cut to fit the 64 bytes a line gives it.
#pragma once

#include "events/EvEvent.h"

#include <cstdint>
#include <string>

namespace filemeta {

inline std::string CatalogueText(uint32_t messageId)
{
    char buffer[65] = {0};
    EvEvent event;
    event.evPrintf(messageId, buffer, 64, 0);
    return buffer;
}

} // namespace filemeta
