/*
 * Copies input to output in both directions, so decoding an encoded text returns the same text.
 */
#include "content/StringEncoderDecoder.h"

CStringEncoderDecoder::~CStringEncoderDecoder() {}

CZuError CStringEncoderDecoder::Encode(const std::string& in, std::string& out)
{
    out = in;
    return CZuError::Success();
}

CZuError CStringEncoderDecoder::Decode(const std::string& in, std::string& out)
{
    out = in;
    return CZuError::Success();
}
