// Access-time preservation: one database per volume that maps a file key to
// the ctime last recorded for it, so that a scan that preserves access times
// does not read a file again while its ctime still equals the recorded one.
//
// Apply side: FindAndApplyCTimeMetaFiles finds the FSMeta files that other
// processes of the client leave in folders named "FSMetaFiles" below
// <job results>/2, groups them by the volume GUID that heads their names,
// joins and sorts each group and folds it into the volume's database under
// the volume's named mutex (the GUID text), then deletes the files it
// consumed. An FSMeta line is "<file key>\t<ctime>[\t...]\n", both unsigned
// decimal; the merge keeps the greatest ctime per key. Each file's lines are
// its own: a last line without its line end is still a line.
//
// A record that the database refuses (an add or update that fails), or a
// line that holds no key and ctime, is kept as it stood in the rejects file
// "<GUID>_Rejects.kxf" beside the databases (each line once; each run
// appends its new lines, at most a bounded batch held in memory, and reads
// the file a line at a time; a torn last line is cut away at the start of
// the next run of its volume, whatever that run refuses), counted
// (GetRejectedRecordCount) and logged at the error level; the run goes on. An FSMeta file is deleted only once each of its records
// is in the database or in the synced rejects file, and only while its name
// still leads to the file that was read, unchanged.

// Database folders, below <job results>/FSMetaDB: "<GUID>_CurrentDB" between
// runs (read by the evaluator without the mutex, replaced atomically) and
// "<GUID>_TemporaryDB" while a run applies; a run that failed leaves the
// temporary folder, which the next run resets.
//
// Evaluator side: OpenSourceVolumeCTimeDB, then IsSelected for each scanned
// item (false only when the item's ctime equals the recorded one), then
// CloseSourceVolumeCTimeDB. Without a usable database every item is selected.
//
// One instance serves one thread at a time, and either applies or evaluates:
// both use its one database object. The FindAllFiles, SplitFilesByGUID,
// AppendMetaFiles, AppendAndSortMetaFiles and ApplyAllFilesToDatabase steps
// are virtual and always called through the object, so a subclass that
// replaces one changes the whole run.
#pragma once

#include "foundation/ZuError.h"
#include "scandb/KxScanDBImports.h"
#include "scanengine/Item.h"

#include <boost/shared_ptr.hpp>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

class CATimePreserver {
public:
    CATimePreserver();
    // Closes a source database that is still open (errors logged).
    virtual ~CATimePreserver();
    CATimePreserver(const CATimePreserver&) = delete;
    CATimePreserver& operator=(const CATimePreserver&) = delete;

    // Makes the library handle, the empty record and the database object
    // anew; Win32 14 when one cannot be made.
    CZuError initialize();
    // The client's job-results folder from the platform; Win32 1627 when it
    // is not known.
    CZuError GetJobResultsDirectory();
    CZuError FindAndApplyCTimeMetaFiles();

    // Depth-first: appends the files of every "FSMetaFiles" folder at or
    // below the folder (links to folders are not entered).
    virtual void FindAllFiles(const std::string& folder, std::vector<std::string>& files);
    // Groups the paths by the text before the first "_" of their names.
    virtual void SplitFilesByGUID(std::vector<std::string> files, std::map<std::string, std::vector<std::string> >& byGuid);
    // Appends one FSMeta file's bytes to the source work file, read through
    // one descriptor of a regular file of the caller's own of one name, and
    // records the file for the clean-up. What else stands at the name (a
    // link, a FIFO, another user's file, a second name) is logged and left
    // unread: success, and the clean-up leaves it. A file of the caller's
    // own that cannot be read fails, as before (Win32 1627). A subclass that
    // replaces it without calling it leaves its files for the next run.
    virtual CZuError AppendMetaFiles(std::ofstream& out, const std::string& file);
    // Joins the group into the source work file and sorts it into the
    // destination work file (a failed sort is only logged: the apply then
    // finds no destination work file).
    virtual CZuError AppendAndSortMetaFiles(std::string guid, std::vector<std::string> files);
    // Applies the GUIDs in ascending order; the first failure ends the run.
    virtual CZuError ApplyAllFilesToDatabase(std::map<std::string, std::vector<std::string> > byGuid);

