/*
 * Writes folder lines and item lines to disk as they arrive, and keeps for each folder key the
 * byte offsets where its blocks begin. Scanned items come in through Process, while Add and the
 * compaction use RawWriteFolder and RawWriteItem. Both paths end in WriteLine and share
 * m_lastFolder, which decides when a new folder line is due. The constructors open the output and
 * write the header. Compact and CompactTo read the active file back by name, so both call Close
 * first to get the buffered lines onto disk.
 */
#include "dirchange/FlatDirChangeFile.h"

#include "collect/EscapeFileName.h"
#include "dirchange/FlatDirChangeFileCompactor.h"
#include "events/SendEvent.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "foundation/MakeShared.h"
#include "foundation/FaultInjection.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace {
const uint32_t kDirChangeFileEvent = 0x11000028;
// The header already ends with a folder line for "/", but no block is recorded for it and
// m_lastFolder stays empty, so a first item in "/" still writes its own "/" line.
const char kHeader[] = "Version2\n/\n";

void SendFileEvent(const FXCodeLocation& location, const std::string& name)
{
    CZuError event = FXErrorUtil::ErrorEventMessage(location, kDirChangeFileEvent);
    event << name.c_str();
    // Telling the user is best effort: the caller reports its own error.
    ISendEventInterface::GetInstance()->SendEvent(event, 0).IgnoreError();
}
} // namespace

CFlatDirChangeFile::CFlatDirChangeFile(int64_t consumerId, const std::string& fileName, const std::string& mode)
    : CProxyItemConsumer(consumerId), m_fileName(fileName), m_useUncMoniker(false)
{
    Open(mode);
}

CFlatDirChangeFile::CFlatDirChangeFile(int64_t consumerId, const std::string& activeFileName,
                                       const std::string& fileName, const std::string& mode)
    : CProxyItemConsumer(consumerId), m_activeFileName(activeFileName), m_fileName(fileName), m_useUncMoniker(false)
{
    Open(mode);
}

CFlatDirChangeFile::~CFlatDirChangeFile()
{
    // A caller that needs the error must call Close itself before the object goes; a destructor
    // has no way to return it.
    CZuError e = Close();
    if (e.IsError()) KXLOG(-1, "Failed to close output file '%s', error=%s", GetActiveFileName().c_str(), e.AsString().c_str());
}

// The empty SReplacement tag sets this overload apart from the one that takes a mode string in the
// same place.
CFlatDirChangeFile::CFlatDirChangeFile(int64_t consumerId, const std::string& temporary, const std::string& fileName,
                                       SReplacement)
    : CProxyItemConsumer(consumerId), m_activeFileName(temporary), m_fileName(fileName), m_useUncMoniker(false)
{
    m_openError = m_file.Create(fileName, temporary);
    if (m_openError.IsError()) {
        KXLOG(-1, "Failed to open output file '%s', error=%s", temporary.c_str(), m_openError.AsString().c_str());
        return;
    }
    WriteHeader();
}

// Runs in the constructor bodies, because GetActiveFileName needs both names to be set.
void CFlatDirChangeFile::Open(const std::string& mode)
{
    const std::string& name = GetActiveFileName();
    m_openError = m_file.OpenInPlace(name, mode.empty() ? "w" : mode.c_str());
    if (m_openError.IsError()) {
        KXLOG(-1, "Failed to open output file '%s', error=%s", name.c_str(), m_openError.AsString().c_str());
        return;
    }
    WriteHeader();
}

void CFlatDirChangeFile::WriteHeader()
{
    // Reported here; the work file keeps the failure for every later write.
    CZuError e = m_file.Write(kHeader, sizeof(kHeader) - 1);
    if (e.IsError()) {
        SendFileEvent(FXLOC, GetActiveFileName());
        KXLOG(-1, "Failed to write into output file '%s', error=%s", GetActiveFileName().c_str(), e.AsString().c_str());
    }
}

CZuError CFlatDirChangeFile::CheckOpen(const FXCodeLocation& location) const
{
    if (IsOpen()) return CZuError::Success();
    return FXErrorUtil::ErrorErrNo(location, EINVAL, "Output file is not opened");
}

void CFlatDirChangeFile::SendWriteFailureEvent() const
{
    SendFileEvent(FXLOC, GetActiveFileName());
}

CZuError CFlatDirChangeFile::WriteLine(const std::string& text)
{
    CZuError e = m_file.WriteLine(text);
    if (!e.IsError()) return e;
    SendWriteFailureEvent();
    return e.Push(FXLOC, "Failed to write into output file '%s'", GetActiveFileName().c_str());
}

