// The application manager's machine browse: client services ask a plug-in of
// the client for the items below a path of the machine (databases of an
// application, for instance) and get one MachineBrowseItem per item. Fields
// are keyed by the platform's tag numbers; the request and response type
// numbers are of this framework's choosing.
#pragma once

#include "messages/GeneratedMessage.h"

#include <string>

namespace App {

class MachineBrowseItem : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, MachineBrowseItem, 30, 270)
    enum {
        FIELD_IS_ROOT = 1,      // 64-bit integer: 1 on a root item, 0 below it
        FIELD_NAME = 5,         // text: the item's name (a moniker on a root item)
        FIELD_DISPLAY_NAME = 21 // text: the name shown to the user
    };
};

class MachineBrowseReq : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, MachineBrowseReq, 30, 268)
    enum { FIELD_PATH = 2 }; // text: the path browsed
};

class MachineBrowseResp : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, MachineBrowseResp, 30, 269)
    enum { FIELD_ITEMS = 5 }; // list of MachineBrowseItem
};

} // namespace App
