/*
 * Copies text files line by line for a commit job and works out the file names it uses. CopyLines
 * drives the copy: LineBuffer allocates one buffer for the whole run, ReadLine fills it once per
 * line, and the caller's hooks change, drop, write or follow up each line. The first error from
 * the reader or a hook ends the loop and goes back to the caller. The two renaming helpers split a
 * path at its last slash and put the folder part back untouched.
 */
#include "jobstate/ScanCommitJobsPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"

#include <cerrno>
#include <cstring>

ScanCommitJobsPrivate::ScanCommitJobsPrivate()
    : m_llJobId(0), m_llCarryForwardJobId(0), m_llSynthFullJobId(0), m_llCommitJobId(0), m_lJobType(0),
      m_bCarryForwardForSynthFull(false), m_eDirChangeMethod(EDirChangeMethod::DIRCHANGE_METHOD_NOT_CONFIGURED),
      m_bConvertFileExtentEntries(false), m_bExtentBackup(false)
{
}

ScanCommitJobsPrivate::~ScanCommitJobsPrivate() {}

namespace commitfiles {

const std::string s_strTempCommitFileName = "CommitTemp.kxf";
const std::string s_strCommitCollectFileSearchPattern = "Commit_J*_Collect.kxf";
const std::string s_strCommitDirChangeContainerSearchPattern = "Commit_J*_DirChange.db";
const std::string s_strCommitDirChangeFileSearchPattern = "Commit_J*_DirChange.kxf";

namespace {
// 64 MiB, the line buffer of every copy and reader.
const size_t s_lineBufferSize = 67108864;
} // namespace

std::string InFolder(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    FXPath::Append(path, name, 0).IgnoreError(); // a join of two texts: it cannot fail
    return path;
}

int ReplaceInLastComponent(std::string& path, const std::string& from, const std::string& to)
{
    const size_t slash = path.rfind('/');
    // A path without a slash is all name, so the work starts at 0. Only '/' separates; a backslash
    // counts as part of the name.
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    const size_t count = FXString::ReplaceAll(name, from, to);
    path.replace(start, std::string::npos, name);
    return static_cast<int>(count);
}

std::string CreateDirChangeContainerNameFromFileName(const std::string& fileName)
{
    const size_t slash = fileName.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = fileName.substr(start);
    FXString::ReplaceRightNoCase(name, "DCTot.kxf", "DirChangeFull.db");
    FXString::ReplaceRightNoCase(name, "DCInc.kxf", "DirChangeIncremental.db");
    FXString::ReplaceRightNoCase(name, "DCTmp.kxf", "DirChangePending.db");
    // The general ending comes last: run first, it would turn "DCTot.kxf" into "DCTot.db" and the
    // three specific endings would no longer match. As ordered, "/r/DCTot.kxf" becomes
    // "/r/DirChangeFull.db", which this step leaves alone.
    FXString::ReplaceRightNoCase(name, ".kxf", ".db");
    return fileName.substr(0, start) + name;
}

bool IsNotFound(const CZuError& e) { return FXErrorUtil::IsWin32(e, 2) || FXErrorUtil::IsErrNo(e, ENOENT); }

CZuError LineBuffer(SLineBufferPtr& buffer)
{
    buffer = make_shared_nothrow<SLineBuffer>(s_lineBufferSize);
    if (!buffer) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Failed to allocate the line buffer");
    return CZuError::Success();
}

CZuError ReadLine(FILE* source, SLineBuffer& buffer, std::string& line, bool& gotOne)
{
    gotOne = false;
    // Cleared so that a read error does not report a value left by an earlier call; a read error
    // that sets none becomes EIO.
    errno = 0;
    // fgets returns null both at the end and on an error; only ferror tells them apart.
    if (fgets(buffer.data.get(), static_cast<int>(buffer.size), source) == nullptr) {
        if (ferror(source)) return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Failed to read file");
        return CZuError::Success();
    }
    line.assign(buffer.data.get());
    // fgets stores at most size - 1 characters, here 67108863. A text of that length without a
    // line feed is taken as a piece of a longer line and refused, or its rest would come back as
    // an entry of its own.
    if (line.size() == buffer.size - 1 && line.back() != '\n' && !feof(source))
        return FXErrorUtil::ErrorWin32(FXLOC, 13, "Line longer than %zu bytes", buffer.size - 1);
    FXString::TrimRight(line, "\r\n");
    gotOne = true;
    return CZuError::Success();
}

CZuError CopyLines(FILE* source, const SLineHooks& hooks, LONGLONG& count)
{
    count = 0;
    SLineBufferPtr buffer;
    CZuError e = LineBuffer(buffer);
    if (e.IsError()) return e;
    for (;;) {
        std::string line;
        bool gotOne = false;
        e = ReadLine(source, *buffer, line, gotOne);
        if (e.IsError()) return e.Push(FXLOC);
        if (!gotOne) return CZuError::Success();
        // Tested before the hooks run, so a line that pre empties still goes on to the filter and
        // the writer.
        if (line.empty() || line == "/" || line == "\\") continue;
        // pre may edit the line in place; the filter, the writer and post all see the edited text.
        if (hooks.pre) {
            e = hooks.pre(line);
            if (e.IsError()) return e.Push(FXLOC);
        }
        // A dropped line reaches neither the writer nor post and is not counted.
        if (hooks.filter && hooks.filter(line)) continue;
        // The only hook called without a test: it must be set, since calling an empty
        // std::function throws.
        e = hooks.write(line);
        if (e.IsError()) return e.Push(FXLOC, "Failed to write to file");
        if (hooks.post) {
            e = hooks.post(line);
            if (e.IsError()) return e.Push(FXLOC);
        }
        ++count;
    }
}

} // namespace commitfiles
