/*
 * Records which paths a numbered list file holds and later answers whether a path is among them.
 * addObject files each entry under its directory in that list's tree and, in ranges mode, keeps
 * only the byte range of its line, not the file name. A file question then finds the directory and
 * rereads its ranges from the list, so registerFile must have given the list's name by then.
 * Questions change state too: isInCache may create a record, pack ranges and replace the cached
 * names.
 */
#include "dirchange/Unix/OutputCachePrivate.h"

#include "collect/EscapeFileName.h"
#include "config/PlatformInfo.h"
#include "foundation/FXString.h"
#include "dirchange/Unix/SegmentLines.h"
#include "foundation/LineReader.h"

#include <cstdio>
#include <new>

// The level is tested before the arguments are evaluated, so costly ones cost nothing when
// debugging is off. The do/while makes the macro one statement, usable under an if without braces.
#define OCDEBUG(debug, level, ...)                                                    \
    do {                                                                              \
        if ((debug).getDebugLevel() >= (level)) (debug).Debug(__FUNCTION__, __VA_ARGS__); \
    } while (0)

namespace {

const size_t kPackThreshold = 1024;

// The search and the listing have a debug object of their own.
EvDebug& SearchDebug()
{
    static EvDebug debug;
    return debug;
}

// A directory entry is its whole path; a file is split at its last "/" (the
// empty directory standing for the root); a file path without "/" is taken
// whole as the directory.
void SplitEntry(const std::string& path, bool isDirectory, std::string& directory, std::string& name)
{
    // "/a/b.txt" gives "/a" and "b.txt", "/b.txt" gives an empty directory and "b.txt", and
    // "b.txt" gives the directory "b.txt" with an empty name.
    name.clear();
    size_t slash = isDirectory ? std::string::npos : path.rfind('/');
    if (slash == std::string::npos) {
        directory = path;
        return;
    }
    directory = path.substr(0, slash);
    name = path.substr(slash + 1);
}

} // namespace

OutputCache* OutputCache::newOutputCache(OutputCache_Mode mode)
{
    return new (std::nothrow) OutputCacheDirChangeImpl(mode);
}

void PathInfo::pack()
{
    // The flag spares a sort when nothing was added since the last pack, so code that appends a
    // range must clear it, as addOffset does.
    if (m_packed) return;
    PackDistances(m_ranges);
    m_packed = true;
}

std::string PathInfo::dumpRange() const
{
    // Gives text such as "0-120,300-450" in stored order, which is unsorted while additions wait
    // for a pack.
    std::string text;
    for (const distance_t& range : m_ranges) {
        if (!text.empty()) text += ',';
        text += FXString::Format("%llu-%llu", static_cast<unsigned long long>(range.start),
                                 static_cast<unsigned long long>(range.end));
    }
    return text;
}

template <>
bool CPathCacheTreeT<PathInfo, false>::DumpToLog(DWORD /*mask*/, int /*level*/, const char* /*function*/, int line,
                                                 const std::string& title, const std::string& name,
                                                 BPathCacheNodeFlags flags, const PathInfo& data, int depth)
{
    // Nodes print through the search's debug object, while dump prints its heading through the
    // cache's own, so the level of each decides what appears.
    EvDebug& debug = SearchDebug();
    if (debug.getDebugLevel() >= 0) {
        std::string prefix = SXPathCacheDump::BranchPrefix(flags, depth);
        debug.Debug(__FUNCTION__, ":%d %s: 0x%p %s %s %s[%s]", line, title.c_str(), static_cast<const void*>(&data),
                    prefix.c_str(), name.c_str(), data.m_directory ? "as directory " : "", data.dumpRange().c_str());
    }
    return true;
}

void FileInfo::addOffset(PathInfo& info, uint64_t start, uint64_t end)
{
    info.m_ranges.push_back(distance_t(start, end));
    info.m_packed = false;
    // Packing at intervals bounds the list without sorting on every addition. The first pack comes
    // with the 1,025th range; if that merges them into 10, the next comes when the count reaches
    // 1,035.
    if (info.m_ranges.size() > info.m_packedCount + kPackThreshold) {
        info.pack();
        info.m_packedCount = info.m_ranges.size();
    }
}