CZuError CFlatDirChangeFile::Close()
{
    // A repeated call succeeds without a second commit, which lets the destructor run after an
    // explicit Close or a failed open.
    if (!m_file.IsOpen()) return CZuError::Success();
    // Buffered lines, and an earlier failed write, come out here.
    CZuError e = m_file.Commit();
    if (!e.IsError()) return e;
    SendWriteFailureEvent();
    return e.Push(FXLOC, "Failed to write into output file '%s'", GetActiveFileName().c_str());
}

// Writes the line only. It neither records a block nor changes m_lastFolder, so StartBlock and
// RawWriteFolder do both themselves after calling it.
CZuError CFlatDirChangeFile::InternalWriteFolderName(const std::string& escapedPath)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    e = WriteLine(escapedPath);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

// Must run right after the folder line is written, so that the offset points at the first item
// line. Where a line feed is one byte, the header fills 11 bytes and "/a" takes 3, so the first
// block of "/a" begins at 14. After item "x" (3 bytes), folder "/a/b" (5) and "/a" again (3), the
// list of "/a" holds 14 and 25, and that of "/a/b" holds 22.
CZuError CFlatDirChangeFile::RecordBlock(const std::string& key)
{
    OffsetAddressListPtr fresh = make_shared_nothrow<OffsetAddressList>();
    if (!fresh) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // Insert keeps a list already stored: one list per folder for the file.
    CZuError e = m_blockOffsets.Insert(key, fresh);
    if (e.IsError()) return e.Push(FXLOC);
    OffsetAddressListPtr offsets;
    // Only an exact hit gives this folder's own list; any other answer returns before an offset is
    // stored.
    if (m_blockOffsets.Search(key, offsets) != EPathCacheResult::PATHCACHE_RESULT_SELF || !offsets)
        return CZuError::Success();
    uint64_t position = 0;
    e = m_file.Tell(position);
    if (e.IsError()) return e.Push(FXLOC);
    offsets->push_back(position);
    return CZuError::Success();
}

CZuError CFlatDirChangeFile::StartBlock(const std::string& path)
{
    std::string sourcePath;
    CZuError e = TranslateToSourcePath(path, sourcePath);
    if (e.IsError()) return e.Push(FXLOC);
    e = InternalWriteFolderName(escapeFileName(sourcePath.c_str()));
    if (e.IsError()) return e.Push(FXLOC);
    // The key is the translated path before escaping, because the compaction hands it to
    // RawWriteFolder, which escapes it. An escaped key would be escaped twice.
    e = RecordBlock(sourcePath);
    if (e.IsError()) return e.Push(FXLOC);
    // Only a folder whose line stands in the file is the last folder, so the
    // items of a folder that failed retry its line instead of landing in the
    // block above.
    m_lastFolder = path;
    return CZuError::Success();
}

CZuError CFlatDirChangeFile::Process(CItemPtr item)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    if (item->IsFolder()) {
        const std::string& path = item->GetFullyQualifiedItemName();
        // The line of this folder is already the last one written, and a second one would only
        // split its block.
        if (FXPath::IsSamePathAs(path, m_lastFolder)) {
            e = CItemConsumer::Process(item);
            if (e.IsError()) return e.Push(FXLOC);
            return e;
        }
        e = StartBlock(path);
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }
    const std::string& folder = item->GetItemPath();
    // m_lastFolder is empty until this object has written a folder line after the header, so the
    // first item gets one whatever its folder is.
    if (m_lastFolder.empty() || !FXPath::IsSamePathAs(folder, m_lastFolder)) {
        e = StartBlock(folder);
        if (e.IsError()) return e.Push(FXLOC);
    }
    std::string parent, name;
    FXPath::SplitParentPath(item->GetItemFullPath(), parent, name).IgnoreError(); // splitting a text cannot fail
    e = WriteLine("\t" + escapeFileName(name.c_str()));
    if (e.IsError()) return e.Push(FXLOC);
    // Passed on only after its line was accepted, so an item whose write failed does not reach
    // CItemConsumer::Process.
    e = CItemConsumer::Process(item);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

