// The generated message of a subclient's content: field 1 the content
// entries, 2 the filters, 3 the exceptions to the filters, each a list of
// texts.
#pragma once

#include "messages/NMessageBase.h"

namespace Dax {

class SubclientContentList : public CNMessageBase {
public:
    SubclientContentList() : CNMessageBase(22, 710, "Dax_SubclientContentList") {}
};

} // namespace Dax
