/*
 * Keeps a list of instance records as message content and derives from it a map of physical
 * directories to logical paths of the form "/instance/kind/name". SetCacheDBInstances and
 * ReadCacheDBResourceFile each supply the list and then call GetContentWorker to rebuild the map,
 * so one of them has to succeed before the content and path methods can give useful answers. Those
 * methods only read the map: GetContent selects directories by kind, and the path methods look for
 * the nearest mapped ancestor. The resource file carries the serialized message from a writer to a
 * reader, preceded by its length.
 */
#include "platform/Unix/CacheDBMgr.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <cstdint>
#include <unistd.h>

namespace {

// The bare root, which names no instance. The two spellings below differ in where the second "%"
// stands: before the slash or at the end of the text.
const char* const kMonikerRoot = "%CACHEDB%";
const char* const kMonikerFolder = "%CACHEDB%/";  // "%CACHEDB%/<instance>"
const char* const kMonikerEnclosed = "%CACHEDB/"; // "%CACHEDB/<instance>%"
// A selection that contains this word takes in all kinds, whatever else it contains.
const char* const kEverything = "EVERYTHING";
const char* const kNoInstanceList = "Failed to get Cache Instances from CacheDBMgr XML member";

// Works on a copy, so "/%CACHEDB%" and "%CACHEDB%" are treated alike while the caller's text stays
// as it is.
std::string WithoutLeadingDelimiters(const std::string& text)
{
    std::string trimmed = text;
    FXString::TrimLeft(trimmed, "/");
    return trimmed;
}

// The "name=directory" texts of one kind of an instance record into the map.
CZuError MapNamedDirectories(const CNMessageBase& record, int field, const std::string& instance, const char* kind,
                             const char* parseError, std::map<std::string, std::string>& contentMap)
{
    // The parseError text is used as a format for the offending entry, so it must hold exactly one
    // %s.
    std::vector<std::string> texts;
    record.getliststring(field, texts); // an absent list is an empty one
    for (const std::string& text : texts) {
        // Split at the first "=", so a directory may contain that character but a name may not.
        size_t eq = text.find('=');
        // An entry without "=" or with nothing behind it has no directory to serve as a key.
        // Entries before it stay in the map.
        if (eq == std::string::npos || eq + 1 == text.size())
            return FXErrorUtil::ErrorInt(FXLOC, 1, parseError, text.c_str());
        // For instance PROD and kind DB, "USER=/data/user" has its "=" at 4 and becomes the key
        // "/data/user" with the value "/PROD/DB/USER". A directory that is already mapped takes
        // the new value.
        contentMap[text.substr(eq + 1)] = "/" + instance + "/" + kind + "/" + text.substr(0, eq);
    }
    return CZuError::Success();
}

// The root is spared because it is the last candidate of the search in FindBase and must stay "/".
void RemoveTrailingDelimiterUnlessRoot(std::string& path)
{
    if (path != "/") FXPath::RemoveTrailingDelimiter(path).IgnoreError(); // never fails
}

// Gives the length to use instead of a shortened copy: 2 for both "/a" and "/a/", 1 for "/" and 0
// for an empty path.
size_t LengthWithoutTrailingDelimiter(const std::string& path)
{
    return path.size() > 1 && path.back() == '/' ? path.size() - 1 : path.size();
}

typedef std::map<std::string, std::string> ContentMap;

// The entry of the nearest mapped folder: the path itself, then each ancestor
// up to "/" (a relative path up to its first component), each without a
// trailing "/". candidate holds the path and is cut back in place.
ContentMap::const_iterator FindBase(const ContentMap& map, std::string& candidate)
{
    // With only "/a" mapped, "/a/b/c.dat" is tried as "/a/b/c.dat", "/a/b" and "/a". Cutting at
    // slashes compares whole components, so "/a/bc" is never taken for something below "/a/b".
    while (!candidate.empty()) {
        RemoveTrailingDelimiterUnlessRoot(candidate);
        // Candidates carry no trailing "/", so a directory other than the root is found only if it
        // was mapped without one.
        ContentMap::const_iterator found = map.find(candidate);
        if (found != map.end()) return found;
        // Needed to end the search: cutting "/" at its slash gives "/" again, and the loop would
        // not stop.
        if (candidate == "/") break;
        size_t slash = candidate.rfind('/');
        if (slash == std::string::npos) break;
        // A slash at index 0 is kept, so "/a" is followed by "/" and not by an empty text.
        candidate.resize(slash == 0 ? 1 : slash);
    }
    return map.end();
}

// Removes the temporary file of a write that did not reach its target.
class CTemporaryFile {
public:
    explicit CTemporaryFile(const std::string& path) : m_path(path), m_keep(false) {}
    ~CTemporaryFile()
    {
        if (!m_keep) FXFile::RemoveFile(m_path).IgnoreError(); // a leftover is harmless, and may not exist
    }
    // To be called once the file has been moved to its target; until then every return removes the
    // temporary file.
    void Keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep;
};

} // namespace

