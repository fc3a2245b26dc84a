/*
 * Reads the rows of a running statement in place: the current row stays inside SQLite, and the
 * object holds only copies of the column names, the number of its run and an end flag. Reads by
 * name look up the index and go on to the read by index, which passes CheckField before it touches
 * SQLite's column functions. The handle is shared with the statement object, whose run counter
 * decides whether this result set is still current.
 */
#include "sqlitewrap/SQLite3Query.h"

#include "sqlitewrap/SQLite3Private.h"

#include <cstring>

namespace FX {

CSQLite3Query::CSQLite3Query(const boost::shared_ptr<detail::SQLite3StatementHandle>& handle, bool eof)
    : m_handle(handle), m_run(handle->run), m_eof(eof)
{
    int n = sqlite3_column_count(m_handle->stmt);
    m_names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Copied, because SQLite's pointer may not survive a re-prepare of the statement; it is
        // null when memory runs out.
        const char* name = sqlite3_column_name(m_handle->stmt, i);
        m_names.push_back(name != nullptr ? name : "");
    }
}

CSQLite3Query::~CSQLite3Query() {}

// A result set made in run 3 is stale as soon as the handle counts run 4.
bool CSQLite3Query::IsStale() const { return m_run != m_handle->run; }

bool CSQLite3Query::Eof() const { return m_eof || IsStale(); }

void CSQLite3Query::NextRow()
{
    if (IsStale()) throw CSQLite3Exception(SQLITE_MISUSE, "the statement of this result set was run again");
    // Another step after SQLITE_DONE would start the statement over from its first row.
    if (m_eof) return;
    sqlite3* db = sqlite3_db_handle(m_handle->stmt);
    detail::SQLite3ConnectionLock lock(db);
    int rc = sqlite3_step(m_handle->stmt);
    if (rc == SQLITE_ROW) return;
    // Set before the throw, so that a failed step also ends the result set and later field reads
    // are refused.
    m_eof = true;
    if (rc != SQLITE_DONE) throw detail::ConnectionException(db, rc);
}

int CSQLite3Query::NumFields() const { return static_cast<int>(m_names.size()); }

int CSQLite3Query::FieldIndex(const char* name) const
{
    if (name != nullptr) {
        // The comparison is case-sensitive, and of two columns with the same name the leftmost
        // wins.
        for (size_t i = 0; i < m_names.size(); ++i)
            if (strcmp(m_names[i].c_str(), name) == 0) return static_cast<int>(i);
    }
    std::string message = std::string("no column named ") + (name != nullptr ? name : "(null)");
    throw CSQLite3Exception(SQLITE_ERROR, message.c_str());
}

const char* CSQLite3Query::FieldName(int index) const
{
    if (index < 0 || index >= NumFields()) throw CSQLite3Exception(SQLITE_RANGE, "column index out of range");
    return m_names[static_cast<size_t>(index)].c_str();
}

void CSQLite3Query::CheckField(int index) const
{
    // SQLite leaves a column read without a current row or with a bad index undefined, so both are
    // refused before it is asked.
    if (IsStale()) throw CSQLite3Exception(SQLITE_MISUSE, "the statement of this result set was run again");
    if (m_eof) throw CSQLite3Exception(SQLITE_MISUSE, "no current row");
    if (index < 0 || index >= NumFields()) throw CSQLite3Exception(SQLITE_RANGE, "column index out of range");
}

bool CSQLite3Query::FieldIsNull(int index) const
{
    CheckField(index);
    return sqlite3_column_type(m_handle->stmt, index) == SQLITE_NULL;
}

long long CSQLite3Query::GetBigIntField(int index, long long nullValue) const
{
    // SQLite itself would read NULL as 0, so the type is checked first.
    if (FieldIsNull(index)) return nullValue;
    return sqlite3_column_int64(m_handle->stmt, index);
}

long long CSQLite3Query::GetBigIntField(const char* name, long long nullValue) const
{
    return GetBigIntField(FieldIndex(name), nullValue);
}

int CSQLite3Query::GetIntField(int index, int nullValue) const
{
    if (FieldIsNull(index)) return nullValue;
    return sqlite3_column_int(m_handle->stmt, index);
}

int CSQLite3Query::GetIntField(const char* name, int nullValue) const { return GetIntField(FieldIndex(name), nullValue); }

std::string CSQLite3Query::GetStringField(int index, const char* nullValue) const
{
    if (FieldIsNull(index)) return nullValue != nullptr ? nullValue : "";
    const unsigned char* text = sqlite3_column_text(m_handle->stmt, index);
    // Asked for after the text, since sqlite3_column_text may convert the value and so change its
    // length. With the count, zero bytes inside the text are kept.
    int bytes = sqlite3_column_bytes(m_handle->stmt, index);
    if (text == nullptr) throw CSQLite3Exception(SQLITE_NOMEM, "out of memory reading a text column");
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
}

std::string CSQLite3Query::GetStringField(const char* name, const char* nullValue) const
{
    return GetStringField(FieldIndex(name), nullValue);
}

} // namespace FX
