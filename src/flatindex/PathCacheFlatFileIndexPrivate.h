// The storage engine behind CPathCacheFlatFileIndex: the folder tree over the
// two text backing files, the lazily read item blocks of each folder with
// their LRU cache, the folder and item writers of the current file and its
// rewrite in tree order. One engine per public index, for its whole life; the
// public class and the write buffer read and set its members directly.
//
// Backing-file grammar, one line each, ended by a line feed:
//   folder line   the folder path with a trailing "/", in its UNC moniker
//                 form and escaped, then the formatter's "|"-fields;
//   item line     a TAB, the escaped name, the formatter's fields and, when
//                 asked, the decision-point fields "|<DPtim>", "|<DPloc>",
//                 "|<DPrsn>";
//   blank line    ends a load and an item block;
// a "Version2" first non-item line is a header. Text from "||" on is not read.
//
// Threads: m_oLock (recursive) is held by every operation that touches the
// tree, the streams or the cache; ReadNames reads its blocks without it,
// through file descriptors of its own. The option members are set
// before use and read without it.
#pragma once

#include "pathcache/ContentMapperAPI.h"
#include "dirchange/FlatFileIndexFileItem.h"
#include "dirchange/FlatFileIndexFormatter.h"
#include "dirchange/FlatFileIndexParser.h"
#include "flatindex/AncestorItemInfoFactory.h"
#include "flatindex/FSLRUCache.h"
#include "flatindex/FlatFileItemMap.h"
#include "flatindex/PathCacheFlatFileIndex.h"
#include "flatindex/PathCacheFlatFileIndexCompareCallback.h"
#include "flatindex/PathCacheScanData.h"
#include "foundation/FXLock.h"
#include "foundation/TimeStamp.h"
#include "foundation/WinTypes.h"
#include "foundation/WorkFile.h"
#include "pathcache/PathCacheUnorderedT.h"

#include <boost/shared_ptr.hpp>

#include <fstream>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

typedef std::map<std::string, CFlatFileIndexFileItem, __less_fscase_cmp> FlatFileIndexFileItemMap;
typedef FSLRUCache<DirChangeCacheKey, FlatFileItemMapPtr> CDirChangeCache;

class CPathCacheFlatFileIndexPrivate {
public:
    static const size_t kDefaultCacheCapacity = 2000;
    static const size_t kDefaultCacheMaxFiles = 1000000;

    CPathCacheFlatFileIndexPrivate();
    ~CPathCacheFlatFileIndexPrivate();
    CPathCacheFlatFileIndexPrivate(const CPathCacheFlatFileIndexPrivate&) = delete;
    CPathCacheFlatFileIndexPrivate& operator=(const CPathCacheFlatFileIndexPrivate&) = delete;

    // Node and item counts of the whole tree to the log.
    void Dump();

    // Loads
    CZuError LoadFromCurrentBackingFile(const std::string& fileName, ContentMapperAPI* mapper);
    CZuError LoadFromPreviousBackingFile(const std::string& fileName, ContentMapperAPI* mapper);
    CZuError OpenPreviousBackingFile();
    CZuError OptionallyClosePreviousBackingFile();

    // Folder item cache
    CZuError InitDirChangeCache();
    CZuError ClearCache();
    void SetDirchangeCacheCapacity(size_t capacity);

    // Item blocks
    CZuError GetItems(const std::string& folder, FlatFileItemMapPtr& previous, FlatFileItemMapPtr& current);
    CZuError GetCurrentItems(const std::string& folder, FlatFileItemMapPtr& items);
    CZuError GetPreviousItems(const std::string& folder, FlatFileItemMapPtr& items);
    CZuError ReadCurrentItems(const std::string& folder, FlatFileItemMapPtr& items);
    CZuError ReadPreviousItems(const std::string& folder, FlatFileItemMapPtr& items);
    CZuError CopyBlockAtOffset(unsigned long long address, FlatFileItemMap& items);
    // The public ReadPreviousNames and ReadCurrentNames; buffer holds the
    // bytes read.
    CZuError ReadNames(const std::string& folder, bool previous, std::vector<std::string>& names, std::string& buffer,
                       CPathCacheFlatFileIndex::SFolderView* view = nullptr);
    void TakeFolderView(const CacheNodePtr& node, CPathCacheFlatFileIndex::SFolderView& view);