// Unlike StartBlock it does not translate: the same path serves as line, last folder and tree key.
// Calls for one folder in a row yield a single line, so adjoining blocks of that folder join.
CZuError CFlatDirChangeFile::RawWriteFolder(const std::string& path)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    if (FXPath::IsSamePathAs(path, m_lastFolder)) return CZuError::Success();
    e = InternalWriteFolderName(escapeFileName(path.c_str()));
    if (e.IsError()) return e.Push(FXLOC);
    m_lastFolder = path;
    e = RecordBlock(path);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CFlatDirChangeFile::RawWriteItem(const std::string& text)
{
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    e = WriteLine("\t" + text);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

// The "/" line of the other file's header passes through RawWriteFolder like any folder, so it
// starts a recorded block here unless "/" is already the last folder. Lines added before an error
// stay in this file.
CZuError CFlatDirChangeFile::Add(CFlatDirChangeFilePtr other)
{
    if (!other) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No file to add");
    CZuError e = CheckOpen(FXLOC);
    if (e.IsError()) return e;
    // Reading the file this object appends to would never reach its end.
    if (FXPath::IsSamePathAs(other->GetFileName(), GetActiveFileName()))
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Cannot add output file '%s' to itself", GetActiveFileName().c_str());
    CLineReader reader;
    e = reader.Open(other->GetFileName());
    if (e.IsError()) return e.Push(FXLOC, "Cannot open DirChange file '%s' to add", other->GetFileName().c_str());
    std::string line;
    for (;;) {
        e = reader.ReadLine(line);
        // The reader reports the end of its input as Win32 259, so this is the normal way out of
        // the loop.
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e.Push(FXLOC, "Cannot read DirChange file '%s'", other->GetFileName().c_str());
        FXString::TrimRight(line, "\r\n");
        // An item whose text begins with "Version" is kept, because its line begins with a TAB and
        // the match is made at the first byte.
        if (line.empty() || FXString::MatchLeft(line, "Version")) continue;
        if (line[0] == '\t') {
            e = RawWriteItem(line.substr(1));
            if (e.IsError()) return e.Push(FXLOC);
            continue;
        }
        // No path holds a NUL: the decoder would cut the folder short and
        // its items would land in another folder.
        if (line.find('\0') != std::string::npos)
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Folder line holds a NUL byte in DirChange file '%s'",
                                           other->GetFileName().c_str());
        // The prefix is 7 characters long, so "UNC-NT_srv/data" becomes "\\srv/data".
        // RawWriteFolder escapes the decoded path anew.
        if (FXString::MatchLeftNoCase(line, "UNC-NT_")) line = "\\\\" + line.substr(7);
        e = RawWriteFolder(decodeFileName(line.c_str()));
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

CZuError CFlatDirChangeFile::Compact(bool allFolders)
{
    if (m_activeFileName.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 50, "No active file to compact into '%s'", m_fileName.c_str());
    CZuError e = Close();
    if (e.IsError()) return e.Push(FXLOC);

    // The result goes to a temporary name first: the final file is replaced
    // only by a complete compaction, and the active file is removed only then.
    std::string temporary = m_fileName + ".compacting";
    // With "out.compacting" as the active file for "out", the temporary becomes
    // "out.compacting.tmp"; otherwise the target would be created over the very file that is to be
    // read.
    if (FXPath::IsSamePathAs(temporary, m_activeFileName)) temporary += ".tmp";
    CFlatDirChangeFilePtr target;
    // An injected failure leaves target null just as a failed nothrow new does, so both end at the
    // same check.
    if (!FXFaultInjection::ShouldFailAllocation())
        target.reset(new (std::nothrow) CFlatDirChangeFile(GetConsumerId(), temporary, m_fileName, SReplacement()));
    if (!target) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    if (!target->IsOpen()) {
        CZuError opened = target->m_openError;
        return opened.Push(FXLOC, "Cannot create compacted file '%s'", temporary.c_str());
    }
    target->SetUseUncMoniker(m_useUncMoniker);
    e = CFlatDirChangeFileCompactor(this).CompactTo(target, allFolders);
    // Commit puts the temporary file over the final one; on failure it is
    // removed and the final file stays as it was.
    if (!e.IsError()) e = target->Close();
    // Abandon has to come before target is destroyed, because its destructor calls Close, which
    // would commit a partial file that is still open.
    if (e.IsError()) {
        target->m_file.Abandon();
        return e.Push(FXLOC, "Failed to compact '%s' into '%s'", m_activeFileName.c_str(), m_fileName.c_str());
    }
    // When both names are the same path, the commit has already put the result there, and removing
    // the active file would delete it.
    if (FXPath::IsSamePathAs(m_activeFileName, m_fileName)) return CZuError::Success();
    // The final file is in place by now, so a failed removal returns an error although the
    // compacted result stands.
    e = FXFile::RemoveFile(m_activeFileName);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CFlatDirChangeFile::CompactTo(CFlatDirChangeFilePtr target, bool allFolders)
{
    if (!target) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No target to compact into");
    // The paths are compared as well as the pointers, since two objects can name one file.
    if (target.get() == this || FXPath::IsSamePathAs(target->GetActiveFileName(), GetActiveFileName()))
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Cannot compact '%s' into itself", GetActiveFileName().c_str());
    CZuError e = Close();
    if (e.IsError()) return e.Push(FXLOC);
    e = CFlatDirChangeFileCompactor(this).CompactTo(target, allFolders);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
