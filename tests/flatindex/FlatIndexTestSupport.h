// Shared pieces of the flat-file index tests: an index over a temporary
// folder with the standard parser and formatter, and the text form of item
// maps and block lists that the tables compare against.
#pragma once

#include "dirchange/DirChangeFormatter.h"
#include "dirchange/DirChangeItemBaseInfoImpl.h"
#include "dirchange/DirChangeItemDataImpl.h"
#include "dirchange/DirChangeParser.h"
#include "flatindex/PathCacheFlatFileIndex.h"
#include "testing/TestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>

namespace fitest {

inline boost::shared_ptr<CFlatFileIndexParser> Parser() { return boost::make_shared<CDirChangeParser>(); }
inline boost::shared_ptr<CFlatFileIndexFormatter> Formatter() { return boost::make_shared<CDirChangeFormatter>(); }

// An index with the standard parsers and formatter, not yet loaded.
inline CPathCacheFlatFileIndexPtr MakeIndex()
{
    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    index->SetCurrentBackingFileParser(Parser());
    index->SetPreviousBackingFileParser(Parser());
    index->SetItemInfoFormatter(Formatter());
    return index;
}

// "name" for an item without a record, "name|<FID>..." with the formatter's
// text otherwise; entries joined by ",".
inline std::string Items(const FlatFileItemMapPtr& items)
{
    if (!items) return "null";
    CDirChangeFormatter formatter;
    std::string text;
    for (const FlatFileItemMap::value_type& item : *items) {
        if (!text.empty()) text += ",";
        text += item.first;
        if (!item.second)
            text += "~";
        else
            text += formatter.GetFormattedData(item.second);
    }
    return text;
}

inline std::string CurrentItems(CPathCacheFlatFileIndex& index, const std::string& folder)
{
    FlatFileItemMapPtr items;
    CZuError e = index.GetCurrentItems(folder, items);
    if (e.IsError()) return "error: " + e.AsString();
    return Items(items);
}

inline std::string PreviousItems(CPathCacheFlatFileIndex& index, const std::string& folder)
{
    FlatFileItemMapPtr items;
    CZuError e = index.GetPreviousItems(folder, items);
    if (e.IsError()) return "error: " + e.AsString();
    return Items(items);
}

// The folder's flags and blocks as "0x2010 C16 P5": the previous-file blocks
// with P, the current-file ones with C, in list order; "none" for a path
// without its own data.
inline std::string Node(CPathCacheFlatFileIndex& index, const std::string& path)
{
    for (CFlatFileIndexIterator it = index.GetIterator(); it.GetNode(); ++it) {
        if (it.GetName() != path) continue;
        const CPathCacheScanDataPtr& data = it.GetNode()->GetData();
        if (!data) return "none";
        std::string text = FXString::Format("0x%X", static_cast<unsigned int>(data->m_flags));
        for (unsigned long long address : data->GetOffsetAddressList())
            text += FXString::Format(" %c%llu", CPathCacheScanData::IsPreviousOffsetAddress(address) ? 'P' : 'C',
                                     CPathCacheScanData::GetAddressOfOffsetAddress(address));
        return text;
    }
    return "none";
}

// Items for AddCurrentFolder, each with a full record of the given file id
// (0: no record).
inline FlatFileIndexFileItemMap FileItems(std::initializer_list<std::pair<const char*, uint64_t>> items)
{
    FlatFileIndexFileItemMap map;
    for (const auto& item : items) {
        FVBasePtr info;
        if (item.second != 0) info = boost::make_shared<CDirChangeItemDataImpl>(item.second);
        map[item.first] = CFlatFileIndexFileItem(FXCodeLocation(), "", info);
    }
    return map;
}

inline FVBasePtr Deleted() { return boost::make_shared<CDirChangeItemBaseInfoImpl>(true); }

} // namespace fitest
