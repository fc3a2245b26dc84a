// The retry list of the items that the previous sync failed to restore, of
// CMirrorflowReplication.
#include "replication/MirrorflowReplication.h"

#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "jobresults/StoreResults.h"
#include "logging/LogWriter.h"
#include "replication/MirrorflowRepContentMapper.h"
#include "replication/MirrorflowReplicationHelper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace {

const size_t kLineBufferSize = 65536;
const char kDataMarker[] = "[DATA]";

// The source-to-destination map, entered into mappers keyed by destination:
// several sources of one destination (a source path and its alternate forms)
// would replace one another in a single mapper, so each mapper holds one
// source per destination and a path is tried with each in turn, in the
// ascending order of the sources.
class CRetryPathMappers {
public:
    void Add(const std::string& source, const std::string& destination)
    {
        for (SMapper& mapper : m_mappers) {
            if (mapper.destinations.count(destination) == 0) {
                Enter(mapper, source, destination);
                return;
            }
        }
        m_mappers.emplace_back();
        m_mappers.back().mapper.reset(new CMirrorflowRepContentMapper());
        m_mappers.back().mapper->Initialize().IgnoreError(); // always succeeds
        Enter(m_mappers.back(), source, destination);
    }

    // 0 with the destination-side path from the first mapper that has one.
    int Translate(const std::string& itemPath, std::string& translated)
    {
        for (auto& entry : m_mappers) {
            if (entry.mapper->MakeProxyPathFromHostPath(itemPath, translated) == 0) return 0;
        }
        return -2;
    }

private:
    struct SMapper {
        std::unique_ptr<CMirrorflowRepContentMapper> mapper;
        std::set<std::string> destinations;
    };

    static void Enter(SMapper& entry, const std::string& source, const std::string& destination)
    {
        entry.mapper->AddContentMapEntry(source, destination, 0xFFFFFFFFu);
        entry.destinations.insert(destination);
    }

    std::vector<SMapper> m_mappers;
};

// A ".." component would take the translated path out of its destination.
bool HasParentComponent(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

void StripLineEnd(char* line)
{
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
}

} // namespace

CZuError CMirrorflowReplication::QueryPreviouslyFailedItems(unsigned int clientId, std::vector<std::string>& failedItems)
{
    KXDEBUG_FUNCTION();
    CZuError e = InitMirrorflowRestore(false);
    if (e.IsError()) return e.Push(FXLOC);
    long long previousJobId = 0;
    e = GetPreviousSyncJobID(previousJobId, 0);
    if (e.IsError()) return e.Push(FXLOC);
    if (previousJobId == 0) {
        KXLOG(0, "No previous sync job found for this schedule. No deleted items to process.");
        return CZuError::Success();
    }
    std::map<std::string, std::string> pathMap;
    e = GetSyncRestorePathMapping(pathMap);
    if (e.IsError()) return e.Push(FXLOC);
    if (pathMap.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Mirror flow restore path map is empty.");

    CRetryPathMappers mappers;
    for (const auto& entry : pathMap) {
        std::string source = entry.first, destination = entry.second;
        FXPath::RemoveTrailingDelimiter(source).IgnoreError();      // always succeeds
        FXPath::RemoveTrailingDelimiter(destination).IgnoreError(); // always succeeds
        mappers.Add(source, destination);
        KXLOG(0, "Adding content mapper entry [%s] -> [%s]", destination.c_str(), source.c_str());
    }

    StoreResults results(clientId, previousJobId, true, nullptr);
    const char* directoryText = results.getDirectory();
    std::string directory = directoryText != nullptr ? directoryText : "";
    if (directory.empty()) {
        KXLOG(0, "No previous job results directory found for sync job [%lld]. No deleted items to process.", previousJobId);
        return CZuError::Success();
    }

    std::string pattern = directory;
    FXPath::Append(pattern, "restore_*", 0).IgnoreError(); // a join never fails
    std::vector<std::string> files;
    {
        auto_find_handle search;
        FXFile::CFileData data;
        e = FXFile::KXFindFirstFile(pattern, search, data);
        if (e.IsError()) return e.Push(FXLOC);
        do {
            const std::string& name = data.getFileNameAsString();
            if (name == "." || name == "..") continue;
            std::string file = directory;
            FXPath::Append(file, name, 0).IgnoreError(); // a join never fails
            files.push_back(file);
        } while (!FXFile::KXFindNextFile(search, data).IsError()); // the search's end is its error
    }

    failedItems.clear();
    for (const std::string& file : files) {
        if (MirrorflowReplicationHelper::CountLines(file.c_str()) == 0) continue;
        auto_fileptr stream(fopen(file.c_str(), "r"));
        if (!stream.is_valid()) {
            int error = errno;
            KXLOG(-1, "fopen failed, FileName=%s, error=%s", file.c_str(),
                  FXErrorUtil::ErrorErrNo(FXLOC, error).AsString().c_str());
            continue;
        }
        auto_ptr_array<char> buffer(new char[kLineBufferSize]);
        std::vector<std::string> pieces; // kept from line to line, so that its room is reused
        while (fgets(buffer.get(), static_cast<int>(kLineBufferSize), stream.get()) != nullptr) {
            StripLineEnd(buffer.get());
            if (buffer[0] == '\0') continue;
            if (!FXString::FindString(buffer.get(), kDataMarker, false)) continue;
            pieces.clear();
            FXString::Split(buffer.get(), kDataMarker, pieces, 0);
            if (pieces.size() < 2) {
                KXLOG(4, "Invalid store result entry [%s], skipping.", buffer.get());
                continue;
            }
            std::string itemPath = pieces[0];
            FXString::TrimRight(itemPath, " ");
            if (itemPath.size() < 3) FXPath::AppendTrailingDelimiter(itemPath).IgnoreError(); // a join never fails
            if (!FXString::FindString(pieces[1], "FAILED", false)) continue;
            std::string translated;
            if (HasParentComponent(itemPath) || mappers.Translate(itemPath, translated) != 0) {
                KXLOG(-1, "Failed to translate item [%s]", itemPath.c_str());
                continue;
            }
            KXLOG(2, "Adding failed file entry [%s] to retry list.", translated.c_str());
            failedItems.push_back(translated);
        }
    }
    if (failedItems.empty()) KXLOG(0, "No failed files found to restore.");
    return CZuError::Success();
}