    // Folder updates and deletion marks
    EPathCacheResult search(const std::string& path, CPathCacheScanDataPtr& data);
    EPathCacheResult search(const std::string& path, CPathCacheScanDataPtr& data, FVBasePtr& info);
    bool IsWritten(const std::string& path, BDirChangeItemFlags::ACTIVITY_FLAGS flags);
    int GetSurfaceFlags(const std::string& path);
    CZuError AddCurrentFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                              const FVBasePtr& folderInfo, const FlatFileIndexFileItemMap& items,
                              const CAncestorItemInfoFactoryPtr& factory);
    CZuError AddCurrentFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                              FVBasePtr folderInfo, FlatFileItemMapPtr items);
    CZuError AddCurrentFiles(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                             const std::vector<std::string>& names);
    CZuError AddCurrentFilesOfFolders(const FXCodeLocation& location, const std::string& reason,
                                      const std::vector<CPathCacheFlatFileIndex::SFolderFiles>& folders, size_t count);
    CZuError DeleteCurrentFolder(const std::string& folder, const FXCodeLocation& location, const std::string& reason);
    CZuError SetCurrentNodeAsDeleted(const CacheNodePtr& node);
    CZuError SetPreviousNodeAsDeleted(const CacheNodePtr& node);

    // Writers of the current file (the caller holds m_oLock)
    CZuError WriteCurrentFolder(const std::string& path);
    CZuError WriteCurrentFolder(const std::string& path, const FVBasePtr& info);
    CZuError WriteCurrentFile(const std::string& name, const CFlatFileIndexFileItem& item);
    CZuError WriteCurrentFileAfterResetingISFlag(const std::string& name, FVBasePtr& info);
    bool ShouldProcessItemInfo(const std::vector<std::string>& fields) const;

    // The item comparison of one folder: the two maps merged in name order,
    // each name reported once through the item handler its side asks for,
    // while its mask bit is set (0x10000 index 1 only, 0x20000 index 2
    // only, 0x40000 both). A handler's 50 clears its bit; any other error
    // ends the comparison. Takes no lock and touches no engine member.
    static CZuError Compare(const std::string& folder, const FlatFileItemMapPtr& items1,
                            const FlatFileItemMapPtr& items2, const CPathCacheFlatFileIndexCompareCallbackPtr& callback,
                            DWORD& mask);

    // Appends a line as given (the public RawWriteLineCurrent).
    CZuError RawWriteLine(const std::string& line);

    // Rewrite in tree order
    CZuError WriteCurrentDirChangeFile(const std::string& fileName);
    CZuError UpdateCurrentDirChangeFile();

    // 1 .. 28: the engine's state, in declaration order.
    FXCriticalSection m_oLock;
    CFlatFileIndexTree m_oFolderTree;
    boost::shared_ptr<CFlatFileIndexParser> m_ptrCurrentParser;
    std::string m_strCurrentBackingFile;
    std::fstream m_oCurrentFile;
    bool m_bCurrentLoaded;
    std::string m_strCurrentFolder;
    boost::shared_ptr<CFlatFileIndexParser> m_ptrPreviousParser;
    std::string m_strPreviousBackingFile;
    std::fstream m_oPreviousFile;
    bool m_bPreviousLoaded;
    std::string m_strPreviousFolder;
    bool m_bClosePreviousAfterEachUse;
    bool m_bIncludeFiles;
    bool m_bDetailedCollectQuery;
    bool m_bAddDecisionPointInformation;
    boost::shared_ptr<CPathCacheUnorderedT<int>> m_ptrSurfaceTree;
    bool m_bMarkOnlyRootSurfaceWritten;
    bool m_bAvoidLoadingEmptyItemInfo;
    CAncestorItemInfoFactoryPtr m_ptrAncestorItemInfoFactory;
    boost::shared_ptr<CFlatFileIndexFormatter> m_ptrItemInfoFormatter;
    boost::shared_ptr<CDirChangeCache> m_ptrDirChangeCache;
    size_t m_nDirChangeCacheCapacity;
    size_t m_nDirChangeCacheMaxFiles;
    size_t m_nDirChangeCacheFileCount;
    boost::shared_ptr<CTimeCounter> m_ptrWriteTimeCounter;
    bool m_bDecodePreviousDirChange;
    bool m_bEncodeCurrentDirChange;

    // The put position of m_oCurrentFile is known to be at the file's end,
    // which is m_nCurrentEnd bytes: appends then need no seek (a seek of a
    // file stream flushes it and costs a system call). Cleared by anything
    // that moves the position (block reads, loads, compares) and by a failed
    // write.
    bool m_bCurrentAtEnd;
    long long m_nCurrentEnd;
    // Where each stream stands after the last block read, -1 when unknown.
    // Blocks read in file order then need no seek: a seek of a file stream
    // throws its buffer away and reads it again.
    long long m_nCurrentReadPosition;
    long long m_nPreviousReadPosition;

