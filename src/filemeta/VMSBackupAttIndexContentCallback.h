// The response handler of the backup-attribute browse: appends
// "<backup time>|<path>[.DIR;1]\n" to the results file for each item of a
// response, the path after the UNC conversion and not escaped (the format is
// fixed: an item whose path holds CR or LF is skipped and counted), folders
// marked by ".DIR;1", items with no "/" after their first character left out.
//
// The backup time is the index's 32-bit value written zero-extended, so a
// time from 2038 on stays a time (the sign-extended form printed about
// 1.8e19); before 2038 the bytes are the same.
//
// The file is open from Initialize to Close. processResp answers false on a
// partial or error response and on a failed write, and the reason stays for
// GetStopError. One browse at a time.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/ZuError.h"
#include "index/IdxBrowseClientResp.h"

#include <cstdint>
#include <string>

class CNMessageBase;

class CVMSBackupAttIndexContentCallback : public IdxBrowseClientResp {
public:
    explicit CVMSBackupAttIndexContentCallback(const std::string& resultsFile);
    ~CVMSBackupAttIndexContentCallback() override;

    bool processResp(CNMessageBase* message) override;

    // Opens the results file for appending.
    CZuError Initialize();
    // Closes the file: the errno error when its last lines cannot be written.
    CZuError Close();

    const CZuError& GetStopError() const { return m_stopError; }
    uint64_t GetSkippedCount() const { return m_nSkipped; }

private:
    bool Stop(const CZuError& why);

    std::string m_strResultsFile;
    auto_fileptr m_file;
    CZuError m_stopError;
    uint64_t m_nSkipped;
};
