#include "collect/Unix/UnixFlatCollectFile.h"

#include "collect/EscapeFileName.h"
#include "foundation/FXPath.h"
#include "logging/LogWriter.h"
#include "scanengine/Bag.h"

#include <charconv>

namespace {

void AppendNumber(std::string& s, unsigned long long value)
{
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof(digits), value);
    s.append(digits, r.ptr);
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
    SItemLines lines;
    e = FormatItem(item, lines);
    if (e.IsError()) return e.Push(FXLOC);
    e = WriteItem(lines);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CUnixFlatCollectFile::FormatItem(const CItemPtr& item, SItemLines& lines)
{
    std::string sourcePath;
    CZuError e = TranslateToSourcePath(item->GetFullyQualifiedItemName(), sourcePath);
    if (e.IsError()) return e.Push(FXLOC);
    std::string path = escapeFileName(sourcePath.c_str());
    if (item->IsFolder()) FXPath::AppendTrailingDelimiter(path).IgnoreError(); // joining texts cannot fail
    const bool rawDevice = CRawDeviceItem::IsRawDevice(item);

    std::string previousPath;
    bool deleted = false, migration = false, contentPush = false, extent = false;
    bool aclOnly = false, explicitFeature = false;
    uint64_t extentSize = 0;
    CBagPtr bag = item->GetItemBag();
    if (bag) {
        // An option the item does not carry (or carries with another type)
        // keeps its default: that is how the engine says "not set".
        bag->Read("PREV_PATH", previousPath).IgnoreError();
        bag->Read("DELETED", deleted).IgnoreError();
        bag->Read(SXBagId::idMigrationAssistant, migration).IgnoreError();
        bag->Read(SXBagId::idContentPush, contentPush).IgnoreError();
        bag->Read(SXBagId::idExtentQualifiedFile, extent).IgnoreError();
        if (extent) {
            bag->Read(SXBagId::idExtentBackupFileExtentSize, extentSize).IgnoreError();
            if (extentSize == 0) extent = false;
            bag->Read(SXBagId::idItemACLOnly, aclOnly).IgnoreError();
            bag->Read(SXBagId::idExtentFeatureEnabledExplicitly, explicitFeature).IgnoreError();
            if (extent && !aclOnly) extent = explicitFeature;
            KXLOG(5, "Extent Qualified File [ %d], ACL Only File [%d], Extent Feature Enabled Explicitly [%d] [%s]",
                  extent ? 1 : 0, aclOnly ? 1 : 0, explicitFeature ? 1 : 0, path.c_str());
        }
    }

    const char* prefix = "";
    if (deleted)
        prefix = "??d";
    else if (item->IsAdHocItem())
        prefix = "??OD";
    else if (migration)
        prefix = "??MA";
    else if (contentPush)
        prefix = "??CP";
    if (deleted) KXLOG(0, "Deleted file %s", path.c_str());

    const char* appleDouble = item->IsAppleDoubleFile() ? "-" : "";
    const uint64_t itemSize = item->GetItemSize();
    std::string& line = lines.line;
    line.reserve(path.size() + 96);
    if (extent) line += aclOnly ? "%CONTAINERACL%" : "%EXTENTQ%";
    if (rawDevice) line += "///device/";
    line += appleDouble;
    line += prefix;
    if (extent) {
        if (!aclOnly) line += "%KXFLAGSEND%";
        line += path;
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
    } else {
        line += path;
    }
    line += '|';
    AppendNumber(line, itemSize);

    if (!previousPath.empty()) {
        lines.previousPath = previousPath;
        lines.previousLine = "??d";
        lines.previousLine += appleDouble;
        lines.previousLine += escapeFileName(previousPath.c_str());
        lines.previousLine += '|';
        AppendNumber(lines.previousLine, itemSize);
    }
    lines.deleted = deleted;
    lines.folder = item->IsFolder();
    lines.size = itemSize;
    return CZuError::Success();
}

CZuError CUnixFlatCollectFile::WriteItem(const SItemLines& lines)
{
    CZuError e = RawWriteItem(lines.line, 0);
    if (e.IsError()) return e.Push(FXLOC);
    if (!lines.deleted) m_processedBytes += lines.size;
    if (lines.folder) ++m_processedFolders;
    if (!lines.previousLine.empty()) {
        KXLOG(0, "Adding renamed item [%s] as deleted", lines.previousPath.c_str());
        e = RawWriteItem(lines.previousLine, 0);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}
