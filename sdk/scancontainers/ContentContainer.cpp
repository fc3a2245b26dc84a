/*
 * Keeps folders, their files and a few named properties in one SQLite database, and turns SQLite
 * exceptions into CZuError results. A caller sets the name, opens the container, gets a folder's
 * id by inserting or querying it, then passes that id when writing or listing files. The path
 * lookup, both inserts and the file lookup reuse statements compiled at first use and held until
 * Close; the listing and property calls compile their own each time. Several writes form one batch
 * only while a transaction from GetTransaction is held and then committed.
 */
#include "scancontainers/ContentContainer.h"

#include "foundation/FXPath.h"

namespace {

// UNIQUE(FolderId, Name) lets the same file name exist in two folders and is also the conflict
// target of kInsertFile. SQLite accepts ON CONFLICT columns only when a unique constraint covers
// them, so that statement would no longer compile without the pair.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS Folders(Id INTEGER PRIMARY KEY, Path TEXT NOT NULL UNIQUE, Metadata TEXT NOT NULL, "
    "Time INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS Files(Id INTEGER PRIMARY KEY, FolderId INTEGER NOT NULL REFERENCES Folders(Id), "
    "Name TEXT NOT NULL, Metadata TEXT NOT NULL, Time INTEGER NOT NULL, UNIQUE(FolderId, Name));"
    "CREATE TABLE IF NOT EXISTS Properties(Name TEXT PRIMARY KEY, Value TEXT NOT NULL);";

const char* const kQueryFolder = "SELECT Id FROM Folders WHERE Path = ?";
// RETURNING yields the new row's Id from the insert itself. There is no conflict clause, so a path
// that is already stored fails on the UNIQUE constraint and its row stays as it was.
const char* const kInsertFolder = "INSERT INTO Folders(Path, Metadata, Time) VALUES(?, ?, ?) RETURNING Id";
// A repeated folder and name updates the row in place and keeps its Id. If folder 3 holds "a.txt"
// under Id 7, a second write changes Metadata and Time and returns 7 again; INSERT OR REPLACE
// would delete the row and could give it another Id.
const char* const kInsertFile =
    "INSERT INTO Files(FolderId, Name, Metadata, Time) VALUES(?, ?, ?, ?) "
    "ON CONFLICT(FolderId, Name) DO UPDATE SET Metadata = excluded.Metadata, Time = excluded.Time RETURNING Id";
// The join makes an unknown folder and an unknown file look alike: either way no row comes back.
const char* const kQueryFile =
    "SELECT Files.Metadata FROM Files JOIN Folders ON Files.FolderId = Folders.Id "
    "WHERE Folders.Path = ? AND Files.Name = ?";

const char* const kOrigin = "Origin";
const char* const kOriginQuery = "OriginQuery";

// The SQLite text goes in as an argument of "%s", not as the format, so a percent sign in it stays
// plain text. A null message becomes an empty one because "%s" must not be given a null pointer.
CZuError ErrorOf(const FXCodeLocation& location, const FX::CSQLite3Exception& x)
{
    return FXErrorUtil::ErrorSQLite(location, x.errorCode(), "%s", x.errorMessage() != nullptr ? x.errorMessage() : "");
}

} // namespace

namespace FX {

// A constructor cannot return an error, so the outcome of Begin is kept in m_begin for
// GetBeginResult and Commit.
CDatabaseTransaction::CDatabaseTransaction(CDatabaseBase& database)
    : m_transaction(database), m_begin(m_transaction.Begin())
{
}

// After a failed begin there is nothing to commit, so a copy of the stored error is returned with
// this location added; m_begin itself stays unchanged for later calls.
CZuError CDatabaseTransaction::Commit()
{
    if (m_begin.IsError()) return CZuError(m_begin).Push(FXLOC);
    return m_transaction.Commit();
}

} // namespace FX

