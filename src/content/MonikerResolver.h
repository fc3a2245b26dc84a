// The public face of moniker expansion: one content item in, the items that
// replace it and the option items its monikers made out. The expansion runs
// in the platform's moniker implementation, made with the resolver.
#pragma once

#include "content/ContentItem.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <string>

class CMonikerResolverPrivate;

class CMonikerResolver {
public:
    CMonikerResolver();
    virtual ~CMonikerResolver();

    // Appends the replacing items to the output list and the option items to
    // the option list; the item itself is never changed. An error of the
    // implementation comes back unchanged.
    CZuError ExpandMonikers(CContentItemPtr item, CContentItemList& output, CContentItemList& options);
    // The same, with option items logged and dropped.
    CZuError ExpandMonikers(CContentItemPtr item, CContentItemList& output);
    // Appends the user profile folder names the implementation knows.
    CZuError GetUserProfileFolderNames(std::list<std::string>& names);

private:
    boost::shared_ptr<CMonikerResolverPrivate> m_private;
};
typedef boost::shared_ptr<CMonikerResolver> CMonikerResolverPtr;
