// The parsers of restore dummy paths (declared in SolrUtils.h).
#include "contentindex/SolrUtils.h"

#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <mutex>

// Splits slash-separated restore paths into role or collection, core or shard, file type and
// remaining file path, for stand-alone cores and for SolrCloud collections. For cores, the layout
// flags below are shared by the whole process: each parse first lets the setting, then the path
// itself, settle the layout, and only then picks the parts by position. Cloud paths need no such
// shared state, since their third part tells the two forms apart. Both parsers clear their object
// first, report paths that are too short through skip, and leave a relative file path that a later
// call joins to a base folder.
std::atomic<bool> RestoreFileDetail::s_bIsKxSolrMode(true);
std::atomic<bool> RestoreFileDetail::s_bIsKxSolrModeInitialized(false);

namespace {

// Guards the one decision of the layout: several threads may parse their
// first paths at once, and the first that can decide does so for all.
std::mutex s_layoutLock;

bool IsTypeWord(const std::string& part)
{
    return FXString::CompareNoCase(part.c_str(), "Index") == 0 || FXString::CompareNoCase(part.c_str(), "Config") == 0 ||
           FXString::CompareNoCase(part.c_str(), "MetaData") == 0;
}

// Only the ends are trimmed: "[Mail Index]" becomes "Mail Index", and a part without brackets
// comes back as it is.
std::string Unbracketed(const std::string& part)
{
    std::string s = part;
    FXString::TrimLeft(s, "[");
    FXString::TrimRight(s, "]");
    return s;
}

// "." or ".." would make a restored file land outside its folder.
bool IsDotStep(const std::string& part) { return part == "." || part == ".."; }

CZuError UnsupportedPath(const FXCodeLocation& location, const std::string& path)
{
    return FXErrorUtil::ErrorWin32(location, 774, "Error: Unsupported path [%s], file type mismatch", path.c_str());
}

// Under s_layoutLock.
void DecideLayout(bool kxCloud)
{
    // The mode is stored before the flag, and the flag with release order, so a thread that reads
    // the flag as true with acquire also sees the decided mode.
    RestoreFileDetail::s_bIsKxSolrMode.store(kxCloud, std::memory_order_relaxed);
    RestoreFileDetail::s_bIsKxSolrModeInitialized.store(true, std::memory_order_release);
}

void RemoveLeadingDelimiter(std::string& path)
{
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
}

} // namespace

