#include "collect/Unix/UnixFlatCollectFile.h"

#include "collect/EscapeFileName.h"
#include "logging/LogWriter.h"
#include "scanengine/Bag.h"

#include <charconv>
#include <string_view>
#include <typeinfo>

namespace {

void AppendNumber(std::string& s, unsigned long long value)
{
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof(digits), value);
    s.append(digits, static_cast<size_t>(r.ptr - digits));
}

// Times before 1970 come out as their two's complement, as the format has it.
void AppendTime(std::string& s, const CTimeStamp& t)
{
    AppendNumber(s, static_cast<unsigned long long>(t.AsUnixTime()));
}

} // namespace

CZuError CUnixFlatCollectFile::Process(CItemPtr item)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    e = FormatItem(item, m_lines);
    if (e.IsError()) return e.Push(FXLOC);
    e = WriteItem(m_lines);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CUnixFlatCollectFile::FormatItem(const CItemPtr& item, SItemLines& lines)
{
    lines.source.clear(); // a mapper starts from an empty text, as with a new one
    CZuError e = TranslateToSourcePath(item->GetFullyQualifiedItemName(), lines.source);
    if (e.IsError()) return e.Push(FXLOC);
    const bool folder = item->IsFolder();
    // Nearly every item is a plain one, which its type tells at once; only
    // the others are asked the costlier way.
    const CItem& itself = *item;
    const bool rawDevice = typeid(itself) != typeid(CItem) && CRawDeviceItem::IsRawDevice(item);

    std::string& previousPath = lines.previousPath;
    previousPath.clear();
    bool deleted = false, migration = false, contentPush = false, extent = false;
    bool aclOnly = false, explicitFeature = false, extentMarked = false;
    uint64_t extentSize = 0;
    const CBagPtr& bag = item->GetItemBag(); // no copy: its count stays untouched
    if (bag && bag->Size() != 0) {
        // An option the item does not carry (or carries with another type)
        // keeps its default: that is how the engine says "not set". Most
        // items carry none at all.
        bag->Read("PREV_PATH", previousPath).IgnoreError();
        bag->Read("DELETED", deleted).IgnoreError();
        bag->Read(SXBagId::idMigrationAssistant, migration).IgnoreError();
        bag->Read(SXBagId::idContentPush, contentPush).IgnoreError();
        bag->Read(SXBagId::idExtentQualifiedFile, extent).IgnoreError();
        if (extent) {
            extentMarked = true;
            bag->Read(SXBagId::idExtentBackupFileExtentSize, extentSize).IgnoreError();
            if (extentSize == 0) extent = false;
            bag->Read(SXBagId::idItemACLOnly, aclOnly).IgnoreError();
            bag->Read(SXBagId::idExtentFeatureEnabledExplicitly, explicitFeature).IgnoreError();
            if (extent && !aclOnly) extent = explicitFeature;
        }
    }

    std::string_view prefix;
    if (deleted)
        prefix = "??d";
    else if (item->IsAdHocItem())
        prefix = "??OD";
    else if (migration)
        prefix = "??MA";
    else if (contentPush)
        prefix = "??CP";

    const std::string_view appleDouble = item->IsAppleDoubleFile() ? "-" : "";
    const uint64_t itemSize = item->GetItemSize();
    // The escaped path goes straight into the line (which keeps its capacity
    // from item to item); only the logs below need it on its own.
    std::string& line = lines.line;
    line.clear();
    if (extent) line += aclOnly ? "%CONTAINERACL%" : "%EXTENTQ%";
    if (rawDevice) line += "///device/";
    if (!appleDouble.empty()) line += appleDouble;
    if (!prefix.empty()) line += prefix;
    if (extent && !aclOnly) line += "%KXFLAGSEND%";
    const size_t pathStart = line.size();
    AppendEscapedFileName(line, lines.source);
    if (folder && (line.size() == pathStart || line.back() != '/')) line += '/';
    const size_t pathEnd = line.size();
    if (extent) {
        line += ':';
        AppendTime(line, item->GetTimeA());
        line += ':';
        AppendTime(line, item->GetChangeTime());
        line += ':';
        AppendTime(line, item->GetTimeB());
        line += ':';
        AppendNumber(line, rawDevice ? itemSize : item->GetFileSize());
        line += ':';
        AppendNumber(line, extentSize);
    }
    line += '|';
    AppendNumber(line, itemSize);
    line += '\n';

    if (extentMarked || deleted) {
        const std::string path = line.substr(pathStart, pathEnd - pathStart);
        if (extentMarked)
            KXLOG(5, "Extent Qualified File [ %d], ACL Only File [%d], Extent Feature Enabled Explicitly [%d] [%s]",
                  extent ? 1 : 0, aclOnly ? 1 : 0, explicitFeature ? 1 : 0, path.c_str());
        if (deleted) KXLOG(0, "Deleted file %s", path.c_str());
    }

    lines.previousLine.clear();
    if (!previousPath.empty()) {
        lines.previousLine = "??d";
        lines.previousLine += appleDouble;
        AppendEscapedFileName(lines.previousLine, previousPath);
        lines.previousLine += '|';
        AppendNumber(lines.previousLine, itemSize);
        lines.previousLine += '\n';
    }
    lines.deleted = deleted;
    lines.folder = folder;
    lines.size = itemSize;
    return CZuError::Success();
}

CZuError CUnixFlatCollectFile::WriteItem(const SItemLines& lines)
{
    // Process checked the file open; the lines carry their line feeds.
    CZuError e = WriteTerminatedLine(lines.line.data(), lines.line.size());
    if (e.IsError()) return e.Push(FXLOC);
    ++m_processedItemsCount;
    if (!lines.deleted) m_processedBytes += lines.size;
    if (lines.folder) ++m_processedFolders;
    if (!lines.previousLine.empty()) {
        KXLOG(0, "Adding renamed item [%s] as deleted", lines.previousPath.c_str());
        e = WriteTerminatedLine(lines.previousLine.data(), lines.previousLine.size());
        if (e.IsError()) return e.Push(FXLOC);
        ++m_processedItemsCount;
    }
    return CZuError::Success();
}
