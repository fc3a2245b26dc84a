// The open state of one scan-error file, shared by copies of its handler.
#pragma once

#include "foundation/WinTypes.h"

#include <fstream>
#include <string>

class CScanErrorFileHandlerPrivate {
public:
    explicit CScanErrorFileHandlerPrivate(const std::string& filePath) : m_filePath(filePath), m_version(0) {}

    std::string m_filePath;
    // Closed between operations.
    std::fstream m_stream;
    // 0 until opened; 1 after an opening for writing; line 1 after one for reading.
    UINT m_version;
};