    // Open, join and sort, merge, keep the refused records, close and clean
    // up one GUID, holding its named mutex throughout.
    CZuError ApplyFilesToDatabase(std::string guid, std::vector<std::string> files);
    CZuError OpenVolumeCTimeDB(std::string guid);
    // Merges a sorted key and ctime file into the open database; the lines
    // it cannot store are held for SaveRejectedRecords.
    CZuError ApplyVolumeCTimeDB(std::string file);
    CZuError CloseVolumeCTimeDB(std::string guid);
    // Deletes the consumed FSMeta files that AppendMetaFiles read (each by
    // its exact path, while it is still the caller's own file as it was
    // read), syncs their folders, then removes the work files and the GUID's
    // sort folder that the run made, where they are still what it made.
    CZuError CleanupMetaFiles(std::vector<std::string> files);
    // kind 0: the temporary folder, 1: the current one; "" otherwise.
    std::string GetCTimeDBPaths(std::string guid, int kind);
    // <job results>/FSMetaDB/<GUID>_Rejects.kxf.
    std::string GetRejectsFilePath(const std::string& guid) const;
    // Adds the records that the last merge refused and still holds to the
    // GUID's rejects file, then syncs what this run appended there (and the
    // folder, where the run made the file); nothing when none was refused.
    CZuError SaveRejectedRecords(const std::string& guid);
    // The records of the last FindAndApplyCTimeMetaFiles that went to a
    // rejects file in place of a database.
    unsigned long long GetRejectedRecordCount() const { return m_ullRejectedRecords; }

private:
    // What runs that ended left of their own (the work files and sort folder
    // of a volume, a database copy's temporary of an ended process), each
    // removed under its volume's mutex and only while no run holds it, by
    // descriptor and only when it is still the caller's own file or folder
    // that the look found. Failures are logged: a leftover costs only space.
    void RemoveLeftovers();
    CZuError KeepRejected(const std::string& line);
    CZuError AppendRejectedRecords(const std::string& guid);

public:

    CZuError OpenSourceVolumeCTimeDB(std::string volumePath);
    bool IsSelected(CItemPtr item);
    CZuError CloseSourceVolumeCTimeDB(std::string volumePath);

    // The sort folder of one GUID inside the sort work folder: each apply
    // sorts in a folder of its own GUID, so two processes that apply two
    // volumes of one job-results folder never remove each other's runs.
    std::string GetSortFolder(const std::string& guid) const;

protected:
    // Cuts a torn last line (what a run stopped inside an append leaves) off
    // the GUID's rejects file, where the file is this service's own; called
    // at the start of each run of the GUID, under its mutex.
    CZuError CutTornRejects(const std::string& guid);

    std::string m_strJobResultsDir;
    std::string m_strSourceFile;
    std::string m_strDestFile;
    std::string m_strSortWorkFolder;
    bool m_bInitialized;
    bool m_bSourceDBOpen;
    KxScanDBPtr m_ptrDB;
    CBackupTimeRecordPtr m_ptrEmptyRecord;
    KxScanDBImportsPtr m_ptrLibrary;
    // The sort folder of the GUID being applied (GetSortFolder).
    std::string m_strGuidSortFolder;
    // The FSMeta files that AppendMetaFiles read, each as it stood once read
    // whole: the only ones the clean-up deletes, and only while the name
    // still leads to that file unchanged. The source and destination work
    // files as the run made them (st_ino 0: none), the only files the
    // clean-up removes at their names.
    std::map<std::string, struct stat> m_folded;
    struct stat m_sourceMade = {};
    struct stat m_destMade = {};
    // The lines that the last merge could not store, as they stood, not
    // yet in the rejects file: at most one batch (m_sizeRejected bytes).
    std::vector<std::string> m_vecRejected;
    std::set<std::string> m_setRejected;
    size_t m_sizeRejected = 0;
    // The GUID being applied (its rejects file takes a full batch at once),
    // and the rejects file appended to and not synced yet.
    std::string m_strRejectsGuid;
    std::string m_synced;
    unsigned long long m_ullRejectedRecords;
};
