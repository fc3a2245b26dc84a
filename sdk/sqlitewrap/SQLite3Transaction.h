// A transaction on a wrapper database for one scope: Begin, then Commit; a
// transaction begun and not committed is rolled back when the scope ends, so
// an exception or an early return leaves nothing of it behind.
#pragma once

#include "sqlitewrap/DatabaseBase.h"

namespace FX {

class CSQLite3Transaction {
public:
    explicit CSQLite3Transaction(CDatabaseBase& database) : m_database(database), m_open(false) {}
    ~CSQLite3Transaction();
    CSQLite3Transaction(const CSQLite3Transaction&) = delete;
    CSQLite3Transaction& operator=(const CSQLite3Transaction&) = delete;

    CZuError Begin();
    CZuError Commit();
    CZuError Rollback();

private:
    CDatabaseBase& m_database;
    bool m_open;
};

} // namespace FX
