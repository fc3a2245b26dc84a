/*
 * Keeps one folder tree in memory over two text files, the previous and the current one, and reads
 * item lines only when a folder is asked for. A load scans the folder lines and stores in each
 * node the offset just past its line, where its items begin; reads go to these offsets and their
 * maps are cached. Updates append to the current file, add the new offset to the node and drop the
 * folder's cached map. m_strCurrentFolder names the folder whose block is open at the end, and is
 * emptied when that is in doubt. The line writers take no lock themselves.
 */
#include "flatindex/PathCacheFlatFileIndexPrivate.h"

#include "collect/EscapeFileName.h"
#include "config/PlatformInfo.h"
#include "dirchange/DirChangeItemBaseInfoImpl.h"
#include "dirchange/DirChangeItemData.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <unistd.h>

namespace {

// Set together once a folder's line is in the current file. AddFolderAndItems looks at
// DIRCHANGE_WRITTEN to decide whether the folder and its ancestors still need lines.
const unsigned int kCurrentFolderFlags = BDirChangeItemFlags::CURRENTDIRCHANGE | BDirChangeItemFlags::DIRCHANGE_WRITTEN;
// The folder-update traces need this bit of the log writer's mask too.
const unsigned int kFolderTraceMask = 0x10000;
const size_t kStreamBufferSize = 1 << 16;

void TrimLineEnd(std::string& line)
{
    // Takes off a whole run of line end bytes, so a line from a file with CR LF ends, which
    // getline returns with its CR, reads the same as one with LF alone.
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    line.resize(n);
}

// Text from the first "||" on is never read.
void CutAtDoubleBar(std::string& line)
{
    size_t cut = line.find("||");
    if (cut != std::string::npos) line.resize(cut);
}

// escapeFileName leaves a name without special bytes as it is; skip the copy.
std::string EscapeName(const std::string& name)
{
    return HasSpecialCharacters(name) ? escapeFileName(name.c_str()) : name;
}

std::string DecodeName(const std::string& name)
{
    // Without a percent sign there is nothing to decode. A name with a NUL still goes through the
    // decoder, which receives a C string and so ends the name at that byte.
    if (name.find('%') == std::string::npos && name.find('\0') == std::string::npos) return name;
    return decodeFileName(name.c_str());
}

// The 774 error of a stream that failed a write (badbit first), or success.
CZuError CheckOutput(const std::ios& out, const FXCodeLocation& location, const std::string& path)
{
    // Tested first because fail() is true for badbit as well; the other order would report each
    // bad stream as a mere failbit.
    if (out.bad())
        return FXErrorUtil::ErrorWin32(location, 774, "Failed to write to backing file (badbit), Path=[%s], error=%d",
                                       path.c_str(), errno);
    if (out.fail())
        return FXErrorUtil::ErrorWin32(location, 774, "Failed to write to backing file (failbit), Path=[%s], error=%d",
                                       path.c_str(), errno);
    return CZuError::Success();
}

bool IsDeletedInfo(const FVBasePtr& info)
{
    // A null record makes the cast give null and so counts as not deleted.
    const CDirChangeItemBaseInfo* base = dynamic_cast<const CDirChangeItemBaseInfo*>(info.get());
    return base != nullptr && base->GetIsDeleted();
}

// A folder written again is no longer deleted: the mark that the deletion
// left must not stay as its record, or the rewrite would write the folder as
// a deleted one and the next load would drop it with its items.
CZuError StoreCurrentInfo(CPathCacheScanData& data, const FVBasePtr& info, bool keepOnEmpty)
{
    // With keepOnEmpty a null record leaves a normal stored record alone and replaces only a
    // deletion mark by null. Without keepOnEmpty the null is stored whatever was there.
    if (info || !keepOnEmpty) return data.SetCurrentInfo(info);
    if (IsDeletedInfo(data.GetCurrentInfo())) return data.SetCurrentInfo(FVBasePtr());
    return CZuError::Success();
}

// Runs OptionallyClosePreviousBackingFile on every way out of a scope.
class CClosePreviousOnExit {
public:
    explicit CClosePreviousOnExit(CPathCacheFlatFileIndexPrivate* engine) : m_engine(engine) {}
    ~CClosePreviousOnExit()
    {
        // Always success; nothing to report.
        m_engine->OptionallyClosePreviousBackingFile().IgnoreError();
    }

private:
    CPathCacheFlatFileIndexPrivate* m_engine;
};

// An item line without its line end, read without a parser, becomes its
// item's name: the text between the TAB and the first "|", decoded when
// asked (the line holds no NUL: the caller refused it).
void ItemLineToName(std::string& line, bool decode)
{
    // For a TAB followed by "a%41|x" the bar cuts the line after "a%41", the TAB goes next, and
    // "a%41" is handed to the decoder. Cutting first matters: a percent sign in the fields behind
    // the bar must not count.
    size_t bar = line.find('|');
    if (bar != std::string::npos) line.resize(bar);
    line.erase(0, 1);
    if (decode && line.find('%') != std::string::npos) line = DecodeName(line);
}

} // namespace

CPathCacheFlatFileIndexPrivate::CPathCacheFlatFileIndexPrivate()
    : m_bCurrentLoaded(false),
      m_bPreviousLoaded(false),
      m_bClosePreviousAfterEachUse(false),
      m_bIncludeFiles(false),
      m_bDetailedCollectQuery(false),
      m_bAddDecisionPointInformation(false),
      m_ptrSurfaceTree(boost::make_shared<CPathCacheUnorderedT<int>>()),
      m_bMarkOnlyRootSurfaceWritten(true),
      m_bAvoidLoadingEmptyItemInfo(false),
      m_nDirChangeCacheCapacity(kDefaultCacheCapacity),
      m_nDirChangeCacheMaxFiles(kDefaultCacheMaxFiles),
      m_nDirChangeCacheFileCount(0),
      m_bDecodePreviousDirChange(true),
      m_bEncodeCurrentDirChange(true),
      m_bCurrentAtEnd(false),
      m_nCurrentEnd(-1),
      m_nCurrentReadPosition(-1),
      m_nPreviousReadPosition(-1),
      m_currentBuffer(new char[kStreamBufferSize]),
      m_previousBuffer(new char[kStreamBufferSize])
{
    // Needs the default capacity and file limit from the initializer list, which it replaces by
    // configured values before it builds the cache.
    CZuError e = InitDirChangeCache();
    if (e.IsError()) KXLOG(-1, "InitDirChangeCache failed with error [%s]", e.AsString().c_str());
    m_ptrWriteTimeCounter = boost::make_shared<CTimeCounter>();
}

CPathCacheFlatFileIndexPrivate::~CPathCacheFlatFileIndexPrivate()
{
    if (m_ptrWriteTimeCounter && m_ptrWriteTimeCounter->GetTotalSamples() > 0)
        KXLOG(0, "Total time taken to write to dirchange file : [%s]", m_ptrWriteTimeCounter->AsString().c_str());
    // The streams write what they still buffer from the buffers given to
    // them, which are destroyed before them: close them first.
    m_oCurrentFile.close();
    m_oPreviousFile.close();
    CloseApartFd(m_nPreviousApartFd);
    CloseApartFd(m_nCurrentApartFd);
}

