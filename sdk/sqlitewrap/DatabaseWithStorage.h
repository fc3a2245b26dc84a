// A wrapper database kept in a storage of its own; storage 0 is a database
// file (the only kind the stand-in has). Classes that own a database derive
// from it and use the CDatabaseBase operations.
#pragma once

#include "sqlitewrap/DatabaseBase.h"

namespace FX {

class CDatabaseWithStorage : public CDatabaseBase {
public:
    explicit CDatabaseWithStorage(int storage) : CDatabaseBase(storage) {}
    ~CDatabaseWithStorage() override {}
};

} // namespace FX
