// The restart map of a job: every collect file with a numeric id and the
// offset up to which the job has processed it, kept in memory and mirrored in
// "CollectMap_Tot.kxf" (full job) or "CollectMap_lnc.kxf" (incremental job)
// in the job's work directory.
//
// File format (version 1, the one written); every line ends in " \n":
//   !!!VERSION=1
//   <collect-file path>\/\/<offset>        one per entry, ascending id
//   !!!RECS_COUNT=<number of records>
// Version 0 (read only) has no header and no trailer, and every path is the
// work directory joined with "NumColTot<N>.kxf" ("NumColInc" for an
// incremental job); the entry's id is N - 1.
//
// Ids are not stored in a version-1 file: a load numbers its records in file
// order from the id counter, which only grows, so no id is given out twice by
// one handler.
//
// The handler takes no lock: one thread at a time uses it (the collect-info
// manager calls it under its own lock). Copies share one state.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "messages/FileScanMessages.h"

#include <boost/shared_ptr.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class CRestartMapFileEntry {
public:
    explicit CRestartMapFileEntry(const std::string& path) : m_strCollectFilePath(path), m_llRestartOffset(-1) {}
    CRestartMapFileEntry(const std::string& path, LONGLONG offset) : m_strCollectFilePath(path), m_llRestartOffset(offset) {}
    CRestartMapFileEntry(const CRestartMapFileEntry& other) = default;
    CRestartMapFileEntry(CRestartMapFileEntry&& other) = default;
    CRestartMapFileEntry& operator=(const CRestartMapFileEntry& other) = default;
    CRestartMapFileEntry& operator=(CRestartMapFileEntry&& other) = default;
    ~CRestartMapFileEntry() {}

    // Full path: the job's work directory joined with the collect's name.
    std::string m_strCollectFilePath;
    // How far the file was processed; -1 while none is recorded.
    LONGLONG m_llRestartOffset;
};

class CRestartMapFileMgrPrivate;

class CRestartMapFileHandler {
public:
    CRestartMapFileHandler();
    ~CRestartMapFileHandler();

    // Sets up the map of one job: with createNew an empty map (an old file of
    // the same name is removed: failing to remove it is an error, so that a
    // new job never resumes from an old job's map), else the file's content.
    // The id counter keeps its value across calls.
    CZuError Init(const std::string& directory, bool full, bool createNew);

    // The id of the entry with the same path (ASCII case ignored), or of a new
    // entry made from this one. Always succeeds.
    CZuError AddEntryIfNotExist(const CRestartMapFileEntry& entry, unsigned int& id);
    // Adds every collect of the message (disks, their volumes, then the
    // components) that is not in the map yet, with offset -1.
    CZuError AddEntriesFromCollectInfoIfNotExist(FileScan::CollectInfo& info);
    // Win32 1168 when there is no such entry.
    CZuError RemoveEntry(const std::string& path);
    CZuError RemoveEntry(unsigned int id);
    CZuError UpdateRestartOffset(const std::string& path, long long offset);
    CZuError UpdateRestartOffset(unsigned int id, long long offset);
    // Appends every entry with its id, ascending id order.
    CZuError PopulateEntries(std::vector<std::pair<unsigned int, CRestartMapFileEntry> >& out);
    // Rewrites the whole file from the map as a version-1 file: written to a
    // temporary name, flushed to disk and renamed over the old one, so that a
    // crash leaves the previous map whole.
    CZuError FlushToFile();
    // The file path (empty before Init).
    std::string& GetRestartMapFilePath();

    // The steps of Init and of the load.
    CZuError CalculateRestartMapFilePath(bool full, std::string& path);
    CZuError CreateRestartMapFile(const std::string& path);
    CZuError OpenAndPopulateFromRestartMapFile(const std::string& path);
    // 0 when the line is no header.
    CZuError ExtractVersionNumber(const std::string& line, unsigned int& version);
    bool IsTrailerRecord(const std::string& line, unsigned long long& count);
    // The number N of a version-0 collect path; Win32 774 when the path is not
    // the work directory joined with the collect prefix, N and ".kxf".
    CZuError ExtractRestartIdFromNumCol(const std::string& path, int& number);
    CZuError PopulateFromRestartMapFile_V0(FILE* file);
    // The file positioned after the header line.
    CZuError PopulateFromRestartMapFile_V1(FILE* file);

    static const char* const s_szFullFileName;         // "CollectMap_Tot.kxf"
    static const char* const s_szIncrementalFileName;  // "CollectMap_lnc.kxf"

private:
    boost::shared_ptr<CRestartMapFileMgrPrivate> m_private;
};
