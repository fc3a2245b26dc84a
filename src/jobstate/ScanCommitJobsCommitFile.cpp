// The commit collect file: the unprocessed tail of each collect file, the
// extent container collect and the failed-files retry collect, in one work
// file that gets its final name only whole and beside its directory-change
// copy.
#include "jobstate/ScanCommitJobs.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/WorkFile.h"
#include "jobstate/ScanCommitJobsPrivate.h"
#include "logging/LogWriter.h"
#include "scanengine/ExtentNameConverter.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

using namespace commitfiles;

namespace {

// The lines of one source file, from its current position, into the commit
// work file.
CZuError AppendToWorkFile(ScanCommitJobs& commit, FILE* source, FXWorkFile& target, bool filtered, LONGLONG& count)
{
    SLineHooks hooks;
    hooks.pre = [&commit](std::string& line) { return commit.PreProcessEntry(line); };
    // Without filtering the hook stays empty, so FilterEntry is not consulted for that source. The
    // retry collect is copied this way.
    if (filtered) hooks.filter = [&commit](const std::string& line) { return commit.FilterEntry(line); };
    hooks.write = [&target](const std::string& line) { return target.WriteLine(line); };
    hooks.post = [&commit](const std::string& line) { return commit.PostProcessEntry(line); };
    CZuError e = CopyLines(source, hooks, count);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// A whole source (the container and retry collects) added to the total.
CZuError AppendWholeFile(ScanCommitJobs& commit, const std::string& path, FXWorkFile& target, bool filtered,
                         LONGLONG& total)
{
    auto_fileptr source;
    CZuError e = FXFile::kxfopen(source, path, "r");
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file, FileName=[%s]", path.c_str());
    // Counted apart from the total, which is raised only once the whole source has been appended;
    // a failed source leaves the total as it was.
    LONGLONG count = 0;
    e = AppendToWorkFile(commit, source.get(), target, filtered, count);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to append file [%s] to [%s]", path.c_str(), target.GetTemporaryPath().c_str());
    total += count;
    return CZuError::Success();
}

} // namespace

// Must be called before CreateCommitFile, which reads the flag when it adds the container collect
// and, through the carry-forward, when it copies the extent map and tables.
void ScanCommitJobs::SetExtentBackup(bool extentBackup) { m_ptrPrivate->m_bExtentBackup = extentBackup; }

// An empty path means there is no container collect. A path that is set still has no effect unless
// the extent backup flag is on.
void ScanCommitJobs::SetExtentContainerCollectFormDBPath(const std::string& path)
{
    m_ptrPrivate->m_strExtentContainerCollectPath = path;
}

// Runs the whole commit in a fixed order: clean-up or reuse, carry-forward, directory-change data,
// restart table, collect tails, extra collects, directory-change copy, rename. The restart table
// must be complete before the copy loop, which takes its paths and offsets from it, and the rename
// must stay last because the next run reads the final name as a sign of completion.
CZuError ScanCommitJobs::CreateCommitFile()
{
    ScanCommitJobsPrivate& d = *m_ptrPrivate;
    const bool container = d.m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
    const bool flat = d.m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_FILE);

    bool reuse = false;
    CZuError e = CleanupAndScanForCommitFiles(reuse);
    // A failed clean-up is only logged. It leaves reuse false, so the commit goes on to build new
    // files instead of relying on old ones that were not fully checked.
    if (e.IsError()) KXLOG(-1, "Failed to delete old commit files, error=%s", e.AsString().c_str());
    if (reuse) {
        if (container)
            KXLOG(1, "Using existing commit files, CommitCollectFile=[%s], CommitDirChangeContainer=[%s]",
                  d.m_strCommitCollectFile.c_str(), d.m_strCommitDirChangeContainer.c_str());
        else
            KXLOG(1, "Using existing commit files, CommitCollectFile=[%s], CommitDirChangeFile=[%s]",
                  d.m_strCommitCollectFile.c_str(), d.m_strCommitDirChangeFile.c_str());
        return CZuError::Success();
    }
    if (d.m_bCarryForwardForSynthFull) {
        e = CarryForwardCollectsForCommittedSynthFull();
        if (e.IsError()) return e.Push(FXLOC);
    }
    // This and the restart steps come before the work file is created, so a failure in them leaves
    // no temporary file behind.
    e = CommitDirChange();
    if (e.IsError()) return e.Push(FXLOC);
    e = FindOffsetDataFromRestartMapFile();
    if (e.IsError()) return e.Push(FXLOC, "Failed to read offset info from CollectMap file");
    e = GetRestartString();
    if (e.IsError()) return e.Push(FXLOC, "Failed to get restart string");
    e = ParseRestartString();
    if (e.IsError()) return e.Push(FXLOC, "Failed to parse restart string, RestartString=[%s]", d.m_strRestartString.c_str());

