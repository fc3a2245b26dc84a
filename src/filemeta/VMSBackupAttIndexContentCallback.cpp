/*
 * Reduces each browse response to the lines worth keeping and appends them through one buffered
 * stream, which Initialize opens and Close takes away. A false from processResp asks its caller to
 * stop, and the reason is kept in m_stopError because the bool cannot carry it. Lines written
 * before a stop stay in the stream; nothing here takes them back.
 */
#include "filemeta/VMSBackupAttIndexContentCallback.h"

#include "filemeta/BackedUpItemsBrowse.h"
#include "foundation/FXPath.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

#include <cerrno>
#include <cstdio>

CVMSBackupAttIndexContentCallback::CVMSBackupAttIndexContentCallback(const std::string& resultsFile)
    : m_strResultsFile(resultsFile), m_nSkipped(0)
{
}

CVMSBackupAttIndexContentCallback::~CVMSBackupAttIndexContentCallback() {}

CZuError CVMSBackupAttIndexContentCallback::Initialize()
{
    CZuError e = FXFile::kxfopen(m_file, m_strResultsFile, "ab");
    if (e.IsError()) return e.Push(FXLOC, "Failed to open Collect file [%s] for writing", m_strResultsFile.c_str());
    KXLOG(1, "Opened VMSBackupAtt Collect file, FileName=[%s]", m_strResultsFile.c_str());
    return CZuError::Success();
}

CZuError CVMSBackupAttIndexContentCallback::Close()
{
    // Ownership leaves m_file before fclose, which ends the stream even when it fails, so nothing
    // closes it twice. With no open file there is nothing to lose and Close succeeds.
    FILE* f = m_file.release();
    if (f == nullptr) return CZuError::Success();
    // Buffered lines reach the file only here: a failed close lost some.
    if (fclose(f) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Closing [%s] failed",
                                       m_strResultsFile.c_str());
    return CZuError::Success();
}

// Returns false in every case, so that processResp can record the reason and end in one statement.
bool CVMSBackupAttIndexContentCallback::Stop(const CZuError& why)
{
    m_stopError = why;
    return false;
}

bool CVMSBackupAttIndexContentCallback::processResp(CNMessageBase* message)
{
    // True means carry on: a null message or one of another kind is passed over without ending the
    // browse.
    if (message == nullptr) return true;
    KXLOG(3, "TagId=[%llu]", static_cast<unsigned long long>(message->getTagID()));
    if (!databrowse::BrowseResponse::IsA(*message)) return true;
    // The level is tested before the items are read, so a partial or error response adds no line
    // even if it carries items.
    const long long status = message->getint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL);
    if (status == databrowse::BrowseResponse::LEVEL_INCOMPLETE) {
        KXLOG(-1, "Browse returned partial result set. Fail VMSBackupAtt file processing.");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 774, "Browse returned partial result set"));
    }
    if (status == databrowse::BrowseResponse::LEVEL_ERROR) {
        KXLOG(-1, "Browse response returned error. Fail VMSBackupAtt file processing.");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 774, "Browse response returned error"));
    }
    const CNMessageList* items = ResponseItems(*message);
    if (items == nullptr) {
        KXLOG(2, "Browse returned empty result set");
        return true;
    }
    // Reached only when there are items, so an empty response succeeds without an open file.
    if (m_file.get() == nullptr) return Stop(FXErrorUtil::ErrorWin32(FXLOC, 6, "The results file is not open"));
    for (const CNMessageBase& item : *items) {
        std::string path = item.getstring(databrowse::BrowseData::FIELD_PATH);
        if (path.empty()) continue;
        const CNMessageBase* advanced = SubRecord(&item, databrowse::BrowseData::FIELD_ADVANCED_DATA);
        // Zero-extended: the index's 32-bit time stays a time after 2038.
        const uint32_t backupTime = advanced != nullptr ? static_cast<uint32_t>(advanced->getint64(
                                                              databrowse::BrowseDataAdvanced::FIELD_BACKUP_TIME))
                                                        : 0;
        // Widened to match %lu: an index value of -2147483648 is written as 2147483648. An item
        // without advanced data is still listed, with time 0.
        const unsigned long time = backupTime;
        SXScanMisc::ConvertFromUncMoniker(path);
        // The search starts at index 1, so a leading slash does not count: "/DISK" is skipped and
        // "/DISK/a.txt" is kept.
        if (path.find('/', 1) == std::string::npos) {
            KXLOG(5, "Skipping Item [%s] as we do not set backup date for the disk.", path.c_str());
            continue;
        }
        // A record is one line printed with %s: a line break would split it in two and a NUL would
        // cut the path short.
        if (HasLineBreakOrNul(path)) {
            ++m_nSkipped;
            KXLOG(-1, "Skipping Item [%s]: its path holds a line break or a NUL, which BackedUpFiles.kxf cannot carry",
                  path.c_str());
            continue;
        }
        const char* suffix = HasItemMark(item, databrowse::BrowseDataFlags::FIELD_FOLDER) ? ".DIR;1" : "";
        if (fprintf(m_file.get(), "%lu|%s%s\n", time, path.c_str(), suffix) < 0) {
            // Copied before the logging, which may change errno; EIO stands in for 0 so that the
            // error has a real code.
            const int err = errno != 0 ? errno : EIO;
            KXLOG(0, "Adding of Index Browse record [%lu|%s] failed. Failing VMSBackupAtt file processing.", time,
                  path.c_str());
            return Stop(FXErrorUtil::ErrorErrNo(FXLOC, err, "Writing [%s] failed", m_strResultsFile.c_str()));
        }
        KXLOG(5, "Adding of record [%lu|%s] successful", time, path.c_str());
    }
    return true;
}
