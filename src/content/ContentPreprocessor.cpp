/*
 * Turns configured entries into scan items by nested calls: ExpandContent leads to ExpandContent1,
 * and a stage calls the next for each item it makes, so one item reaches the output list before
 * the following one starts. An error ends the whole chain, and items appended before it stay in
 * the caller's lists. Options, counters and the moniker resolver live in the object behind
 * m_private and are read while entries expand, so options are set first. The virtual store profile
 * folders are worked out apart from the stages and cached.
 */
#include "content/ContentPreprocessor.h"

#include "content/ContentPreprocessorPrivate.h"
#include "events/EvEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"
#include "scanengine/FilterTerm.h"

#include <boost/make_shared.hpp>

namespace {

// The per-stage "Content=[...]" lines need this bit of the debug mask.
const unsigned kStageContentMask = 0x20000;
const uint32_t kUnsupportedIdentifierEvent = 0x11000054;
const int kMinorEventFlags = 0x100;

// Takes the caller's location, so the error names the line whose allocation failed and not this
// helper.
CZuError OutOfMemory(const FXCodeLocation& location) { return FXErrorUtil::ErrorWin32(location, 14, "Out of memory"); }

// A new item derived from the origin with the content; absent when it cannot be made.
CContentItemPtr Derive(const CContentItemPtr& origin, const std::string& content)
{
    // Built from the origin so that the new item keeps the origin's context; only the text is
    // replaced. Callers test for null and turn it into OutOfMemory.
    CContentItemPtr derived = make_shared_nothrow<CContentItem>(origin);
    if (derived) derived->SetContent(content);
    return derived;
}

// Gives the item a context of its own, a copy of the one it has, and hands
// it back to set the flag on; absent when it cannot be made.
CContentContextPtr OwnContext(const CContentItemPtr& item)
{
    // Derived items share one context object, so a flag set on it directly would show on the
    // origin too. The copy confines the flag to this item and to what is derived from it later.
    CContentContextPtr context = make_shared_nothrow<CContentContext>(item->GetContext());
    if (context) item->SetContext(context);
    return context;
}

// Empty text is ruled out first, as front() and back() are undefined on it. A lone "%" would pass
// with '%' on both sides, which is why ExpandContent2 asks for three characters there.
bool IsEnclosed(const std::string& s, char open, char close)
{
    return !s.empty() && s.front() == open && s.back() == close;
}

} // namespace

CContentPreprocessor::CContentPreprocessor(const std::string& name)
    : m_private(boost::make_shared<CContentPreprocessorPrivate>(this, name))
{
}

CContentPreprocessor::~CContentPreprocessor() {}

// ---------------------------------------------------------------- options

void CContentPreprocessor::SetCollectWellKnownFolderMonikers(bool value) { m_private->m_collectWellKnownFolderMonikers = value; }
// Read when the profile folder names are worked out, which happens once: a change after the first
// GetVirtualStoreUserProfileFolderNames call no longer alters that list.
void CContentPreprocessor::SetExpandVirtualStore(_EXPAND_VIRTUAL_STORE_ENUM value) { m_private->m_expandVirtualStore = value; }
CContentPreprocessor::_EXPAND_VIRTUAL_STORE_ENUM CContentPreprocessor::GetExpandVirtualStore() const
{
    return m_private->m_expandVirtualStore;
}
void CContentPreprocessor::SetUndesignatedScanItemsUseV9Syntax(bool value) { m_private->m_undesignatedScanItemsUseV9Syntax = value; }
bool CContentPreprocessor::IsUndesignatedScanItemsUseV9Syntax() const { return m_private->m_undesignatedScanItemsUseV9Syntax; }
void CContentPreprocessor::SetClusterConfigured(bool value) { m_private->m_clusterConfigured = value; }
bool CContentPreprocessor::IsClusterConfigured() const { return m_private->m_clusterConfigured; }
void CContentPreprocessor::SetExpandExtensionGroupings(const boost::shared_ptr<CExtensionGroupings>& groupings)
{
    m_private->m_extensionGroupings = groupings;
}
void CContentPreprocessor::SetProfilesToBackup(const std::list<std::string>& profiles) { m_private->m_profilesToBackup = profiles; }
void CContentPreprocessor::SetJobId(long long jobId) { m_private->m_jobId = jobId; }
void CContentPreprocessor::SetDisableAccountLookup(bool value) { m_private->m_disableAccountLookup = value; }

