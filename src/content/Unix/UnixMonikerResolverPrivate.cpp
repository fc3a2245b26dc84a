/*
 * Expands content entries. ExpandMonikers passes an entry on unless IsWKFItem accepts it, and
 * ExpandWKFMoniker builds candidate paths from an accepted one and the home folders. Those folders
 * sit in one process-wide record that is filled and read under its lock.
 */
#include "content/Unix/UnixMonikerResolverPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "fssubclientcfg/WellKnownFolder.h"
#include "logging/LogWriter.h"
#include "scanengine/FilterTerm.h"

#include <mutex>
#include <vector>

namespace {

struct SHomeFolders {
    std::mutex lock; // several jobs of one process may expand at once
    boost::shared_ptr<WellKnownFolderImpl> provider;
    std::vector<std::string> homes;
};

SHomeFolders& HomeFolders()
{
    // Built on first use; C++11 lets one thread construct it while others arriving at the same
    // moment wait.
    static SHomeFolders s;
    return s;
}

} // namespace

CUnixMonikerResolverPrivate::CUnixMonikerResolverPrivate() : CMonikerResolverPrivate(false) {}

CUnixMonikerResolverPrivate::~CUnixMonikerResolverPrivate() {}

bool CUnixMonikerResolverPrivate::IsWKFItem(const std::string&) const { return false; }

CZuError CUnixMonikerResolverPrivate::ExpandMonikers(int, const CContentItemPtr& item, size_t, CContentItemList& output,
                                                     CContentItemList&)
{
    const std::string content = item->GetContent();
    if (content.empty() || !IsWKFItem(content)) {
        output.push_back(item);
        return CZuError::Success();
    }
    CZuError err = ExpandWKFMoniker(item, output);
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CUnixMonikerResolverPrivate::ExpandWKFMoniker(const CContentItemPtr& item, CContentItemList& output)
{
    std::string rest = item->GetContent();
    FXString::RemoveLeftNoCase(rest, !rest.empty() && rest[0] == '/' ? "/<WKF," : "<WKF,");
    size_t close = rest.find('>');
    // The message quotes the item's own text because rest has already lost its prefix. For
    // "<WKF,Docs>a/b" rest is "Docs>a/b", close is 4, and the pattern becomes "Docs" joined with
    // "a/b".
    if (rest.empty() || close == std::string::npos)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Invalid WKF PATTERN [%s]", item->GetContent().c_str());
    std::string pattern = rest.substr(0, close);
    CZuError err = FXPath::Append(pattern, rest.substr(close + 1), 0);
    if (err.IsError()) return err.Push(FXLOC);

    SHomeFolders& shared = HomeFolders();
    std::vector<std::string> homes;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (!shared.provider) {
            boost::shared_ptr<WellKnownFolderImpl> provider = make_shared_nothrow<WellKnownFolderImpl>();
            if (!provider) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory");
            // Once made, the provider is not asked again, even when it knew no home folders.
            shared.provider = provider;
            // The folders are read only when the selection returns non-zero. After a 0 the list
            // stays empty, and an expansion succeeds without adding an item.
            if (provider->SelectFolder("%Home%") != 0) provider->GetFolderPaths(shared.homes);
        }
        // Copied under the lock so that the path tests below run without holding it.
        homes = shared.homes;
    }

    const bool wildcard = CFilterTerm::IsWildcardItem(pattern);
    for (const std::string& home : homes) {
        std::string candidate = home;
        err = FXPath::Append(candidate, pattern, 0);
        if (err.IsError()) return err.Push(FXLOC);
        const std::string& tested = wildcard ? home : candidate;
        if (!FXPath::DoesPathExist(tested)) {
            KXLOG(7, "Path [%s] doesnt exist", tested.c_str());
            continue;
        }
        CContentItemPtr expanded = make_shared_nothrow<CContentItem>();
        if (!expanded) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory");
        // Only the text is set; nothing else the original item holds is carried over.
        expanded->SetContent(candidate);
        output.push_back(expanded);
    }
    return CZuError::Success();
}
