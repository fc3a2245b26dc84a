/*
 * Turns an id text into a subclient number once, at construction, and answers questions about it
 * from the process-wide world. Zero marks a text that could not be parsed, and the lookups test
 * for it before asking. Each call fetches a fresh copy of the record, so numbers and failures
 * follow later changes, while the Subclient and KXClient objects are built on first success and
 * then kept. The file-system maker is shared by all ids and has to be registered before the first
 * getSubclient that needs it.
 */
#include "appmanager/ApplicationId.h"

#include "appmanager/CentralServerWorld.h"

#include <cstdlib>

namespace {
bool IsDecimal(const std::string& text)
{
    // Nineteen digits stay below 2^64, so a 64-bit conversion cannot overflow. Signs and blanks,
    // which strtoul would accept, are refused here.
    return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

unsigned long ParseSubclientId(const std::string& text)
{
    // "57" and "2:57" both give 57; ":57", "2:" and "2:5:7" give 0, because both sides of the
    // first colon must be plain digits.
    const size_t colon = text.find(':');
    const std::string id = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos && !IsDecimal(text.substr(0, colon))) return 0;
    return IsDecimal(id) ? strtoul(id.c_str(), nullptr, 10) : 0;
}
} // namespace

// m_text is declared before m_subclientId and so is initialized first; swapping the declarations
// would parse an unconstructed string.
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

namespace {
ApplicationId::FileSystemSubclientMaker s_fileSystemSubclientMaker = nullptr;
}

void ApplicationId::SetFileSystemSubclientMaker(FileSystemSubclientMaker maker)
{
    s_fileSystemSubclientMaker = maker;
}

Subclient* ApplicationId::getSubclient(void*)
{
    SCentralServerSubclient record;
    if (m_subclientId == 0 || !CCentralServerWorld::Get().FindSubclient(m_subclientId, record) || !record.configReadable)
        return nullptr;
    // Record and maker decide the object's type only on this first creation; later calls return
    // the same pointer as long as the checks above still pass.
    if (!m_subclient)
        m_subclient.reset(record.fileSystem && s_fileSystemSubclientMaker != nullptr ? s_fileSystemSubclientMaker(m_subclientId)
                                                                             : new Subclient(m_subclientId));
    return m_subclient.get();
}

KXClient* ApplicationId::getClient(void*)
{
    SCentralServerSubclient record;
    if (m_subclientId == 0 || !CCentralServerWorld::Get().FindSubclient(m_subclientId, record) || !record.clientReadable)
        return nullptr;
    if (!m_client) m_client.reset(new KXClient(static_cast<unsigned int>(record.clientId)));
    return m_client.get();
}

AppIdInfo ApplicationId::getAppIdInfo() const
{
    AppIdInfo info;
    info.subclientId = m_subclientId;
    const size_t colon = m_text.find(':');
    // strtoull stops at the colon, so "2:57" gives 2.
    if (colon != std::string::npos) info.plexonId = strtoull(m_text.c_str(), nullptr, 10);
    SCentralServerSubclient record;
    if (m_subclientId != 0 && CCentralServerWorld::Get().FindSubclient(m_subclientId, record)) {
        info.clientId = record.clientId;
        info.appType = record.appType;
        info.instanceId = record.instanceId;
        info.backupsetId = record.backupsetId;
    }
    return info;
}
