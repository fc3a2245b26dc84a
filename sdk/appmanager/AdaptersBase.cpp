/*
 * Turns settings reads and option writes into records, field by field, for the shared
 * CCentralServerWorld, whose answer goes back unchanged.
 */
#include "appmanager/AdaptersBase.h"

#include "appmanager/CentralServerWorld.h"

int AdvancedSettingsHelper::get(int clientId, int number, const std::string& name, const std::string& table,
                                int& value, void*)
{
    // Nothing here sets value first; what it holds afterwards is up to AnswerSetting.
    SCentralServerSettingRead read;
    read.clientId = clientId;
    read.number = number;
    read.name = name;
    read.table = table;
    return CCentralServerWorld::Get().AnswerSetting(read, value);
}

int App_MiscOptions::setMiscOption(long long jobId, int option, int value1, int value2, const char* text,
                                   unsigned int plexonId, void*)
{
    // Of text only its nullness is kept, so "" and "abc" give equal records.
    SCentralServerMiscOption record;
    record.jobId = jobId;
    record.option = option;
    record.value1 = value1;
    record.value2 = value2;
    record.textNull = text == nullptr;
    record.plexonId = plexonId;
    return CCentralServerWorld::Get().AnswerMiscOption(record);
}