    // Until Commit below the data stand only under the temporary name, which
    // no reader takes for the commit of this job. A failure from here on
    // leaves it closed with what was copied; the clean-up of the next run
    // deletes it.
    FXWorkFile commitFile;
    commitFile.KeepTemporaryOnFailure();
    e = commitFile.Create(d.m_strCommitCollectFile, d.m_strCommitTempFile);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file [%s] for writing", d.m_strCommitTempFile.c_str());
    LONGLONG total = 0;

    for (const auto& entry : d.m_mapRestartOffsets) {
        const std::string& path = entry.second.m_strCollectFilePath;
        LONGLONG offset = entry.second.m_llRestartOffset;
        // Offsets of -999, -1 and 4096 give three outcomes: the first file is not even opened, the
        // second is copied from its beginning, and the third is copied from byte 4096 on.
        if (offset == -999) continue;
        if (offset == -1) offset = 0;
        KXLOG(2, "CollectFile=[%d], Name=[%s], Offset=[%lld]", entry.first, path.c_str(), static_cast<long long>(offset));
        // Set afresh for each file, before its first line is read, because PreProcessEntry
        // consults it line by line. Otherwise a plain collect after a file-extent one would have
        // its entries rewritten.
        d.m_bConvertFileExtentEntries = FXString::FindString(path, d.m_strFileExtentCollectPrefix.c_str(), true) != 0;
        auto_fileptr source;
        e = FXFile::kxfopen(source, path, "r");
        if (e.IsError()) return e.Push(FXLOC, "Failed to open file, FileName=[%s]", path.c_str());
        // Copying begins exactly at this byte, so the offset has to be the start of a line; one
        // inside a line would make the first entry a fragment.
        if (fseek(source.get(), static_cast<long>(offset), SEEK_SET) != 0) {
            // Saved at once, since later library calls may overwrite errno before the message is
            // built.
            const int err = errno;
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to seek, Offset=[%lld], FileName=[%s], error=%d",
                                           static_cast<long long>(offset), path.c_str(), err);
        }
        LONGLONG count = 0;
        e = AppendToWorkFile(*this, source.get(), commitFile, true, count);
        if (e.IsError())
            return e.Push(FXLOC, "Failed to append file [%s] to [%s]", path.c_str(), d.m_strCommitTempFile.c_str());
        total += count;
    }

    if (d.m_bExtentBackup && !d.m_strExtentContainerCollectPath.empty()) {
        KXLOG(0, "Processing Container collect from DB [%s]", d.m_strExtentContainerCollectPath.c_str());
        e = AppendWholeFile(*this, d.m_strExtentContainerCollectPath, commitFile, true, total);
        if (e.IsError()) return e.Push(FXLOC);
    }

    // The flag still holds the value of the last collect file in the loop. It is cleared so that
    // the retry entries are copied as they stand.
    d.m_bConvertFileExtentEntries = false;
    const std::string retryCollect = InFolder(d.m_strJobResultsFolder, "FailedFileRetryCollect.kxf");
    if (FXFile::DoesFileExist(retryCollect)) {
        KXLOG(0, "Failed files retry collect found in JR, appending failed files from failed files retry collect");
        e = AppendWholeFile(*this, retryCollect, commitFile, false, total);
        if (e.IsError()) return e.Push(FXLOC);
    }

    // Every line must have reached the file before its directory-change copy
    // is made; the sync and the close come with the rename below.
    e = commitFile.Flush();
    if (e.IsError()) return e.Push(FXLOC, "Failed to write file [%s]", d.m_strCommitTempFile.c_str());
    // With neither method selected, e still holds the successful flush and the commit goes on to
    // the rename without a copy.
    if (container) e = CopyDirChange(d.m_strPrevDirChangeContainer, d.m_strCommitDirChangeContainer);
    if (flat) e = CopyDirChange(d.m_strPrevDirChangeFile, d.m_strCommitDirChangeFile);
    if (e.IsError()) return e.Push(FXLOC, "CopyDirChange failed, unable to process commit request");

    // If the run stops before this point, at most a temporary file and a directory-change copy
    // remain. The next clean-up finds no collect file, deletes both and builds again. A total of 0
    // is no error: the empty collect file is committed too.
    e = commitFile.Commit();
    if (e.IsError())
        return e.Push(FXLOC, "Failed to rename file [%s] to [%s]", d.m_strCommitTempFile.c_str(),
                      d.m_strCommitCollectFile.c_str());
    KXLOG(0, "%lld uncommitted file names extracted from collect files and stored in [%s]", static_cast<long long>(total),
          d.m_strCommitCollectFile.c_str());
    return CZuError::Success();
}

