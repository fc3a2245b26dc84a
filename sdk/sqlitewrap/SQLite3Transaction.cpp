#include "sqlitewrap/SQLite3Transaction.h"

namespace FX {

CSQLite3Transaction::~CSQLite3Transaction()
{
    // A destructor cannot report; SQLite rolls back an open transaction at
    // the close in any case.
    if (m_open) m_database.RollbackTransaction().IgnoreError();
}

CZuError CSQLite3Transaction::Begin()
{
    CZuError e = m_database.BeginTransaction();
    if (e.IsError()) return e.Push(FXLOC);
    m_open = true;
    return CZuError::Success();
}

CZuError CSQLite3Transaction::Commit()
{
    if (!m_open) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "No transaction begun");
    CZuError e = m_database.CommitTransaction();
    if (e.IsError()) {
        // A failed COMMIT may leave the transaction open; the destructor ends it.
        if (!m_database.IsInTransaction()) m_open = false;
        return e.Push(FXLOC);
    }
    m_open = false;
    return CZuError::Success();
}

CZuError CSQLite3Transaction::Rollback()
{
    if (!m_open) return CZuError::Success();
    m_open = false;
    CZuError e = m_database.RollbackTransaction();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

} // namespace FX
