// Turns a subclient's configured content (its content entries or its filter
// patterns) into the entries a scan walks. Each entry goes through five
// stages, each handing what it makes to the next one entry at a time:
//   1 the default content "/", backslash and UNC forms, the wildcard-moniker
//     marker "\/\/", monikers (CMonikerResolver);
//   2 extension groupings and well-known folders ("%name%"), system-state
//     and other bracketed identifiers;
//   3 the any-folder prefix "\**\" for bare names;
//   4 the legacy "/***" of undesignated wildcard entries, the virtual store;
//   5 the entry is appended to the output list.
// Items that are no paths (backup options of monikers, system-state
// identifiers) go to the option list. Lists are only appended to. An entry a
// stage leaves alone is handed on as the same object; a changed one as an
// item derived from it (sharing its context); a flag set for one item goes
// on a copy of its context.
//
// One preprocessor is used by one thread at a time.
#pragma once

#include "content/ContentItem.h"
#include "content/ExtensionGroupings.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <set>
#include <string>

template <typename T>
class CPathCacheUnorderedT;
class CContentPreprocessorPrivate;
class CVirtualStoreProtectedFolder;
class RawFileNameFilterSet;

class CContentPreprocessor {
public:
    enum _EXPAND_VIRTUAL_STORE_ENUM : uint32_t {
        EXPAND_VIRTUAL_STORE_NONE = 0,
        EXPAND_VIRTUAL_STORE_ALL = 1,
        // Expanded, but user profile folders that are volume UNC paths are left out.
        EXPAND_VIRTUAL_STORE_NO_UNC_PROFILES = 2,
    };

    explicit CContentPreprocessor(const std::string& name);
    virtual ~CContentPreprocessor();

    void SetCollectWellKnownFolderMonikers(bool value);
    void SetExpandVirtualStore(_EXPAND_VIRTUAL_STORE_ENUM value);
    _EXPAND_VIRTUAL_STORE_ENUM GetExpandVirtualStore() const;
    void SetUndesignatedScanItemsUseV9Syntax(bool value);
    bool IsUndesignatedScanItemsUseV9Syntax() const;
    void SetClusterConfigured(bool value);
    bool IsClusterConfigured() const;
    void SetExpandExtensionGroupings(const boost::shared_ptr<CExtensionGroupings>& groupings);
    void SetProfilesToBackup(const std::list<std::string>& profiles);
    void SetJobId(long long jobId);
    void SetDisableAccountLookup(bool value);
    // Reads the options from that section of the settings store; absent
    // values put options back to their defaults (see the private part).
    CZuError SetOptionsFromRegistry(const std::string& section);

    // Expansion. The item forms leave the item's context alone; the string
    // forms make a new item whose context allows root wildcards. The forms
    // over several entries stop at the first that fails.
    CZuError ExpandContent(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
    CZuError ExpandContent(const std::string& entry, CContentItemList& output, CContentItemList& options);
    CZuError ExpandContent(const CContentItemList& items, CContentItemList& output, CContentItemList& options);
    CZuError ExpandContent(const RawFileNameFilterSet& filters, CContentItemList& output, CContentItemList& options);
    CZuError ExpandContent(const std::list<std::string>& entries, CContentItemList& output, CContentItemList& options);
    CZuError ExpandContent(const std::set<std::string>& entries, CContentItemList& output, CContentItemList& options);

    // The virtual store of this platform adds nothing.
    CZuError ExpandToVirtualStore(const CContentItemPtr& item, CContentItemList& result);
    bool IsSupportVirtualStore() const { return false; }
    std::list<boost::shared_ptr<CVirtualStoreProtectedFolder>>& GetVirtualStoreProtectedFolders();
    // Worked out on the first call, then kept.
    const std::list<std::string>& GetVirtualStoreUserProfileFolderNames();
    // Always absent here.
    boost::shared_ptr<CPathCacheUnorderedT<int>> GetVirtualStoreUserProfileFoldersPathCache();

    // The stages and hooks; a derived class may replace any of them.
    virtual CZuError TranslateLegacyContent(const CContentItemPtr& item, CContentItemList& translated);
    // Logs and drops the timing counters that are present.
    virtual void LogStatistics();
    virtual CZuError ExpandContent1(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
    virtual CZuError ExpandContent2(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
    virtual CZuError ExpandContent3(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
    virtual CZuError ExpandContent4(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
    virtual CZuError ExpandContent5(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
    virtual CZuError ExpandDefaultContent(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
    // This class knows no local volumes: the list comes back empty.
    virtual CZuError GetLocalVolumes(std::list<std::string>& volumes);
    virtual bool IsAlwaysFiltered(const std::string& volume);
    virtual bool IsValidSystemStateFilter(const std::string& entry);
    // Not supported (50).
    virtual CZuError GetSubClientDir(std::string& dir);

protected:
    // Derived classes reach the options and counters through it.
    boost::shared_ptr<CContentPreprocessorPrivate> m_private;

private:
    CZuError ReportUnsupportedIdentifier(const CContentItemPtr& item);
    CZuError ExpandWellKnownFolder(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options);
};

namespace kxcast {
inline unsigned int u(CContentPreprocessor::_EXPAND_VIRTUAL_STORE_ENUM v) { return static_cast<unsigned int>(v); }
} // namespace kxcast
