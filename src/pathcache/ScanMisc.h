// UNC paths and a few fixed answers of the scan library. All members are
// static and keep no state.
//
// A UNC path \\server\share\rest travels through work files in its moniker
// form "UNC-NT_server\share\rest" (no leading backslashes). Only backslashes
// separate server, share and rest; nothing here converts "/" and "\".
#pragma once

#include "foundation/ZuError.h"

#include <cstdint>
#include <string>

class SXScanMisc {
public:
    // A \\server\share volume path (FXFile::IsVolumeUnc), or a path that starts
    // with "UNC-NT_" (exact case).
    static bool IsUncPath(const std::string& path);
    static bool IsUncPath(const std::wstring& path);

    // \\server\... becomes UNC-NT_server\... (also for exactly two
    // backslashes), \\?\UNC\server\... (prefix in any case) becomes
    // UNC-NT_server\...; anything else (local paths, \\.\ device paths, long
    // local paths \\?\C:\...) is copied unchanged.
    static void ConvertToUncMoniker(const std::string& input, std::string& output);
    static void ConvertToUncMoniker(std::string& path);

    // A leading "/UNC-NT_" or "UNC-NT_" (any case) becomes two backslashes;
    // anything else is copied unchanged.
    static void ConvertFromUncMoniker(const std::string& input, std::string& output);
    static void ConvertFromUncMoniker(std::string& path);

    // Splits \\server\share\rest, \\?\UNC\server\share\rest and the moniker
    // behind one leading character (/UNC-NT_server\share\rest) into its parts.
    // The outputs are cleared first. Error 87 for an empty path ("Path is
    // empty"), a path without a backslash after the server ("File server name
    // not found, Path=[...]"), an empty server or share, and any other form
    // ("Failed to parse path, Path=[...]"): the bare moniker UNC-NT_server\...,
    // \\?\ with a lower-case unc, \\.\ device paths and local paths are refused
    // rather than split at the wrong place.
    static CZuError ParseUncPath(const std::string& path, std::string& server, std::string& share, std::string& rest);

    // True for the file-system application types 1, 11, 33, 34, 42 and 43.
    static bool IsFileSystemAppType(uint32_t appType);

    static int32_t GetMaxDefaultStreamsPerNode() { return 4; }
    static int32_t GetMaxDefaultStreams() { return 4; }
};
