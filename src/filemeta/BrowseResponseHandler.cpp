/*
 * Turns the items of a browse response into lines at the end of the results file named in the
 * shared record. processResp first sorts out messages that carry nothing to write, then opens the
 * file for this one call, filters and converts the items, and closes it again. Failures go through
 * Stop, which leaves the cause in the record, where the code that ran the browse reads it
 * afterwards. The record must therefore hold the results path before the first response arrives.
 */
#include "filemeta/BrowseResponseHandler.h"

#include "filemeta/BackedUpItemsBrowse.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/RegularFile.h"
#include "index/IdxMetadataMessages.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CJobBasedBrowseResponseHandler::CJobBasedBrowseResponseHandler(const boost::shared_ptr<CFileOpsHandlerPrivate>& record)
    : m_ptrPrivate(record)
{
}

// Stores the cause and gives the false that processResp returns, so a failure is one statement.
// The null test is needed because processResp also comes here when there is no record; the cause
// is then dropped.
bool CJobBasedBrowseResponseHandler::Stop(const CZuError& why)
{
    if (m_ptrPrivate) m_ptrPrivate->m_stopError = why;
    return false;
}

bool CJobBasedBrowseResponseHandler::processResp(CNMessageBase* message)
{
    if (!m_ptrPrivate || m_ptrPrivate->m_strResultsFile.empty()) {
        KXLOG(-1, "Empty results file path");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 87, "Empty results file path"));
    }
    CFileOpsHandlerPrivate& record = *m_ptrPrivate;
    // A null message, and below one that is no BrowseResponse, is passed over with true and leaves
    // no stop error.
    if (message == nullptr) return true;
    KXLOG(3, "TagId=[%llu]", static_cast<unsigned long long>(message->getTagID()));
    if (!databrowse::BrowseResponse::IsA(*message)) return true;
    // Tested before the items are looked at, so a response marked as an error writes nothing even
    // if it carries some.
    if (message->getint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL) == databrowse::BrowseResponse::LEVEL_ERROR) {
        KXLOG(-1, "Browse response returned error");
        return Stop(FXErrorUtil::ErrorWin32(FXLOC, 774, "Browse response returned error"));
    }
    // Settled before the file is opened: a response without items neither creates nor touches the
    // results file.
    const CNMessageList* items = ResponseItems(*message);
    if (items == nullptr) {
        KXLOG(2, "Browse returned empty result set");
        return true;
    }
    // Only a regular file of this process's own is appended to: no link at
    // the name is followed, no FIFO waited on, and a file another user put
    // there is left alone; a new one is made exclusively.
    struct stat status;
    // O_APPEND without O_TRUNC matters because the file is opened anew for each response that has
    // items, and the lines of earlier responses must stay.
    const int fd =
        FXRegularFile::OpenOwn(record.m_strResultsFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666, status);
    auto_fileptr file;
    if (fd >= 0) file.reset(fdopen(fd, "ab"));
    if (!file.get()) {
        // errno is taken before close and the log call, which may change it. EIO stands in for 0,
        // so that the error reported is never code 0. The descriptor is still open here if fdopen
        // was what failed, hence the close.
        const int err = errno != 0 ? errno : EIO;
        if (fd >= 0) ::close(fd);
        KXLOG(-1, "Failed to create file [%s] to process browse response", record.m_strResultsFile.c_str());
        return Stop(FXErrorUtil::ErrorErrNo(FXLOC, err,
                                            "The results file [%s] is no regular file of this process's own (a link, a "
                                            "FIFO, another user's file, a second name), or cannot be made",
                                            record.m_strResultsFile.c_str()));
    }
    for (const CNMessageBase& item : *items) {
        // Asked before each item, so an abort takes effect within a long response; without an
        // abort check the loop runs to its end.
        if (record.m_ptrAbortCheck && record.m_ptrAbortCheck->IsAborted()) {
            KXLOG(0, "postops job interrupted");
            file.reset(); // the lines written so far stay
            return Stop(FXErrorUtil::ErrorWin32(FXLOC, 995, "Interrupted by Job Manager"));
        }
        std::string path = item.getstring(databrowse::BrowseData::FIELD_PATH);
        if (path.empty()) {
            KXLOG(-1, "Empty file path");
            continue;
        }
        if (HasItemMark(item, databrowse::BrowseDataFlags::FIELD_FOLDER)) {
            KXLOG(3, "Skipping directory Item=[%s]", path.c_str());
            continue;
        }
        if (HasItemMark(item, databrowse::BrowseDataFlags::FIELD_DELETED)) {
            KXLOG(3, "Skipping delted Item=[%s]", path.c_str());
            continue;
        }
        if (HasLineBreakOrNul(path)) {
            // Of the four reasons to skip an item this one alone is counted: it is a backed-up
            // file that the results lack.
            ++record.m_nSkippedItems;
            KXLOG(-1, "Skipping Item=[%s]: its path holds a line break or a NUL, which ArchiveBitCollect.kxf cannot carry",
                  path.c_str());
            continue;
        }
        // SubRecord passes a null through, so one test at the end covers all three levels; if any
        // is absent the change time is 0.
        const CNMessageBase* pathObject =
            SubRecord(SubRecord(SubRecord(&item, databrowse::BrowseData::FIELD_ADVANCED_DATA),
                                databrowse::BrowseDataAdvanced::FIELD_INDEX_METADATA),
                      IdxMetadata::IdxMetaData::FIELD_PATH_OBJECT);
        long long changeTime =
            pathObject != nullptr ? pathObject->getint64(IdxMetadata::IdxPathObject::FIELD_CHANGE_TIME) : 0;
        // Keeps the low 32 bits as a signed number: 2147483647 stays as it is, while 2147483648
        // becomes -2147483648 and is written as 0 below.
        long long modificationTime =
            static_cast<int32_t>(item.getint64(databrowse::BrowseData::FIELD_MODIFICATION_TIME));
        SXScanMisc::ConvertFromUncMoniker(path);
        if (changeTime < 0) changeTime = 0;
        if (modificationTime < 0) modificationTime = 0;
        KXLOG(3, "Item=[%s|%lld|%lld]", path.c_str(), changeTime, modificationTime);
        if (fprintf(file.get(), "%s|%lld|%lld\n", path.c_str(), changeTime, modificationTime) < 0) {
            // Saved before reset, since closing the file may change errno.
            const int err = errno != 0 ? errno : EIO;
            file.reset();
            return Stop(FXErrorUtil::ErrorErrNo(FXLOC, err, "Writing [%s] failed", record.m_strResultsFile.c_str()));
        }
    }
    // Taken out of its owner first, so that the file is not closed a second time on return; it is
    // closed by hand because the result of fclose is needed.
    FILE* f = file.get();
    file.release();
    // The lines reach the file only here: a failed close lost some of them.
    if (fclose(f) != 0)
        return Stop(FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Closing [%s] failed",
                                            record.m_strResultsFile.c_str()));
    return true;
}
