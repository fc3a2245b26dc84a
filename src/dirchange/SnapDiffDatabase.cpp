/*
 * Opens and deletes the SQLite files behind the snap-diff monitors and turns wrapper exceptions
 * into CZuError values. The functions keep no state of their own: each works on the database,
 * exception or text it is given. The existence test and the deletion join folder and name in the
 * same way, so both look at the same file.
 */
#include "dirchange/SnapDiffDatabase.h"

#include "foundation/FXPath.h"
#include "logging/LogWriter.h"

CZuError SXSnapDiffDatabase::DoesDBExist(const FX::CDatabaseBase& db)
{
    if (db.GetDatabasePath().empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Database path is empty");
    std::string file = db.GetDatabasePath();
    FXPath::Append(file, db.GetDatabaseName(), 0).IgnoreError(); // joining texts cannot fail
    bool isFolder = false;
    CZuError e = FXPath::DoesPathExist(file, isFolder);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError SXSnapDiffDatabase::DeleteDBFile(const FX::CDatabaseBase& db)
{
    if (db.GetDatabasePath().empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Database path is empty");
    if (DoesDBExist(db).IsError()) return CZuError::Success();
    std::string file = db.GetDatabasePath();
    FXPath::Append(file, db.GetDatabaseName(), 0).IgnoreError(); // joining texts cannot fail
    CZuError e = FXFile::RemoveFile(file);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

void SXSnapDiffDatabase::DeleteDBFileOrLog(const FX::CDatabaseBase& db)
{
    // No folder given: no database was ever made here.
    if (db.GetDatabasePath().empty()) return;
    CZuError e = DeleteDBFile(db);
    if (e.IsError()) KXLOG(-1, "Failed to delete database [%s], error=%s", db.GetDatabaseName().c_str(), e.AsString().c_str());
}

CZuError SXSnapDiffDatabase::OpenWithTable(FX::CDatabaseBase& db, const char* table, const char* definition)
{
    // Given before the open, the wrapper runs them on the connection it opens.
    // Only queued here: the open reports their failure.
    db.Execute("PRAGMA journal_mode=WAL;").IgnoreError();
    // SQLite then does not wait for the disk, which makes many small inserts fast; a power loss
    // can damage the file.
    db.Execute("PRAGMA synchronous=off;").IgnoreError();
    std::string file = db.GetDatabasePath();
    CZuError e = FXPath::Append(file, db.GetDatabaseName(), 0);
    if (e.IsError()) return e.Push(FXLOC);
    e = db.OpenDatabase();
    if (e.IsError()) return e.Push(FXLOC);
    e = db.CreateTable(table, definition);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError SXSnapDiffDatabase::ErrorOfException(const FXCodeLocation& location, const FX::CSQLite3Exception& x)
{
    const char* message = x.errorMessage();
    // The message goes in as an argument, not as the format, so a percent sign in it stays plain
    // text.
    return FXErrorUtil::ErrorSQLite(location, x.errorCode(), "SQLite Exception%s%s", message != nullptr ? ", " : "",
                                    message != nullptr ? message : "");
}

const char* SXSnapDiffDatabase::MessageOf(const FX::CSQLite3Exception& x)
{
    return x.errorMessage() != nullptr ? x.errorMessage() : "";
}

bool SXSnapDiffDatabase::IsDuplicateKey(const CZuError& e)
{
    // Other constraint failures, such as a NULL in a NOT NULL column, carry other codes and stay
    // errors.
    return FXErrorUtil::IsSQLite(e, 1555) || FXErrorUtil::IsSQLite(e, 2067);
}

bool SXSnapDiffDatabase::PrefixUpperBound(const std::string& prefix, std::string& bound)
{
    // A trailing 0xFF byte cannot be raised, so it is dropped and the byte before it is raised
    // instead: "a" followed by 0xFF gives "b".
    bound = prefix;
    while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF) bound.pop_back();
    if (bound.empty()) return false;
    // "/vol/a" gives "/vol/b", and "/vol/a/" gives "/vol/a0", since "0" follows "/" in byte order.
    // The unsigned cast keeps bytes from 0x80 up from being treated as negative.
    bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
    return true;
}