// Overwrites what the setters put into moniker collection, virtual store expansion and the V9
// syntax, even when the section holds no value for them. A caller that wants its own setting to
// win calls the setter afterwards.
CZuError CContentPreprocessor::SetOptionsFromRegistry(const std::string& section)
{
    CZuError err = m_private->SetOptionsFromRegistry(section);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

// ---------------------------------------------------------------- public expansion

CZuError CContentPreprocessor::ExpandContent(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options)
{
    CZuError err = ExpandContent1(item, output, options);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentPreprocessor::ExpandContent(const std::string& entry, CContentItemList& output, CContentItemList& options)
{
    CContentItemPtr item = make_shared_nothrow<CContentItem>();
    if (!item) return OutOfMemory(FXLOC);
    item->SetContent(entry);
    CContentContextPtr context = OwnContext(item);
    if (!context) return OutOfMemory(FXLOC);
    context->SetAllowRootWildcards(true);
    CZuError err = ExpandContent1(item, output, options);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

namespace {
// The overload is picked by the element type, so one template serves items and strings alike. The
// error goes back without a location, since the caller pushes its own; entries expanded before the
// failure stay in the lists.
template <typename Entries>
CZuError ExpandEach(CContentPreprocessor& preprocessor, const Entries& entries, CContentItemList& output,
                    CContentItemList& options)
{
    for (const auto& entry : entries) {
        CZuError err = preprocessor.ExpandContent(entry, output, options);
        if (err.IsError()) return err;
    }
    return CZuError::Success();
}
} // namespace

CZuError CContentPreprocessor::ExpandContent(const CContentItemList& items, CContentItemList& output, CContentItemList& options)
{
    CZuError err = ExpandEach(*this, items, output, options);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentPreprocessor::ExpandContent(const RawFileNameFilterSet& filters, CContentItemList& output,
                                             CContentItemList& options)
{
    CZuError err = ExpandEach(*this, filters, output, options);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentPreprocessor::ExpandContent(const std::list<std::string>& entries, CContentItemList& output,
                                             CContentItemList& options)
{
    CZuError err = ExpandEach(*this, entries, output, options);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentPreprocessor::ExpandContent(const std::set<std::string>& entries, CContentItemList& output,
                                             CContentItemList& options)
{
    CZuError err = ExpandEach(*this, entries, output, options);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

// ---------------------------------------------------------------- stage 1

CZuError CContentPreprocessor::ExpandContent1(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options)
{
    if (item->GetContent().empty()) return CZuError::Success();
    std::string content = item->GetContent();
    if (content == "/") content = "\\";
    // The default content leaves here, so "/" and "\" are not searched for monikers. The original
    // item can be passed on, as each volume's text replaces its own.
    if (content == "\\") {
        CZuError err = ExpandDefaultContent(item, output, options);
        if (err.IsError()) return err.Push(FXLOC, "ExpandDefaultContent failed");
        return CZuError::Success();
    }
    // Three leading backslashes become two: "\\\server\share" continues as "\\server\share", the
    // form stage 3 recognises as naming one share.
    FXString::ReplaceLeft(content, "\\\\\\", "\\\\");
    // A single leading backslash is dropped: "\temp" becomes "temp", which stage 3 turns into
    // "\**\temp". Server paths and entries that already start with "\**\" keep theirs, since stage
    // 3 knows them by it.
    if (content.size() >= 2 && !FXString::MatchLeft(content, "\\\\") && !FXString::MatchLeft(content, "\\**\\"))
        FXString::ReplaceLeft(content, "\\", "");
    SXScanMisc::ConvertFromUncMoniker(content);
    // The marker is cut out of the text, so the count is the one sign left that it was there; it
    // decides below whether the wildcard flag is set.
    size_t markers = FXString::ReplaceAll(content, "\\/\\/", "", 0);

    CContentItemPtr current = item;
    if (content != item->GetContent() || markers > 0) {
        current = Derive(item, content);
        if (!current) return OutOfMemory(FXLOC);
        if (markers > 0) {
            CContentContextPtr context = OwnContext(current);
            if (!context) return OutOfMemory(FXLOC);
            context->SetWildcardMoniker(true);
        }
    }

    // Monikers are expanded into local lists first, so when the resolver fails nothing of this
    // entry has reached the caller's lists. Each expanded item then takes the remaining stages by
    // itself.
    CContentItemList expanded;
    CContentItemList monikerOptions;
    CZuError err = m_private->GetResolver()->ExpandMonikers(current, expanded, monikerOptions);
    if (err.IsError()) return err.Push(FXLOC, "ExpandMonikers failed");
    for (const CContentItemPtr& e : expanded) {
        err = ExpandContent2(e, output, options);
        if (err.IsError()) return err.Push(FXLOC, "ExpandContent2 failed, ExpandedContent=[%s]", e->GetContent().c_str());
    }
    // Options are handed on only after all expanded items went through. Those that do not start
    // with "BIF,", in whatever case, are logged and dropped without failing the entry.
    for (const CContentItemPtr& option : monikerOptions) {
        if (FXString::MatchLeftNoCase(option->GetContent(), "BIF,"))
            options.push_back(option);
        else
            KXLOG(1, "MonikerOption not recognized, ignored, Option=[%s]", option->GetContent().c_str());
    }
    return CZuError::Success();
}

CZuError CContentPreprocessor::ExpandDefaultContent(const CContentItemPtr& item, CContentItemList& output,
                                                    CContentItemList& options)
{
    std::list<std::string> volumes;
    CZuError err = GetLocalVolumes(volumes);
    if (err.IsError()) return err.Push(FXLOC, "GetLocalVolumes failed");
    // Volumes enter at stage 2, past the backslash rules and the moniker lookup. With this class's
    // empty list the loop does not run and the call succeeds without output.
    for (const std::string& volume : volumes) {
        CContentItemPtr derived = Derive(item, volume);
        if (!derived) return OutOfMemory(FXLOC);
        err = ExpandContent2(derived, output, options);
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}

CZuError CContentPreprocessor::GetLocalVolumes(std::list<std::string>& volumes)
{
    // No source of local volumes on this platform. A derived class that has
    // one drops trailing delimiters, skips IsAlwaysFiltered volumes and, unless
    // BackupClusteredSharedVolFromPhysicalNode is set, cluster volumes.
    volumes.clear();
    return CZuError::Success();
}

bool CContentPreprocessor::IsAlwaysFiltered(const std::string&) { return false; }

bool CContentPreprocessor::IsValidSystemStateFilter(const std::string&) { return false; }

CZuError CContentPreprocessor::GetSubClientDir(std::string&) { return FXErrorUtil::ErrorWin32(FXLOC, 50); }

// ---------------------------------------------------------------- stage 2

CZuError CContentPreprocessor::ExpandContent2(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options)
{
    const std::string& content = item->GetContent();
    if (content.empty()) return CZuError::Success();
    // The enclosing characters are tested on the whole text, so "%name%/sub" is no identifier and
    // goes to stage 3 as a path. Three characters leave at least one between the signs; "%%" goes
    // on to stage 3 too.
    if (content.size() >= 3 && IsEnclosed(content, '%', '%')) {
        CZuError err = ExpandWellKnownFolder(item, output, options);
        if (err.IsError()) return err.Push(FXLOC);
        return CZuError::Success();
    }
    if (IsEnclosed(content, '[', ']')) {
        if (FXString::MatchesNoCase(content, "[System State]") || FXString::MatchesNoCase(content, "[System State BCD]")) {
            options.push_back(item);
            return CZuError::Success();
        }
        return ReportUnsupportedIdentifier(item);
    }
    if (IsEnclosed(content, '{', '}')) {
        if (IsValidSystemStateFilter(content)) {
            options.push_back(item);
            return CZuError::Success();
        }
        return ReportUnsupportedIdentifier(item);
    }
    CZuError err = ExpandContent3(item, output, options);
    if (err.IsError()) return err.Push(FXLOC, "ExpandContent3 failed");
    return CZuError::Success();
}

// "%name%": a file type of the extension groupings, else a well-known folder.
CZuError CContentPreprocessor::ExpandWellKnownFolder(const CContentItemPtr& item, CContentItemList& output,
                                                     CContentItemList& options)
{
    const std::string& content = item->GetContent();
    std::vector<std::string> paths;
    CExtensionGroupingInfoPtr grouping;
    if (const boost::shared_ptr<CExtensionGroupings>& groupings = m_private->m_extensionGroupings) {
        // The key is the text without its percent signs: for "%Docs%", six characters, substr(1,
        // 4) gives "Docs". A grouping found here wins over a well-known folder of the same name.
        auto found = groupings->m_groupings.find(content.substr(1, content.size() - 2));
        if (found != groupings->m_groupings.end()) grouping = found->second;
    }
    if (grouping) {
        for (const CContentItemPtr& extension : grouping->m_extensions) paths.push_back(extension->GetContent());
    } else {
        boost::shared_ptr<WellKnownFolderImpl> provider = make_shared_nothrow<WellKnownFolderImpl>();
        if (!provider) return OutOfMemory(FXLOC);
        // An unknown name selects nothing, and then nothing is listed.
        provider->SelectFolder(content);
        if (m_private->m_collectWellKnownFolderMonikers) {
            // Collected instead of expanded: this platform's provider has no
            // folder records to collect, so the entry yields nothing.
            return CZuError::Success();
        }
        provider->SetListOfProfilesToBackup(m_private->m_profilesToBackup);
        provider->GetFolderPaths(paths);
    }
    // Both sources go straight to stage 3, so their texts are not tested for brackets or percent
    // signs again. An extension such as "*.doc" gets the any-folder prefix there.
    for (const std::string& path : paths) {
        CContentItemPtr derived = Derive(item, path);
        if (!derived) return OutOfMemory(FXLOC);
        CZuError err = ExpandContent3(derived, output, options);
        if (err.IsError()) return err.Push(FXLOC, "ExpandContent3 failed");
    }
    return CZuError::Success();
}

// Tells of the entry by event and log line and then returns success, so one unknown identifier
// does not stop the entries after it.
CZuError CContentPreprocessor::ReportUnsupportedIdentifier(const CContentItemPtr& item)
{
    EvEvent event;
    event << item->GetContent().c_str();
    CZuError sent = event.MinorEvent(kUnsupportedIdentifierEvent, m_private->m_jobId, kMinorEventFlags);
    sent.IgnoreError(); // the entry is dropped either way; the error line below tells it
    KXLOG(-1, "Unsupported identifier in content or filter, Identifier=[%s]", item->GetContent().c_str());
    return CZuError::Success();
}

// ---------------------------------------------------------------- stages 3 to 5

CZuError CContentPreprocessor::ExpandContent3(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options)
{
    const std::string& content = item->GetContent();
    if (content.empty()) return CZuError::Success();
    KXLOG_MASK(kStageContentMask, 2, "Content=[%s]", content.c_str());
    // A bare drive such as "C:" holds no slash either and would otherwise become "\**\C:".
    bool driveForm = content.size() == 2 && content[1] == ':';
    // "\**\name" already reaches any folder and "\\server\share" names
    // one share: a prefix would make "\**\\**\name" or "\**\\\server\share" of
    // them, which match nothing the entry meant.
    bool designated = FXString::MatchLeft(content, "\\**\\") || FXString::MatchLeft(content, "\\\\");
    CContentItemPtr current = item;
    // What gets the prefix is a name without a place: "*.tmp" becomes "\**\*.tmp", while
    // "/var/log" has a slash and stays. Text starting with "<" is left alone here and in
    // TranslateLegacyContent.
    if (content[0] != '<' && content.find('/') == std::string::npos && !driveForm && !designated) {
        current = Derive(item, "\\**\\" + content);
        if (!current) return OutOfMemory(FXLOC);
    }
    CZuError err = ExpandContent4(current, output, options);
    if (err.IsError()) return err.Push(FXLOC, "ExpandContent4 failed");
    return CZuError::Success();
}

CZuError CContentPreprocessor::ExpandContent4(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options)
{
    KXLOG_MASK(kStageContentMask, 2, "Content=[%s]", item->GetContent().c_str());
    CContentItemList translated;
    CZuError err = TranslateLegacyContent(item, translated);
    if (err.IsError()) return err.Push(FXLOC);
    for (const CContentItemPtr& t : translated) {
        CContentItemList stored;
        err = ExpandToVirtualStore(t, stored);
        if (err.IsError()) return err.Push(FXLOC);
        for (const CContentItemPtr& s : stored) {
            err = ExpandContent5(s, output, options);
            if (err.IsError()) return err.Push(FXLOC, "ExpandContent5 failed");
        }
    }
    return CZuError::Success();
}

CZuError CContentPreprocessor::TranslateLegacyContent(const CContentItemPtr& item, CContentItemList& translated)
{
    const std::string& content = item->GetContent();
    static const char* const kDesignated[] = {"**/*", "/***", "**", "/*"};
    bool designated = false;
    for (const char* suffix : kDesignated) designated = designated || FXString::MatchRightNoCase(content, suffix);
    if (m_private->m_undesignatedScanItemsUseV9Syntax && !FXString::MatchLeft(content, "<") &&
        CFilterTerm::IsWildcardItem(content) && !designated) {
        std::string wholeTree = content;
        CZuError err = FXPath::Append(wholeTree, "/***", 0);
        if (err.IsError()) return err.Push(FXLOC);
        CContentItemPtr derived = Derive(item, wholeTree);
        if (!derived) return OutOfMemory(FXLOC);
        translated.push_back(derived);
        return CZuError::Success();
    }
    translated.push_back(item);
    return CZuError::Success();
}

CZuError CContentPreprocessor::ExpandToVirtualStore(const CContentItemPtr& item, CContentItemList& result)
{
    CAutoTimeCounter timer(m_private->m_virtualStoreCounter.get());
    // Nothing to add here: with ExpandVirtualStore 0 nothing is asked, and
    // otherwise IsSupportVirtualStore says no.
    result.push_back(item);
    return CZuError::Success();
}

// The end of the chain appends the item without looking for duplicates, so an entry configured
// twice is listed twice. The options parameter is unnamed because this stage adds none.
CZuError CContentPreprocessor::ExpandContent5(const CContentItemPtr& item, CContentItemList& output, CContentItemList&)
{
    CAutoTimeCounter timer(m_private->m_stage5Counters[CContentPreprocessorPrivate::COUNTER_STAGE5].get());
    KXLOG_MASK(kStageContentMask, 2, "Content=[%s]", item->GetContent().c_str());
    output.push_back(item);
    return CZuError::Success();
}

// ---------------------------------------------------------------- virtual store and statistics

std::list<boost::shared_ptr<CVirtualStoreProtectedFolder>>& CContentPreprocessor::GetVirtualStoreProtectedFolders()
{
    // Callers get the list itself and can fill it. That has to happen before the first
    // GetVirtualStoreUserProfileFolderNames call, which tests the profiles against these folders
    // and keeps its result.
    return m_private->m_virtualStoreProtectedFolders;
}

// Lists the virtual store folder of each user profile in which at least one protected folder
// exists. The done flag, not the list, tells whether this has run, as an empty list is a valid
// result too.
const std::list<std::string>& CContentPreprocessor::GetVirtualStoreUserProfileFolderNames()
{
    CContentPreprocessorPrivate& p = *m_private;
    if (p.m_userProfileFoldersDone) return p.m_virtualStoreUserProfileFolders;
    // A failure is only logged: the loop then works on whatever names arrived, and the result is
    // kept like a successful one.
    CZuError err = p.GetResolver()->GetUserProfileFolderNames(p.m_userProfileFolderNames);
    if (err.IsError()) KXLOG(-1, "GetUserProfileFolderNames failed, error=%s", err.AsString().c_str());
    for (const std::string& name : p.m_userProfileFolderNames) {
        if (p.m_expandVirtualStore == EXPAND_VIRTUAL_STORE_NO_UNC_PROFILES && FXFile::IsVolumeUnc(name)) continue;
        KXLOG(3, "UserProfileFolder=[%s]", name.c_str());
        std::string virtualStore = name;
        for (const char* component : {"AppData", "Local", "VirtualStore"}) {
            err = FXPath::Append(virtualStore, component, 0);
            err.IgnoreError(); // Append never fails
        }
        // The prefix of the protected folder's path is exchanged for the store's path: "/a/b" with
        // prefix "/a" and store "/s" gives "/s/b". The first such folder that exists is enough,
        // and the break keeps the store from being listed once per folder.
        for (const CVirtualStoreProtectedFolderPtr& folder : p.m_virtualStoreProtectedFolders) {
            std::string path = folder->m_path;
            if (!FXPath::ReplacePath(path, folder->m_prefix, virtualStore) || !FXPath::DoesPathExist(path)) continue;
            KXLOG(3, "VirtualStoreUserProfileFolder=[%s]", virtualStore.c_str());
            p.m_virtualStoreUserProfileFolders.push_back(virtualStore);
            break;
        }
    }
    p.m_userProfileFoldersDone = true;
    return p.m_virtualStoreUserProfileFolders;
}

boost::shared_ptr<CPathCacheUnorderedT<int>> CContentPreprocessor::GetVirtualStoreUserProfileFoldersPathCache()
{
    return boost::shared_ptr<CPathCacheUnorderedT<int>>();
}

void CContentPreprocessor::LogStatistics()
{
    // Indexed by counter number, so the names must stand in the order of the stage 5 counters. A
    // counter added without a name would leave a null pointer here for the "%s" below.
    static const char* const kStage5Names[CContentPreprocessorPrivate::STAGE5_COUNTERS] = {
        "ExpandContent5", "ExpandContent5 IsJunctionPoint", "ExpandContent5 SplitPaths", "ExpandContent5 SetLookup",
        "ExpandContent5 SetInsert"};
    if (m_private->m_virtualStoreCounter) {
        KXLOG(1, "ExpandToVirtualStore=[%s]", m_private->m_virtualStoreCounter->AsString().c_str());
        m_private->m_virtualStoreCounter.reset();
    }
    for (int i = 0; i < CContentPreprocessorPrivate::STAGE5_COUNTERS; ++i) {
        std::unique_ptr<CTimeCounter>& counter = m_private->m_stage5Counters[i];
        if (!counter) continue;
        KXLOG(1, "%s=[%s]", kStage5Names[i], counter->AsString().c_str());
        counter.reset();
    }
}
