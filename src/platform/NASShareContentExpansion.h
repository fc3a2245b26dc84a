// Expands one NAS content entry ("/", the filer's host name, then a share's
// path or a pattern over the shares) into the share paths it stands for. The
// shares of a filer come from the NAS share-browse plug-in, loaded once per
// object; snapshot, clone and incomplete shares are left out; a wildcard
// entry keeps the shares it matches; the paths come out in the order of the
// share names, ignoring case.
//
// One object may serve several expansions: the plug-in is asked once per
// host and object (a failed listing is asked again next time). ExpandContent
// holds the object's lock for its whole run, so expansions of one object run
// one at a time; a caller that calls the other operations directly while
// another thread expands on the same object must serialise them itself.
// Every step is virtual, so a derived class may replace any of them.
#pragma once

#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "platform/NASShareBrowseInterface.h"
#include "platform/ShareInfo.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class NASShareContentExpansion {
public:
    // The installation's deployment id (2 when it has none), and the flags
    // true, true, false, true, false.
    NASShareContentExpansion();
    explicit NASShareContentExpansion(unsigned long plexonId);
    // filterSnapshotShares turns on the snapshot and clone filter,
    // filterEmptyVolumePath the filter of shares of type 1 without a volume
    // path; the other three flags are kept and not used.
    NASShareContentExpansion(unsigned long plexonId, bool filterSnapshotShares, bool flag2, bool flag3,
                             bool filterEmptyVolumePath, bool flag5);
    virtual ~NASShareContentExpansion();
    NASShareContentExpansion(const NASShareContentExpansion&) = delete;
    NASShareContentExpansion& operator=(const NASShareContentExpansion&) = delete;

    // The paths that the entry stands for replace the output. "/" is the
    // client's own host's shares (m_clientId must be set first).
    virtual CZuError ExpandContent(const std::string& contentEntry, std::vector<std::string>& paths);
    virtual CZuError InitNASShareBrowse();
    virtual CZuError ExpandDefaultContent(std::vector<std::string>& paths);
    virtual CZuError ExpandUserDefinedContent(const std::string& contentEntry, std::vector<std::string>& paths);
    // On success the host's list is in m_shareCache.
    virtual CZuError GetShares(const std::string& hostName);
    virtual void FilterShares(std::list<ShareInfo>& shares);
    virtual void SelectApplicableShares(const std::string& hostPath, const std::string& subPath, bool appendSlash,
                                        std::list<ShareInfo>& shares, std::vector<std::string>& paths);
    virtual void ExcludeShares(const std::string& pattern, const std::string& hostPath, bool appendSlash,
                               std::list<ShareInfo>& shares);

    // The client whose host's shares are the default content; no operation
    // of the class sets it.
    void SetClientId(uint64_t clientId) { m_clientId = clientId; }
    uint64_t GetClientId() const { return m_clientId; }
    bool SharesSelected() const { return m_sharesSelected; }

protected:
    uint64_t m_plexonId;
    std::map<std::string, std::list<ShareInfo>> m_shareCache; // by host, case-sensitive; never refreshed
    uint64_t m_clientId;
    std::string m_text1; // kept for the platform's layout; not used
    std::string m_text2;
    bool m_filterSnapshotShares;
    bool m_flag2;
    bool m_flag3;
    bool m_filterEmptyVolumePath;
    bool m_sharesSelected;
    bool m_flag5;
    boost::shared_ptr<CNASShareBrowseInterface> m_shareBrowse;
    FXMutex m_lock; // held by ExpandContent
};