CacheDBMgr::CacheDBMgr() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "fsscan::CacheDBMgr") {}

// Accepts the bare root, "%CACHEDB%/PROD" and "%CACHEDB/PROD%", in upper or lower case and after
// any number of leading slashes. "%CACHEDB%/" with nothing behind it is refused.
bool CacheDBMgr::IsCacheDBMoniker(const std::string& text)
{
    if (text.empty()) return false;
    std::string t = WithoutLeadingDelimiters(text);
    if (FXString::CompareNoCase(t, kMonikerRoot) == 0) return true;
    const std::string folder = kMonikerFolder, enclosed = kMonikerEnclosed;
    if (FXString::MatchLeftNoCase(t, folder) && t.size() > folder.size()) return true;
    return FXString::MatchLeftNoCase(t, enclosed) && t.back() == '%';
}

// Returns the part that names the instance, or an empty text if there is none. The bare root is a
// moniker and still gives an empty name, so IsCacheDBMoniker has to be asked to tell it from
// foreign text.
std::string CacheDBMgr::GetCacheDBMonikerInstanceName(const std::string& text)
{
    if (text.empty()) return std::string();
    std::string t = WithoutLeadingDelimiters(text);
    const std::string folder = kMonikerFolder, enclosed = kMonikerEnclosed;
    // The prefix is 10 characters long, so "%CACHEDB%/PROD" gives everything from index 10,
    // "PROD". Any further slashes stay part of the result.
    if (FXString::MatchLeftNoCase(t, folder) && t.size() > folder.size()) return t.substr(folder.size());
    // "%CACHEDB/" ends in "/", so a text that also ends in "%" is longer.
    if (FXString::MatchLeftNoCase(t, enclosed) && t.back() == '%')
        return t.substr(enclosed.size(), t.size() - enclosed.size() - 1);
    return std::string();
}

// Stores the list and rebuilds the map from it at once, so that the two agree. If an entry does
// not parse, the new list remains stored while the map holds only what was read before that entry.
CZuError CacheDBMgr::SetCacheDBInstances(const std::vector<FileScan::CacheDBSingleInstance>& instances)
{
    CNMessageList list(instances.begin(), instances.end());
    eCNMsgRet ret = setlistobject(FIELD_INSTANCES, list);
    if (ret != eCNMsgSuccess)
        return FXErrorUtil::ErrorKXResult(FXLOC, ret, "Failed to store Cache Instances in CacheDBMgr XML member");
    CZuError e = GetContentWorker();
    return e.IsError() ? e.Push(FXLOC) : e;
}

// Rebuilds the typed records from the stored messages. A missing list is an error, whereas a list
// without records succeeds with an empty result.
CZuError CacheDBMgr::GetCacheDBInstances(std::vector<FileScan::CacheDBSingleInstance>& instances) const
{
    instances.clear();
    const CNMessageList* list = getlistobject(FIELD_INSTANCES);
    if (list == nullptr) return FXErrorUtil::ErrorInt(FXLOC, 1, "%s", kNoInstanceList);
    for (const CNMessageBase& record : *list)
        instances.push_back(FileScan::CacheDBSingleInstance(record));
    return CZuError::Success();
}