CZuError ScanCommitJobs::AppendThisFileToThat(FILE* destination, FILE* source, LONGLONG& count, tLineFilter* filter)
{
    // Zeroed before the arguments are checked, so the caller reads 0 after error 87 (invalid
    // parameter) as well.
    count = 0;
    if (destination == nullptr || source == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Received invalid arguments");
    SLineHooks hooks;
    hooks.pre = [this](std::string& line) { return PreProcessEntry(line); };
    // A null pointer and an empty function both mean no filter. The second test matters because
    // calling an empty std::function throws.
    if (filter != nullptr && *filter) hooks.filter = *filter;
    hooks.write = [destination](const std::string& line) {
        // The stream functions need not set errno on failure, so it is cleared first and EIO
        // stands in when it is still 0. Success only means the line reached the stream's buffer;
        // the caller, who owns the stream, learns of later write errors when flushing or closing
        // it.
        errno = 0;
        if (fputs(line.c_str(), destination) < 0 || fputc('\n', destination) == EOF)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Failed to write to file");
        return CZuError::Success();
    };
    hooks.post = [this](const std::string& line) { return PostProcessEntry(line); };
    CZuError e = CopyLines(source, hooks, count);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError ScanCommitJobs::PreProcessEntry(std::string& line)
{
    if (m_ptrPrivate->m_bConvertFileExtentEntries) ConvertFileExtentEntryToRegularCollectEntry(line);
    return CZuError::Success();
}

bool ScanCommitJobs::FilterEntry(const std::string&) { return false; }

CZuError ScanCommitJobs::PostProcessEntry(const std::string&) { return CZuError::Success(); }

// Rewrites the entry in place: the extent tags are dropped, other fields keep their order, and one
// new index tag goes to the end. For example, name|<FEI>3|<FEN>9|<VG>x|other becomes
// name|other|<FEI>1. The first field is taken as the name and is never tested for a tag.
void ScanCommitJobs::ConvertFileExtentEntryToRegularCollectEntry(std::string& line)
{
    std::string trimmed = line;
    // A line end or tab left here would end up in the middle of the entry once the new tag is
    // appended. Trailing spaces are kept.
    FXString::TrimRight(trimmed, "\r\n\t");
    std::vector<std::string> fields;
    FXString::Split(trimmed, "|", fields, 0);
    if (fields.empty()) return;

    uint32_t extentIndex = 0;
    std::vector<std::string> kept;
    kept.push_back(fields[0]);
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        if (FXString::MatchLeftNoCase(field, "<FEI>")) {
            // The match on <FEI> guarantees a closing bracket, so find cannot fail. A tag without
            // a number leaves the index as it was, initially 0, and if the tag occurs twice the
            // later number counts.
            const size_t close = field.find('>');
            if (close + 1 < field.size())
                extentIndex = static_cast<uint32_t>(strtoul(field.c_str() + close + 1, nullptr, 10));
        } else if (!FXString::MatchLeftNoCase(field, "<FEN>") && !FXString::MatchLeftNoCase(field, "<VG>") &&
                   !FXString::MatchLeftNoCase(field, "<CTIME>") && !FXString::MatchLeftNoCase(field, "<FES>")) {
            kept.push_back(field);
        }
    }
    kept.push_back(FXString::Format("%s%lu", "<FEI>", 1UL));
    // Only an index of 2 has its name converted: <FEI>2 sends the first field through the
    // converter, while <FEI>1, <FEI>3 or no tag keeps it unchanged. The test uses the index read
    // from the line, not the 1 just appended.
    if (extentIndex == 2) {
        ExtentNameConverter converter;
        std::string fileName;
        uint32_t extentNumber = 0;
        // Only the file's name is wanted; a name that is no extent's comes
        // back as it stands.
        converter.GetFileNameAndExtentNumber(kept[0], fileName, extentNumber).IgnoreError();
        FXPath::RemoveTrailingDelimiter(fileName).IgnoreError(); // never fails
        kept[0] = fileName;
    }
    std::string rebuilt;
    for (const std::string& field : kept) {
        if (!rebuilt.empty()) rebuilt += "|";
        rebuilt += field;
    }
    line = rebuilt;
}