namespace TZ {

CContentContainer::CContentContainer() {}

CContentContainer::~CContentContainer()
{
    Close().IgnoreError(); // nothing is queued, and a destructor cannot report
}

// The name is refused while the container is open because Open alone turns it into a database
// path; a change in between would make GetName and the error texts name a file other than the open
// one.
CZuError CContentContainer::SetName(const std::string& path)
{
    if (path.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Empty container name");
    if (IsOpen()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Container is open, Name=[%s]", m_name.c_str());
    m_name = path;
    return CZuError::Success();
}

CZuError CContentContainer::OpenExistingOrCreate()
{
    CZuError e = Open(true);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentContainer::OpenExisting()
{
    CZuError e = Open(false);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Shared by both public opens; create decides only whether a missing file is an error. A second
// call on an open container succeeds without touching the database.
CZuError CContentContainer::Open(bool create)
{
    if (IsOpen()) return CZuError::Success();
    if (m_name.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Container name not set");
    // This test has to come before the database is opened, as the open would otherwise create the
    // missing file.
    if (!create && !FXFile::DoesFileExist(m_name))
        return FXErrorUtil::ErrorWin32(FXLOC, 2, "Container does not exist, Name=[%s]", m_name.c_str());
    std::string folder;
    std::string file;
    FXPath::SplitParentPath(m_name, folder, file).IgnoreError(); // never fails
    m_db.SetDatabasePath(folder);
    m_db.SetDatabaseName(file);
    CZuError e = m_db.Execute("PRAGMA foreign_keys = ON");
    if (!e.IsError()) e = m_db.OpenDatabase();
    // Runs on every open, also for OpenExisting. IF NOT EXISTS leaves present tables and their
    // rows alone, and an existing database that lacks one of the tables gets it here.
    if (!e.IsError()) e = m_db.Execute(kSchema);
    if (e.IsError()) {
        m_db.CloseDatabase().IgnoreError(); // the open's error is the one to report
        return e.Push(FXLOC, "Name=[%s]", m_name.c_str());
    }
    return CZuError::Success();
}

// The statements are released first because SQLite does not fully close a connection that still
// has compiled statements. They are dropped even when the container is not open, so that a later
// open never finds a statement belonging to an earlier connection.
CZuError CContentContainer::Close()
{
    m_queryFolder.reset();
    m_insertFolder.reset();
    m_insertFile.reset();
    m_queryFile.reset();
    if (!IsOpen()) return CZuError::Success();
    CZuError e = m_db.CloseDatabase();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// A null pointer means only that memory ran out; a begin that failed still gives an object, so
// callers must look at GetBeginResult too. The transaction works on m_db, so it has to be released
// before the container is destroyed.
FX::CDatabaseTransactionPtr CContentContainer::GetTransaction()
{
    try {
        return FX::CDatabaseTransactionPtr(new FX::CDatabaseTransaction(m_db));
    } catch (const std::bad_alloc&) {
        return FX::CDatabaseTransactionPtr();
    }
}

// Compiles sql into the given member once. A filled member is returned as it is, without comparing
// its text, so each member must always be passed with the same SQL constant.
CZuError CContentContainer::Statement(const char* sql, FX::CSQLite3StatementPtr& statement)
{
    if (statement) return CZuError::Success();
    CZuError e = m_db.CompileStatement(sql, statement);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// id is written only when a row is found; on every error the caller's value is left alone.
CZuError CContentContainer::QueryFolderId(const std::string& path, int64_t& id)
{
    CZuError e = Statement(kQueryFolder, m_queryFolder);
    if (e.IsError()) return e.Push(FXLOC);
    bool found = false;
    try {
        // An exception in an earlier call skips the reset at the end, so the statement may still
        // be in use here; SQLite refuses to bind to a running statement.
        m_queryFolder->Reset();
        m_queryFolder->Bind(1, path);
        FX::CSQLite3QueryPtr rows = m_queryFolder->ExecQuery();
        if (!rows->Eof()) {
            id = rows->GetBigIntField(0, -1);
            found = true;
        }
        // Only one row is read, so the query has not run to its end. Resetting it releases the
        // read lock that a kept, unfinished SELECT would go on holding.
        m_queryFolder->Reset();
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x);
    }
    if (!found) return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Folder not found, Path=[%s]", path.c_str());
    return CZuError::Success();
}

// Adds a folder and never updates one: callers that may meet a stored path have to try
// QueryFolderId first.
CZuError CContentContainer::InsertFolder(const std::string& path, const std::string& metadata, CTimeStamp time,
                                         int64_t& id)
{
    CZuError e = Statement(kInsertFolder, m_insertFolder);
    if (e.IsError()) return e.Push(FXLOC);
    try {
        m_insertFolder->Reset();
        m_insertFolder->Bind(1, path);
        m_insertFolder->Bind(2, metadata);
        m_insertFolder->Bind(3, static_cast<long long>(time.AsSystemTime()));
        FX::CSQLite3QueryPtr rows = m_insertFolder->ExecQuery();
        id = rows->Eof() ? -1 : rows->GetBigIntField(0, -1);
        // The insert is still active after its RETURNING row has been read. Outside a transaction
        // SQLite commits it when the statement finishes, so this reset also completes the write.
        m_insertFolder->Reset();
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x).Push(FXLOC, "Path=[%s]", path.c_str());
    }
    return CZuError::Success();
}

// The id comes from RETURNING because SQLite's last insert rowid is not changed when the conflict
// branch updates an existing row.
CZuError CContentContainer::InsertOrUpdateFile(int64_t folderId, const std::string& name, const std::string& metadata,
                                               CTimeStamp time, int64_t& id)
{
    CZuError e = Statement(kInsertFile, m_insertFile);
    if (e.IsError()) return e.Push(FXLOC);
    try {
        m_insertFile->Reset();
        m_insertFile->Bind(1, static_cast<long long>(folderId));
        m_insertFile->Bind(2, name);
        m_insertFile->Bind(3, metadata);
        m_insertFile->Bind(4, static_cast<long long>(time.AsSystemTime()));
        FX::CSQLite3QueryPtr rows = m_insertFile->ExecQuery();
        id = rows->Eof() ? -1 : rows->GetBigIntField(0, -1);
        m_insertFile->Reset();
    } catch (const FX::CSQLite3Exception& x) {
        // A folder id the container does not hold fails its reference (787).
        return ErrorOf(FXLOC, x).Push(FXLOC, "FolderId=[%lld], Name=[%s]", static_cast<long long>(folderId),
                                      name.c_str());
    }
    return CZuError::Success();
}

CZuError CContentContainer::FlushQueue()
{
    if (!IsOpen()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "Container not open, Name=[%s]", m_name.c_str());
    return CZuError::Success();
}

// Setting a name again replaces its row, since Name is the primary key.
CZuError CContentContainer::SetProperty(const char* name, const std::string& value)
{
    FX::CSQLite3StatementPtr statement;
    CZuError e = m_db.CompileStatement("INSERT OR REPLACE INTO Properties(Name, Value) VALUES(?, ?)", statement);
    if (e.IsError()) return e.Push(FXLOC);
    try {
        statement->Bind(1, name);
        statement->Bind(2, value);
        statement->ExecDML();
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x);
    }
    return CZuError::Success();
}

// A name without a row is a success with an empty text, so callers cannot tell a property that was
// never set from one set to an empty text. Clearing first also keeps an old value from surviving
// an error.
CZuError CContentContainer::GetProperty(const char* name, std::string& value)
{
    value.clear();
    FX::CSQLite3StatementPtr statement;
    CZuError e = m_db.CompileStatement("SELECT Value FROM Properties WHERE Name = ?", statement);
    if (e.IsError()) return e.Push(FXLOC);
    try {
        statement->Bind(1, name);
        FX::CSQLite3QueryPtr rows = statement->ExecQuery();
        if (!rows->Eof()) value = rows->GetStringField(0);
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x);
    }
    return CZuError::Success();
}

CZuError CContentContainer::SetOrigin(const std::string& text)
{
    CZuError e = SetProperty(kOrigin, text);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentContainer::SetOriginQuery(const std::string& text)
{
    CZuError e = SetProperty(kOriginQuery, text);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentContainer::GetOrigin(std::string& text)
{
    CZuError e = GetProperty(kOrigin, text);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CContentContainer::GetOriginQuery(std::string& text)
{
    CZuError e = GetProperty(kOriginQuery, text);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

namespace {

// Fields are read by position, so the query must select id, name or path, metadata and time in
// exactly that order, and its parameters must be bound beforehand. Rows are appended; if reading
// fails midway, those read so far stay in the vector.
CZuError ReadEntries(FX::CSQLite3Statement& statement, std::vector<SContainerEntry>& entries)
{
    try {
        for (FX::CSQLite3QueryPtr rows = statement.ExecQuery(); !rows->Eof(); rows->NextRow()) {
            SContainerEntry entry;
            entry.id = rows->GetBigIntField(0, -1);
            entry.name = rows->GetStringField(1);
            entry.metadata = rows->GetStringField(2);
            entry.time = rows->GetBigIntField(3);
            entries.push_back(std::move(entry));
        }
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x);
    }
    return CZuError::Success();
}

} // namespace

CZuError CContentContainer::GetFolders(std::vector<SContainerEntry>& folders)
{
    folders.clear();
    FX::CSQLite3StatementPtr statement;
    CZuError e = m_db.CompileStatement("SELECT Id, Path, Metadata, Time FROM Folders ORDER BY Path", statement);
    if (!e.IsError()) e = ReadEntries(*statement, folders);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// A folder id that is not stored gives an empty list and success, just like a folder without
// files.
CZuError CContentContainer::GetFiles(int64_t folderId, std::vector<SContainerEntry>& files)
{
    files.clear();
    FX::CSQLite3StatementPtr statement;
    CZuError e =
        m_db.CompileStatement("SELECT Id, Name, Metadata, Time FROM Files WHERE FolderId = ? ORDER BY Name", statement);
    if (e.IsError()) return e.Push(FXLOC);
    try {
        statement->Bind(1, static_cast<long long>(folderId));
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x);
    }
    e = ReadEntries(*statement, files);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// metadata is assigned only when a row is found, so after an error it still holds what the caller
// passed in. The lookup needs no folder id, unlike GetFiles.
CZuError CContentContainer::GetFileMetadata(const std::string& folder, const std::string& name, std::string& metadata)
{
    CZuError e = Statement(kQueryFile, m_queryFile);
    if (e.IsError()) return e.Push(FXLOC);
    bool found = false;
    try {
        m_queryFile->Reset();
        m_queryFile->Bind(1, folder);
        m_queryFile->Bind(2, name);
        FX::CSQLite3QueryPtr rows = m_queryFile->ExecQuery();
        if (!rows->Eof()) {
            metadata = rows->GetStringField(0);
            found = true;
        }
        m_queryFile->Reset();
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x);
    }
    if (!found)
        return FXErrorUtil::ErrorWin32(FXLOC, 1168, "File not found, Folder=[%s], Name=[%s]", folder.c_str(),
                                       name.c_str());
    return CZuError::Success();
}

} // namespace TZ
