/*
 * Answers a file-system subclient's configuration text and raw filter lists from the
 * central-server world, as of a date when setDate has given one. Each read looks the record up
 * anew by subclient id, and the dates, texts and filter types asked for are noted in the world's
 * requests. A static object also registers this class as the maker of file-system subclients.
 */
#include "fssubclientcfg/SubclientConf.h"

#include "appmanager/BackupContent.h"
#include "appmanager/ApplicationId.h"
#include "appmanager/CentralServerWorld.h"

#include <iterator>

void SubclientConf::setDate(const KXDate& date)
{
    m_dateSet = true;
    m_date = date.GetUnixTime();
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) { r.filterDate = date.GetUnixTime(); });
}

int SubclientConf::getConfigText(std::string& text, void*)
{
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(getSubclientId(), record)) return 1168;
    // Subclient 7 dated 100 gives "7@100". Without a date it gives "7@-", which
    // FSSubclientConf::nodirs refuses because it compares with a number.
    text = std::to_string(getSubclientId()) + "@" + (m_dateSet ? std::to_string(m_date) : std::string("-"));
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) { r.configTextAsked = text; });
    return 0;
}

int SubclientConf::getFilters(unsigned int filterType, BackupContent& content, void*, bool, bool, bool)
{
    const int type = static_cast<int>(filterType);
    // Noted before the lookup, so a read for an unknown subclient or a failing type is recorded
    // too.
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) { r.filterReads.push_back(type); });
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(getSubclientId(), record)) return 1168;
    auto failure = record.filterResults.find(type);
    // A stored result of 0 is no failure and goes on to the list.
    if (failure != record.filterResults.end() && failure->second != 0) return failure->second;
    const std::map<int, std::vector<std::string>>* filters = &record.filters;
    if (m_dateSet) {
        auto asOf = record.history.upper_bound(m_date);
        // The latest history entry at or before the date replaces the current filters as a whole;
        // a date before the first entry keeps the current ones.
        if (asOf != record.history.begin()) filters = &std::prev(asOf)->second.filters;
    }
    auto list = filters->find(type);
    // A type without a list is a success that appends nothing.
    if (list != filters->end())
        for (const std::string& entry : list->second) content.addToContent(entry);
    return 0;
}

int SubclientConf::getRawFilters(int kind, BackupContent& content, void* context, bool flag1, bool flag2, bool flag3)
{
    // getFilters is virtual, so a derived class that overrides it changes this read as well.
    return getFilters(static_cast<unsigned int>(kind), content, context, flag1, flag2, flag3);
}

namespace {
// A file-system subclient's object is its configuration.
struct SRegisterFileSystemSubclient {
    SRegisterFileSystemSubclient()
    {
        // Runs during static initialization, so the maker is in place without a call from
        // elsewhere.
        ApplicationId::SetFileSystemSubclientMaker([](unsigned long id) -> Subclient* { return new SubclientConf(id); });
    }
} s_registerFileSystemSubclient;
} // namespace
