/*
 * Stores records of one kind as key and value rows in a table named after that kind. Initialize
 * opens the file and compiles the lookup, insert and update statements; Check, Add and Update take
 * a missing statement as the sign that nothing is open. The first write begins a transaction that
 * later writes share, Close commits it and the destructor rolls it back. Check uses the same
 * connection, so it sees writes that are not yet committed.
 */
#include "scandb/KxScanDB.h"

#include "foundation/FXString.h"
#include "sqlitewrap/DatabaseWithStorage.h"
#include "sqlitewrap/SQLite3Exception.h"

namespace {

const char kDatabaseName[] = "KxScanDB.sqlite";

// The bit pattern of an unsigned value in SQLite's signed integer, and back.
long long AsStored(uint64_t value)
{
    // Values from 2^63 up become negative: 18446744073709551615 is stored as -1 and FromStored
    // turns it back. Equality in SQL still works, but an ORDER BY or a less-than on these columns
    // would follow the signed order.
    return static_cast<long long>(value);
}
uint64_t FromStored(long long value)
{
    return static_cast<uint64_t>(value);
}

CZuError ErrorOf(const FXCodeLocation& location, const FX::CSQLite3Exception& e, const char* what)
{
    return FXErrorUtil::ErrorSQLite(location, e.errorCode(), "%s: %s", what,
                                    e.errorMessage() != nullptr ? e.errorMessage() : "no message");
}

} // namespace

// Holds the connection and statements behind a pointer, so that KxScanDB.h needs none of the
// SQLite wrapper's headers.
class KxScanDBPrivate {
public:
    explicit KxScanDBPrivate(const std::string& table) : m_db(0), m_table(table), m_inTransaction(false) {}

    FX::CDatabaseWithStorage m_db;
    // Joined into the SQL text unquoted, because SQLite cannot bind a table name; the kind name
    // must therefore be a plain identifier.
    std::string m_table;
    std::string m_folder;
    // True from a successful begin until a successful commit. After a failed commit it stays true,
    // so Close can be tried again or the destructor can roll back.
    bool m_inTransaction;
    FX::CSQLite3StatementPtr m_select;
    FX::CSQLite3StatementPtr m_insert;
    FX::CSQLite3StatementPtr m_update;

    // Called before each write but begins only once, so a database that is only looked up never
    // starts this transaction. If the begin fails the flag stays false and the next write tries
    // again.
    CZuError BeginWrites()
    {
        if (m_inTransaction) return CZuError::Success();
        CZuError e = m_db.BeginTransaction();
        if (e.IsError()) return e.Push(FXLOC);
        m_inTransaction = true;
        return CZuError::Success();
    }
};

KxScanDB::KxScanDB(const KxScanDBRecordBase& kind) : m_p(new KxScanDBPrivate(kind.GetKindName())) {}

KxScanDB::~KxScanDB()
{
    // A destroyed database keeps what its owner did not close: nothing.
    m_p->m_select.reset();
    m_p->m_insert.reset();
    m_p->m_update.reset();
    if (m_p->m_inTransaction) m_p->m_db.RollbackTransaction().IgnoreError(); // the writes are dropped by design
}

std::string KxScanDB::DatabaseFileOf(const std::string& folder)
{
    return folder + "/" + kDatabaseName;
}

bool KxScanDB::IsOpen() const
{
    return m_p->m_db.IsOpen();
}

const std::string& KxScanDB::GetFolder() const
{
    return m_p->m_folder;
}

// Reuses the object for another folder. If closing the previous database fails, the call stops
// there and does not switch folders.
CZuError KxScanDB::Initialize(const std::string& folder)
{
    CZuError e = Close();
    if (e.IsError()) return e.Push(FXLOC);
    KxScanDBPrivate& p = *m_p;
    p.m_db.SetDatabasePath(folder);
    p.m_db.SetDatabaseName(kDatabaseName);
    // The database is copied whole once it is closed, so its own
    // durability on disk adds nothing.
    e = p.m_db.Execute("PRAGMA synchronous=OFF");
    if (e.IsError()) return e.Push(FXLOC);
    e = p.m_db.OpenDatabase();
    if (e.IsError()) return e.Push(FXLOC, "Cannot open the scan database in [%s]", folder.c_str());
    // An INTEGER PRIMARY KEY is SQLite's own rowid, so a lookup by key needs no separate index and
    // a second insert of a key fails.
    e = p.m_db.CreateTable(p.m_table, "(RecordKey INTEGER PRIMARY KEY, RecordValue INTEGER NOT NULL)");
    // Each step assigns e inside the condition and || stops at the first failure, so e holds the
    // error of the step that failed.
    if (e.IsError() ||
        (e = p.m_db.CompileStatement("SELECT RecordValue FROM " + p.m_table + " WHERE RecordKey=?1", p.m_select))
            .IsError() ||
        (e = p.m_db.CompileStatement("INSERT INTO " + p.m_table + " (RecordKey, RecordValue) VALUES (?1, ?2)",
                                     p.m_insert))
            .IsError() ||
        (e = p.m_db.CompileStatement("UPDATE " + p.m_table + " SET RecordValue=?2 WHERE RecordKey=?1", p.m_update))
            .IsError()) {
        // Besides letting the connection close, this keeps Check, Add and Update from taking a
        // half-prepared database for an open one.
        p.m_select.reset();
        p.m_insert.reset();
        p.m_update.reset();
        p.m_db.CloseDatabase().IgnoreError(); // the open error is the one to report
        return e.Push(FXLOC, "Cannot prepare the scan database in [%s]", folder.c_str());
    }
    p.m_folder = folder;
    return CZuError::Success();
}