// Derives the whole map anew from the stored list. Each instance adds its installation directory,
// WIJ path, journals and databases in that order, and where two share a directory the later one
// sets the logical path. An error leaves the map partly filled.
CZuError CacheDBMgr::GetContentWorker()
{
    typedef FileScan::CacheDBSingleInstance Record;
    m_contentMap.clear();
    const CNMessageList* list = getlistobject(FIELD_INSTANCES);
    if (list == nullptr) return FXErrorUtil::ErrorInt(FXLOC, 1, "%s", kNoInstanceList);
    for (const CNMessageBase& record : *list) {
        std::string name = record.getstring(Record::FIELD_INSTANCE_NAME);
        // The instance name occurs twice because the last component names the item within its
        // kind, as in "/PROD/INSTALL/PROD".
        m_contentMap[record.getstring(Record::FIELD_INSTALL_DIR)] = "/" + name + "/INSTALL/" + name;
        m_contentMap[record.getstring(Record::FIELD_WIJ_PATH)] = "/" + name + "/WIJ/CACHE.WIJ";
        CZuError e = MapNamedDirectories(record, Record::FIELD_JOURNALS, name, "JOURNAL",
                                         "Failed to parse Cache DB Journal string [%s]", m_contentMap);
        if (e.IsError()) return e.Push(FXLOC);
        e = MapNamedDirectories(record, Record::FIELD_DBS, name, "DB", "Failed to parse Cache DB DB string [%s]",
                                m_contentMap);
        if (e.IsError()) return e.Push(FXLOC);
    }
    for (const std::pair<const std::string, std::string>& entry : m_contentMap)
        KXLOG(3, "contentList\t%s\t%s", entry.first.c_str(), entry.second.c_str());
    return CZuError::Success();
}

CZuError CacheDBMgr::GetContent(std::vector<std::string>& content) const
{
    return GetContent(content, std::set<std::string>{kEverything});
}

// Returns the physical directories, in the order of the map's keys, whose kind is in the
// selection. Kinds are compared exactly as GetContentWorker writes them: INSTALL, WIJ, JOURNAL and
// DB.
CZuError CacheDBMgr::GetContent(std::vector<std::string>& content, const std::set<std::string>& selection) const
{
    bool everything = selection.count(kEverything) != 0;
    content.clear();
    for (const std::pair<const std::string, std::string>& entry : m_contentMap) {
        if (!everything) {
            std::vector<std::string> fields;
            FXString::Split(entry.second, "/", fields, 0);
            // The leading "/" yields an empty first field: "/PROD/DB/USER" splits into "", "PROD",
            // "DB" and "USER", which puts the kind at index 2. A value with fewer than three
            // fields is kept.
            if (fields.size() >= 3 && selection.count(fields[2]) == 0) {
                KXLOG(0, "Skipping Content Physical [%s] Logical [%s]", entry.first.c_str(), entry.second.c_str());
                continue;
            }
        }
        content.push_back(entry.first);
        KXLOG(0, "Adding Content Physical [%s] Logical [%s]", entry.first.c_str(), entry.second.c_str());
    }
    return CZuError::Success();
}

CZuError CacheDBMgr::GetContent(std::map<std::string, std::string>& contentMap) const
{
    // The caller gets its own copy, which a later rebuild does not change.
    contentMap = m_contentMap;
    return CZuError::Success();
}

CZuError CacheDBMgr::GetSourceAndLogicalBaseFromSourcePath(const std::string& sourcePath, std::string& sourceBase,
                                                           std::string& logicalBase) const
{
    // FindBase cuts its argument back, so it works on a copy and the error can still name the full
    // path. An empty path matches nothing and fails; both results are then left unchanged.
    std::string candidate = sourcePath;
    ContentMap::const_iterator found = FindBase(m_contentMap, candidate);
    if (found == m_contentMap.end())
        return FXErrorUtil::ErrorInt(FXLOC, 1, "No match found for file [%s] in Cache DB Logical Mapping",
                                     sourcePath.c_str());
    sourceBase = found->first;
    logicalBase = found->second;
    return CZuError::Success();
}