bool FileInfo::searchFile(PathInfo& info, const std::string& name)
{
    EvDebug& debug = SearchDebug();
    const std::string escaped = escapeFileName(name.c_str());
    // Only the directory searched last is held, so repeated questions about one directory skip the
    // file, and a question about another replaces the names. The list's lines are compared as
    // written, hence the escaped name.
    if (m_cache.enabled && m_cache.owner == &info) return m_cache.names.count(escaped) != 0;

    m_cache.owner = &info;
    m_cache.names.clear();
    info.pack();
    CLineReader reader;
    CZuError e = reader.Open(m_fileName);
    if (e.IsError()) {
        KXLOG(-1, "can't open input file '%s' to search for '%s' (errno:%d)", m_fileName.c_str(), escaped.c_str(),
              static_cast<int>(e.GetNumber()));
        return false;
    }
    OCDEBUG(debug, 2, "looking for '%s' in collect ID %d", escaped.c_str(), m_fileId);
    // IDs -1 and 0 are read as directory-change lists, where a file line is one leading character
    // and the bare name. Other IDs are read as lists of whole paths, each ending at the first "|".
    const bool dirChangeFile = m_fileId == -1 || m_fileId == 0;
    bool found = false;
    for (const distance_t& range : info.m_ranges) {
        // A stop from the line callback ends only the current range, so the match has to be tested
        // again here to end the whole search.
        if (!m_cache.enabled && found) break;
        OCDEBUG(debug, 2, " == range: %llu - %llu", static_cast<unsigned long long>(range.start),
                static_cast<unsigned long long>(range.end));
        bool seekFailed = false;
        e = ReadSegmentLines(reader, range, seekFailed, [&](const std::string& line, bool first) {
            std::string entry;
            if (dirChangeFile) {
                // A range may begin at its directory's own line.
                if (!line.empty() && line[0] == '/') return first ? eSegmentNext : eSegmentStop;
                // A line this short holds no name, and substr(1) on an empty line would throw.
                if (line.size() < 2) return eSegmentNext;
                entry = line.substr(1);
            } else {
                // "/a/b.txt|12" yields "b.txt". Without a "|" the whole line is the path, and a
                // path ending in "/" yields no name and is skipped.
                std::string path = line.substr(0, line.find('|'));
                size_t slash = path.rfind('/');
                entry = slash == std::string::npos ? path : path.substr(slash + 1);
                if (entry.empty()) return eSegmentNext;
            }
            CutSegmentNameAtLast(entry, '\n');
            CutSegmentNameAtLast(entry, '\r');
            OCDEBUG(debug, 2, " [%s] vs [%s]", entry.c_str(), escaped.c_str());
            if (m_cache.enabled) m_cache.names.insert(entry);
            if (!found && entry == escaped) found = true;
            // Without the cache the first match ends the search; with it every
            // range is read to fill the set.
            return !m_cache.enabled && found ? eSegmentStop : eSegmentNext;
        });
        if (seekFailed) {
            KXLOG(-1, "can't seek to %llu in file '%s' to search for '%s' (errno:%d)",
                  static_cast<unsigned long long>(range.start), m_fileName.c_str(), escaped.c_str(),
                  static_cast<int>(e.GetNumber()));
            return found;
        }
        if (e.IsError()) {
            KXLOG(-1, "can't read file '%s' to search for '%s': %s", m_fileName.c_str(), escaped.c_str(),
                  e.AsString().c_str());
            return found;
        }
    }
    OCDEBUG(debug, 2, "=== '%s' is %s", escaped.c_str(), found ? "found" : "not found");
    return found;
}

OutputCacheDirChangeImpl::OutputCacheDirChangeImpl(OutputCache_Mode mode) : m_mode(mode), m_cacheNames(true)
{
    uint64_t value = 0;
    // Names are cached unless the setting is present and zero; a result of 0 from getNumber keeps
    // that default. The choice is handed to each file record when it is created.
    if (KXPlatformInfo::getNumber("FileSystemAgent", "nCacheNames", &value) != 0) {
        m_cacheNames = value != 0;
        OCDEBUG(m_debug, 0, "DirChangeCahce: name caching is %s", m_cacheNames ? "enabled" : "disabled");
    }
}

