// The platform's content container: one SQLite database file holding folders
// (by whole path), the files of each folder (by name) and a metadata text
// with every folder and file, plus the container's origin texts. The scan
// and true-up write containers; TZ::CCompareContentContainers walks two of
// them.
//
// Stand-in: the container is a real database file (tables Folders, Files
// and Properties, see sdk/README.md) written through sdk/sqlitewrap; every
// value reaches SQLite as a bound parameter, never as SQL text. Writes go to
// the file at once, so FlushQueue has nothing queued: it only fails when the
// container is not open. A connection waits for no lock held by another
// (SQLite's busy wait is off), so a second writer's lock is SQLite error 5.
// One thread at a time.
#pragma once

#include "foundation/TimeStamp.h"
#include "foundation/ZuError.h"
#include "sqlitewrap/DatabaseBase.h"
#include "sqlitewrap/SQLite3Transaction.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace FX {

// A transaction on a container's database for as long as its last owner
// holds it: begun when made, rolled back at release unless committed, so
// that a batch lands whole or not at all.
// The scoped transaction of the wrapper, begun at once and shared.
class CDatabaseTransaction {
public:
    explicit CDatabaseTransaction(CDatabaseBase& database);
    CDatabaseTransaction(const CDatabaseTransaction&) = delete;
    CDatabaseTransaction& operator=(const CDatabaseTransaction&) = delete;

    // The result of beginning it (an error: nothing is begun).
    const CZuError& GetBeginResult() const { return m_begin; }
    CZuError Commit();

private:
    CSQLite3Transaction m_transaction; // before m_begin: it is begun first
    CZuError m_begin;
};
typedef boost::shared_ptr<CDatabaseTransaction> CDatabaseTransactionPtr;

} // namespace FX

namespace TZ {

// One folder or file as the container holds it.
struct SContainerEntry {
    int64_t id = -1;
    std::string name; // a folder's whole path, a file's name in its folder
    std::string metadata;
    int64_t time = 0; // the CTimeStamp ticks it was written with
};

class CContentContainer {
public:
    CContentContainer();
    virtual ~CContentContainer();
    CContentContainer(const CContentContainer&) = delete;
    CContentContainer& operator=(const CContentContainer&) = delete;

    // The path of the file that holds the container; Win32 87 when empty or
    // when the container is open.
    CZuError SetName(const std::string& path);
    const std::string& GetName() const { return m_name; }

    // Opens the file, creating it and its tables when missing; success when
    // open already. A file that is not a container is the SQLite error.
    CZuError OpenExistingOrCreate();
    // Opens an existing container only: Win32 2 when the file is missing.
    CZuError OpenExisting();
    CZuError Close();
    bool IsOpen() const { return m_db.IsOpen(); }

    // A transaction for the writes that follow; null only when it cannot be
    // allocated. Its begin result tells whether it holds one (Win32 6 when
    // the container is closed).
    FX::CDatabaseTransactionPtr GetTransaction();

    // Win32 1168 when the container has no such folder.
    CZuError QueryFolderId(const std::string& path, int64_t& id);
    CZuError InsertFolder(const std::string& path, const std::string& metadata, CTimeStamp time, int64_t& id);
    // Inserts the file of that name in that folder, or replaces its metadata
    // and time; id is the file's either way. Win32 1168 for a folder id the
    // container does not hold.
    CZuError InsertOrUpdateFile(int64_t folderId, const std::string& name, const std::string& metadata,
                                CTimeStamp time, int64_t& id);
    CZuError FlushQueue();

    CZuError SetOrigin(const std::string& text);
    CZuError SetOriginQuery(const std::string& text);
    // Empty texts when never set.
    CZuError GetOrigin(std::string& text);
    CZuError GetOriginQuery(std::string& text);

    // Every folder in path order (bytes), and the files of one folder in name
    // order (bytes).
    CZuError GetFolders(std::vector<SContainerEntry>& folders);
    CZuError GetFiles(int64_t folderId, std::vector<SContainerEntry>& files);
    // The metadata of one file; Win32 1168 when either is missing.
    CZuError GetFileMetadata(const std::string& folder, const std::string& name, std::string& metadata);

private:
    CZuError Open(bool create);
    CZuError SetProperty(const char* name, const std::string& value);
    CZuError GetProperty(const char* name, std::string& value);
    CZuError Statement(const char* sql, FX::CSQLite3StatementPtr& statement);

    std::string m_name;
    FX::CDatabaseBase m_db;
    // Compiled once per open, by their SQL text's address.
    FX::CSQLite3StatementPtr m_queryFolder;
    FX::CSQLite3StatementPtr m_insertFolder;
    FX::CSQLite3StatementPtr m_insertFile;
    FX::CSQLite3StatementPtr m_queryFile;
};
typedef boost::shared_ptr<CContentContainer> CContentContainerPtr;

} // namespace TZ