// The commit comes first, and its failure returns with the statements and the connection still in
// place. m_folder is cleared last because the commit error names it.
CZuError KxScanDB::Close()
{
    KxScanDBPrivate& p = *m_p;
    if (!p.m_db.IsOpen()) return CZuError::Success();
    if (p.m_inTransaction) {
        CZuError e = p.m_db.CommitTransaction();
        if (e.IsError()) return e.Push(FXLOC, "Cannot write the scan database in [%s]", p.m_folder.c_str());
        p.m_inTransaction = false;
    }
    p.m_select.reset();
    p.m_insert.reset();
    p.m_update.reset();
    CZuError e = p.m_db.CloseDatabase();
    if (e.IsError()) return e.Push(FXLOC);
    p.m_folder.clear();
    return CZuError::Success();
}

// When no row matches, the call succeeds with found false and the holder is not touched.
CZuError KxScanDB::Check(const KxScanDBRecordBase& candidate, KxScanDBRecordBase& holder, bool& found)
{
    KxScanDBPrivate& p = *m_p;
    found = false;
    if (!p.m_select) return FXErrorUtil::ErrorWin32(FXLOC, 6, "The scan database is not open");
    try {
        // The previous lookup may have left the statement on its row, and SQLite allows new
        // bindings only after a reset.
        p.m_select->Reset();
        p.m_select->Bind(1, AsStored(candidate.GetRecordKey()));
        FX::CSQLite3QueryPtr row = p.m_select->ExecQuery();
        if (!row->Eof()) {
            holder.SetRecordValues(candidate.GetRecordKey(), FromStored(row->GetBigIntField(0)));
            found = true;
        }
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x, "Record lookup failed");
    }
    return CZuError::Success();
}

// A failed insert undoes only itself; the transaction and its earlier writes stay. Adding key 5
// with value 100 and then key 5 with 200 gives an error for the second, and Close still commits
// 100.
CZuError KxScanDB::Add(const KxScanDBRecordBase& record)
{
    KxScanDBPrivate& p = *m_p;
    if (!p.m_insert) return FXErrorUtil::ErrorWin32(FXLOC, 6, "The scan database is not open");
    CZuError e = p.BeginWrites();
    if (e.IsError()) return e.Push(FXLOC);
    try {
        p.m_insert->Reset();
        p.m_insert->Bind(1, AsStored(record.GetRecordKey()));
        p.m_insert->Bind(2, AsStored(record.GetRecordValue()));
        p.m_insert->ExecDML();
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x, "Record insert failed");
    }
    return CZuError::Success();
}

CZuError KxScanDB::Update(const KxScanDBRecordBase& record)
{
    KxScanDBPrivate& p = *m_p;
    if (!p.m_update) return FXErrorUtil::ErrorWin32(FXLOC, 6, "The scan database is not open");
    CZuError e = p.BeginWrites();
    if (e.IsError()) return e.Push(FXLOC);
    int changed = 0;
    try {
        p.m_update->Reset();
        p.m_update->Bind(1, AsStored(record.GetRecordKey()));
        // The UPDATE numbers its parameters so that ?1 is the key and ?2 the value, the same
        // binding order as in Add, although the value comes first in the SQL.
        p.m_update->Bind(2, AsStored(record.GetRecordValue()));
        changed = p.m_update->ExecDML();
    } catch (const FX::CSQLite3Exception& x) {
        return ErrorOf(FXLOC, x, "Record update failed");
    }
    // SQLite counts matched rows even when the new value equals the old one, so zero means a
    // missing key and not an unchanged record.
    if (changed == 0) return FXErrorUtil::ErrorWin32(FXLOC, 1168, "No record holds the key");
    return CZuError::Success();
}