private:
    // Clears the stream state and moves to the end unless already there.
    void SeekCurrentEnd();
    // Appends text through SeekCurrentEnd; keeps m_nCurrentEnd in step.
    void AppendCurrent(std::string_view text);
    // The 774 error of a stream that failed a write, or success.
    CZuError CheckCurrentStream(const FXCodeLocation& location, const std::string& path);
    CZuError WriteFolderLine(const std::string& path, const FVBasePtr& info, bool withInfo, bool escape);
    template <typename Items, typename WriteItem>
    CZuError AddFolderAndItems(const std::string& folder, const FXCodeLocation& location, const std::string& reason,
                               const FVBasePtr& folderInfo, const Items& items,
                               const CAncestorItemInfoFactoryPtr& factory, WriteItem writeItem,
                               bool writeOut = true);
    // Writes out what the stream buffers; a failure is the caller's of the
    // lines written since the last time.
    CZuError WriteOutCurrent(const std::string& folder);
    CZuError LoadBackingFile(std::fstream& file, bool current, ContentMapperAPI* mapper);
    // The damaged ends a job killed mid-write leaves in the current file,
    // mended before anything is appended behind them: a last line without
    // its line end gets one (else the next item line would join it), and
    // blank lines at the end are cut (else every later load would stop
    // there). A blank line with more lines after it is refused (Win32 13):
    // cut, it would lose them; kept, a load would not see them.
    CZuError EndCurrentWithLineEnd();
    CZuError CutBlankEnd(std::fstream& file, unsigned long long blankAt);
    CZuError LoadFolderLine(const std::string& line, unsigned long long position, bool current,
                            ContentMapperAPI* mapper);
    CZuError WriteDirChange(FXWorkFile& out, const std::string& fileName);
    CZuError ReadItems(const std::string& folder, FlatFileItemMapPtr& items, bool previous);
    // Drops cached current maps that lines just appended (or a deletion)
    // made stale, so that no later reader or rewrite misses them.
    void ForgetCurrentItems(const std::string& folder);
    void ForgetCurrentItemsBelow(const std::string& folder);

    static void CloseApartFd(int& fd);

    // The two files opened once more for ReadNames, whose reads (pread) need
    // no lock and leave the streams where they stand; -1 until opened (the
    // previous one at the first read, the current one with its stream).
    // Opened and closed under m_oLock.
    int m_nPreviousApartFd = -1;
    int m_nCurrentApartFd = -1;
    // Buffers of the two file streams, larger than the library's default.
    std::unique_ptr<char[]> m_currentBuffer;
    std::unique_ptr<char[]> m_previousBuffer;
    // Reused by the item writers.
    std::string m_line;
};
