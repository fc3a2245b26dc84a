/*
 * Fronts a private object that fetches and decodes subclient data, and passes on the first error
 * with its own location added. The query time has to be set before Load, because the fetch steps
 * send it along with their requests. Load then runs the steps in a fixed order, and the getters
 * read what they left behind.
 */
#include "content/SubclientConfiguration.h"

#include "appmanager/Subclient.h"
#include "content/SubclientConfigurationPrivate.h"
#include "logging/LogWriter.h"

CSubclientConfiguration::CSubclientConfiguration() : m_ptrPrivate(new CSubclientConfigurationPrivate()) {}

CSubclientConfiguration::~CSubclientConfiguration() {}

CZuError CSubclientConfiguration::SetQueryTime(CTimeStamp queryTime)
{
    m_ptrPrivate->m_queryTime = queryTime;
    return CZuError::Success();
}

CZuError CSubclientConfiguration::SetLastBackupTimeAsQueryTime(Subclient* subclient)
{
    if (subclient == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Subclient is NULL");
    int seconds = 0;
    const int result = subclient->getLastBackupStartTime(seconds, nullptr);
    if (result != 0) return FXErrorUtil::ErrorKXResult(FXLOC, result, "getLastBackupStartTime failed");
    m_ptrPrivate->m_queryTime = CTimeStamp::FromUnixTime(seconds);
    KXLOG(1, "SubclientQueryTime=[%s (%lld)]", m_ptrPrivate->m_queryTime.AsString().c_str(),
          m_ptrPrivate->m_queryTime.AsUnixTime());
    return CZuError::Success();
}

CZuError CSubclientConfiguration::Load(ApplicationId& applicationId, Subclient* subclient, bool flag)
{
    // Content comes first because it creates the subclient records; the filter steps look up their
    // record by id and fail for a file-system subclient that has none.
    CZuError e = m_ptrPrivate->GetRawContent(applicationId, subclient, flag);
    if (e.IsError()) return e.Push(FXLOC);
    e = m_ptrPrivate->GetRawNewContentSinceLastBackup(subclient);
    if (e.IsError()) return e.Push(FXLOC);

    // Pairs each filter type with its failure text, so the pushed error names the list that
    // stopped the load.
    static const struct {
        int type;
        const char* failure;
    } kFilterSteps[] = {
        {KX_YESDIRS_BACKUP_FILTERS, "GetRawFilterItems(KX_YESDIRS_BACKUP_FILTERS) failed"},
        {KX_YESFILES_BACKUP_FILTERS, "GetRawFilterItems(KX_YESFILES_BACKUP_FILTERS) failed"},
        {KX_NODIRS_BACKUP_FILTERS, "GetRawFilterItems(KX_NODIRS_BACKUP_FILTERS) failed"},
        {KX_NOFILES_BACKUP_FILTERS, "GetRawFilterItems(KX_NOFILES_BACKUP_FILTERS) failed"},
    };
    for (const auto& step : kFilterSteps) {
        e = m_ptrPrivate->GetRawFilterItems(subclient, step.type);
        if (e.IsError()) return e.Push(FXLOC, "%s", step.failure);
    }
    return CZuError::Success();
}

boost::shared_ptr<CExtensionGroupings> CSubclientConfiguration::GetExtensionGroupings()
{
    return m_ptrPrivate->m_ptrExtensionGroupings;
}

CTimeStamp CSubclientConfiguration::GetQueryTime() const
{
    return m_ptrPrivate->m_queryTime;
}

// Refers to the live map, so a later Load shows through it, and it must not be used after the
// private object is gone.
const std::map<uint32_t, CSubclientInfoPtr>& CSubclientConfiguration::GetSubclients() const
{
    return m_ptrPrivate->m_subclients;
}

const CContentItemList& CSubclientConfiguration::GetNewContentSinceLastBackup() const
{
    return m_ptrPrivate->m_newContentSinceLastBackup;
}
