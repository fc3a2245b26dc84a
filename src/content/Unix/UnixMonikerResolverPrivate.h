// The moniker implementation of this platform. It knows one kind of moniker,
// the well-known-folder moniker "<WKF,folder>rest" (also behind a leading
// "/"), expanded into one item per home folder in which folder/rest exists.
// IsWKFItem accepts no entry in this library, so every entry passes through
// unchanged; ExpandWKFMoniker is the expansion an accepted entry would get.
//
// The well-known-folder provider and its list of home folders are made once
// per process, by the first expansion that needs them, and then serve every
// instance unchanged.
#pragma once

#include "content/MonikerResolverPrivate.h"

class CUnixMonikerResolverPrivate : public CMonikerResolverPrivate {
public:
    CUnixMonikerResolverPrivate();
    ~CUnixMonikerResolverPrivate() override;

    // The item itself for an entry IsWKFItem does not accept; the level, the
    // start position and the option list are not used.
    CZuError ExpandMonikers(int level, const CContentItemPtr& item, size_t startPos, CContentItemList& output,
                            CContentItemList& options) override;

    // Whether the entry is a well-known-folder moniker: never, here.
    bool IsWKFItem(const std::string& content) const;

protected:
    // Replaces the item by one new item per home folder under which the
    // pattern exists (for a wildcard pattern: per existing home folder).
    // Items appended before a failure stay.
    CZuError ExpandWKFMoniker(const CContentItemPtr& item, CContentItemList& output);
};
