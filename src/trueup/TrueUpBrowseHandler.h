// The true-up entry point of one subclient: it is told where the TrueUp
// DirChange (what the last backups' index holds) and the Comparison DirChange
// (what the job's scan wrote, in the same form) live, and reports every
// difference between them to the caller's CTrueUpDifferenceCallback.
//
// Order of use: construct; set the names for the configured directory-change
// method (flat files for method 1, content containers for method 2) and,
// where it applies, the scan job type and the snap-tape flag;
// GenerateTrueUpDirChange; run the scan that writes the Comparison
// DirChange; EnumerateDifferences; destroy. The names are checked where
// they are used, not by the setters.
//
// One caller thread at a time; only the abort check may be flipped from
// another thread while an operation runs.
#pragma once

#include "dirchange/IDirChange.h"
#include "flatindex/AbortOperationCheck.h"
#include "foundation/ZuError.h"
#include "pathcache/ScanJobType.h"
#include "trueup/TrueUpCompareOptions.h"
#include "trueup/TrueUpDifferenceCallback.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CTrueUpBrowseHandlerPrivate;
namespace databrowse {
class BrowseRequest;
}

class CTrueUpBrowseHandler {
public:
    // The client id, the client name, the caller's string and number are kept
    // for the caller; no operation reads them.
    CTrueUpBrowseHandler(unsigned long subclientId, unsigned long plexonId, int appTypeId, unsigned long clientId,
                         unsigned long instanceId, unsigned long backupSetId, const std::string& callerString,
                         const std::string& clientName, int callerNumber, EDirChangeMethod dirChangeMethod);
    virtual ~CTrueUpBrowseHandler();
    CTrueUpBrowseHandler(const CTrueUpBrowseHandler&) = delete;
    CTrueUpBrowseHandler& operator=(const CTrueUpBrowseHandler&) = delete;

    // Each replaces its name and succeeds; a container name is the path of
    // the file that holds the container.
    CZuError SetTrueUpDirChangeContainerName(const std::string& name);
    CZuError SetComparisonDirChangeContainerName(const std::string& name);
    CZuError SetTrueUpDirChangeFileName(const std::string& name);
    CZuError SetComparisonDirChangeFileName(const std::string& name);
    const std::string& GetTrueUpDirChangeContainerName() const;
    const std::string& GetTrueUpDirChangeFileName() const;

    void SetScanJobType(EScanJobType type);
    EScanJobType GetScanJobType() const;
    // A property for the caller; nothing here reads it.
    void SetQueryIndexFlag(bool queryIndex);
    bool IsQueryIndexSet() const;
    void SetSnapTape(bool snapTape);
    bool IsSnapTape() const;

    // Empties guid and succeeds: no component has a GUID of its own here.
    CZuError GetComponentGUID(const std::string& component, std::string& guid);

    // Browses the last backups' index of the subclient (one "TrueUp" query
    // over every path, snapshot properties included) into a new TrueUp
    // DirChange of the method: a stale one of the same name is deleted
    // first; method 0 only counts. The abort check becomes the handler's and
    // is asked for every item. Fails with Win32 774 when the browse client
    // cannot start or browse, and also when the browse was stopped (a
    // partial or failed response, an abort: 995, an item that could not be
    // added, memory) or the last batch did not reach the DirChange, so that
    // a DirChange with items missing is never taken for the index. A
    // DirChange opened before a failure stays with what was written.
    CZuError GenerateTrueUpDirChange(const CAbortOperationCheckPtr& abortCheck);
    // For snapshot scan job types only: no running jobs, and the copy
    // precedence of the latest archive file of the subclient (snap-tape:
    // type 2, else 6) when it has one; the archive manager's failures are
    // Win32 774. Other job types leave the request alone.
    CZuError HandleTrueUpPropertiesForFSSnap(databrowse::BrowseRequest& request);

    // Walks the TrueUp DirChange (index 1) against the Comparison DirChange
    // (index 2) and calls the callback once per difference. Method 0 does
    // nothing and succeeds. Methods 1 and 2 need options and callback (Win32
    // 87 otherwise) and both names set to existing files (Win32 87 naming
    // what is missing, before anything is opened). The abort check (may be
    // empty) becomes the handler's and is asked at every folder: Win32 995.
    // Differences reported before a failure stay reported; neither directory
    // change is changed.
    CZuError EnumerateDifferences(const CTrueUpCompareOptionsPtr& options, const CTrueUpDifferenceCallbackPtr& callback,
                                  const CAbortOperationCheckPtr& abortCheck);

private:
    boost::shared_ptr<CTrueUpBrowseHandlerPrivate> m_ptrPrivate;
};