void CPathCacheFlatFileIndexPrivate::CloseApartFd(int& fd)
{
    // The caller's variable becomes -1, so closing it a second time does nothing.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void CPathCacheFlatFileIndexPrivate::Dump()
{
    KXDEBUG_FUNCTION();
    // GetPreviousItems takes this lock again below, so m_oLock has to be a lock that its holder
    // may take twice. Other methods here rely on the same.
    auto_lock lock(&m_oLock);
    // Every folder's previous items are read through the cache, so on a large index this takes
    // time and may push out maps that were cached for others. A folder that fails to read still
    // counts as a node.
    long long nodes = 0;
    long long items = 0;
    for (CFlatFileIndexIterator it("", m_oFolderTree.GetRoot(), m_oFolderTree.GetDelimiter(),
                                   m_oFolderTree.IsExposeRoot());
         it.GetNode(); ++it) {
        FlatFileItemMapPtr map;
        CZuError e = GetPreviousItems(it.GetName(), map);
        if (e.IsError())
            KXLOG(-1, "GetPreviousItems failed, Folder=[%s], error=%s", it.GetName().c_str(), e.AsString().c_str());
        else if (map)
            items += static_cast<long long>(map->size());
        ++nodes;
    }
    KXLOG(1, "%lld nodes, %lld items", nodes, items);
}

// ---------------------------------------------------------------- loads

CZuError CPathCacheFlatFileIndexPrivate::LoadFromCurrentBackingFile(const std::string& fileName,
                                                                    ContentMapperAPI* mapper)
{
    KXDEBUG_FUNCTION();
    auto_lock lock(&m_oLock);
    m_strCurrentBackingFile = fileName;
    m_bCurrentAtEnd = false;
    m_nCurrentReadPosition = -1;
    if (m_oCurrentFile.is_open()) m_oCurrentFile.close();
    // Created when missing, never truncated.
    m_oCurrentFile.rdbuf()->pubsetbuf(m_currentBuffer.get(), kStreamBufferSize);
    // Append mode creates a file that does not exist yet. The mode used for the second open, in
    // and out without app, would fail on such a file, but it is the one that allows reading and
    // seeking in the same stream.
    m_oCurrentFile.open(fileName, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_oCurrentFile.is_open())
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Open failed, FileName=[%s]", fileName.c_str());
    m_oCurrentFile.flush();
    m_oCurrentFile.close();
    // The buffer is handed over again before the second open, since giving a buffer to a file that
    // is already open may have no effect.
    m_oCurrentFile.rdbuf()->pubsetbuf(m_currentBuffer.get(), kStreamBufferSize);
    m_oCurrentFile.open(fileName, std::ios::in | std::ios::out | std::ios::binary);
    if (!m_oCurrentFile.is_open())
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Open failed, FileName=[%s]", fileName.c_str());
    // Opened with the stream, so that both stay on one file when a rewrite
    // renames another over its name. Without it, reads go through the cache.
    CloseApartFd(m_nCurrentApartFd);
    m_nCurrentApartFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    KXLOG(1, "CurrentBackingFile=[%s]", fileName.c_str());
    // Has to be done before the load: an item appended later would otherwise be glued to an
    // unfinished last line.
    CZuError e = EndCurrentWithLineEnd();
    if (e.IsError()) return e.Push(FXLOC);
    m_oCurrentFile.clear();
    m_oCurrentFile.seekg(0);
    e = LoadBackingFile(m_oCurrentFile, true, mapper);
    // The last block of the file may be damaged or another folder's (a
    // folder line with no name is skipped): items appended next start a
    // block of their own.
    m_strCurrentFolder.clear();
    m_bCurrentAtEnd = false;
    // The folders just loaded may have blocks that maps cached before lack.
    m_ptrDirChangeCache->Clear();
    m_nDirChangeCacheFileCount = 0;
    if (e.IsError()) return e.Push(FXLOC);
    // The load ran up to the end of the file and left the stream in its end-of-file state, in
    // which reads fail.
    m_oCurrentFile.clear();
    m_bCurrentLoaded = true;
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::LoadFromPreviousBackingFile(const std::string& fileName,
                                                                     ContentMapperAPI* mapper)
{
    KXDEBUG_FUNCTION();
    auto_lock lock(&m_oLock);
    m_strPreviousBackingFile = fileName;
    m_nPreviousReadPosition = -1;
    // The descriptor may belong to the file loaded before, and ReadNames would go on reading that
    // one.
    CloseApartFd(m_nPreviousApartFd);
    // Declared before the open so that the file is closed on the error returns too, if the index
    // closes it after each use.
    CClosePreviousOnExit closeOnExit(this);
    CZuError e = OpenPreviousBackingFile();
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(1, "PreviousBackingFile=[%s]", fileName.c_str());
    m_oPreviousFile.clear();
    m_oPreviousFile.seekg(0);
    e = LoadBackingFile(m_oPreviousFile, false, mapper);
    m_ptrDirChangeCache->Clear();
    m_nDirChangeCacheFileCount = 0;
    if (e.IsError()) return e.Push(FXLOC);
    m_bPreviousLoaded = true;
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::LoadBackingFile(std::fstream& file, bool current, ContentMapperAPI* mapper)
{
    // Counts the bytes taken from the file. Example with LF ends: "Version2" ends at 9, "/a/"
    // after it ends at 13, and 13 is stored for the folder, which is where its first item line
    // begins.
    unsigned long long position = 0;
    bool headerChecked = false;
    std::string line;
    for (;;) {
        const unsigned long long lineStart = position;
        int c = file.peek();
        if (c == std::char_traits<char>::eof()) break;
        // Item lines are read per folder when asked for; here only skipped.
        if (c == '\t') {
            // gcount includes the line end that ignore took, so the count stays exact without
            // looking at the line.
            file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            position += static_cast<unsigned long long>(file.gcount());
            continue;
        }
        if (!std::getline(file, line)) break;
        // Counted before the line is trimmed, so a CR is included. The 1 stands for the LF that
        // getline removed, which a last line without a line end does not have.
        position += line.size() + (file.eof() ? 0 : 1);
        TrimLineEnd(line);
        if (line.empty()) {
            // The previous file is only read: a blank line ends its load.
            if (!current) break;
            // lineStart is the offset of the blank line itself, so a cut there keeps everything
            // before it.
            CZuError e = CutBlankEnd(file, lineStart);
            if (e.IsError()) return e.Push(FXLOC);
            return CZuError::Success();
        }
        if (!headerChecked) {
            // Only the first line that is not an item line can be the header. The same text
            // further down is taken as a folder name.
            headerChecked = true;
            if (line == "Version2") continue;
        }
        // No name holds a NUL: one here is a damaged file, and the decoder
        // would cut the folder short and give its items to another folder.
        if (line.find('\0') != std::string::npos)
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Folder line holds a NUL byte, FileName=[%s], Offset=%llu",
                                           (current ? m_strCurrentBackingFile : m_strPreviousBackingFile).c_str(),
                                           position - line.size());
        CZuError e = LoadFolderLine(line, position, current, mapper);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // A read error is no end of file: the folders after it would be missing
    // from the tree, and a later rewrite would drop them with their items.
    if (file.bad()) {
        // A stream can go bad without errno being set, and an error built from 0 might pass for
        // success.
        int err = errno != 0 ? errno : EIO;
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "Read failed, FileName=[%s]",
                                       (current ? m_strCurrentBackingFile : m_strPreviousBackingFile).c_str());
    }
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::EndCurrentWithLineEnd()
{
    m_oCurrentFile.clear();
    m_oCurrentFile.seekg(0, std::ios::end);
    std::streamoff size = m_oCurrentFile.tellg();
    // An empty file has no last line to end; the seek to size - 1 below needs at least one byte.
    if (size <= 0) return CZuError::Success();
    m_oCurrentFile.seekg(size - 1);
    int last = m_oCurrentFile.get();
    if (last == '\n') return CZuError::Success();
    // Reading and then writing on one file stream needs a seek in between, and the seek needs a
    // clean state in case the read of the last byte failed.
    m_oCurrentFile.clear();
    m_oCurrentFile.seekp(0, std::ios::end);
    m_oCurrentFile.put('\n');
    m_oCurrentFile.flush();
    m_bCurrentAtEnd = false;
    CZuError e = CheckOutput(m_oCurrentFile, FXLOC, m_strCurrentBackingFile);
    if (e.IsError()) return e;
    KXLOG(0, "The last line of the current backing file had no line end; one written, FileName=[%s], Offset=%lld",
          m_strCurrentBackingFile.c_str(), static_cast<long long>(size));
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::CutBlankEnd(std::fstream& file, unsigned long long blankAt)
{
    std::string line;
    // Everything up to the end has to be blank before the file is cut. One line with text, item
    // lines included, makes the load fail instead, so no content is lost by the cut.
    while (std::getline(file, line)) {
        TrimLineEnd(line);
        if (!line.empty())
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Blank line in the backing file, FileName=[%s], Offset=%llu",
                                           m_strCurrentBackingFile.c_str(), blankAt);
    }
    if (file.bad()) {
        int err = errno != 0 ? errno : EIO;
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "Read failed, FileName=[%s]", m_strCurrentBackingFile.c_str());
    }
    // Nothing is buffered for writing (the load only read): the stream sees
    // the shorter file at its next seek.
    file.clear();
    if (::truncate(m_strCurrentBackingFile.c_str(), static_cast<off_t>(blankAt)) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cutting the blank lines at the end failed, FileName=[%s]",
                                       m_strCurrentBackingFile.c_str());
    file.seekg(0, std::ios::end);
    m_bCurrentAtEnd = false;
    KXLOG(0, "Blank lines at the end of the current backing file cut, FileName=[%s], Offset=%llu",
          m_strCurrentBackingFile.c_str(), blankAt);
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::LoadFolderLine(const std::string& text, unsigned long long position,
                                                        bool current, ContentMapperAPI* mapper)
{
    std::string line = text;
    // Example: "/a/b/|x||y" is cut to "/a/b/|x" and split into "/a/b/" and "x". The first field is
    // the folder, and the parser gets the whole list.
    CutAtDoubleBar(line);
    std::vector<std::string> fields;
    FXString::Split(line, "|", fields);
    if (fields.empty()) return CZuError::Success();
    std::string folder = fields[0];
    // Names in the current file are decoded whatever the settings say; the previous file's only
    // when m_bDecodePreviousDirChange is set.
    if (current || m_bDecodePreviousDirChange) folder = DecodeName(folder);
    if (!current) {
        // /a/b, /a/b/ and /a/b// name one folder, however their "/" were
        // written: an escaped one at the end too, or the folder would mark
        // a child with the empty name, which no query of /a/b finds.
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        FXPath::AppendTrailingDelimiter(folder).IgnoreError(); // cannot fail
    } else if (folder.empty()) {
        return CZuError::Success();
    }
    // The loop keeps one slash: "/a//" becomes "/a/" and "//" becomes "/". A path without a slash
    // at the end is left without one.
    if (current) {
        // "/a//" is "/a/": left as it stands it would mark a child with the
        // empty name, which no query of "/a" finds, and its items would be
        // taken for new on the next job.
        while (folder.size() > 1 && folder.back() == '/' && folder[folder.size() - 2] == '/') folder.pop_back();
    }
    // Comes after the decoding because WriteFolderLine converts to the moniker first and escapes
    // last; reading undoes the steps in reverse.
    SXScanMisc::ConvertFromUncMoniker(folder);
    if (mapper != nullptr) {
        std::string host;
        // A failed mapping leaves the proxy path, which is used then.
        if (mapper->MakeHostPathFromProxyPath(folder, host) == 0 || !host.empty()) folder = host;
    }
    (current ? m_strCurrentFolder : m_strPreviousFolder) = folder;

    FVBasePtr info;
    const boost::shared_ptr<CFlatFileIndexParser>& parser = current ? m_ptrCurrentParser : m_ptrPreviousParser;
    // Without a parser, or for a line without fields while empty records are to be avoided, info
    // stays null and the folder is treated as not deleted.
    if (parser && ShouldProcessItemInfo(fields)) {
        CZuError e = parser->GetItemInfo(info, fields);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // A deletion line never adds a node: it acts only on an exact match among the folders met so
    // far. As lines are taken in file order, a later line for the same folder brings it back.
    if (IsDeletedInfo(info)) {
        CacheNodePtr node;
        if (m_oFolderTree.Search(folder, node) == EPathCacheResult::PATHCACHE_RESULT_SELF) {
            CZuError e = current ? SetCurrentNodeAsDeleted(node) : SetPreviousNodeAsDeleted(node);
            if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
        }
        return CZuError::Success();
    }

    CacheNodePtr node;
    EPathCacheResult result;
    // A folder may have several lines in one file, and may be in both files. All of them lead to
    // the same node, and each adds one more offset to it.
    CZuError e = m_oFolderTree.SearchOrInsert(folder, node, result);
    if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
    CPathCacheScanDataPtr& data = node->GetData();
    if (!data) {
        data = make_shared_nothrow<CPathCacheScanData>();
        if (!data) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    }
    if (current) {
        e = data->AddCurrentOffsetAddress(position);
        if (!e.IsError()) e = StoreCurrentInfo(*data, info, m_bAvoidLoadingEmptyItemInfo);
        if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
        data->m_flags |= BDirChangeItemFlags(kCurrentFolderFlags);
    } else {
        e = data->AddPreviousOffsetAddress(position);
        // With m_bAvoidLoadingEmptyItemInfo a line without a record leaves the stored one as it
        // was; otherwise null replaces it.
        if (!e.IsError() && (info || !m_bAvoidLoadingEmptyItemInfo)) e = data->SetPreviousInfo(info);
        if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
        data->m_flags |= BDirChangeItemFlags::PREVIOUSDIRCHANGE;
    }
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::OpenPreviousBackingFile()
{
    // Readers may call this before each block: an open file is left alone, with its position.
    if (m_oPreviousFile.is_open()) return CZuError::Success();
    m_nPreviousReadPosition = -1;
    m_oPreviousFile.clear();
    m_oPreviousFile.rdbuf()->pubsetbuf(m_previousBuffer.get(), kStreamBufferSize);
    m_oPreviousFile.open(m_strPreviousBackingFile, std::ios::in | std::ios::binary);
    if (!m_oPreviousFile.is_open())
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Open failed, FileName=[%s]", m_strPreviousBackingFile.c_str());
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::OptionallyClosePreviousBackingFile()
{
    // The remembered position goes with the file, or the next open would start reading at 0 while
    // believing it stood elsewhere.
    if (m_bClosePreviousAfterEachUse && m_oPreviousFile.is_open()) {
        m_oPreviousFile.close();
        m_nPreviousReadPosition = -1;
    }
    return CZuError::Success();
}

// ---------------------------------------------------------------- cache

CZuError CPathCacheFlatFileIndexPrivate::InitDirChangeCache()
{
    unsigned int value = 0;
    KXPlatformInfo::getNumber("FileSystemAgent", "nDirChangeCacheCapacity", &value);
    // A value that is still 0 after the call keeps the built-in default, so 0 cannot be configured
    // as a capacity; the file limit below follows the same rule.
    if (value != 0) {
        KXLOG(0, "Changing the dirchange cache capacity : [%zu] -> [%lu]", m_nDirChangeCacheCapacity,
              static_cast<unsigned long>(value));
        m_nDirChangeCacheCapacity = value;
    }
    value = 0;
    KXPlatformInfo::getNumber("FileSystemAgent", "nDirChangeCacheMaxFiles", &value);
    if (value != 0) {
        KXLOG(0, "Changing the dirchange cache max files limit : [%zu] -> [%lu]", m_nDirChangeCacheMaxFiles,
              static_cast<unsigned long>(value));
        m_nDirChangeCacheMaxFiles = value;
    }
    // The first callback loads the map for a key from the file its source names. The next two add
    // and subtract a map's item count, and the last reports too much only from 3 entries on, so
    // the two maps of one folder do not count as too many, however large they are.
    m_ptrDirChangeCache = boost::make_shared<CDirChangeCache>(
        m_nDirChangeCacheCapacity,
        [this](const DirChangeCacheKey& key, FlatFileItemMapPtr& items) -> CZuError {
            CZuError e;
            switch (key.m_eSource) {
            case DIRCHANGE_SOURCE_CURRENT:
                e = ReadCurrentItems(key.m_strPath, items);
                break;
            case DIRCHANGE_SOURCE_PREVIOUS:
                e = ReadPreviousItems(key.m_strPath, items);
                break;
            default:
                return FXErrorUtil::ErrorWin32(FXLOC, 87, "Unknown, DirChangeSourceEnum=[%d]",
                                               static_cast<int>(key.m_eSource));
            }
            if (e.IsError()) return e.Push(FXLOC);
            return e;
        },
        [this](const FlatFileItemMapPtr& items) { m_nDirChangeCacheFileCount += items ? items->size() : 0; },
        [this](const FlatFileItemMapPtr& items) { m_nDirChangeCacheFileCount -= items ? items->size() : 0; },
        [this](size_t entries) { return entries >= 3 && m_nDirChangeCacheFileCount > m_nDirChangeCacheMaxFiles; });
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::ClearCache()
{
    auto_lock lock(&m_oLock);
    // The counter is set after the clearing: should the clearing run the callback that subtracts
    // item counts, a counter set to 0 beforehand would end up wrong.
    m_ptrDirChangeCache->Clear();
    m_nDirChangeCacheFileCount = 0;
    return CZuError::Success();
}

void CPathCacheFlatFileIndexPrivate::SetDirchangeCacheCapacity(size_t capacity)
{
    auto_lock lock(&m_oLock);
    if (capacity == m_nDirChangeCacheCapacity) return;
    KXLOG(0, "Changing the dirchange cache capacity [%zu] -> [%zu]", m_nDirChangeCacheCapacity, capacity);
    m_nDirChangeCacheCapacity = capacity;
    m_ptrDirChangeCache->SetCapacity(capacity);
}

void CPathCacheFlatFileIndexPrivate::ForgetCurrentItems(const std::string& folder)
{
    // The cache is keyed by the path as the caller spelled it, so one folder may be held as "/a"
    // and as "/a/". Both go, and for the root these are "" and "/".
    std::string path = folder;
    while (!path.empty() && path.back() == '/') path.pop_back();
    m_ptrDirChangeCache->Remove(DirChangeCacheKey(path, DIRCHANGE_SOURCE_CURRENT));
    m_ptrDirChangeCache->Remove(DirChangeCacheKey(path + "/", DIRCHANGE_SOURCE_CURRENT));
}

void CPathCacheFlatFileIndexPrivate::ForgetCurrentItemsBelow(const std::string& folder)
{
    // An empty base is the root, below which every current entry lies. Entries of the previous
    // file stay, since a deletion from the current side does not change them.
    std::string base = folder;
    while (!base.empty() && base.back() == '/') base.pop_back();
    m_ptrDirChangeCache->RemoveIf([&base](const DirChangeCacheKey& key) {
        return key.m_eSource == DIRCHANGE_SOURCE_CURRENT &&
               (base.empty() || FXPath::IsSamePathAs(key.m_strPath, base) ||
                FXPath::IsAncestorOf(base, key.m_strPath, true));
    });
}

// ---------------------------------------------------------------- item blocks

CZuError CPathCacheFlatFileIndexPrivate::GetItems(const std::string& folder, FlatFileItemMapPtr& previous,
                                                  FlatFileItemMapPtr& current)
{
    auto_lock lock(&m_oLock);
    CZuError e = m_ptrDirChangeCache->Get(DirChangeCacheKey(folder, DIRCHANGE_SOURCE_PREVIOUS), previous);
    if (e.IsError()) return e.Push(FXLOC);
    e = m_ptrDirChangeCache->Get(DirChangeCacheKey(folder, DIRCHANGE_SOURCE_CURRENT), current);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::GetCurrentItems(const std::string& folder, FlatFileItemMapPtr& items)
{
    auto_lock lock(&m_oLock);
    CZuError e = m_ptrDirChangeCache->Get(DirChangeCacheKey(folder, DIRCHANGE_SOURCE_CURRENT), items);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::GetPreviousItems(const std::string& folder, FlatFileItemMapPtr& items)
{
    auto_lock lock(&m_oLock);
    CZuError e = m_ptrDirChangeCache->Get(DirChangeCacheKey(folder, DIRCHANGE_SOURCE_PREVIOUS), items);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::ReadCurrentItems(const std::string& folder, FlatFileItemMapPtr& items)
{
    CZuError e = ReadItems(folder, items, false);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::ReadPreviousItems(const std::string& folder, FlatFileItemMapPtr& items)
{
    CZuError e = ReadItems(folder, items, true);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::ReadItems(const std::string& folder, FlatFileItemMapPtr& items, bool previous)
{
    auto_lock lock(&m_oLock);
    // A fresh map is made before the lookup, so an unknown folder or one without content answers
    // success with an empty map. ReadNames and WriteDirChange use the result of a successful read
    // without testing the pointer.
    items = make_shared_nothrow<FlatFileItemMap>();
    if (!items) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CacheNodePtr node;
    if (m_oFolderTree.SearchIgnoreContent(folder, node) != EPathCacheResult::PATHCACHE_RESULT_SELF) {
        KXLOG(2, "Not found, Folder=[%s]", folder.c_str());
        return CZuError::Success();
    }
    if (!node->IsContentPresent() || !node->GetData()) {
        KXLOG(2, "No content, Folder=[%s]", folder.c_str());
        return CZuError::Success();
    }
    // Made only for reads of the previous file; it lives to the end of the method, so the file
    // stays open from one block to the next.
    std::unique_ptr<CClosePreviousOnExit> closeOnExit(previous ? new CClosePreviousOnExit(this) : nullptr);
    // Copied: a read may add blocks (through the cache) while this one runs.
    const COffsetAddressList& list = node->GetData()->GetOffsetAddressList();
    const std::vector<unsigned long long> addresses(list.begin(), list.end());
    // A folder written several times has several blocks. They go into one map in list order, so a
    // line in a later block replaces or erases what an earlier block said of the same name.
    for (unsigned long long address : addresses) {
        if (CPathCacheScanData::IsPreviousOffsetAddress(address) != previous) continue;
        if (previous) {
            // Opened only once a previous offset has turned up, so a folder that is new in the
            // current file costs no open.
            CZuError e = OpenPreviousBackingFile();
            if (e.IsError()) return e.Push(FXLOC);
        }
        CZuError e = CopyBlockAtOffset(address, *items);
        if (e.IsError())
            return e.Push(FXLOC, "CopyBlockAtOffset failed, Offset=[%llu]",
                          CPathCacheScanData::GetAddressOfOffsetAddress(address));
    }
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::CopyBlockAtOffset(unsigned long long address, FlatFileItemMap& items)
{
    bool previous = CPathCacheScanData::IsPreviousOffsetAddress(address);
    std::fstream& file = previous ? m_oPreviousFile : m_oCurrentFile;
    const boost::shared_ptr<CFlatFileIndexParser>& parser = previous ? m_ptrPreviousParser : m_ptrCurrentParser;
    long long& readPosition = previous ? m_nPreviousReadPosition : m_nCurrentReadPosition;
    long long position = static_cast<long long>(CPathCacheScanData::GetAddressOfOffsetAddress(address));
    // A block read stops one line late, having taken the next folder line, and that is where the
    // next folder's block begins. Reading folders in file order therefore needs no seek and keeps
    // what the stream has buffered. In the other case appended lines are flushed before the stream
    // moves.
    if (readPosition != position || !file.good()) {
        // The stream is about to leave the end of the file. An append that still trusted the flag
        // would write into the middle.
        if (!previous) m_bCurrentAtEnd = false;
        file.flush();
        file.clear();
        file.seekg(static_cast<std::streamoff>(position));
    }
    // Holds until the block has ended properly. An error return below or the end of the file
    // leaves -1, and the next read seeks.
    readPosition = -1;
    std::string line;
    std::vector<std::string> fields;
    while (std::getline(file, line)) {
        position += static_cast<long long>(line.size()) + (file.eof() ? 0 : 1);
        if (line.empty() || line[0] != '\t') {
            // The block ended at the next folder line, whose own block
            // starts here.
            if (file.good()) readPosition = position;
            break;
        }
        TrimLineEnd(line);
        if (line.find('\0') != std::string::npos)
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Item line holds a NUL byte, FileName=[%s], Offset=%lld",
                                           (previous ? m_strPreviousBackingFile : m_strCurrentBackingFile).c_str(),
                                           position);
        CutAtDoubleBar(line);
        size_t bar = line.find('|');
        // Without a parser no item can have a record, so with m_bAvoidLoadingEmptyItemInfo set
        // every line is passed over and the map stays empty.
        if (!parser) {
            // No record to read: the name is the line itself, taken over
            // in place (a block holds a folder's every item).
            if (m_bAvoidLoadingEmptyItemInfo) continue;
            ItemLineToName(line, m_bDecodePreviousDirChange);
            // The end is only a hint, which pays off when the lines are in name order; other lines
            // still find their place. For a name that comes twice the later line wins.
            items.insert_or_assign(items.end(), std::move(line), FVBasePtr());
            line.clear();
            continue;
        }
        // Without a bar the count is npos and the whole line is taken. The leading TAB stays in
        // this field and is removed only for the name.
        std::string field0 = line.substr(0, bar);
        if (m_bDecodePreviousDirChange) field0 = DecodeName(field0);
        FVBasePtr info;
        bool hasFields = bar != std::string::npos;
        if (parser && (!m_bAvoidLoadingEmptyItemInfo || hasFields)) {
            fields.clear();
            FXString::Split(line, "|", fields);
            fields[0] = field0;
            CZuError e = parser->GetItemInfo(info, fields);
            if (e.IsError()) return e.Push(FXLOC);
        }
        std::string name = field0.substr(1);
        // A deletion line takes back an item from earlier lines or blocks; for a name that is not
        // in the map it does nothing.
        if (IsDeletedInfo(info)) {
            items.erase(name);
            continue;
        }
        if (info || !m_bAvoidLoadingEmptyItemInfo) items.insert_or_assign(items.end(), std::move(name), info);
    }
    return CZuError::Success();
}

// Under m_oLock. The answers Search would give for the folder and for each
// child: a node with content answers for itself.
void CPathCacheFlatFileIndexPrivate::TakeFolderView(const CacheNodePtr& node, CPathCacheFlatFileIndex::SFolderView& view)
{
    // A node without content only leads to others, so own stays null for it.
    if (node->IsContentPresent()) view.own = node->GetData();
    CFlatFileIndexNode::CacheNodeMap& children = node->GetChildren();
    for (uint32_t i = 0; i < children.size(); ++i) {
        CFlatFileIndexNode* child = children.At(i);
        if (!child->IsContentPresent()) continue;
        const CPathCacheScanDataPtr& data = child->GetData();
        if (data && data->IsAnySet(BDirChangeItemFlags::PREVIOUS_JOB_MASK))
            view.previousFolders.emplace_back(std::string(child->GetName()), data);
    }
    // Sorted with std::string's own comparison, whereas ReadNames sorts its names with
    // __less_fscase_cmp; code that merges the two lists has to allow for this.
    std::sort(view.previousFolders.begin(), view.previousFolders.end(),
              [](const std::pair<std::string, CPathCacheScanDataPtr>& a,
                 const std::pair<std::string, CPathCacheScanDataPtr>& b) { return a.first < b.first; });
}

// Gives the names that GetCurrentItems or GetPreviousItems would have as keys, but without
// building a map where possible. The offsets and a descriptor are taken under the lock and the
// file is read after its release. The reads use pread, which does not touch the descriptor's own
// position, so several threads can share one descriptor.
CZuError CPathCacheFlatFileIndexPrivate::ReadNames(const std::string& folder, bool previous,
                                                   std::vector<std::string>& names, std::string& buffer,
                                                   CPathCacheFlatFileIndex::SFolderView* view)
{
    names.clear();
    if (view != nullptr) {
        // Stays false when the names come through the cache below; own and previousFolders mean
        // something only when known is true.
        view->known = false;
        view->own.reset();
        view->previousFolders.clear();
    }
    std::vector<unsigned long long> addresses;
    int fd = -1;
    bool ownFd = false;
    const std::string& fileName = previous ? m_strPreviousBackingFile : m_strCurrentBackingFile;
    {
        auto_lock lock(&m_oLock);
        // The lines appended so far are in the file for the reads below.
        bool written = true;
        if (!previous) {
            // An error left from an earlier read must not be taken for a failed flush, so the
            // state is cleared before and after. If the flush itself fails, the names are taken
            // through the cache.
            m_oCurrentFile.clear();
            m_oCurrentFile.flush();
            written = !m_oCurrentFile.fail();
            m_oCurrentFile.clear();
        }
        if ((previous ? m_ptrPreviousParser : m_ptrCurrentParser) || !written || (!previous && m_nCurrentApartFd < 0)) {
            // Records are read through the parser, which is not shared
            // between threads: the cache's map, under the lock.
            FlatFileItemMapPtr items;
            CZuError e = previous ? GetPreviousItems(folder, items) : GetCurrentItems(folder, items);
            if (e.IsError()) return e.Push(FXLOC);
            names.reserve(items->size());
            for (const auto& item : *items) names.push_back(item.first);
            return CZuError::Success();
        }
        CacheNodePtr node;
        const bool found = m_oFolderTree.SearchIgnoreContent(folder, node) == EPathCacheResult::PATHCACHE_RESULT_SELF;
        if (view != nullptr) {
            view->known = true;
            if (found) TakeFolderView(node, *view);
        }
        // There is no parser on this path, so with m_bAvoidLoadingEmptyItemInfo no item would be
        // kept in the map either, and the list stays empty. The view was already filled and
        // remains valid.
        if (!found || !node->IsContentPresent() || !node->GetData() || m_bAvoidLoadingEmptyItemInfo)
            return CZuError::Success();
        for (unsigned long long address : node->GetData()->GetOffsetAddressList())
            if (CPathCacheScanData::IsPreviousOffsetAddress(address) == previous)
                addresses.push_back(CPathCacheScanData::GetAddressOfOffsetAddress(address));
        if (addresses.empty()) return CZuError::Success();
        if (!previous) {
            fd = m_nCurrentApartFd;
        } else {
            // When the previous file is closed after each use, the call opens a descriptor for
            // itself and closes it at the end; otherwise the first call opens one that later calls
            // share.
            ownFd = m_bClosePreviousAfterEachUse;
            if (ownFd || m_nPreviousApartFd < 0) {
                fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Open failed, FileName=[%s]", fileName.c_str());
                if (!ownFd) m_nPreviousApartFd = fd;
            }
            if (!ownFd) fd = m_nPreviousApartFd;
        }
    }
    // Outside the lock: the blocks read are never written again (the
    // current file only grows behind them), and the fds stay open until
    // their file is loaded anew.
    struct SCloseOwn {
        // Holds a descriptor only if this call opened it for itself; with -1, for a shared one,
        // the destructor does nothing.
        int fd;
        ~SCloseOwn()
        {
            if (fd >= 0) ::close(fd);
        }
    } closeOwn{ownFd ? fd : -1};
    // A folder's block is mostly far smaller than a stream's buffer: the
    // reads start small and grow.
    const size_t kFirstChunk = 4 * 1024;
    const size_t kLastChunk = 256 * 1024;
    std::string line;
    for (unsigned long long address : addresses) {
        // readAt is where the next pread continues, while position counts the lines taken and
        // serves the error message.
        long long readAt = static_cast<long long>(address);
        long long position = readAt; // the file offset past the last line taken
        size_t start = 0;
        bool atEnd = false;
        size_t chunk = kFirstChunk;
        buffer.clear();
        for (;;) {
            // start marks the first byte not yet taken. If no line end follows it, the rest is
            // moved to the front of the buffer and more is read behind it, so a line longer than a
            // chunk is put together over several rounds.
            size_t end = buffer.find('\n', start);
            if (end == std::string::npos && !atEnd) {
                // Keep the part of a line read so far; read on.
                buffer.erase(0, start);
                start = 0;
                const size_t have = buffer.size();
                buffer.resize(have + chunk);
                ssize_t n = ::pread(fd, &buffer[have], chunk, static_cast<off_t>(readAt));
                if (n < 0) {
                    // The read was interrupted before it delivered anything: the room made for it
                    // is taken back and the same offset is read again.
                    if (errno == EINTR) {
                        buffer.resize(have);
                        continue;
                    }
                    return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Read failed, FileName=[%s], Offset=%lld",
                                                   fileName.c_str(), readAt);
                }
                buffer.resize(have + static_cast<size_t>(n));
                readAt += n;
                // The chunks go 4 KiB, 8 KiB, 16 KiB and so on up to 256 KiB, and start again at 4
                // KiB for the next block.
                chunk = std::min(chunk * 2, kLastChunk);
                // Zero bytes mean the end of the file. The next round then takes whatever is left
                // in the buffer as a last line.
                atEnd = n == 0;
                continue;
            }
            // The last line of the file may lack its line end.
            const size_t stop = end == std::string::npos ? buffer.size() : end;
            if (stop == start && end == std::string::npos) break;
            const size_t next = end == std::string::npos ? stop : end + 1;
            position += static_cast<long long>(next - start);
            if (stop == start || buffer[start] != '\t') break; // the next folder line: the block ends
            // The name where it lies, as CopyBlockAtOffset takes it: the
            // line end trimmed, nothing from "||" or "|" on, no NUL.
            std::string_view text(buffer.data() + start, stop - start);
            start = next;
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
            if (text.find('\0') != std::string_view::npos)
                return FXErrorUtil::ErrorWin32(FXLOC, 13, "Item line holds a NUL byte, FileName=[%s], Offset=%lld",
                                               fileName.c_str(), position);
            // The text begins with a TAB, which neither the trimming nor this cut can remove, so
            // there is always one byte for remove_prefix to take.
            text = text.substr(0, text.find('|')); // a "||" starts at a "|" too
            text.remove_prefix(1);
            if (m_bDecodePreviousDirChange && text.find('%') != std::string_view::npos) {
                line.assign(text.data(), text.size());
                names.push_back(DecodeName(line));
            } else {
                names.emplace_back(text);
            }
        }
    }
    // As the keys of the map the cache would hold: in order, each once.
    const __less_fscase_cmp less;
    // One block written in order passes the test and is not sorted again. Names from several
    // blocks mostly need the sort, and unique finds only neighbours.
    if (!std::is_sorted(names.begin(), names.end(), less)) std::sort(names.begin(), names.end(), less);
    // Two names are the same when neither is less than the other, which is the map's own rule for
    // keys, so of such names one is kept.
    names.erase(std::unique(names.begin(), names.end(),
                            [&less](const std::string& a, const std::string& b) { return !less(a, b) && !less(b, a); }),
                names.end());
    return CZuError::Success();
}

// ---------------------------------------------------------------- updates

EPathCacheResult CPathCacheFlatFileIndexPrivate::search(const std::string& path, CPathCacheScanDataPtr& data)
{
    auto_lock lock(&m_oLock);
    return m_oFolderTree.Search(path, data);
}

// No caller needs the record: it answers like the first form and leaves
// info as it was.
EPathCacheResult CPathCacheFlatFileIndexPrivate::search(const std::string& path, CPathCacheScanDataPtr& data,
                                                        FVBasePtr& /*info*/)
{
    return search(path, data);
}

bool CPathCacheFlatFileIndexPrivate::IsWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flags)
{
    CPathCacheScanDataPtr data;
    // An answer for an ancestor does not count: only a node for the path itself with data can
    // carry the flag.
    if (search(path, data) != EPathCacheResult::PATHCACHE_RESULT_SELF || !data) return false;
    return data->m_flags.IsSet(flags);
}

int CPathCacheFlatFileIndexPrivate::GetSurfaceFlags(const std::string& path)
{
    int value = 0;
    // The value counts only for the exact path. A path not in the surface tree gives 0, while 2
    // makes AddFolderAndItems stop looking for ancestors.
    if (m_ptrSurfaceTree->Search(path, value) != EPathCacheResult::PATHCACHE_RESULT_SELF) return 0;
    return value;
}

// Writes what is lacking, in file order: ancestors, the folder, its items. For /a/b/c with /a
// already written, the way up collects /a/b, stops at /a, and then /a/b and /a/b/c get their
// lines. If no ancestor is written the way up ends at "", the root, which is added too. writeItem
// is called once per element under the caller's lock.
template <typename Items, typename WriteItem>
CZuError CPathCacheFlatFileIndexPrivate::AddFolderAndItems(const std::string& folder, const FXCodeLocation& location,
                                                           const std::string& reason, const FVBasePtr& folderInfo,
                                                           const Items& items,
                                                           const CAncestorItemInfoFactoryPtr& factory,
                                                           WriteItem writeItem, bool writeOut)
{
    // The location is spelled out only for a trace that is written.
    if (!IsWritten(folder, BDirChangeItemFlags::DIRCHANGE_WRITTEN)) {
        std::string path = folder;
        FXPath::RemoveTrailingDelimiter(path).IgnoreError(); // always success
        std::vector<std::string> missing; // nearest first
        for (size_t cut = path.rfind('/'); cut != std::string::npos; cut = path.rfind('/')) {
            path.resize(cut);
            // Ends the way up like a written ancestor does, but this path and those above it get
            // no line.
            if (GetSurfaceFlags(path) == 2) {
                KXLOG_MASK(kFolderTraceMask, 2, "AncestorFolderIgnored, Folder=[%s], Location=[%s], Reason=[%s]",
                           path.c_str(), location.AsString().c_str(), reason.c_str());
                break;
            }
            if (IsWritten(path, BDirChangeItemFlags::DIRCHANGE_WRITTEN)) {
                KXLOG_MASK(kFolderTraceMask, 2, "AncestorAlreadyAdded, Folder=[%s], Location=[%s], Reason=[%s]",
                           path.c_str(), location.AsString().c_str(), reason.c_str());
                break;
            }
            missing.push_back(path);
        }
        const CAncestorItemInfoFactoryPtr& ancestorFactory = factory ? factory : m_ptrAncestorItemInfoFactory;
        // Collected from the folder upwards, so walked in reverse to put each parent's line before
        // its child's.
        for (std::vector<std::string>::reverse_iterator it = missing.rbegin(); it != missing.rend(); ++it) {
            FVBasePtr info;
            if (ancestorFactory) {
                CZuError e = ancestorFactory->GetItemInfo(info, *it, folder, folderInfo);
                if (e.IsError()) return e.Push(FXLOC);
            }
            KXLOG_MASK(kFolderTraceMask, 2, "AddingAncestor, Folder=[%s], Location=[%s], Reason=[%s]", it->c_str(),
                       location.AsString().c_str(), reason.c_str());
            CZuError e = WriteCurrentFolder(*it, info);
            if (e.IsError()) return e.Push(FXLOC, "ParentPath=[%s]", it->c_str());
        }
        KXLOG_MASK(kFolderTraceMask, 2, "AddingParent, Folder=[%s], Location=[%s], Reason=[%s]", folder.c_str(),
                   location.AsString().c_str(), reason.c_str());
        CZuError e = WriteCurrentFolder(folder, folderInfo);
        if (e.IsError()) return e.Push(FXLOC, "ParentPath=[%s]", folder.c_str());
    } else {
        KXLOG_MASK(kFolderTraceMask, 2, "FolderAlreadyAdded, Folder=[%s], Location=[%s], Reason=[%s]", folder.c_str(),
                   location.AsString().c_str(), reason.c_str());
    }
    if (!items.empty()) {
        // The root's last folder line reads "/", which names the same folder
        // as "": compare both in their written form.
        std::string written = folder;
        FXPath::AppendTrailingDelimiter(written).IgnoreError(); // cannot fail
        // An item line belongs to the last folder line before it. If /a was written, then /b, and
        // now /a gets more items, /a needs a second line, or the items would be read as those of
        // /b. A folder written just above is already the current one and is not repeated.
        if (m_strCurrentFolder.empty() || !FXPath::IsSamePathAs(m_strCurrentFolder, written)) {
            KXLOG_MASK(kFolderTraceMask, 2, "AddingParent, Folder=[%s], Location=[%s], Reason=[%s]", folder.c_str(),
                       location.AsString().c_str(), reason.c_str());
            CZuError e = WriteCurrentFolder(folder, folderInfo);
            if (e.IsError()) return e.Push(FXLOC, "ParentPath=[%s]", folder.c_str());
        }
        for (typename Items::const_iterator it = items.begin(); it != items.end(); ++it) {
            CZuError e = writeItem(it);
            if (e.IsError()) return e.Push(FXLOC);
        }
    }
    // Callers that add many folders pass false and flush once at the end through WriteOutCurrent.
    if (!writeOut) return CZuError::Success();
    return WriteOutCurrent(folder);
}

CZuError CPathCacheFlatFileIndexPrivate::WriteOutCurrent(const std::string& folder)
{
    // The lines sit in the stream's buffer until here: a failure to write
    // them out is the caller's to know. Every write before was judged on its
    // own; what the state holds now is a read's (the end of the file a block
    // read reached), which is no failure of this call.
    m_oCurrentFile.clear();
    m_oCurrentFile.flush();
    CZuError e = CheckCurrentStream(FXLOC, folder);
    if (e.IsError()) {
        // Whether the folder line reached the file is unknown: the next
        // items start a block of their own.
        m_strCurrentFolder.clear();
        return e;
    }
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::AddCurrentFolder(const std::string& folder, const FXCodeLocation& location,
                                                          const std::string& reason, const FVBasePtr& folderInfo,
                                                          const FlatFileIndexFileItemMap& items,
                                                          const CAncestorItemInfoFactoryPtr& factory)
{
    auto_lock lock(&m_oLock);
    CZuError e = AddFolderAndItems(folder, location, reason, folderInfo, items, factory,
                                   [this](FlatFileIndexFileItemMap::const_iterator it) {
                                       return WriteCurrentFile(it->first, it->second);
                                   });
    // Done before the error is looked at: some lines may have been appended even when a later one
    // failed, and the cached map would lack them.
    ForgetCurrentItems(folder);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::AddCurrentFolder(const std::string& folder, const FXCodeLocation& location,
                                                          const std::string& reason, FVBasePtr folderInfo,
                                                          FlatFileItemMapPtr items)
{
    auto_lock lock(&m_oLock);
    FlatFileItemMap none;
    // A null map counts as empty: the folder gets its line if it has none yet, and no items
    // follow.
    const FlatFileItemMap& copied = items ? *items : none;
    CZuError e = AddFolderAndItems(folder, location, reason, folderInfo, copied, m_ptrAncestorItemInfoFactory,
                                   [this](FlatFileItemMap::const_iterator it) {
                                       // This copies the pointer, not the record, so the flag that
                                       // the writer resets is changed in the caller's record as
                                       // well.
                                       FVBasePtr info = it->second;
                                       return WriteCurrentFileAfterResetingISFlag(it->first, info);
                                   });
    ForgetCurrentItems(folder);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::AddCurrentFiles(const std::string& folder, const FXCodeLocation& location,
                                                         const std::string& reason, const std::vector<std::string>& names)
{
    // One shared item without record, location or reason serves for each name, so nothing is built
    // per line.
    static const CFlatFileIndexFileItem kNoRecord;
    auto_lock lock(&m_oLock);
    CZuError e = AddFolderAndItems(folder, location, reason, FVBasePtr(), names, m_ptrAncestorItemInfoFactory,
                                   [this](std::vector<std::string>::const_iterator it) {
                                       return WriteCurrentFile(*it, kNoRecord);
                                   });
    ForgetCurrentItems(folder);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::AddCurrentFilesOfFolders(
    const FXCodeLocation& location, const std::string& reason,
    const std::vector<CPathCacheFlatFileIndex::SFolderFiles>& folders, size_t count)
{
    static const CFlatFileIndexFileItem kNoRecord;
    // A count beyond the list is cut to its size, which keeps each index below in range.
    count = std::min(count, folders.size());
    // Lines without fields of their own are the same for every caller: each
    // folder's are made before the lock is taken, and written in one piece
    // under it, so that the other threads' reads and lookups wait for the
    // tree's part only.
    const bool made = !m_ptrItemInfoFormatter && !m_bAddDecisionPointInformation;
    std::string lines;
    std::vector<size_t> ends;
    if (made) {
        ends.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            for (const std::string& name : folders[i].names) {
                lines += '\t';
                if (m_bEncodeCurrentDirChange && HasSpecialCharacters(name))
                    lines += escapeFileName(name.c_str());
                else
                    lines += name;
                lines += '\n';
            }
            // Folder i owns the bytes from the previous end to this one. With items x and y in the
            // first folder and z in the second, each line has 3 bytes and the ends are 6 and 9.
            // The views taken later point into lines, which must not grow after this loop.
            ends.push_back(lines.size());
        }
    }
    std::vector<std::string_view> block;
    for (size_t i = 0; i < count; ++i) {
        // Taken for one folder at a time: a reader waits for a folder's
        // lines, not for a whole batch of them.
        auto_lock lock(&m_oLock);
        const CPathCacheFlatFileIndex::SFolderFiles& one = folders[i];
        CZuError e;
        if (made) {
            block.clear();
            const size_t from = i == 0 ? 0 : ends[i - 1];
            // A folder without names leaves the block empty, so AddFolderAndItems writes no item
            // text for it.
            if (ends[i] > from) block.emplace_back(lines.data() + from, ends[i] - from);
            e = AddFolderAndItems(one.folder, location, reason, FVBasePtr(), block, m_ptrAncestorItemInfoFactory,
                                  [this, &one](std::vector<std::string_view>::const_iterator it) {
                                      {
                                          CAutoTimeCounter timer(m_ptrWriteTimeCounter.get());
                                          AppendCurrent(*it);
                                      }
                                      // Checked after each block though nothing is flushed yet: a
                                      // stream that has failed already should stop the batch at
                                      // this folder.
                                      return CheckCurrentStream(FXLOC, one.folder);
                                  },
                                  false);
        } else {
            e = AddFolderAndItems(one.folder, location, reason, FVBasePtr(), one.names, m_ptrAncestorItemInfoFactory,
                                  [this](std::vector<std::string>::const_iterator it) {
                                      return WriteCurrentFile(*it, kNoRecord);
                                  },
                                  false);
        }
        ForgetCurrentItems(one.folder);
        if (e.IsError()) {
            // It is unknown how much of the folder was written, so the next items must start with
            // a folder line of their own.
            m_strCurrentFolder.clear();
            return e.Push(FXLOC, "Folder=[%s]", one.folder.c_str());
        }
    }
    if (count == 0) return CZuError::Success();
    auto_lock lock(&m_oLock);
    // One flush for the whole batch. An error that shows up only here is reported with the last
    // folder's name, though the lines may belong to an earlier one.
    CZuError e = WriteOutCurrent(folders[count - 1].folder);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::DeleteCurrentFolder(const std::string& folder,
                                                             const FXCodeLocation& /*location*/,
                                                             const std::string& /*reason*/)
{
    auto_lock lock(&m_oLock);
    CacheNodePtr node;
    // Only a folder that is in the tree itself is deleted; for any other path nothing is written
    // and the call succeeds.
    if (m_oFolderTree.Search(folder, node) != EPathCacheResult::PATHCACHE_RESULT_SELF) return CZuError::Success();
    // Items added next must not join the block that was open before the deletion line, so a new
    // folder line is forced.
    m_strCurrentFolder.clear();
    // Has to come before the line is formatted: it stores the deletion mark as the node's current
    // record, and that record is what the formatter turns into text below.
    CZuError e = SetCurrentNodeAsDeleted(node);
    ForgetCurrentItemsBelow(folder);
    if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
    std::string path = folder;
    FXPath::AppendTrailingDelimiter(path).IgnoreError(); // cannot fail
    SXScanMisc::ConvertToUncMoniker(path);
    if (m_bEncodeCurrentDirChange) path = EscapeName(path);
    std::string text = path;
    if (m_ptrItemInfoFormatter)
        text += m_ptrItemInfoFormatter->GetFormattedData(node->GetData() ? node->GetData()->GetCurrentInfo()
                                                                         : FVBasePtr());
    text += '\n';
    AppendCurrent(text);
    m_oCurrentFile.flush();
    return CheckCurrentStream(FXLOC, path);
}

namespace {

// Visits the node and everything below it, breadth-first; nodes without data
// (folders that only lead to others) have nothing to mark.
template <typename Mark>
void MarkSubtree(const CacheNodePtr& start, Mark mark)
{
    // The pending nodes are kept in a queue and not on the call stack, so the depth of the tree
    // does not matter.
    std::deque<CacheNodePtr> pending(1, start);
    while (!pending.empty()) {
        CacheNodePtr node = pending.front();
        pending.pop_front();
        if (node->GetData()) mark(*node->GetData());
        for (CFlatFileIndexNode::CacheNodeMap::value_type& child : node->GetChildren()) pending.push_back(child.second);
    }
}

void RemoveAddresses(CPathCacheScanData& data, bool previous)
{
    COffsetAddressList& list = data.GetOffsetAddressList();
    // Moves the kept offsets forward in place, in their old order. For a previous, a current and
    // another previous offset, removing the previous ones leaves kept at 1 with the current offset
    // in front.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (CPathCacheScanData::IsPreviousOffsetAddress(list[i]) != previous) list[kept++] = list[i];
    list.Truncate(kept);
}

} // namespace

CZuError CPathCacheFlatFileIndexPrivate::SetCurrentNodeAsDeleted(const CacheNodePtr& node)
{
    if (!node) return CZuError::Success();
    // The whole subtree loses its current flags and offsets, but the nodes stay, as they may still
    // carry the previous side. With DIRCHANGE_WRITTEN gone, a folder added again gets a new line,
    // and so do its ancestors within the subtree.
    MarkSubtree(node, [](CPathCacheScanData& data) {
        data.m_flags.Clear(BDirChangeItemFlags::CURRENT_JOB_MASK);
        data.m_flags.Clear(BDirChangeItemFlags::DIRCHANGE_WRITTEN);
        RemoveAddresses(data, false);
    });
    if (!node->GetData()) return CZuError::Success();
    // Only the top node gets the mark: the folders below it are already without current flags and
    // offsets.
    FVBasePtr mark = make_shared_nothrow<CDirChangeItemBaseInfoImpl>(true);
    if (!mark) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    return node->GetData()->SetCurrentInfo(mark);
}

CZuError CPathCacheFlatFileIndexPrivate::SetPreviousNodeAsDeleted(const CacheNodePtr& node)
{
    if (!node) return CZuError::Success();
    // DIRCHANGE_WRITTEN is left alone here, since it tells of lines in the current file, and so
    // are the current offsets.
    MarkSubtree(node, [](CPathCacheScanData& data) {
        data.m_flags.Clear(BDirChangeItemFlags::PREVIOUS_JOB_MASK);
        RemoveAddresses(data, true);
    });
    if (!node->GetData()) return CZuError::Success();
    FVBasePtr mark = make_shared_nothrow<CDirChangeItemBaseInfoImpl>(true);
    if (!mark) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    return node->GetData()->SetPreviousInfo(mark);
}

// ---------------------------------------------------------------- writers

void CPathCacheFlatFileIndexPrivate::SeekCurrentEnd()
{
    // An append moves the stream, so the next block read has to seek even if it wants the place
    // where the last one stopped.
    m_nCurrentReadPosition = -1;
    m_oCurrentFile.clear();
    if (m_bCurrentAtEnd) return;
    m_oCurrentFile.seekp(0, std::ios::end);
    std::streamoff end = m_oCurrentFile.tellp();
    m_nCurrentEnd = end;
    // A failed tellp gives -1; the flag then stays false and the next append seeks again.
    m_bCurrentAtEnd = end >= 0;
}

void CPathCacheFlatFileIndexPrivate::AppendCurrent(std::string_view text)
{
    SeekCurrentEnd();
    // The end is counted and not asked from the stream after each line, and it includes bytes that
    // are still buffered. With the end at 100, a 4-byte folder line moves it to 104, and
    // WriteFolderLine stores 104 as the start of the folder's items.
    m_oCurrentFile.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (m_oCurrentFile.good())
        m_nCurrentEnd += static_cast<long long>(text.size());
    else
        m_bCurrentAtEnd = false;
}

CZuError CPathCacheFlatFileIndexPrivate::CheckCurrentStream(const FXCodeLocation& location, const std::string& path)
{
    CZuError e = CheckOutput(m_oCurrentFile, location, path);
    // Once a write has failed the counted end cannot be relied on, so the next append looks it up.
    if (e.IsError()) m_bCurrentAtEnd = false;
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::WriteFolderLine(const std::string& path, const FVBasePtr& info, bool withInfo,
                                                         bool escape)
{
    CacheNodePtr node;
    EPathCacheResult result;
    // The node is made before anything is written, so a failure to insert the folder leaves the
    // file as it was.
    CZuError e = m_oFolderTree.SearchOrInsert(path, node, result);
    if (e.IsError()) return e.Push(FXLOC, "Folder=[%s]", path.c_str());
    CPathCacheScanDataPtr& data = node->GetData();
    if (!data) {
        data = make_shared_nothrow<CPathCacheScanData>();
        if (!data) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    }
    std::string folder = path;
    FXPath::AppendTrailingDelimiter(folder).IgnoreError(); // cannot fail
    std::string written = folder;
    {
        CAutoTimeCounter timer(m_ptrWriteTimeCounter.get());
        // The order is fixed: slash, moniker, escaping. LoadFolderLine decodes first and converts
        // back after that.
        SXScanMisc::ConvertToUncMoniker(written);
        if (escape) written = EscapeName(written);
        m_line = written;
        if (withInfo && m_ptrItemInfoFormatter) m_line += m_ptrItemInfoFormatter->GetFormattedData(info);
        m_line += '\n';
        AppendCurrent(m_line);
    }
    e = CheckCurrentStream(FXLOC, written);
    if (e.IsError()) {
        // Items written next must not be taken for this folder's: they would
        // join the block of whatever line came before.
        m_strCurrentFolder.clear();
        return e;
    }
    m_strCurrentFolder = folder;
    // The counted end is now just past this line, where the first item will go. This must run
    // before any other append.
    e = data->AddCurrentOffsetAddress(static_cast<unsigned long long>(m_nCurrentEnd));
    // Without withInfo the stored record stays as it was. With it, a null record takes away only a
    // deletion mark.
    if (!e.IsError() && withInfo) e = StoreCurrentInfo(*data, info, true);
    if (e.IsError()) {
        m_strCurrentFolder.clear();
        return e.Push(FXLOC, "Folder=[%s]", folder.c_str());
    }
    // The flags come last, so a folder whose line or offset failed is not taken for written.
    data->m_flags |= BDirChangeItemFlags(kCurrentFolderFlags);
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::WriteCurrentFolder(const std::string& path)
{
    // This form writes no record and always escapes the name, whereas the one with a record
    // follows m_bEncodeCurrentDirChange.
    CZuError e = WriteFolderLine(path, FVBasePtr(), false, true);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::WriteCurrentFolder(const std::string& path, const FVBasePtr& info)
{
    CZuError e = WriteFolderLine(path, info, true, m_bEncodeCurrentDirChange);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

CZuError CPathCacheFlatFileIndexPrivate::WriteCurrentFile(const std::string& name, const CFlatFileIndexFileItem& item)
{
    {
        CAutoTimeCounter timer(m_ptrWriteTimeCounter.get());
        // m_line is a member reused for each line, which saves an allocation per item; it requires
        // that only one writer is at work at a time.
        m_line.assign(1, '\t');
        m_line += m_bEncodeCurrentDirChange ? EscapeName(name) : name;
        // No separator is added here. A reader takes the name up to the first bar, so the
        // formatted text has to bring its own bar in front.
        if (m_ptrItemInfoFormatter) m_line += m_ptrItemInfoFormatter->GetFormattedData(item.m_info);
        // Without a formatter and with a reason but no valid location, item x becomes a TAB,
        // "x|<DPtim>", the time, "|<DPrsn>" and the reason. The time is there for each item, the
        // other two only when they are set.
        if (m_bAddDecisionPointInformation) {
            m_line += "|<DPtim>";
            m_line += CTimeStamp::Now().AsString();
            if (item.m_location.IsValid())
                m_line += FXString::Format("|<DPloc>%s(%d)", item.m_location.GetFunction(), item.m_location.GetLine());
            if (!item.m_reason.empty()) {
                m_line += "|<DPrsn>";
                m_line += item.m_reason;
            }
        }
        m_line += '\n';
        AppendCurrent(m_line);
    }
    return CheckCurrentStream(FXLOC, name);
}

CZuError CPathCacheFlatFileIndexPrivate::WriteCurrentFileAfterResetingISFlag(const std::string& name, FVBasePtr& info)
{
    {
        CAutoTimeCounter timer(m_ptrWriteTimeCounter.get());
        // A null record, or one of another type, makes the cast give null and is written as it is.
        CDirChangeItemData* data = dynamic_cast<CDirChangeItemData*>(info.get());
        if (data != nullptr) data->SetIsAddedToCollect(false);
        m_line.assign(1, '\t');
        m_line += m_bEncodeCurrentDirChange ? EscapeName(name) : name;
        if (m_ptrItemInfoFormatter) m_line += m_ptrItemInfoFormatter->GetFormattedData(info);
        m_line += '\n';
        AppendCurrent(m_line);
    }
    return CheckCurrentStream(FXLOC, name);
}

bool CPathCacheFlatFileIndexPrivate::ShouldProcessItemInfo(const std::vector<std::string>& fields) const
{
    // With empty records avoided, "/a/" has one field and is not parsed, while "/a/|x" has two and
    // is. Without that setting every line goes to the parser.
    return !(m_bAvoidLoadingEmptyItemInfo && fields.size() < 2);
}

namespace {

// A line that reads back as blank (nothing once its line end is removed)
// would end every later load of the file there.
bool LeavesBlankLine(const std::string& line)
{
    // The text is checked as it will stand in the file, since it may hold line ends of its own.
    // "a" passes; "" and a lone CR read back as blank, and so does "a" with an LF at its end,
    // because the added line end makes a second, empty line.
    std::string written = line + "\n";
    size_t start = 0;
    for (size_t end = written.find('\n'); end != std::string::npos; end = written.find('\n', start)) {
        size_t last = end;
        while (last > start && written[last - 1] == '\r') --last;
        if (last == start) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

CZuError CPathCacheFlatFileIndexPrivate::RawWriteLine(const std::string& line)
{
    auto_lock lock(&m_oLock);
    if (LeavesBlankLine(line))
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Blank line refused, CurrentBackingFile=[%s]",
                                       m_strCurrentBackingFile.c_str());
    // The text goes to the file only: no node, flag or offset is set for it, even if it is a
    // folder line.
    AppendCurrent(line + "\n");
    m_oCurrentFile.flush();
    if (m_oCurrentFile.bad() || m_oCurrentFile.fail()) {
        m_bCurrentAtEnd = false;
        return FXErrorUtil::ErrorWin32(FXLOC, 774,
                                       m_oCurrentFile.bad()
                                           ? "Failed to write to backing file (badbit), CurrentBackingFile=[%s], Line=[%s], error=%d"
                                           : "Failed to write to backing file (failbit), CurrentBackingFile=[%s], Line=[%s], error=%d",
                                       m_strCurrentBackingFile.c_str(), line.c_str(), errno);
    }
    // A raw item line joins the last folder's block.
    ForgetCurrentItems(m_strCurrentFolder);
    // The raw line may have been a folder line, so it is no longer known which folder the block at
    // the end belongs to. The name is emptied only after it was used to drop the cached map.
    m_strCurrentFolder.clear();
    return CZuError::Success();
}

// ---------------------------------------------------------------- rewrite

namespace {

// A failed line of the rewrite, in the index's own error terms; the work
// file's errno travels in the message.
CZuError RewriteFailed(const FXCodeLocation& location, const CZuError& cause, const std::string& path)
{
    // The cause's number goes into the message only, so callers see 774 for a failed write just as
    // they do with the stream writers.
    return FXErrorUtil::ErrorWin32(location, 774, "Failed to write to backing file (badbit), Path=[%s], error=%d",
                                   path.c_str(), static_cast<int>(cause.GetNumber()));
}

} // namespace

CZuError CPathCacheFlatFileIndexPrivate::WriteCurrentDirChangeFile(const std::string& fileName)
{
    FXWorkFile out;
    CZuError e = out.OpenInPlace(fileName, "wb");
    if (e.IsError()) return e.Push(FXLOC, "Open failed");
    // Commit is reached only when every line was written; an error here returns without it.
    e = WriteDirChange(out, fileName);
    if (e.IsError()) return e.Push(FXLOC);
    e = out.Commit();
    if (e.IsError()) return RewriteFailed(FXLOC, e, fileName);
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::WriteDirChange(FXWorkFile& out, const std::string& fileName)
{
    // Held for the whole rewrite, so no folder or item can be added between two lines of it. Other
    // threads that need the index wait until it is done.
    auto_lock lock(&m_oLock);
    std::string line;
    for (CFlatFileIndexIterator it("", m_oFolderTree.GetRoot(), m_oFolderTree.GetDelimiter(),
                                   m_oFolderTree.IsExposeRoot());
         it.GetNode(); ++it) {
        const CPathCacheScanDataPtr& data = it.GetNode()->GetData();
        // Leaves out folders known only from the previous file and deleted ones, whose current
        // flags SetCurrentNodeAsDeleted has cleared.
        if (!data || !data->IsAnySet(BDirChangeItemFlags::CURRENT_JOB_MASK)) continue;
        std::string folder = it.GetName();
        std::string written = folder;
        FXPath::AppendTrailingDelimiter(written).IgnoreError(); // cannot fail
        SXScanMisc::ConvertToUncMoniker(written);
        // Escaped whatever m_bEncodeCurrentDirChange says, which suits LoadFolderLine, as it
        // decodes the folder names of a current file in any case.
        written = EscapeName(written);
        line = written;
        // A folder of the current job is not deleted, whatever mark a
        // deletion before its new lines left: written as deleted, the next
        // load would drop it and its items.
        if (m_ptrItemInfoFormatter && !IsDeletedInfo(data->GetCurrentInfo()))
            line += m_ptrItemInfoFormatter->GetFormattedData(data->GetCurrentInfo());
        CZuError e = out.WriteLine(line);
        if (e.IsError()) return RewriteFailed(FXLOC, e, written);
        FlatFileItemMapPtr items;
        // Returns the merged content of all blocks of the folder, so the new file has one block
        // per folder, with names in map order, each once, and without the items deleted since.
        e = GetCurrentItems(folder, items);
        if (e.IsError()) return e.Push(FXLOC);
        for (const FlatFileItemMap::value_type& item : *items) {
            line.assign(1, '\t');
            line += EscapeName(item.first);
            if (m_ptrItemInfoFormatter) line += m_ptrItemInfoFormatter->GetFormattedData(item.second);
            e = out.WriteLine(line);
            if (e.IsError()) return RewriteFailed(FXLOC, e, fileName);
        }
    }
    return CZuError::Success();
}

CZuError CPathCacheFlatFileIndexPrivate::UpdateCurrentDirChangeFile()
{
    std::string current = m_strCurrentBackingFile;
    // Drops the last four characters as the extension: "/x/cur.kxf" gives "/x/curTemp.kxf", while
    // a name shorter than four, such as "ab", is kept whole and gives "abTemp.kxf". The temporary
    // file lands in the same directory, and a rename needs both names on one file system.
    std::string temporary =
        FXString::Format("%sTemp.kxf", current.size() >= 4 ? current.substr(0, current.size() - 4).c_str()
                                                           : current.c_str());
    // The work file writes the temporary file, syncs it and renames it over
    // the current file, which stays as it was until then. A failed rename
    // leaves the temporary file complete: the only whole copy of the rewrite.
    FXWorkFile out;
    out.KeepTemporaryOnFailure();
    CZuError e = out.Create(current, temporary);
    if (e.IsError()) return e.Push(FXLOC, "Open failed");
    e = WriteDirChange(out, temporary);
    if (e.IsError()) return e.Push(FXLOC);
    // Flushed apart from the commit so that a failed write is reported as such, with the temporary
    // file's path, and an error from Commit can be reported as a failed rename.
    e = out.Flush();
    if (e.IsError()) return RewriteFailed(FXLOC, e, temporary);
    // Neither the open stream nor the offsets in the tree are changed by the rename; they go on
    // belonging to the file that was replaced.
    e = out.Commit();
    if (e.IsError()) return e.Push(FXLOC, "Failed to rename file [%s] to [%s]", temporary.c_str(), current.c_str());
    return CZuError::Success();
}

// ---------------------------------------------------------------- compare

CZuError CPathCacheFlatFileIndexPrivate::Compare(const std::string& folder, const FlatFileItemMapPtr& items1,
                                                 const FlatFileItemMapPtr& items2,
                                                 const CPathCacheFlatFileIndexCompareCallbackPtr& callback, DWORD& mask)
{
    if (callback && callback->IsAborted()) return FXErrorUtil::ErrorWin32(FXLOC, 995);
    FlatFileItemMapPtr map1 = items1;
    FlatFileItemMapPtr map2 = items2;
    // A null map stands for a side without items, so a folder that exists on one side only goes
    // through the same loop.
    if (!map1) map1 = make_shared_nothrow<FlatFileItemMap>();
    if (!map2) map2 = make_shared_nothrow<FlatFileItemMap>();
    if (!map1 || !map2) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    if (!callback) return CZuError::Success();
    const DWORD kOnly1 = 0x10000;
    const DWORD kOnly2 = 0x20000;
    const DWORD kBoth = 0x40000;
    FlatFileItemMap::const_iterator it1 = map1->begin();
    FlatFileItemMap::const_iterator it2 = map2->begin();
    std::string path;
    while (it1 != map1->end() || it2 != map2->end()) {
        // Merges two sorted maps. For a and c against a and b, a is on both sides, c against b
        // gives a positive order and reports b for index 2, and then the second map is at its end
        // and c goes to index 1. The maps have to be sorted by the same rule as CompareFSCase, or
        // equal names would miss each other.
        int order = it1 == map1->end() ? 1 : it2 == map2->end() ? -1 : FXString::CompareFSCase(it1->first, it2->first);
        DWORD bit = order < 0 ? kOnly1 : order > 0 ? kOnly2 : kBoth;
        const std::string& name = order <= 0 ? it1->first : it2->first;
        CZuError e;
        if ((mask & bit) != 0) {
            // The full path is put together only for a handler that is still wanted; once all
            // three are dropped the loop merely steps through the maps.
            path = folder;
            FXPath::Append(path, name).IgnoreError(); // a join cannot fail
            if (bit == kOnly1)
                e = callback->OnInIndex1(path, folder, name, it1->second);
            else if (bit == kOnly2)
                e = callback->OnInIndex2(path, folder, name, it2->second);
            else
                e = callback->OnInBothIndexes(path, folder, name, it1->second, it2->second);
        }
        // Equal names move both sides. The step is made before the answer is judged, so a dropped
        // handler simply leads on to the next item.
        if (order <= 0) ++it1;
        if (order >= 0) ++it2;
        if (!e.IsError()) continue;
        if (!FXErrorUtil::IsWin32(e, 50)) return e.Push(FXLOC);
        // The mask belongs to the caller, so a handler dropped here stays dropped for the folders
        // that follow in the same walk.
        mask &= ~bit;
    }
    return CZuError::Success();
}
