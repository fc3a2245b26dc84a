/*
 * Recognises, converts and splits the spellings of a UNC path, telling them apart by their leading
 * characters. Conversion swaps one prefix for another and leaves the text behind it untouched;
 * splitting skips the prefix and then cuts at the next two backslashes. The two directions are not
 * exact inverses: \\?\UNC\fs1\data becomes UNC-NT_fs1\data, which turns back into \\fs1\data.
 */
#include "pathcache/ScanMisc.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"

namespace {
const char kMoniker[] = "UNC-NT_";
const wchar_t kWideMoniker[] = L"UNC-NT_";
const char kLongUncPrefix[] = "\\\\?\\UNC\\";
// sizeof counts the terminating zero of the array, hence the minus one.
const size_t kMonikerLength = sizeof(kMoniker) - 1;        // 7
const size_t kLongUncPrefixLength = sizeof(kLongUncPrefix) - 1; // 8

bool StartsWithTwoBackslashes(const std::string& path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }

// \\server...: two backslashes not followed by "?" or "." (nothing at all
// after them counts as such a path too).
bool IsShareForm(const std::string& path)
{
    // \\?\C:\dir has "?" at index 2 and is refused here, which leaves the long prefix to the
    // callers' own test.
    return StartsWithTwoBackslashes(path) && (path.size() == 2 || (path[2] != '?' && path[2] != '.'));
}
} // namespace

bool SXScanMisc::IsUncPath(const std::string& path)
{
    return FXFile::IsVolumeUnc(path) || FXString::MatchLeft(path, kMoniker);
}

bool SXScanMisc::IsUncPath(const std::wstring& path)
{
    if (FXFile::IsVolumeUnc(path)) return true;
    std::wstring moniker(kWideMoniker);
    return moniker.size() <= path.size() && path.compare(0, moniker.size(), moniker) == 0;
}

void SXScanMisc::ConvertToUncMoniker(const std::string& input, std::string& output)
{
    if (IsShareForm(input)) {
        output = kMoniker + input.substr(2);
    } else if (FXString::MatchLeftNoCase(input, kLongUncPrefix)) {
        output = kMoniker + input.substr(kLongUncPrefixLength);
    } else {
        output = input;
    }
}

void SXScanMisc::ConvertToUncMoniker(std::string& path)
{
    if (IsShareForm(path))
        path.replace(0, 2, kMoniker);
    else
        FXString::ReplaceLeftNoCase(path, kLongUncPrefix, kMoniker);
}

void SXScanMisc::ConvertFromUncMoniker(const std::string& input, std::string& output)
{
    output = input;
    ConvertFromUncMoniker(output);
}

void SXScanMisc::ConvertFromUncMoniker(std::string& path)
{
    // The form with the slash goes first; the bare moniker is tried only when that replaced
    // nothing, so one call changes at most one prefix.
    if (!FXString::ReplaceLeftNoCase(path, std::string("/") + kMoniker, "\\\\"))
        FXString::ReplaceLeftNoCase(path, kMoniker, "\\\\");
}

CZuError SXScanMisc::ParseUncPath(const std::string& path, std::string& server, std::string& share, std::string& rest)
{
    server.clear();
    share.clear();
    rest.clear();
    if (path.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Path is empty");

    size_t start = 0;
    // compare throws when its start lies beyond the end, so the empty path must be gone by now.
    // The character at index 0 may be anything: /UNC-NT_fs1\data\dir gives start 8, server fs1,
    // share data and rest dir.
    if (path.compare(1, kMonikerLength, kMoniker) == 0) {
        start = 1 + kMonikerLength;
    } else if (FXString::MatchLeft(path, kLongUncPrefix)) {
        start = kLongUncPrefixLength;
    } else if (IsShareForm(path)) {
        start = 2;
    } else {
        // Skipping two characters of any other form would name a wrong server
        // (UNC-NT_fs1\data would give "C-NT_fs1").
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Failed to parse path, Path=[%s]", path.c_str());
    }

    size_t serverEnd = path.find('\\', start);
    if (serverEnd == std::string::npos)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "File server name not found, Path=[%s]", path.c_str());
    server = path.substr(start, serverEnd - start);
    size_t shareStart = serverEnd + 1;
    size_t shareEnd = path.find('\\', shareStart);
    if (shareEnd == std::string::npos) {
        share = path.substr(shareStart);
    } else {
        share = path.substr(shareStart, shareEnd - shareStart);
        rest = path.substr(shareEnd + 1);
    }
    if (server.empty() || share.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Failed to parse path, Path=[%s]", path.c_str());
    return CZuError::Success();
}

bool SXScanMisc::IsFileSystemAppType(uint32_t appType)
{
    switch (appType) {
    case 1:
    case 11:
    case 33:
    case 34:
    case 42:
    case 43:
        return true;
    default:
        return false;
    }
}
