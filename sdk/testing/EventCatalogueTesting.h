// Fills the stand-in's event catalogue for a scope, as the platform's
// catalogue would hold the texts.
#pragma once

#include "events/EvEvent.h"

#include <string>

namespace zutest {

// Texts in the event catalogue (events/EvEvent.h) for a scope; the catalogue
// is emptied at the end.
class CScopedEventCatalogue {
public:
    CScopedEventCatalogue() {}
    ~CScopedEventCatalogue() { EvEvent::ClearCatalogue(); }
    CScopedEventCatalogue(const CScopedEventCatalogue&) = delete;
    CScopedEventCatalogue& operator=(const CScopedEventCatalogue&) = delete;
    CScopedEventCatalogue& Text(unsigned int messageId, const std::string& text)
    {
        EvEvent::SetCatalogueText(messageId, text);
        return *this;
    }
};

} // namespace zutest
