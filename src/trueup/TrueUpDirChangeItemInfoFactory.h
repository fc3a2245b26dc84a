// Gives a folder that the flat-file index writes on its own (an ancestor of
// an added item) a true-up record derived from the added item's: its times,
// size, added-to-collect and subclient-file flags, and defaults for the rest
// (an ancestor of a stub is no stub and has no GUID). Stateless.
#pragma once

#include "flatindex/AncestorItemInfoFactory.h"

#include <boost/shared_ptr.hpp>

class CTrueUpDirChangeItemInfoFactory : public CAncestorItemInfoFactory {
public:
    CTrueUpDirChangeItemInfoFactory() {}
    ~CTrueUpDirChangeItemInfoFactory() override {}

    // Win32 87 with out unchanged when itemInfo is not a true-up record (null
    // included); Win32 14 with out emptied when the record cannot be
    // allocated.
    CZuError GetItemInfo(FVBasePtr& out, const std::string& ancestor, const std::string& item,
                         const FVBasePtr& itemInfo) override;
};
typedef boost::shared_ptr<CTrueUpDirChangeItemInfoFactory> CTrueUpDirChangeItemInfoFactoryPtr;
