// The platform's store of a job's results: its job-results folder and the
// restore results file ("restore.out") that a restore's result lines go to.
// The stand-in keeps every job's folder under one root that tests name
// (CJobResultsWorld::SetRoot; the system's temporary folder until then):
// <root>/J<job>; the restore results file is "restore.out" in it. Tests may
// name the folder itself (a missing one too) and a restore results file
// elsewhere, and make each call fail (sdk/README.md).
#pragma once

#include "foundation/RegularFile.h"

#include <string>
#include <sys/stat.h>

class StoreResults {
public:
    StoreResults(unsigned int clientId, long long jobId, bool distributed, const char* name);
    ~StoreResults();
    StoreResults(const StoreResults&) = delete;
    StoreResults& operator=(const StoreResults&) = delete;

    // The job's results folder, made when missing; null when it cannot be had,
    // and (logged) when <root>/J<job> is there already but is not a folder of
    // the caller's own that no one else can write. A folder a test names is
    // answered as it is. <root>/J<job> is checked once when no other user
    // can rename it away (the root is the caller's or root's, and sticky or
    // writable by no one else): then it stays the folder that was checked.
    const char* getDirectory();
    // The path of a results file of the job (kind 2: the restore results
    // file); 0 on success.
    int openRaw(int kind, std::string& path);
    // Appends one line and a line end to the restore results file, a
    // regular file of the caller's own (FXRegularFile::OpenOwn: no link, no
    // FIFO, made when missing) that other stores of the job may append to,
    // through FXRegularFile::AppendWhole: a line answered 0 reads back whole,
    // and what a failed or killed put leaves is a torn line
    // (FXRegularFile::IsTornLine) that readers of the file pass over, or,
    // where the put could not tell where its whole line landed, that line
    // as written (the store cannot take it back; the put fails all the
    // same, answering 6, never written twice: a caller that counts what it
    // put counts that line). 0 on
    // success, 87 for a line holding a line end or the torn-line mark (it
    // would not read back as it was put). flush is honoured by writing at
    // once. The file stays open for the next line while the name
    // leads to it and it is as it was opened (a regular file of one name,
    // the same owner): one lstat a line in place of an open, and in the
    // job's checked folder (where no other user can rename it away) one
    // fstat of the descriptor.
    int putLine(const std::string& line, bool flush);

    unsigned int clientId() const { return m_clientId; }
    long long jobId() const { return m_jobId; }

private:
    unsigned int m_clientId;
    long long m_jobId;
    std::string m_directory;
    bool m_checked = false; // m_directory is <root>/J<job>, checked
    int m_out = -1;         // the restore results file putLine appends to
    std::string m_outPath;
    struct stat m_outStatus;
    bool m_outInChecked = false; // m_out is "restore.out" of the checked m_directory
    FXRegularFile::SAppendEnd m_outEnd; // what the appends through m_out know of its end
};

// What tests steer the stand-in with. Process-wide; Reset() undoes it all.
class CJobResultsWorld {
public:
    static void SetRoot(const std::string& root);
    // getDirectory answers this folder as it is, made not even when missing
    // (empty: <root>/J<job> again).
    static void SetDirectory(const std::string& dir);
    // openRaw(2) names this file and putLine appends to it, wherever it is
    // (empty: "restore.out" in the job's folder again).
    static void SetRestoreResultsFile(const std::string& path);
    // getDirectory answers null from now on.
    static void FailDirectory(bool fail);
    // openRaw answers result (non-zero: a failure) from now on; 0 undoes it.
    static void FailOpenRaw(int result);
    // putLine fails from its nth call on (counted from now; 0 undoes it).
    static void FailPutLineFrom(int nth);
    static void Reset();
};