FileInfo& OutputCacheDirChangeImpl::findFileInfo(int fileId)
{
    std::map<int, FileInfo>::iterator it = m_files.find(fileId);
    if (it != m_files.end()) {
        OCDEBUG(m_debug, 4, "found file record for fileID:%d", fileId);
        return it->second;
    }
    // The record is built in place inside the map. Map elements do not move when others are added,
    // so the returned reference stays valid across later insertions.
    it = m_files.emplace(std::piecewise_construct, std::forward_as_tuple(fileId),
                         std::forward_as_tuple(fileId, m_cacheNames))
             .first;
    OCDEBUG(m_debug, 4, "created new file record for fileID:%d", fileId);
    return it->second;
}

int OutputCacheDirChangeImpl::registerFile(int fileId, const std::string& fileName)
{
    if (fileId < -1) {
        KXLOG(-1, "fileID must be >= -1");
        return -1;
    }
    // Registering an ID again replaces the name but keeps the tree already collected, and objects
    // may be added before the name is known.
    findFileInfo(fileId).m_fileName = fileName;
    return 0;
}

int OutputCacheDirChangeImpl::addObject(int fileId, const char* path, bool isDirectory, unsigned long long start,
                                        unsigned long long end)
{
    if (m_mode == OUTPUTCACHE_MODE_DIRECTORIES && !isDirectory) return 0;
    std::string directory, name;
    SplitEntry(path != nullptr ? path : "", isDirectory, directory, name);
    OCDEBUG(m_debug, 4, "fileID:%d isDir:%d offset:%llu dir[%s] file[%s]", fileId, isDirectory ? 1 : 0, start,
            directory.c_str(), name.c_str());
    FileInfo& file = findFileInfo(fileId);
    CPathInfoTree::CacheNodePtr node;
    EPathCacheResult result;
    if (file.m_tree.SearchOrInsert(directory, node, result).IsError() || !node) return 0;
    // The range goes to the directory's node even when the entry is a file. Files "/a/x" at
    // 100-120 and "/a/y" at 120-140 leave two ranges on "/a", which a pack joins into 100-140.
    if (m_mode == OUTPUTCACHE_MODE_RANGES) file.addOffset(node->GetData(), start, end);
    // Set only for an entry that is itself a directory, so a node made just to hold a file's range
    // does not make isInCache report that directory as recorded.
    if (isDirectory) node->GetData().m_directory = true;
    return 0;
}

bool OutputCacheDirChangeImpl::isInCache(int fileId, const char* path, bool isDirectory,
                                         unsigned long long* /*offset*/)
{
    FileInfo& file = findFileInfo(fileId);
    std::string directory, name;
    const std::string fullPath = path != nullptr ? path : "";
    SplitEntry(fullPath, isDirectory, directory, name);
    CPathInfoTree::CacheNodePtr node;
    bool found = file.m_tree.Search(directory, node) == EPathCacheResult::PATHCACHE_RESULT_SELF && node;
    bool rc;
    // Only ranges mode can check the file's own name. In another mode no ranges are kept, and a
    // file question is answered by whether its directory was found.
    if (found && !isDirectory && m_mode == OUTPUTCACHE_MODE_RANGES) {
        OCDEBUG(m_debug, 2, "Have a PathInfo data for directory '%s'", directory.c_str());
        rc = file.searchFile(node->GetData(), name);
    } else if (found && isDirectory) {
        rc = node->GetData().m_directory;
    } else {
        OCDEBUG(m_debug, 2, "Have no PathInfo data for directory '%s'", directory.c_str());
        rc = found;
    }
    OCDEBUG(m_debug, 2, "fileID:%d isDir:%d path[%s] rc:%d", fileId, isDirectory ? 1 : 0, fullPath.c_str(), rc ? 1 : 0);
    return rc;
}

void OutputCacheDirChangeImpl::dump(int fileId)
{
    FileInfo& file = findFileInfo(fileId);
    OCDEBUG(m_debug, 0, "DUMP for file id %d", fileId);
    char title[64];
    // The longest title, "file:-2147483648:", takes 17 characters and fits the buffer with room to
    // spare.
    snprintf(title, sizeof(title), "file:%d:", fileId);
    file.m_tree.DumpToLog(0xFFFFFFFFu, 0, title);
}