// Replaces the mapped part of the path by the moniker root and the logical path. With "/data/user"
// mapped to "/PROD/DB/USER", "/data/user/CACHE.DAT" becomes "/%CACHEDB%/PROD/DB/USER/CACHE.DAT".
// The result must not be the same string object as the source, which is still read after the
// result has been assigned.
CZuError CacheDBMgr::MakeLogicalPathFromSourcePath(const std::string& sourcePath, std::string& logicalPath) const
{
    // Answered before the lookup, so the root stands for itself even when it is mapped.
    if (sourcePath == "/") {
        logicalPath = "/";
        return CZuError::Success();
    }
    // This runs for every file of a backup: the working path (the path
    // without a trailing "/") and the bases are read in place, and only the
    // one candidate is copied.
    std::string candidate = sourcePath;
    FXPath::RemoveTrailingDelimiter(candidate).IgnoreError(); // never fails
    // Taken before FindBase, which shortens candidate to the matching ancestor.
    const size_t working = candidate.size();
    ContentMap::const_iterator found = FindBase(m_contentMap, candidate);
    if (found == m_contentMap.end())
        return FXErrorUtil::ErrorInt(FXLOC, 1, "No match found for file [%s] in Cache DB Logical Mapping",
                                     sourcePath.substr(0, working).c_str());
    const std::string& sourceBase = found->first;
    const std::string& logicalBase = found->second;
    const size_t base = LengthWithoutTrailingDelimiter(sourceBase);
    const size_t logical = LengthWithoutTrailingDelimiter(logicalBase);
    // The path is itself a mapped directory, so there is no remainder to append. The next test
    // rules out working <= base first, which keeps sourcePath[base] within the text.
    if (working == base && sourcePath.compare(0, base, sourceBase, 0, base) == 0) {
        logicalPath.assign("/").append(kMonikerRoot).append(logicalBase, 0, logical);
    } else if (working <= base || sourcePath.compare(0, base, sourceBase, 0, base) != 0 || sourcePath[base] != '/') {
        // Only "/" is an ancestor that is not followed by "/": a path below
        // it is no Caché file and keeps its name.
        logicalPath = sourcePath;
    } else {
        logicalPath.assign("/").append(kMonikerRoot).append(logicalBase, 0, logical);
        // In the example base is 10 and working is 20, so the 10 characters "/CACHE.DAT" are
        // appended. They bring their own "/", and a trailing one of the source is left out.
        logicalPath.append(sourcePath, base, working - base);
    }
    KXLOG(5, "in_sourcePath [%s], RETURN logicalPath [%s]", sourcePath.c_str(), logicalPath.c_str());
    return CZuError::Success();
}

