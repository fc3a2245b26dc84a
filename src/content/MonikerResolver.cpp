/*
 * Forwards moniker expansion to the Unix implementation, which is created together with the
 * resolver and held through its base class. Both overloads pass level 0 and position 0, the start
 * of the recursion and of the content.
 */
#include "content/MonikerResolver.h"

#include "content/Unix/UnixMonikerResolverPrivate.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

CMonikerResolver::CMonikerResolver() : m_private(boost::make_shared<CUnixMonikerResolverPrivate>()) {}

CMonikerResolver::~CMonikerResolver() {}

CZuError CMonikerResolver::ExpandMonikers(CContentItemPtr item, CContentItemList& output, CContentItemList& options)
{
    return m_private->ExpandMonikers(0, item, 0, output, options);
}

CZuError CMonikerResolver::ExpandMonikers(CContentItemPtr item, CContentItemList& output)
{
    CContentItemList options;
    CZuError err = m_private->ExpandMonikers(0, item, 0, output, options);
    // Runs before the error check, so that option items gathered ahead of a failure are logged as
    // well.
    for (const CContentItemPtr& option : options)
        KXLOG(1, "OptionContent found but was not consumed, ignoring, OptionContent=%s", option->GetContent().c_str());
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CMonikerResolver::GetUserProfileFolderNames(std::list<std::string>& names)
{
    for (const auto& entry : m_private->GetUserProfileFolderTable()) names.push_back(entry.second);
    return CZuError::Success();
}
