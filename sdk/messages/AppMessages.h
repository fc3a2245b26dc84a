// The application manager's generated messages that this library sends.
#pragma once

#include "messages/NMessageBase.h"

namespace App {

// Asks which files were added to a subclient's content since a time:
// field 1 the subclient id, field 3 the time in Unix seconds.
class GetModifiedFileListReq : public CNMessageBase {
public:
    GetModifiedFileListReq() : CNMessageBase(30, 372, "App_GetModifiedFileListReq") {}
};

} // namespace App