// Writes an 8-byte length and then the serialized text to a temporary file, which is moved over
// the target only after everything has been written and flushed. An error on the way leaves the
// previous file in place.
CZuError CacheDBMgr::WriteCacheDBResourceFile(const std::string& path) const
{
    std::string text;
    eCNMsgRet ret = serialize(text, false);
    if (ret != eCNMsgSuccess)
        return FXErrorUtil::ErrorKXResult(FXLOC, ret, "Failed to serialize XML. XMLString=[%s]", text.c_str());
    // The same upper limit as in ReadCacheDBResourceFile, so a text too long for the reader never
    // replaces a readable file.
    if (text.size() > kMaxResourceText)
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Cache DB Resource file string is too large to write [%ld]",
                                     static_cast<long>(text.size()));

    // Never delete the old file first: a reader in another process would
    // find no list at all while this one is written, or ever after a failed
    // write. The new file takes the old one's place whole, or not at all.
    std::string temporary = path + ".tmp." + std::to_string(static_cast<long>(::getpid()));
    auto_handle file;
    CZuError e = FXFile::KXCreateFile(file, temporary, FXFile::KX_GENERIC_WRITE, 0, nullptr, FXFile::KX_CREATE_ALWAYS,
                                      FXFile::KX_FILE_ATTRIBUTE_NORMAL);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file [%s]", path.c_str());
    // Set up only after the file was opened. Being declared after file, it is destroyed first, so
    // an early return removes the name before the handle goes, which Unix permits.
    CTemporaryFile cleanup(temporary);

    uint64_t length = text.size(); // native byte order, as the file format is
    uint32_t written = 0;
    e = FXFile::KXWriteFile(file, &length, sizeof(length), written);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to write the size of XML string to Cache DB Resource file [%s]", path.c_str());
    // A write can succeed with fewer bytes than asked for, so the count is checked as well as the
    // error.
    if (written != sizeof(length))
        return FXErrorUtil::ErrorInt(FXLOC, 1,
                                     "Cache DB Resource file, did not read correct size, Expected [%ld], Wrote [%ld]",
                                     static_cast<long>(sizeof(length)), static_cast<long>(written));
    e = FXFile::KXWriteFile(file, text.data(), static_cast<uint32_t>(text.size()), written);
    if (e.IsError()) return e.Push(FXLOC, "Failed to write file [%s]", path.c_str());
    if (written != text.size())
        return FXErrorUtil::ErrorInt(FXLOC, 1,
                                     "Cache DB Resource file, did not read correct size, Expected [%ld], Wrote [%ld]",
                                     static_cast<long>(text.size()), static_cast<long>(written));
    // Flushed before the move, so that the target name is not given to data that has yet to reach
    // the disk.
    e = FXFile::KXFlushFileBuffers(file);
    if (e.IsError()) return e.Push(FXLOC, "Failed to write file [%s]", path.c_str());
    // Gives up the descriptor before the move; -1 is no valid descriptor on Unix.
    file.reset(-1);
    e = FXFile::KXMoveFileEx(temporary, path, 1);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to replace Cache DB Resource file. FilePath=[%s], Error=[%s].", path.c_str(),
                      e.AsString().c_str());
    cleanup.Keep(); // it is the file now
    return CZuError::Success();
}

// Reverses WriteCacheDBResourceFile: length, bounds check, text, then the message and the map. The
// steps before GetContentWorker do not touch the map, so a file that cannot be opened or is cut
// short leaves the earlier one in use.
CZuError CacheDBMgr::ReadCacheDBResourceFile(const std::string& path)
{
    auto_handle file;
    CZuError e = FXFile::KXCreateFile(file, path, FXFile::KX_GENERIC_READ, 0, nullptr, FXFile::KX_OPEN_EXISTING,
                                      FXFile::KX_FILE_ATTRIBUTE_NORMAL);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file [%s]", path.c_str());

    uint64_t length = 0;
    uint32_t read = 0;
    e = FXFile::KXReadFile(file, &length, sizeof(length), read);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to read the size of XML string from Cache DB Resource file [%s]", path.c_str());
    // Also catches an empty file, where the read gives 0 bytes without an error.
    if (read != sizeof(length))
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Failed to read the size of XML string from Cache DB Resource file [%s]",
                                     path.c_str());
    // Checked before anything is allocated: the length comes from a file.
    if (length == 0 || length > kMaxResourceText)
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Cache DB Resource file string read size is out of bounds [%ld]",
                                     static_cast<long>(length));
    std::string buffer(static_cast<size_t>(length), '\0');
    // The bounds check above ensures at least one byte, so &buffer[0] points to writable storage.
    e = FXFile::KXReadFile(file, &buffer[0], static_cast<uint32_t>(length), read);
    if (e.IsError()) return e.Push(FXLOC, "Failed to read file [%s]", path.c_str());
    // A text shorter than its stated length is refused; bytes that follow the stated length are
    // not read at all.
    if (read != length)
        return FXErrorUtil::ErrorInt(FXLOC, 1,
                                     "Cache DB Resource file, did not read correct size, Expected [%ld], Read [%ld]",
                                     static_cast<long>(length), static_cast<long>(read));
    std::string text(buffer.c_str()); // up to the first zero byte
    eCNMsgRet ret = unserialize(text);
    if (ret != eCNMsgSuccess)
        return FXErrorUtil::ErrorKXResult(FXLOC, ret, "Failed to unserialize XML. XMLString=[%s]", text.c_str());
    // The map has to be derived again from the list just read, or the path methods would go on
    // answering from the earlier one.
    return GetContentWorker();
}
