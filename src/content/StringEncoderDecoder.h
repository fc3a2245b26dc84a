// A string codec for the calling processes: this class encodes nothing, and
// serves as the base of codecs that override both operations.
#pragma once

#include "foundation/ZuError.h"

#include <string>

class CStringEncoderDecoder {
public:
    CStringEncoderDecoder() {}
    virtual ~CStringEncoderDecoder();

    // Both replace out with a copy of in and never fail.
    virtual CZuError Encode(const std::string& in, std::string& out);
    virtual CZuError Decode(const std::string& in, std::string& out);
};
