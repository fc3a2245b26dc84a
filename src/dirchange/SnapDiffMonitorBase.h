// What the two snap-diff monitors share: a scratch SQLite database named in a
// folder and deleted when the monitor is made and when it is destroyed, its
// one-time open with the table and the compiled statements, the created flag
// and the writers' lock.
//
// Threads: m_lock guards Create and the writing operations of a monitor with
// their statements. m_created is atomic because the inserts read it before
// taking the lock.
#pragma once

#include "dirchange/SnapDiffDatabase.h"
#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "sqlitewrap/DatabaseWithStorage.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class CSnapDiffMonitorBase : public FX::CDatabaseWithStorage {
public:
    // Closes the database and deletes its file. The derived monitor's
    // statements and cursor are gone by then, as none may outlive the close
    // or the file stays open.
    ~CSnapDiffMonitorBase() override;

    CZuError DoesDBExist();
    CZuError DeleteDBFile();

protected:
    // Names the database; a file left by an earlier run goes, so that no old
    // rows are read (an empty folder deletes nothing).
    CSnapDiffMonitorBase(const std::string& folder, const std::string& name);

    typedef std::pair<const char*, FX::CSQLite3StatementPtr*> Statement;
    // Opens the database with the table and compiles the statements, under
    // the lock; a second call after success does nothing, one after a failure
    // tries again.
    CZuError OpenAndCompile(const char* table, const char* definition, std::initializer_list<Statement> statements);
    // 1627 "Database and table not created yet" unless created.
    CZuError CheckCreated(const FXCodeLocation& location) const;

    // One insert (item, bool& exists) under the lock, once created.
    template <typename Item, typename Insert>
    CZuError InsertUnderLock(const Item& item, bool& exists, Insert insert)
    {
        exists = false;
        CZuError e = CheckCreated(FXLOC);
        if (e.IsError()) return e;
        auto_lock lock(m_lock);
        e = insert(item, exists);
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }
    // The items in one transaction under the lock, each as the insert; on an
    // error the batch is rolled back and every exists is false.
    template <typename Item, typename Insert>
    CZuError InsertBatchUnderLock(const std::vector<Item>& items, std::vector<bool>& exists, Insert insert)
    {
        exists.assign(items.size(), false);
        CZuError e = CheckCreated(FXLOC);
        if (e.IsError()) return e;
        auto_lock lock(m_lock);
        e = SXSnapDiffDatabase::InsertBatch(*this, items, exists, insert);
        if (e.IsError()) return e.Push(FXLOC);
        return CZuError::Success();
    }

    std::atomic<bool> m_created;
    FXCriticalSection m_lock;
};
