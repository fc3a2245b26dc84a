/*
 * Answers a subclient's no-directories list as of a point in time. load checks that the subclient
 * is known and keeps its id and time; nodirs then looks the record up afresh with them.
 */
#include "fssubclientcfg/FSSubclientConf.h"

#include "appmanager/CentralServerWorld.h"
#include "logging/LogWriter.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>

void TDebuggable::debug(int level, const char* format, ...)
{
    // vsnprintf ends the text within the buffer, so a longer line is cut at 1023 characters.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    KXLOG(level, "%s", text);
}

int FSSubclientConf::load(ApplicationId& applicationId, long long unixTime)
{
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(applicationId.getSubclientId(), record) || record.fsLoadResult != 0)
        return -1;
    // A failed load returns above, so the id and time of an earlier successful load stay in force.
    m_loaded = true;
    m_subclientId = applicationId.getSubclientId();
    m_time = unixTime;
    return 0;
}

int FSSubclientConf::nodirs(FSCallback* callback, const std::string& configText)
{
    if (!m_loaded || callback == nullptr) return -1;
    // The text must name the loaded subclient and time exactly: subclient 7 loaded for time 100
    // accepts only "7@100".
    if (configText != std::to_string(m_subclientId) + "@" + std::to_string(m_time)) return -1;
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(m_subclientId, record) || record.nodirsResult != 0) return -1;
    const std::vector<std::string>* list = &record.nodirs;
    auto asOf = record.history.upper_bound(m_time);
    // upper_bound finds the first entry later than the load time, so the one before it applies.
    // With entries at 100 and 200, times 100 and 150 both pick the first, while 99 has none before
    // it and keeps the current list.
    if (asOf != record.history.begin()) list = &std::prev(asOf)->second.nodirs;
    for (const std::string& line : *list) callback->putLine(line.c_str());
    return 0;
}
