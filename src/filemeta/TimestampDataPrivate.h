// The shared state behind CTimestampData.
#pragma once

#include "foundation/TimeStamp.h"

#include <string>

class CTimestampDataPrivate {
public:
    CTimeStamp creationTime;
    bool creationTimeSet = false;
    CTimeStamp accessTime;
    bool accessTimeSet = false;
    CTimeStamp modifiedTime;
    bool modifiedTimeSet = false;
    // Wide, one character per byte of the name.
    std::wstring fileName;
    std::wstring reportingFileName;
    bool directory = true;
};
