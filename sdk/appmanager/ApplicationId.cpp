#include "appmanager/ApplicationId.h"

#include "appmanager/CentralServerWorld.h"

#include <cstdlib>

namespace {
unsigned long ParseSubclientId(const std::string& text)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return strtoul(text.c_str(), nullptr, 10);
}
} // namespace

ApplicationId::ApplicationId(const char* idString)
    : m_text(idString != nullptr ? idString : ""), m_subclientId(ParseSubclientId(m_text))
{
}

int ApplicationId::getApplicationId(void*)
{
    if (m_subclientId == 0) return 87;
    SCentralServerSubclient record;
    return CCentralServerWorld::Get().FindSubclient(m_subclientId, record) ? 0 : 1168;
}

int ApplicationId::getAppType(unsigned long& appType, void*)
{
    SCentralServerSubclient record;
    if (m_subclientId == 0 || !CCentralServerWorld::Get().FindSubclient(m_subclientId, record)) return 1168;
    if (record.appTypeResult != 0) return record.appTypeResult;
    appType = record.appType;
    return 0;
}

Subclient* ApplicationId::getSubclient(void*)
{
    SCentralServerSubclient record;
    if (m_subclientId == 0 || !CCentralServerWorld::Get().FindSubclient(m_subclientId, record) || !record.configReadable)
        return nullptr;
    if (!m_subclient) m_subclient.reset(new Subclient(m_subclientId));
    return m_subclient.get();
}
