#include "collectset/RestartMapFileHandler.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {
const char kVersionMarker[] = "!!!VERSION=";
const char kTrailerMarker[] = "!!!RECS_COUNT=";
// Backslash, slash, backslash, slash.
const char kSeparator[] = "\\/\\/";
const unsigned int kCurrentVersion = 1;

bool StartsWith(const std::string& line, const char* marker) { return line.compare(0, strlen(marker), marker) == 0; }

// Path before the last separator; the offset after it as strtoll reads it.
// A record holding a NUL is corrupt: its path would be compared as a C string
// and written back cut at the NUL. So is a path holding a carriage return,
// which the map could never write again.
bool SplitRecord(const std::string& line, std::string& path, long long& offset)
{
    if (line.find('\0') != std::string::npos) return false;
    size_t pos = line.rfind(kSeparator);
    if (pos == std::string::npos) return false;
    if (line.find('\r') < pos) return false;
    path = line.substr(0, pos);
    offset = strtoll(line.c_str() + pos + strlen(kSeparator), nullptr, 10);
    return true;
}

bool IsEndOfFile(const CZuError& e) { return FXErrorUtil::IsWin32(e, 259); }
} // namespace

const char* const CRestartMapFileHandler::s_szFullFileName = "CollectMap_Tot.kxf";
const char* const CRestartMapFileHandler::s_szIncrementalFileName = "CollectMap_lnc.kxf";

class CRestartMapFileMgrPrivate {
public:
    typedef std::map<unsigned int, CRestartMapFileEntry> EntryMap;

    bool m_bFull = false;
    std::string m_strDirectory;
    std::string m_strFilePath;
    unsigned int m_nIdCounter = 0;
    EntryMap m_entries;

    EntryMap::iterator FindByPath(const std::string& path)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (FXString::CompareNoCase(it->second.m_strCollectFilePath, path) == 0) return it;
        return m_entries.end();
    }
};

CRestartMapFileHandler::CRestartMapFileHandler() : m_private(boost::make_shared<CRestartMapFileMgrPrivate>()) {}

CRestartMapFileHandler::~CRestartMapFileHandler() {}

