// One result set of the database wrapper, read row by row. It is positioned on
// its first row when it is handed out; Eof is true once the rows are used up.
// Reads of a NULL column give the caller's default. Errors are thrown as
// CSQLite3Exception. A result set made by a compiled statement's ExecQuery
// becomes stale when that statement is reset or run again: Eof is then true
// and reading a field throws SQLITE_MISUSE (21). One thread at a time.
#pragma once

#include "sqlitewrap/SQLite3Exception.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace FX {

namespace detail {
struct SQLite3StatementHandle;
}

class CSQLite3Query {
public:
    // Made by CDatabaseBase::Query and CSQLite3Statement::ExecQuery only.
    CSQLite3Query(const boost::shared_ptr<detail::SQLite3StatementHandle>& handle, bool eof);
    ~CSQLite3Query();
    CSQLite3Query(const CSQLite3Query&) = delete;
    CSQLite3Query& operator=(const CSQLite3Query&) = delete;

    bool Eof() const;
    void NextRow();

    int NumFields() const;
    // The index of the column of that name; throws SQLITE_ERROR (1) when none.
    int FieldIndex(const char* name) const;
    const char* FieldName(int index) const;
    bool FieldIsNull(int index) const;

    long long GetBigIntField(int index, long long nullValue = 0) const;
    long long GetBigIntField(const char* name, long long nullValue = 0) const;
    int GetIntField(int index, int nullValue = 0) const;
    int GetIntField(const char* name, int nullValue = 0) const;
    std::string GetStringField(int index, const char* nullValue = "") const;
    std::string GetStringField(const char* name, const char* nullValue = "") const;

private:
    // Throws unless a current row of a live run can be read at that index.
    void CheckField(int index) const;
    bool IsStale() const;

    boost::shared_ptr<detail::SQLite3StatementHandle> m_handle;
    unsigned long m_run;
    bool m_eof;
    std::vector<std::string> m_names;
};

typedef boost::shared_ptr<CSQLite3Query> CSQLite3QueryPtr;

} // namespace FX
