/*
 * Ties a scratch SQLite file to the life of one monitor object: the constructor clears a leftover,
 * OpenAndCompile readies the derived monitor's statements, and the destructor closes and deletes.
 * Errors go up with the location pushed at each level, except from the constructor and destructor,
 * which have no result to return.
 */
#include "dirchange/SnapDiffMonitorBase.h"

CSnapDiffMonitorBase::CSnapDiffMonitorBase(const std::string& folder, const std::string& name)
    : FX::CDatabaseWithStorage(0), m_created(false)
{
    // Folder and name come first, since the delete below takes the file to remove from this
    // object.
    SetDatabasePath(folder);
    SetDatabaseName(name);
    // Without a folder nothing was ever made here.
    SXSnapDiffDatabase::DeleteDBFileOrLog(*this);
}

CSnapDiffMonitorBase::~CSnapDiffMonitorBase()
{
    CloseDatabase().IgnoreError(); // a destructor cannot report; the connection goes either way
    m_created = false;
    SXSnapDiffDatabase::DeleteDBFileOrLog(*this);
}

CZuError CSnapDiffMonitorBase::DoesDBExist()
{
    CZuError e = SXSnapDiffDatabase::DoesDBExist(*this);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSnapDiffMonitorBase::DeleteDBFile()
{
    CZuError e = SXSnapDiffDatabase::DeleteDBFile(*this);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSnapDiffMonitorBase::OpenAndCompile(const char* table, const char* definition,
                                              std::initializer_list<Statement> statements)
{
    auto_lock lock(m_lock);
    if (m_created) return CZuError::Success();
    CZuError e = SXSnapDiffDatabase::OpenWithTable(*this, table, definition);
    if (e.IsError()) return e.Push(FXLOC);
    for (const Statement& s : statements) {
        e = CompileStatement(s.first, *s.second);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // Set last, so an insert that reads the flag without the lock sees true only once every
    // statement is compiled.
    m_created = true;
    return CZuError::Success();
}

CZuError CSnapDiffMonitorBase::CheckCreated(const FXCodeLocation& location) const
{
    if (!m_created) return FXErrorUtil::ErrorWin32(location, 1627, "Database and table not created yet");
    return CZuError::Success();
}