CZuError CRestartMapFileHandler::Init(const std::string& directory, bool full, bool createNew)
{
    m_private->m_bFull = full;
    m_private->m_strDirectory = directory;
    m_private->m_entries.clear();
    CalculateRestartMapFilePath(full, m_private->m_strFilePath).IgnoreError(); // a join of two texts
    CZuError e = createNew ? CreateRestartMapFile(m_private->m_strFilePath)
                           : OpenAndPopulateFromRestartMapFile(m_private->m_strFilePath);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::CalculateRestartMapFilePath(bool full, std::string& path)
{
    path = m_private->m_strDirectory;
    // joining texts cannot fail
    FXPath::Append(path, full ? s_szFullFileName : s_szIncrementalFileName, 0).IgnoreError();
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::CreateRestartMapFile(const std::string& path)
{
    CZuError e = FXFile::RemoveFile(path);
    // A map that stays behind would be loaded by a later Init of this job
    // as if it were this job's: not removing it is an error.
    if (e.IsError() && !FXErrorUtil::IsErrNo(e, ENOENT))
        return e.Push(FXLOC, "Failed to remove restart map file [%s]", path.c_str());
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::OpenAndPopulateFromRestartMapFile(const std::string& path)
{
    auto_fileptr file;
    CZuError e = FXFile::kxfopen(file, path, "r");
    if (e.IsError()) return e.Push(FXLOC, "Error opening restart map file [%s]", path.c_str());

    std::string line;
    {
        CLineReader reader;
        reader.Attach(file.get(), 0);
        e = reader.ReadLine(line);
    }
    if (IsEndOfFile(e))
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error in reading data from restart map file [%s]", path.c_str());
    if (e.IsError()) return e.Push(FXLOC, "Error in reading data from restart map file [%s]", path.c_str());

    unsigned int version = 0;
    ExtractVersionNumber(line, version).IgnoreError(); // a line without the header reads as version 0
    if (version == 0) {
        e = PopulateFromRestartMapFile_V0(file.get());
        if (e.IsError()) return e.Push(FXLOC, "Error in population records from restart map file [%s]", path.c_str());
    } else if (version == kCurrentVersion) {
        e = PopulateFromRestartMapFile_V1(file.get());
        if (e.IsError()) return e.Push(FXLOC, "Error in populating records from restart map file [%s]", path.c_str());
    } else {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Invalid version in restart map file [%s], Version found=[%u]",
                                       path.c_str(), version);
    }
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::ExtractVersionNumber(const std::string& line, unsigned int& version)
{
    // Only a line that begins with the marker is a header: a version-0 record
    // whose path happens to hold the marker stays a record.
    version = 0;
    if (!StartsWith(line, kVersionMarker)) return CZuError::Success();
    unsigned long v = strtoul(line.c_str() + strlen(kVersionMarker), nullptr, 10);
    // A number past 32 bits must not wrap round into a valid version.
    version = v > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(v);
    return CZuError::Success();
}

bool CRestartMapFileHandler::IsTrailerRecord(const std::string& line, unsigned long long& count)
{
    count = 0;
    if (!StartsWith(line, kTrailerMarker)) return false;
    count = strtoull(line.c_str() + strlen(kTrailerMarker), nullptr, 10);
    return true;
}

CZuError CRestartMapFileHandler::ExtractRestartIdFromNumCol(const std::string& path, int& number)
{
    std::string prefix = m_private->m_strDirectory;
    // joining texts cannot fail
    FXPath::Append(prefix, m_private->m_bFull ? "NumColTot" : "NumColInc", 0).IgnoreError();
    std::string rest = path;
    if (!FXString::MatchLeft(rest, prefix)) return FXErrorUtil::ErrorWin32(FXLOC, 774);
    rest.erase(0, prefix.size());
    if (!FXString::RemoveRight(rest, ".kxf")) return FXErrorUtil::ErrorWin32(FXLOC, 774);
    // Anything but a plain decimal number that fits gives 0: no usable id.
    number = 0;
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return CZuError::Success();
    errno = 0;
    long n = strtol(rest.c_str(), nullptr, 10);
    if (errno == 0 && n <= INT_MAX) number = static_cast<int>(n);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::PopulateFromRestartMapFile_V0(FILE* file)
{
    if (fseeko(file, 0, SEEK_SET) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Error in seeking restart map file");
    CLineReader reader;
    reader.Attach(file, 0);
    CRestartMapFileMgrPrivate& p = *m_private;
    // Records whose number gives no id of its own (0, not a number, or an id
    // that another path holds) get fresh ids once every numbered record has
    // taken its id, so that no id is shared and none is left unregistered.
    std::vector<CRestartMapFileEntry> unnumbered;
    CZuError result;
    std::string line;
    for (;;) {
        CZuError e = reader.ReadLine(line);
        if (IsEndOfFile(e)) break;
        if (e.IsError()) {
            result = e.Push(FXLOC, "Error reading file");
            break;
        }
        std::string path;
        long long offset = 0;
        if (!SplitRecord(line, path, offset)) {
            result = FXErrorUtil::ErrorWin32(FXLOC, 774, "Record is corrupted");
            break;
        }
        int number = 0;
        e = ExtractRestartIdFromNumCol(path, number);
        if (e.IsError()) {
            KXLOG(-1, "Error in extracting the restart id from the NumCol, FilePath=[%s], error=%s", path.c_str(),
                  e.AsString().c_str());
            continue;
        }
        if (number <= 0) {
            unnumbered.emplace_back(path, offset);
            continue;
        }
        unsigned int id = static_cast<unsigned int>(number - 1);
        auto it = p.m_entries.find(id);
        if (it == p.m_entries.end()) {
            p.m_entries.emplace(id, CRestartMapFileEntry(path, offset));
        } else if (FXString::CompareNoCase(it->second.m_strCollectFilePath, path) != 0) {
            unnumbered.emplace_back(path, offset);
            continue;
        }
        // A repeated line of the same path is dropped; the first one stays.
        ++p.m_nIdCounter;
    }
    if (!p.m_entries.empty() && p.m_nIdCounter <= p.m_entries.rbegin()->first)
        p.m_nIdCounter = p.m_entries.rbegin()->first + 1;
    for (const CRestartMapFileEntry& entry : unnumbered) {
        unsigned int id;
        CZuError added = AddEntryIfNotExist(entry, id);
        if (added.IsError()) return added.Push(FXLOC, "Failed to add restart map entry [%s]", entry.m_strCollectFilePath.c_str());
    }
    return result;
}

CZuError CRestartMapFileHandler::PopulateFromRestartMapFile_V1(FILE* file)
{
    CLineReader reader;
    reader.Attach(file, 0);
    CRestartMapFileMgrPrivate& p = *m_private;
    bool trailer = false;
    unsigned long long recorded = 0;
    unsigned long long loaded = 0;
    std::string line;
    for (;;) {
        CZuError e = reader.ReadLine(line);
        if (IsEndOfFile(e)) break;
        if (e.IsError()) return e.Push(FXLOC, "Error reading file");
        if (IsTrailerRecord(line, recorded)) {
            trailer = true;
            break;
        }
        std::string path;
        long long offset = 0;
        if (!SplitRecord(line, path, offset)) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Record is corrupted");
        p.m_entries.emplace(p.m_nIdCounter++, CRestartMapFileEntry(path, offset));
        ++loaded;
    }
    if (!trailer) return FXErrorUtil::ErrorWin32(FXLOC, 774, "File is corrupted");
    // Counts what this load read: a map that already held entries (a second
    // Init keeps none, but be exact) does not skew the check.
    if (loaded != recorded)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "File is corrupted, NumOfRecs found=[%llu], NumOfRecs recorded=[%llu]",
                                       loaded, recorded);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::AddEntryIfNotExist(const CRestartMapFileEntry& entry, unsigned int& id)
{
    CRestartMapFileMgrPrivate& p = *m_private;
    auto it = p.FindByPath(entry.m_strCollectFilePath);
    if (it != p.m_entries.end()) {
        id = it->first;
        return CZuError::Success();
    }
    // The counter is kept past every id in the map, so this id is free.
    id = p.m_nIdCounter++;
    p.m_entries.emplace(id, entry);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::AddEntriesFromCollectInfoIfNotExist(FileScan::CollectInfo& info)
{
    struct AddEach : FileScan::CollectInfoVisitor {
        CRestartMapFileHandler* handler;
        bool Collect(const CNMessageBase& collect, const CNMessageBase& /*owner*/, bool /*underDisk*/)
        {
            std::string path = handler->m_private->m_strDirectory;
            // joining texts cannot fail
            FXPath::Append(path, collect.getstring(FileScan::Collect::FIELD_NAME), 0).IgnoreError();
            unsigned int id;
            CZuError e = handler->AddEntryIfNotExist(CRestartMapFileEntry(path, -1), id);
            if (e.IsError()) KXLOG(-1, "Failed to add entry into restart map, error=%s", e.AsString().c_str());
            return true;
        }
    } addEach;
    addEach.handler = this;
    FileScan::WalkCollectInfo(info, addEach);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::RemoveEntry(const std::string& path)
{
    auto it = m_private->FindByPath(path);
    if (it == m_private->m_entries.end()) return FXErrorUtil::ErrorWin32(FXLOC, 1168);
    m_private->m_entries.erase(it);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::RemoveEntry(unsigned int id)
{
    if (m_private->m_entries.erase(id) == 0) return FXErrorUtil::ErrorWin32(FXLOC, 1168);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::UpdateRestartOffset(const std::string& path, long long offset)
{
    auto it = m_private->FindByPath(path);
    if (it == m_private->m_entries.end()) return FXErrorUtil::ErrorWin32(FXLOC, 1168);
    it->second.m_llRestartOffset = offset;
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::UpdateRestartOffset(unsigned int id, long long offset)
{
    auto it = m_private->m_entries.find(id);
    if (it == m_private->m_entries.end()) return FXErrorUtil::ErrorWin32(FXLOC, 1168);
    it->second.m_llRestartOffset = offset;
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::PopulateEntries(std::vector<std::pair<unsigned int, CRestartMapFileEntry> >& out)
{
    for (const auto& entry : m_private->m_entries) out.emplace_back(entry.first, entry.second);
    return CZuError::Success();
}

CZuError CRestartMapFileHandler::FlushToFile()
{
    const CRestartMapFileMgrPrivate& p = *m_private;
    std::string text = FXString::Format("%s%u \n", kVersionMarker, kCurrentVersion);
    for (const auto& entry : p.m_entries) {
        const std::string& path = entry.second.m_strCollectFilePath;
        // A line break would split the record, and the next load would refuse
        // the whole map; a NUL would cut the path short, naming another file.
        if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Error in writing the entries in restart map file [%s], "
                                                      "path holds a line break or a NUL [%s]",
                                           p.m_strFilePath.c_str(), path.c_str());
        text += FXString::Format("%s%s%lld \n", path.c_str(), kSeparator,
                                 static_cast<long long>(entry.second.m_llRestartOffset));
    }
    text += FXString::Format("%s%llu \n", kTrailerMarker, static_cast<unsigned long long>(p.m_entries.size()));
    CZuError e = FXFile::WriteFileAtomically(p.m_strFilePath, text);
    if (e.IsError()) return e.Push(FXLOC, "Error in writing the entries in restart map file [%s]", p.m_strFilePath.c_str());
    return CZuError::Success();
}

std::string& CRestartMapFileHandler::GetRestartMapFilePath() { return m_private->m_strFilePath; }
