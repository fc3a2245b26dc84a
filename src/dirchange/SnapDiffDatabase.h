// What the two snap-diff databases share: the database file and its
// deletion, the error made of a wrapper exception, the duplicate-key test,
// the pattern of a writing statement and the bounds of a path-prefix range.
#pragma once

#include "foundation/ZuError.h"
#include "sqlitewrap/DatabaseBase.h"
#include "sqlitewrap/SQLite3Exception.h"
#include "sqlitewrap/SQLite3Statement.h"
#include "sqlitewrap/SQLite3Transaction.h"

#include <string>
#include <vector>

class SXSnapDiffDatabase {
public:
    // Success when the folder joined with the name exists; 87 for an empty folder.
    static CZuError DoesDBExist(const FX::CDatabaseBase& db);
    // Removes the database file; a missing file is no error; 87 for an empty
    // folder. The write-ahead journal beside it goes when the database closes.
    static CZuError DeleteDBFile(const FX::CDatabaseBase& db);
    // DeleteDBFile where nothing can be returned (a constructor, a
    // destructor): a file that stays is logged, since the next monitor of the
    // same name would find its rows.
    static void DeleteDBFileOrLog(const FX::CDatabaseBase& db);

    // The pragmas, the open and the table: the steps of Create up to the
    // compiled statements.
    static CZuError OpenWithTable(FX::CDatabaseBase& db, const char* table, const char* definition);

    // "SQLite Exception, <message>" (or the two words alone) in the SQLite
    // family with the exception's code, made at the caller's location.
    static CZuError ErrorOfException(const FXCodeLocation& location, const FX::CSQLite3Exception& x);
    // The message of an exception for a log line: the empty text when none.
    static const char* MessageOf(const FX::CSQLite3Exception& x);
    // A primary-key (1555) or unique (2067) constraint failed: the key is stored.
    static bool IsDuplicateKey(const CZuError& e);

    // Reset, bind (the caller's binder), ExecDML; an exception becomes
    // ErrorOfException at the caller's location.
    template <typename Binder>
    static CZuError RunWrite(const FXCodeLocation& location, FX::CSQLite3Statement& statement, Binder bind, int& changed)
    {
        changed = 0;
        try {
            statement.Reset();
            bind(statement);
            changed = statement.ExecDML();
        } catch (const FX::CSQLite3Exception& x) {
            return ErrorOfException(location, x);
        }
        return CZuError::Success();
    }

    // Inserts every item with insert (item, bool& exists) in one transaction;
    // on an error the transaction is rolled back and every exists is false.
    template <typename Item, typename Insert>
    static CZuError InsertBatch(FX::CDatabaseBase& db, const std::vector<Item>& items, std::vector<bool>& exists,
                                Insert insert)
    {
        exists.assign(items.size(), false);
        FX::CSQLite3Transaction transaction(db);
        CZuError e = transaction.Begin();
        if (e.IsError()) return e.Push(FXLOC);
        for (size_t i = 0; i < items.size(); ++i) {
            bool found = false;
            e = insert(items[i], found);
            if (e.IsError()) {
                exists.assign(items.size(), false);
                return e.Push(FXLOC, "item %zu of %zu", i + 1, items.size());
            }
            exists[i] = found;
        }
        e = transaction.Commit();
        if (e.IsError()) {
            exists.assign(items.size(), false);
            return e.Push(FXLOC);
        }
        return CZuError::Success();
    }

    // The paths that begin with a prefix, byte for byte, are those from the
    // prefix (inclusive) up to the bound (exclusive) in SQLite's text order.
    // False when there is no bound: every text from the prefix on qualifies
    // (the empty prefix, or one made of 0xFF bytes only).
    static bool PrefixUpperBound(const std::string& prefix, std::string& bound);
};