void RestoreFileDetail::InitializeSolrRestoreIndexDBModeFromRegistry()
{
    if (s_bIsKxSolrModeInitialized.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(s_layoutLock);
    // Checked again because another thread may have decided while this one waited for the lock.
    if (s_bIsKxSolrModeInitialized.load(std::memory_order_relaxed)) return;
    int value = 0;
    // A return of 0 leaves the layout open, so the paths may still decide it.
    if (KXPlatformInfo::getNumber("FileSystemAgent", "bRestoreFromKxCloud", &value) == 0) return;
    DecideLayout(value != 0);
    KXLOG(0, "Additional setting key %s is set to %s KxCloud mode restore", "bRestoreFromKxCloud",
          value != 0 ? "enable" : "disable");
}

void RestoreFileDetail::InitializeSolrRestoreIndexDBMode(const std::vector<std::string>& parts)
{
    // The setting goes first and so outranks what any path shows. It takes and releases
    // s_layoutLock itself; the lock is not recursive, so it must not be held here.
    InitializeSolrRestoreIndexDBModeFromRegistry();
    if (s_bIsKxSolrModeInitialized.load(std::memory_order_acquire)) return;
    // Only a path that shows where its type part stands decides: a 3-part
    // path by its third part; a longer one when its third part is a type
    // word (stand-alone), or its fifth is and its third is not (KxCloud).
    // Any other path leaves the question to the next one.
    bool standAlone = false;
    // With three parts, "[Mail Index]/[c1]/Index" decides for stand-alone, while "[r]/[a]/[b]"
    // decides for KxCloud.
    if (parts.size() == 3) {
        standAlone = IsTypeWord(parts[2]);
    } else if (parts.size() >= 4 && IsTypeWord(parts[2])) {
        standAlone = true;
    } else if (parts.size() >= 5 && IsTypeWord(parts[4])) {
        standAlone = false;
    } else {
        return;
    }
    std::lock_guard<std::mutex> hold(s_layoutLock);
    if (s_bIsKxSolrModeInitialized.load(std::memory_order_relaxed)) return;
    DecideLayout(!standAlone);
    if (standAlone) {
        KXLOG(0, "Standalone Solr index db data is being restored");
    } else {
        KXLOG(0, "KxCloud index db data is being restored");
    }
}

void RestoreFileDetail::ResetValue()
{
    m_strDummyPath.clear();
    m_strRoleName.clear();
    m_strCoreName.clear();
    m_strFilePath.clear();
    m_eFileType = 0;
}

// skip is only ever set to true here, so the caller must pass it in as false.
CZuError RestoreFileDetail::ParseDummyFilePath(const std::string& path, bool& skip)
{
    ResetValue();
    m_strDummyPath = path;
    RemoveLeadingDelimiter(m_strDummyPath);
    std::vector<std::string> parts;
    FXString::Split(m_strDummyPath, "/", parts, 0);

    InitializeSolrRestoreIndexDBMode(parts);
    bool kxCloud = s_bIsKxSolrMode.load(std::memory_order_acquire);
    // The minimum counts the parts up to and including the type, so it is also the index of the
    // first file part. In the KxCloud layout "[r]/[a]/[b]/[c]/Index/x/y" has its type at 4 and its
    // file path "x/y" from 5 on.
    size_t minimum = kxCloud ? 5 : 3;
    if (parts.size() < minimum) {
        skip = true;
        return CZuError::Success();
    }

    m_strRoleName = Unbracketed(parts[0]);
    size_t corePart = 1;
    if (kxCloud) {
        m_strPathPart2 = Unbracketed(parts[1]);
        m_strPathPart3 = Unbracketed(parts[2]);
        corePart = 3;
    }
    m_strCoreName = Unbracketed(parts[corePart]);
    const std::string& typePart = parts[corePart + 1];

    // Tested after the brackets are off, so "[..]" is refused as well as "..".
    if (IsDotStep(m_strRoleName) || IsDotStep(m_strCoreName)) return UnsupportedPath(FXLOC, path);
    for (size_t i = minimum; i < parts.size(); ++i) {
        if (IsDotStep(parts[i])) return UnsupportedPath(FXLOC, path);
    }

    int type = 0;
    if (FXString::CompareNoCase(typePart.c_str(), "Index") == 0) {
        type = 1;
    } else if (FXString::CompareNoCase(typePart.c_str(), "Config") == 0) {
        type = 2;
    } else if (FXString::CompareNoCase(typePart.c_str(), "MetaData") == 0 &&
               (kxCloud || FXString::CompareNoCase(m_strRoleName.c_str(), "Mail Index") == 0)) {
        type = 3;
    } else {
        return UnsupportedPath(FXLOC, path);
    }
    // Set only once the type is accepted; after a failure it is still 0.
    m_eFileType = type;
    for (size_t i = minimum; i < parts.size(); ++i) FXPath::Append(m_strFilePath, parts[i], 0).IgnoreError(); // never fails
    return CZuError::Success();
}

// Needs a successful parse that did not skip; otherwise m_strFilePath is empty.
void RestoreFileDetail::GetCompleteFilePath(const std::string& base, std::string& result) const
{
    result = base;
    FXPath::Append(result, m_strFilePath, 0).IgnoreError(); // never fails
}

void RestoreCloudFileDetail::ResetValue()
{
    m_strDummyPath.clear();
    m_strRootName.clear();
    m_strClientName.clear();
    m_strCollectionName.clear();
    m_strShardName.clear();
    m_strFilePath.clear();
    m_strShardFilePath.clear();
    m_eFileType = 0;
}

CZuError RestoreCloudFileDetail::ParseDummyFilePath(const std::string& path, bool& skip)
{
    ResetValue();
    m_strDummyPath = path;
    RemoveLeadingDelimiter(m_strDummyPath);
    // Tested after the leading slash is gone, so "/C:/x" is refused like "C:/x".
    if (m_strDummyPath.size() >= 3 && m_strDummyPath[1] == ':' && m_strDummyPath[2] == '/') return UnsupportedPath(FXLOC, path);

    std::vector<std::string> parts;
    FXString::Split(m_strDummyPath, "/", parts, 0);
    size_t n = parts.size();
    if (n < 4) {
        skip = true;
        return CZuError::Success();
    }
    m_strRootName = parts[0];
    m_strClientName = parts[1];

    size_t firstFilePart = 0;
    if (FXString::CompareNoCase(parts[2].c_str(), "MetaData") == 0) {
        // Metadata is the default for this form; the more specific types below overwrite it.
        m_eFileType = 3;
        if (n == 4) {
            skip = true;
            return CZuError::Success();
        }
        if (n >= 6 && FXString::CompareNoCase(parts[5].c_str(), "Index") == 0) {
            m_eFileType = 1;
        } else if (n == 5 && FXString::MatchesNoCase(parts[4], "state.json")) {
            // Here the file stands in the shard's position, so m_strShardName receives the file
            // name too.
            m_eFileType = 4;
        } else if (n == 6 && FXString::MatchesNoCase(parts[5], "core.properties")) {
            m_eFileType = 2;
        }
        m_strCollectionName = parts[3];
        m_strShardName = parts[4];
        firstFilePart = 4;
    } else {
        // When none of these cases fits, the type stays 0 and the parse still succeeds.
        if (n >= 5 && FXString::CompareNoCase(parts[4].c_str(), "Index") == 0) {
            m_eFileType = 1;
        } else if (n == 4 && FXString::MatchesNoCase(parts[3], "state.json")) {
            m_eFileType = 4;
        } else if (n == 5 && FXString::MatchesNoCase(parts[4], "core.properties")) {
            m_eFileType = 2;
        }
        m_strCollectionName = parts[2];
        m_strShardName = parts[3];
        firstFilePart = 3;
    }

    // The collection and every part below it name folders of the restore.
    for (size_t i = 2; i < n; ++i) {
        if (IsDotStep(parts[i])) {
            // Names and type are already filled in by now, so they are cleared again; only the
            // path text survives the failure.
            std::string kept = m_strDummyPath;
            ResetValue();
            m_strDummyPath = kept;
            return UnsupportedPath(FXLOC, path);
        }
    }
    for (size_t i = firstFilePart; i < n; ++i) {
        FXPath::Append(m_strFilePath, parts[i], 0).IgnoreError(); // never fails
        // The file path starts at the shard, the shard file path two parts later:
        // "root/client/col/s1/Index/f" gives "s1/Index/f" and "f". It stays empty when nothing
        // follows the part after the shard, as with "s1/core.properties".
        if (i >= firstFilePart + 2) FXPath::Append(m_strShardFilePath, parts[i], 0).IgnoreError();
    }
    return CZuError::Success();
}

void RestoreCloudFileDetail::GetInPlaceRestoreFilePath(const std::string& base, std::string& result) const
{
    result = base;
    FXPath::Append(result, m_strShardFilePath, 0).IgnoreError(); // never fails
}
