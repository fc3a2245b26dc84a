#include "dirchange/Unix/FileRegistry.h"

#include "dirchange/Unix/SegmentLines.h"
#include "foundation/LineReader.h"
#include "logging/LogWriter.h"

#include <atomic>
#include <cerrno>

namespace {
const size_t kPackThreshold = 1024;
std::atomic<bool> s_collectSearchReported(false);
} // namespace

FileRegistry::NameCache& FileRegistry::Cache()
{
    static NameCache* cache = new NameCache();
    return *cache;
}

FileRegistry::~FileRegistry()
{
    NameCache& cache = Cache();
    auto_lock lock(cache.lock);
    if (cache.ownerObject == this) {
        cache.ownerData.clear();
        cache.ownerObject = nullptr;
    }
}

void FileRegistry::startSegment(int64_t offset)
{
    m_segments.push_back(distance_t(static_cast<uint64_t>(offset), kOpenSegmentEnd));
}

void FileRegistry::closeSegment(int64_t offset)
{
    // Only the open segment is closed: a folder whose registry saw no start
    // for the item just left keeps its earlier segments as they were.
    if (m_segments.empty() || m_segments.back().end != kOpenSegmentEnd) return;
    m_segments.back().end = static_cast<uint64_t>(offset);
    if (m_segments.size() - m_packedCount > kPackThreshold) {
        pack();
        m_packedCount = m_segments.size();
    }
}

void FileRegistry::pack()
{
    if (m_segments.size() == m_packedCount) return;
    PackDistances(m_segments);
    m_packedCount = m_segments.size();
}

void FileRegistry::clearCache()
{
    NameCache& cache = Cache();
    auto_lock lock(cache.lock);
    cache.ownerData.clear();
    cache.ownerObject = nullptr;
}

std::set<std::string> FileRegistry::GetCachedNames()
{
    NameCache& cache = Cache();
    auto_lock lock(cache.lock);
    return cache.ownerData;
}

bool FileRegistry::OwnsCache() const
{
    NameCache& cache = Cache();
    auto_lock lock(cache.lock);
    return cache.ownerObject == this;
}

EPathCacheResult FileRegistry::search(const std::string& name, bool isDirChangeFile, const SymLinkItemInfo& fileInfo)
{
    if (!isDirChangeFile) {
        if (!s_collectSearchReported.exchange(true)) KXLOG(0, "Search collect file for file name is not supported.");
        return EPathCacheResult::PATHCACHE_RESULT_SELF;
    }
    NameCache& cache = Cache();
    auto_lock lock(cache.lock);
    if (cache.ownerObject != this) {
        cache.ownerData.clear();
        cache.ownerObject = nullptr;
    }
    if (cache.ownerObject == nullptr) {
        CZuError e = LoadLocked(cache, fileInfo);
        if (e.IsError()) {
            KXLOG(-1, "Unable load file list from DC:%s", e.AsString().c_str());
            // A partial list would answer "not found" for names it missed;
            // the next question loads again.
            cache.ownerData.clear();
            cache.ownerObject = nullptr;
            return EPathCacheResult::PATHCACHE_RESULT_SELF;
        }
    }
    return cache.ownerData.count(name) != 0 ? EPathCacheResult::PATHCACHE_RESULT_SELF
                                            : EPathCacheResult::PATHCACHE_RESULT_NONE;
}

CZuError FileRegistry::loadCahce(const SymLinkItemInfo& fileInfo)
{
    NameCache& cache = Cache();
    auto_lock lock(cache.lock);
    return LoadLocked(cache, fileInfo);
}

CZuError FileRegistry::LoadLocked(NameCache& cache, const SymLinkItemInfo& fileInfo)
{
    cache.ownerObject = this;
    pack();
    const std::string& fileName = fileInfo.m_fileName;
    CLineReader reader;
    CZuError e = reader.Open(fileName);
    if (e.IsError()) {
        KXLOG(-1, "can't open input file '%s' (errno:%d)", fileName.c_str(), static_cast<int>(e.GetNumber()));
        return e.Push(FXLOC, "can't open input file '%s'", fileName.c_str());
    }
    KXLOG(6, "loading data from '%s'", fileName.c_str());
    for (const distance_t& segment : m_segments) {
        KXLOG(6, " == range: %llu - %llu", static_cast<unsigned long long>(segment.start),
              static_cast<unsigned long long>(segment.end));
        bool seekFailed = false;
        // The registry's own line rule, apart from the tracker's loader on
        // purpose: lines under two characters are skipped and do not count
        // as the segment's first; a "/" line ends the segment, except as its
        // first line, where the segment begins at its own folder; any other
        // line is a name after its first character, cut at its last carriage
        // return, "|" and what follows kept as part of the name.
        e = ReadSegmentLines(reader, segment, seekFailed, [&cache](const std::string& line, bool first) {
            if (line.size() < 2) return first ? eSegmentNotFirst : eSegmentNext;
            if (line[0] == '/') return first ? eSegmentNext : eSegmentStop;
            std::string name = line.substr(1);
            CutSegmentNameAtLast(name, '\n');
            CutSegmentNameAtLast(name, '\r');
            KXLOG(6, " added [%s]", name.c_str());
            cache.ownerData.insert(name);
            return eSegmentNext;
        });
        if (seekFailed) {
            KXLOG(-1, "can't seek to %llu in file '%s' (errno:%d)", static_cast<unsigned long long>(segment.start),
                  fileName.c_str(), static_cast<int>(e.GetNumber()));
            return e.Push(FXLOC, "can't seek to %llu in file '%s'", static_cast<unsigned long long>(segment.start),
                          fileName.c_str());
        }
        if (e.IsError()) return e.Push(FXLOC, "can't read file '%s'", fileName.c_str());
    }
    KXLOG(6, "Loaded %llu files into cache", static_cast<unsigned long long>(cache.ownerData.size()));
    return CZuError::Success();
}
