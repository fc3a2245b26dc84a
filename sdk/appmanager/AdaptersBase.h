// The platform's adapters to the central server's tables: a common base and
// the two adapters this library uses, the additional settings of a client
// and the options of a job. Both answer from the central-server world
// (appmanager/CentralServerWorld.h): settings that tests define by client id
// and name, and a record of every job option written.
#pragma once

#include <string>

class AdaptersBase {
public:
    AdaptersBase() {}
    virtual ~AdaptersBase() {}
};

class AdvancedSettingsHelper : public AdaptersBase {
public:
    // 0 with the value of the setting for the client; the setting's failure,
    // or 1168 when the client has no such setting (value untouched). The
    // number and the table name are recorded with the read.
    int get(int clientId, int number, const std::string& name, const std::string& table, int& value, void* context);
};

class App_MiscOptions : public AdaptersBase {
public:
    // Writes an option of a job: 0, or the failure the world scripts.
    int setMiscOption(long long jobId, int option, int value1, int value2, const char* text, unsigned int plexonId,
                      void* context);
};
