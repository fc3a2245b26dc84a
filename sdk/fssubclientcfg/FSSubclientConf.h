// The file-system subclient's configuration of the platform as of a time,
// and the line sink it writes its lists to. Answered from the central-server
// world (appmanager/CentralServerWorld.h): the no-directories list of the
// configuration history as of the load time (SCentralServerConfigAsOf), else
// the record's current list.
#pragma once

#include "appmanager/ApplicationId.h"

#include <string>

// The platform's base of objects with a debug channel.
class TDebuggable {
public:
    virtual ~TDebuggable() {}
    // Writes a line at that level through the process's log writer.
    virtual void debug(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Receives the lines of a list, one call per line.
class FSCallback : public TDebuggable {
public:
    ~FSCallback() override {}
    virtual int putLine(const char* line) = 0;
};

class FSSubclientConf {
public:
    FSSubclientConf() {}

    // Loads the configuration of the application's subclient as of the Unix
    // time: 0, or negative when the world does not know the subclient or
    // marks the load failed.
    int load(ApplicationId& applicationId, long long unixTime);
    // Writes the no-directories list to the callback, line by line: 0, or
    // negative before a load, for a text that is not the configuration
    // text of the same subclient and time (SubclientConf::getConfigText),
    // or when the world marks the list failed.
    int nodirs(FSCallback* callback, const std::string& configText);

private:
    bool m_loaded = false;
    unsigned long m_subclientId = 0;
    long long m_time = 0;
};
