/*
 * Turns a content entry into share paths in stages: find the host, get its shares from the cache
 * or the plug-in, mark the unwanted ones, and build a path from each share left unmarked. The
 * stages talk to each other through m_filtered in the cached records; no record is erased, so a
 * later expansion can choose differently from the same list. FilterShares must therefore run
 * first, because it clears the old marks, then ExcludeShares for a pattern, and
 * SelectApplicableShares last. An entry that names one plain path skips all of this.
 */
#include "platform/NASShareContentExpansion.h"

#include "appmanager/KXClient.h"
#include "config/PlatformAccessors.h"
#include "foundation/FXString.h"
#include "foundation/ZuLibrary.h"
#include "logging/LogWriter.h"
#include "scanengine/FilterTerm.h"

#include <cctype>
#include <cerrno>

namespace {

const char* const kShareBrowseLibrary = "KxNASShareBrowse";

// Strict less-than of two texts, each byte lower-cased; a prefix is the lesser.
bool CompareNoCase(const std::string& a, const std::string& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // tolower is defined only for unsigned char values and EOF, so a negative char must be
        // cast first.
        int ca = tolower(static_cast<unsigned char>(a[i]));
        int cb = tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

bool CompareShareInfo(const ShareInfo& a, const ShareInfo& b) { return CompareNoCase(a.m_shareName, b.m_shareName); }

unsigned long InstallationPlexonId()
{
    KXPI_Zeverodor zeverodor;
    unsigned long id = zeverodor.getPlexonId();
    return id != 0 ? id : 2;
}

} // namespace

NASShareContentExpansion::NASShareContentExpansion()
    : NASShareContentExpansion(InstallationPlexonId(), true, true, false, true, false)
{
}

NASShareContentExpansion::NASShareContentExpansion(unsigned long plexonId)
    : NASShareContentExpansion(plexonId, true, true, false, true, false)
{
}

// Nothing is loaded here; the plug-in is first needed when a host's shares are not yet in the
// cache.
NASShareContentExpansion::NASShareContentExpansion(unsigned long plexonId, bool filterSnapshotShares, bool flag2,
                                                   bool flag3, bool filterEmptyVolumePath, bool flag5)
    : m_plexonId(plexonId), m_clientId(0), m_filterSnapshotShares(filterSnapshotShares), m_flag2(flag2),
      m_flag3(flag3), m_filterEmptyVolumePath(filterEmptyVolumePath), m_sharesSelected(false), m_flag5(flag5)
{
}

NASShareContentExpansion::~NASShareContentExpansion()
{
    // The plug-in's object goes first, while everything it might use is here.
    m_shareBrowse.reset();
}

CZuError NASShareContentExpansion::ExpandContent(const std::string& contentEntry, std::vector<std::string>& paths)
{
    paths.clear();
    m_sharesSelected = false;
    auto_lock hold(m_lock);
    // Only the exact text "/" is sent straight to the default content; "//" gets there through
    // ExpandUserDefinedContent, once its slashes are removed.
    CZuError err = contentEntry == "/" ? ExpandDefaultContent(paths) : ExpandUserDefinedContent(contentEntry, paths);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError NASShareContentExpansion::ExpandUserDefinedContent(const std::string& contentEntry,
                                                            std::vector<std::string>& paths)
{
    if (contentEntry.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 160);
    std::string entry = contentEntry;
    // The two results are kept so that the output paths can be given the same outer slashes as the
    // entry.
    bool leadingSlash = FXString::RemoveLeft(entry, "/");
    bool appendSlash = FXString::RemoveRight(entry, "/");
    if (entry.empty()) {
        CZuError err = ExpandDefaultContent(paths);
        if (err.IsError()) return err.Push(FXLOC);
        return CZuError::Success();
    }

    std::vector<std::string> items;
    FXString::Split(entry, "/", items, 1);
    std::string host, rest;
    if (items.size() == 1) {
        host = entry;
        // The plug-in is asked about one named host, so a pattern in place of the host cannot be
        // looked up.
        if (CFilterTerm::IsWildcardItem(host)) return FXErrorUtil::ErrorWin32(FXLOC, 50);
    } else if (items.size() > 1) {
        host = items[0];
        rest = entry;
        FXString::RemoveLeft(rest, host);
        // /fs1/vol/vol1 gives host fs1 and rest /vol/vol1, which has no wildcard, so the entry is
        // returned exactly as it came in. A rest of "/" counts as no rest and selects from all
        // shares of the host.
        if (!rest.empty() && rest != "/" && !CFilterTerm::IsWildcardItem(rest)) {
            // One plain path: nothing to look up.
            m_sharesSelected = false;
            paths.push_back(contentEntry);
            return CZuError::Success();
        }
    }

    CZuError err = GetShares(host);
    if (err.IsError()) return err.Push(FXLOC);
    // This is a reference into the cache, so sorting and marking change the stored list. If an
    // override of GetShares reports success without storing one, operator[] adds an empty list and
    // nothing is selected.
    std::list<ShareInfo>& shares = m_shareCache[host];
    FilterShares(shares);
    std::string hostPath = leadingSlash ? "/" + host : host;
    if (!rest.empty() && rest != "/") ExcludeShares(contentEntry, hostPath, appendSlash, shares);
    SelectApplicableShares(hostPath, "", appendSlash, shares, paths);
    return CZuError::Success();
}

CZuError NASShareContentExpansion::ExpandDefaultContent(std::vector<std::string>& paths)
{
    // Zero is the constructor's value, so default content fails until SetClientId has supplied an
    // id other than 0 and 1.
    if (m_clientId == 0 || m_clientId == 1) {
        KXLOG(-1, "Default subclient content, please set client-id");
        return FXErrorUtil::ErrorWin32(FXLOC, 160, "Default subclient, please set client-id");
    }
    std::string host;
    KXClient client(static_cast<unsigned int>(m_clientId));
    if (client.getNetworkHostname(host, nullptr) != 0) {
        KXLOG(-1, "Could not lookup host name for client Id[%lu]", static_cast<unsigned long>(m_clientId));
        return FXErrorUtil::ErrorWin32(FXLOC, 1359, "Could not lookup host name for client Id[%lu]",
                                       static_cast<unsigned long>(m_clientId));
    }
    CZuError err = GetShares(host);
    if (err.IsError()) return err.Push(FXLOC);
    std::list<ShareInfo>& shares = m_shareCache[host];
    FilterShares(shares);
    SelectApplicableShares("/" + host, "", false, shares, paths);
    return CZuError::Success();
}

CZuError NASShareContentExpansion::GetShares(const std::string& hostName)
{
    if (hostName.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 160);
    // The test is for the key, not for a non-empty list, so a host that reported no shares is not
    // asked again either.
    if (m_shareCache.count(hostName) != 0) return CZuError::Success();
    CZuError err = InitNASShareBrowse();
    if (err.IsError()) return err.Push(FXLOC);
    std::string reserved;
    // The plug-in fills a local list that reaches the cache only on success. A listing that fails
    // halfway leaves no entry behind, and the next call asks again.
    std::list<ShareInfo> shares;
    err = m_shareBrowse->GetShareList(m_clientId, 1, hostName, reserved, "", "", shares);
    if (err.IsError()) return err.Push(FXLOC);
    m_shareCache[hostName].swap(shares);
    return CZuError::Success();
}

CZuError NASShareContentExpansion::InitNASShareBrowse()
{
    // m_shareBrowse is set only at the very end, so after any failure the next call goes through
    // the whole load again.
    if (m_shareBrowse) return CZuError::Success();
    // Stays loaded when the loader goes: the interface object outlives it.
    CZuLibrary library(false);
    const std::string fileName = CZuLibrary::GetLibraryNameForName(kShareBrowseLibrary);
    KXPI_PlatformBase platform(4);
    const char* home = platform.getBaseHomeDirectory();
    if (home == nullptr || *home == '\0') {
        // Without the installation's folder the bare name would send the
        // loader through the system's library path, to whatever file of that
        // name it finds there.
        return FXErrorUtil::ErrorErrNo(FXLOC, ENOENT, "The base home directory is not known")
            .Push(FXLOC, "Load library %s failed, please make sure proxy has latest SP installed", fileName.c_str());
    }
    std::string fullPath = home;
    CZuPath::Append(fullPath, fileName).IgnoreError(); // never fails

    bool exists = false;
    CZuError err = CZuPath::Exists(fullPath, exists);
    if (err.IsError())
        return err.Push(FXLOC, "Failed to check if library %s exists, please make sure the proxy has latest SP installed",
                        fileName.c_str());
    // A missing file shows as the failed load below.
    KXLOG(4, "Loading library %s", fileName.c_str());
    err = library.Load(fullPath, false);
    if (err.IsError())
        return err.Push(FXLOC, "Load library %s failed, please make sure proxy has latest SP installed", fileName.c_str());
    void* address = nullptr;
    err = library.GetAddress(NAS_SHARE_BROWSE_ENTRY, address);
    if (err.IsError())
        return err.Push(FXLOC, "Library %s does not provide entry function for NASShareBrowse", fileName.c_str());
    // The cast is unchecked: the plug-in's function must have exactly the type that the shared
    // header declares.
    GetNASShareBrowseFN_t entry = reinterpret_cast<GetNASShareBrowseFN_t>(address);
    CNASShareBrowseInterface* browse = entry();
    if (browse == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    m_shareBrowse.reset(browse);
    return CZuError::Success();
}

void NASShareContentExpansion::FilterShares(std::list<ShareInfo>& shares)
{
    // The order of the output paths is settled here, since the later steps only walk the list.
    shares.sort(CompareShareInfo); // stable: equal names keep their order
    // Marks from an earlier expansion would otherwise stay in the cached list and hide shares that
    // the present entry wants.
    for (ShareInfo& share : shares) share.m_filtered = false;
    // The closing underscore keeps ids apart: id 2 gives SP_2_, which does not occur in SP_21_.
    const std::string snapshotPrefix = FXString::Format("SP_%lu_", static_cast<unsigned long>(m_plexonId));
    for (ShareInfo& share : shares) {
        // An empty name would make SelectApplicableShares return the bare host path, and with it
        // the whole host.
        if (share.m_shareName.empty()) {
            KXLOG(4, "Empty share filtered");
            share.m_filtered = true;
            continue;
        }
        if (m_filterSnapshotShares) {
            bool snapshot = FXString::FindString(share.m_shareName, "_KXclone", true) != 0 ||
                            FXString::FindString(share.m_shareName, snapshotPrefix.c_str(), true) != 0 ||
                            (!share.m_volumePath.empty() &&
                             (FXString::FindString(share.m_volumePath, "_KXclone", true) != 0 ||
                              FXString::FindString(share.m_volumePath, ".snapshot", true) != 0));
            if (snapshot) {
                share.m_filtered = true;
                KXLOG(4, "Ostrel snap share/volume filtered, VolPath[%s], Share[%s]", share.m_volumePath.c_str(),
                      share.m_shareName.c_str());
                continue;
            }
        }
        // Other share types may lack a volume path and still be kept.
        if (m_filterEmptyVolumePath && share.m_shareType == 1 && share.m_volumePath.empty()) {
            share.m_filtered = true;
            KXLOG(4, "Volume path empty share filtered, Share[%s]", share.m_shareName.c_str());
        }
    }
}

void NASShareContentExpansion::ExcludeShares(const std::string& pattern, const std::string& hostPath, bool appendSlash,
                                             std::list<ShareInfo>& shares)
{
    std::string term = pattern;
    // The literal is the four characters \/\/, backslashes included, which is a different ending
    // from the single slash that appendSlash stands for.
    FXString::RemoveRight(term, "\\/\\/");
    KXLOG(4, "Checking matching shares for: %s", term.c_str());
    CFilterTerm filter;
    // An empty pattern matches nothing, which leaves nothing selected.
    filter.LoadRaw(term).IgnoreError();
    for (ShareInfo& share : shares) {
        // This step only adds marks. A share that FilterShares rejected stays out even when the
        // pattern would match it.
        if (share.m_filtered) continue;
        // Built like the path in SelectApplicableShares with an empty subPath; if the two
        // differed, the pattern would be tested against a text other than the one returned.
        std::string candidate = hostPath + share.m_shareName;
        if (appendSlash) candidate += "/";
        KXLOG(4, "Check share: %s", candidate.c_str());
        if (!filter.Matches(candidate)) share.m_filtered = true;
    }
}

void NASShareContentExpansion::SelectApplicableShares(const std::string& hostPath, const std::string& subPath,
                                                      bool appendSlash, std::list<ShareInfo>& shares,
                                                      std::vector<std::string>& paths)
{
    // Paths are appended to what the caller already has; ExpandContent is the one that clears the
    // output first. When every share is marked, nothing is added, m_sharesSelected is left as it
    // was, and the expansion still succeeds.
    for (const ShareInfo& share : shares) {
        if (share.m_filtered) continue;
        std::string path = hostPath + share.m_shareName;
        // Share names bring their own leading slash but subPath does not: /fs1, /vol1 and dir give
        // /fs1/vol1/dir. Both callers here pass an empty subPath.
        if (!subPath.empty()) path += "/" + subPath;
        if (appendSlash) path += "/";
        KXLOG(4, "Share selected: %s", path.c_str());
        paths.push_back(path);
        m_sharesSelected = true;
    }
}
