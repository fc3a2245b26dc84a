// A compiled statement of the database wrapper, made once by
// CDatabaseBase::CompileStatement and run many times: Reset, Bind the
// parameters by 1-based position, then ExecDML or ExecQuery. Texts are copied
// when bound, so the caller's string need not outlive the call. Errors are
// thrown as CSQLite3Exception with SQLite's extended result code (a duplicate
// key is 1555 or 2067). A statement is used by one thread at a time.
#pragma once

#include "sqlitewrap/SQLite3Query.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace FX {

class CSQLite3Statement {
public:
    explicit CSQLite3Statement(const boost::shared_ptr<detail::SQLite3StatementHandle>& handle);
    ~CSQLite3Statement();
    CSQLite3Statement(const CSQLite3Statement&) = delete;
    CSQLite3Statement& operator=(const CSQLite3Statement&) = delete;

    // Ends the previous run and clears every bound parameter (to NULL); result
    // sets of the previous run become stale.
    void Reset();

    // A null text binds NULL.
    void Bind(int position, const char* text);
    void Bind(int position, const std::string& text);
    void Bind(int position, int value);
    void Bind(int position, long value);
    void Bind(int position, long long value);
    void BindNull(int position);

    // Runs the statement to its end; returns the number of rows it changed.
    int ExecDML();
    // Runs the statement and returns its result set positioned on the first row.
    CSQLite3QueryPtr ExecQuery();

    const char* GetSQL() const;

private:
    void CheckBind(int rc);

    boost::shared_ptr<detail::SQLite3StatementHandle> m_handle;
};

typedef boost::shared_ptr<CSQLite3Statement> CSQLite3StatementPtr;

} // namespace FX
