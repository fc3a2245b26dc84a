// The scan-error file "ScanError.kxf" of a job-results folder: the client
// processes append one record per error that the job must show, and a later
// process reads them back, sends each to the job manager as a pending cause
// and folds their job statuses into one.
//
// Format (binary, every line ends in "\r\n"): the version (1) once, when the
// file is made, then records of three lines each (CScanErrorFileData). Records
// are only appended; a record whose write fails is cut off again, so the file
// never holds part of one that a later append would misalign.
//
// Copies of a handler share one stream. Not locked: one thread at a time.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "jobclient/JobClient.h"
#include "jobstate/ScanErrorFileData.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CScanErrorFileHandlerPrivate;

class CScanErrorFileHandler {
public:
    // Nothing is checked or opened yet.
    explicit CScanErrorFileHandler(const std::string& folder);
    ~CScanErrorFileHandler();

    // For reading (reads the version line) or appending (writes the version
    // line into a new file).
    CZuError OpenFile(bool forReading);
    CZuError CloseFile();

    // One line each. Failures are thrown as CZuError (callers catch
    // them: see CScanErrorFileData).
    CScanErrorFileHandler& operator<<(const std::string& text);
    CScanErrorFileHandler& operator<<(unsigned int value);
    CScanErrorFileHandler& operator>>(std::string& text);
    CScanErrorFileHandler& operator>>(unsigned int& value);

    // The line primitives: they throw a CZuError on failure (774 for a write,
    // 259 at the end of the file, the errno error of another read failure,
    // 87 for a text holding a line break); ReadLine(UINT&) lets the standard
    // conversion's exception pass for a line that is not a number.
    void WriteLine(const std::string& text);
    void WriteLine(const UINT& value);
    void ReadLine(std::string& text);
    void ReadLine(UINT& value);

    UINT getVersion() const;

    CZuError WriteMessage(const CScanErrorFileData& record);
    // 3 if any record says 3, else 14 if any says 14, else 1; records after
    // the first unreadable one are not read.
    CZuError GetJobStatus(UINT& status);
    // Sends every record to the job manager as a pending cause, then sets the
    // folded status; status is left alone on failure.
    CZuError ReadAndSendScanErrorJPR(KXJobStatus& status, KXBkpJobClient* client);

private:
    boost::shared_ptr<CScanErrorFileHandlerPrivate> m_private;
};
