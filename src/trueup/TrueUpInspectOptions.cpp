/*
 * Keeps the running totals of a stub scan and answers two lookups by id. The totals are read and
 * changed under m_counterLock, so additions from several handlers cannot overwrite each other. The
 * lookups take no lock and rely on the maps staying unchanged while a scan runs.
 */
#include "trueup/TrueUpInspectOptions.h"

CTrueUpInspectOptions::CTrueUpInspectOptions() : m_terminate(false), m_itemsInspected(0), m_itemsQualified(0) {}
CTrueUpInspectOptions::~CTrueUpInspectOptions() {}

void CTrueUpInspectOptions::AddItemsInspected(long long count)
{
    auto_lock guard(&m_counterLock, true);
    m_itemsInspected += count;
}

void CTrueUpInspectOptions::AddItemsQualified(long long count)
{
    auto_lock guard(&m_counterLock, true);
    m_itemsQualified += count;
}

long long CTrueUpInspectOptions::GetItemsInspected() const
{
    auto_lock guard(&m_counterLock, true);
    return m_itemsInspected;
}

long long CTrueUpInspectOptions::GetItemsQualified() const
{
    auto_lock guard(&m_counterLock, true);
    return m_itemsQualified;
}

unsigned int CTrueUpInspectOptions::GetBackupSetID(unsigned int subclientId) const
{
    // A subclient mapped to 0 and one that is absent give the same answer.
    auto it = m_subclientMap.find(subclientId);
    return it == m_subclientMap.end() ? 0 : it->second;
}

CTrueUpStubGUIDInfoFilePtr CTrueUpInspectOptions::GetStubGUIDWriterForBackupSet(unsigned int backupSetId) const
{
    auto it = m_stubGUIDWriters.find(backupSetId);
    return it == m_stubGUIDWriters.end() ? CTrueUpStubGUIDInfoFilePtr() : it->second;
}
