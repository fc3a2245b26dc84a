// The flat directory-change file that the scan's item pipeline writes: the
// header "Version2", then folder lines, each followed by TAB lines of the
// items that lie directly in that folder, names escaped:
//
//   Version2
//   /
//   /a
//   <TAB>x
//   /a/b
//   /a
//   <TAB>z
//
// A folder line is written whenever the scan moves to another folder, so one
// folder may head several blocks; for each folder the file keeps the offsets
// at which its blocks begin (the first byte after the folder line), and the
// compaction rewrites the file with one block per folder, in path order.
//
// Readers rely on: the first byte of a line alone tells an item line (TAB)
// from a folder line; item text after the TAB is copied unchanged by Add and
// the compaction (fields of the item records included); "Version" lines are
// skipped wherever they stand; a leading "UNC-NT_" of a folder line stands for
// two backslashes.
//
// Not guarded: one object is used by one thread at a time.
#pragma once

#include "collect/ProxyItemConsumer.h"
#include "foundation/AutoOwners.h"
#include "foundation/WorkFile.h"
#include "pathcache/PathCacheOrderedT.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

typedef std::list<uint64_t> OffsetAddressList;
typedef boost::shared_ptr<OffsetAddressList> OffsetAddressListPtr;
typedef CPathCacheOrderedT<OffsetAddressListPtr> CBlockOffsetTree;

class CFlatDirChangeFile;
typedef boost::shared_ptr<CFlatDirChangeFile> CFlatDirChangeFilePtr;

class CFlatDirChangeFile : public CProxyItemConsumer {
public:
    // Writes under fileName directly, opened with mode ("w" when empty). A
    // failed open is logged; the object then stays closed (IsOpen false) and
    // every write fails with errno 22 "Output file is not opened".
    CFlatDirChangeFile(int64_t consumerId, const std::string& fileName, const std::string& mode);
    // Writes under activeFileName; fileName is where Compact puts the result.
    CFlatDirChangeFile(int64_t consumerId, const std::string& activeFileName, const std::string& fileName,
                       const std::string& mode);
    // Closes a stream still open; a close error can only be logged here.
    ~CFlatDirChangeFile() override;
    CFlatDirChangeFile(const CFlatDirChangeFile&) = delete;
    CFlatDirChangeFile& operator=(const CFlatDirChangeFile&) = delete;

    // A folder item that moves the scan to another folder writes its folder
    // line and is not passed on; a folder item of the current folder and every
    // written file item go on to CItemConsumer::Process. Folder lines and tree
    // keys carry the translated source path; the change of folder is decided
    // on the untranslated path. A file item gets TAB and its escaped name.
    CZuError Process(CItemPtr item) override;
    virtual bool IsOpen() const { return m_file.IsOpen(); }

    // Closes the output. Buffered lines reach the file only here, so a failed
    // write or close is reported (event 0x11000028 and the errno error). The
    // tree and the names stay; a closed object cannot be reopened.
    CZuError Close();

    // Copied to the file that Compact writes; no line of this class depends
    // on it.
    void SetUseUncMoniker(bool on) { m_useUncMoniker = on; }
    bool GetUseUncMoniker() const { return m_useUncMoniker; }

    // A folder line for path (escaped), unless path is the last folder;
    // records the new block under path itself.
    CZuError RawWriteFolder(const std::string& path);
    // TAB, text as it stands, line feed: nothing escaped, no folder checked.
    CZuError RawWriteItem(const std::string& text);
    // Appends the lines of other's final file: item text unchanged, folder
    // paths decoded (a leading "UNC-NT_" first becomes two backslashes) and
    // written through RawWriteFolder. A file that cannot be opened or read is
    // an error; other's own stream is not touched, so a file still being
    // written should be closed or compacted first.
    CZuError Add(CFlatDirChangeFilePtr other);
    // Writes one folder line of an already escaped path.
    CZuError InternalWriteFolderName(const std::string& escapedPath);

    const std::string& GetFileName() const { return m_fileName; }
    // The active file name when there is one, else the final name.
    const std::string& GetActiveFileName() const { return m_activeFileName.empty() ? m_fileName : m_activeFileName; }
    // The path of the folder whose line was written last, as the caller gave it.
    const std::string& GetLastFolder() const { return m_lastFolder; }
    // For each folder with a folder line, the offsets of its blocks in the
    // order written; keys are the folder paths as written, unescaped.
    CBlockOffsetTree& GetBlockOffsets() { return m_blockOffsets; }

    // Rewrites the active file with one block per folder, in path order, into
    // a temporary file beside the final name, renames that over the final
    // file and removes the active file. Win32 50 (the object stays open) when
    // there is no active file name. On any failure of the reading, the writing
    // or the rename the final file is left as it was and the active file
    // stays. This object is closed afterwards, with its tree.
    CZuError Compact(bool allFolders);
    // Closes this file and appends its compacted lines to target, which the
    // caller keeps open and owns; nothing is removed. Win32 87 when target is
    // missing or writes the very file that is read.
    CZuError CompactTo(CFlatDirChangeFilePtr target, bool allFolders);

private:
    struct SReplacement {};
    // The file that Compact writes: under temporary, put over fileName only
    // when whole.
    CFlatDirChangeFile(int64_t consumerId, const std::string& temporary, const std::string& fileName, SReplacement);
    void Open(const std::string& mode);
    void WriteHeader();
    CZuError CheckOpen(const FXCodeLocation& location) const;
    // One line and its line feed; the write-failure report on failure.
    CZuError WriteLine(const std::string& text);
    void SendWriteFailureEvent() const;
    // Folder line of the translated path, its block recorded, last folder set.
    CZuError StartBlock(const std::string& path);
    CZuError RecordBlock(const std::string& key);

    std::string m_activeFileName;
    std::string m_fileName;
    FXWorkFile m_file;
    CZuError m_openError; // why the constructor could not open the file
    bool m_useUncMoniker;
    std::string m_lastFolder;
    CBlockOffsetTree m_blockOffsets;
};
