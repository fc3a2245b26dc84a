// Rewrites a flat directory-change file with one block per folder, folders in
// path order (a folder before its subfolders, siblings in byte order), by
// walking the writer's tree of block offsets and copying each recorded block
// from the source's active file. Nothing but the offsets is held in memory.
#pragma once

#include "dirchange/FlatDirChangeFile.h"
#include "foundation/LineReader.h"

class CFlatDirChangeFileCompactor {
public:
    // The source is not owned; it must not be written while compacted.
    explicit CFlatDirChangeFileCompactor(CFlatDirChangeFile* source) : m_source(source) {}
    ~CFlatDirChangeFileCompactor() {}

    // Appends the compacted lines to target. The walk goes on past a failed
    // folder line or block copy (and past an input that cannot be opened),
    // but the first such failure is returned, so that a caller never takes a
    // partial result for the whole file.
    CZuError CompactTo(CFlatDirChangeFilePtr target, bool allFolders);

private:
    CFlatDirChangeFile* m_source;
};

// The walk callback of one compaction; it holds the source's file open for
// reading from its construction to its destruction.
class CCompactCallback : public CPathCacheOrderedTWalkCallback<OffsetAddressListPtr> {
public:
    // allFolders also writes the folders that hold no block (intermediate
    // tree nodes, the root included).
    CCompactCallback(CFlatDirChangeFile* source, CFlatDirChangeFilePtr target, bool allFolders);
    ~CCompactCallback() override {}

    // Always true: a failure is kept (GetResult) and the walk goes on.
    bool OnNode(const std::string& path, const std::string& name, int depth, BPathCacheNodeFlags flags,
                const OffsetAddressListPtr& offsets) override;
    // The target's RawWriteFolder: written unless it is the target's last folder.
    CZuError WriteFolderName(const std::string& path);
    // Copies the TAB lines from offset (the first byte after a folder line)
    // up to the next non-empty line that is not an item line. Win32 2 "File is
    // not open" when the input could not be opened.
    CZuError CopyBlockAtOffset(unsigned long long offset);

    // The first failure met during the walk, or the input's open error.
    const CZuError& GetResult() const { return m_result; }

private:
    void Keep(const CZuError& e);

    CFlatDirChangeFile* m_source;
    CFlatDirChangeFilePtr m_target;
    bool m_allFolders;
    CLineReader m_input;
    CZuError m_result;
};
