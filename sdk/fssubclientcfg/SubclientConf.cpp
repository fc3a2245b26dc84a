#include "fssubclientcfg/SubclientConf.h"

#include "appmanager/BackupContent.h"
#include "appmanager/ApplicationId.h"
#include "appmanager/CentralServerWorld.h"

void SubclientConf::setDate(const KXDate& date)
{
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) { r.filterDate = date.GetUnixTime(); });
}

int SubclientConf::getFilters(unsigned int filterType, BackupContent& content, void*, bool, bool, bool)
{
    const int type = static_cast<int>(filterType);
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) { r.filterReads.push_back(type); });
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(getSubclientId(), record)) return 1168;
    auto failure = record.filterResults.find(type);
    if (failure != record.filterResults.end() && failure->second != 0) return failure->second;
    auto list = record.filters.find(type);
    if (list != record.filters.end())
        for (const std::string& entry : list->second) content.addToContent(entry);
    return 0;
}

int SubclientConf::getRawFilters(int kind, BackupContent& content, void* context, bool flag1, bool flag2, bool flag3)
{
    return getFilters(static_cast<unsigned int>(kind), content, context, flag1, flag2, flag3);
}

namespace {
// A file-system subclient's object is its configuration.
struct SRegisterFileSystemSubclient {
    SRegisterFileSystemSubclient()
    {
        ApplicationId::SetFileSystemSubclientMaker([](unsigned long id) -> Subclient* { return new SubclientConf(id); });
    }
} s_registerFileSystemSubclient;
} // namespace
