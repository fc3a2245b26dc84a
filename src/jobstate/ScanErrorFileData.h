// One record of the scan-error file: an error that the job manager shows as a
// pending cause of the job, and the job status that it implies.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <string>

class CScanErrorFileHandler;

class CScanErrorFileData {
public:
    CScanErrorFileData() : m_messageId(0), m_jobStatus(3) {}
    virtual ~CScanErrorFileData() {}

    // Three lines: message id, arguments, job status. Arguments holding a
    // carriage return or line feed are refused (Win32 87) before any line is
    // written, since they would break the record in two.
    CZuError Serialize(CScanErrorFileHandler& handler) const;
    // Reads the three lines; a record that fails part-way keeps what was read.
    CZuError Deserialize(CScanErrorFileHandler& handler);

    UINT m_messageId;
    // The message's arguments joined by "|", written unchanged.
    std::string m_arguments;
    UINT m_jobStatus;
};
