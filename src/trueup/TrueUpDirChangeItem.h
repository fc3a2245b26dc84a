// A true-up record coupled with its path and a folder flag: the unit of the
// content-container form of a directory change. The record is shared, may be
// null, and is read directly by the container formatter (no getter).
#pragma once

#include "trueup/TrueUpDirChangeItemData.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CTrueUpDirChangeItem {
public:
    CTrueUpDirChangeItem(const std::string& fileName, bool folder, const CTrueUpDirChangeItemDataPtr& data)
        : m_strFileName(fileName), m_bFolder(folder), m_ptrData(data)
    {
    }
    ~CTrueUpDirChangeItem() {}

    // The path as given, a trailing delimiter included.
    const std::string& GetFileName() const { return m_strFileName; }
    bool IsFolder() const { return m_bFolder; }

private:
    std::string m_strFileName;
    bool m_bFolder;

public:
    CTrueUpDirChangeItemDataPtr m_ptrData;
};
typedef boost::shared_ptr<CTrueUpDirChangeItem> CTrueUpDirChangeItemPtr;
