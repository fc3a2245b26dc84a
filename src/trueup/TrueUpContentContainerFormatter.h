// The metadata texts that the container buffer stores with the folders and
// files of a TrueUp DirChange container: the true-up record's metadata
// document (CTrueUpDirChangeItemDataImpl::AsXml). A parent folder that the
// buffer inserts on an item's behalf gets the item's own document.
//
// No state: any number of threads may use one formatter.
#pragma once

#include "foundation/ZuError.h"
#include "trueup/TrueUpDirChangeItem.h"

#include <boost/shared_ptr.hpp>

#include <string>

class ITrueUpContentContainerFormatter {
public:
    // Owners hold the interface; the concrete formatter is destroyed through it.
    virtual ~ITrueUpContentContainerFormatter() {}
    virtual CZuError CreateParentMetadata(const CTrueUpDirChangeItemPtr& item, std::string& metadata) = 0;
    virtual CZuError CreateMetadata(const CTrueUpDirChangeItemPtr& item, std::string& metadata) = 0;
};
typedef boost::shared_ptr<ITrueUpContentContainerFormatter> ITrueUpContentContainerFormatterPtr;

class CTrueUpContentContainerFormatter : public ITrueUpContentContainerFormatter {
public:
    // The item and its record must not be null (Win32 87).
    CZuError CreateParentMetadata(const CTrueUpDirChangeItemPtr& item, std::string& metadata) override;
    CZuError CreateMetadata(const CTrueUpDirChangeItemPtr& item, std::string& metadata) override;

    // Marks a metadata text as collected: its Metadata element gets (or
    // keeps) a State element whose Collect and AddedLater are true, after the
    // elements already there; everything else stays. An empty text gives a
    // document of that State alone. A text that is not XML is its load error
    // with "LoadFromString failed, Metadata=[%s]"; a document whose root is
    // not Metadata is Win32 87. The updated text is written only on success.
    static CZuError UpdateMetadataStateCollect(const std::string& metadata, std::string& updated);
};
typedef boost::shared_ptr<CTrueUpContentContainerFormatter> CTrueUpContentContainerFormatterPtr;
