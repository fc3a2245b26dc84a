// The indexing service as the stand-in knows it: one process-wide world that
// records every call of every IndexingConnection, with deep copies of the
// records and messages it was given, and answers each call with 0 unless a
// test scripted another result. Tests fill it and reset it through
// zutest::CScopedIndexingService (testing/IndexingServiceTesting.h).
// Safe for use by several threads at once: one lock guards the world.
#pragma once

#include "index/IndexingConnection.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// One call of a connection, as it was made.
struct SIndexingCall {
    std::string name;            // the operation's name, e.g. "sendAfileInfo"
    unsigned long connection = 0; // the connection's serial
    std::vector<uint64_t> numbers; // the number and flag arguments, in order
    std::vector<std::string> texts; // the text arguments, in order ("" for null)
    bool nullText = false;         // sendFileInfo: its text argument was null
    ArchiveFileId_t afile;         // sendAfileInfo
    CNMessageBase message;         // sendMetaDataInfo, sendIndexingV2Command
    CXFileHeader header;           // sendFileInfo
    bool nullArgument = false;     // the record or message pointer was null
    int result = 0;                // what the call answered
};

class CIndexingServiceWorld {
public:
    static CIndexingServiceWorld& Get();

    // Forgets every call and scripted result; connection serials start again.
    void Reset();
    // The nth call of that name from now on (1: the next; 0: every one)
    // answers result. A scripted "initialize" failure leaves the connection
    // unable to send.
    void SetResult(const std::string& name, int nth, int result);
    // The calls of that name (every call when empty), in call order.
    std::vector<SIndexingCall> Calls(const std::string& name = std::string()) const;

    unsigned long NewConnection();
    // Records the call, sets its result and returns it: a scripted result,
    // else refused (-1) when the connection is not initialised, else 0.
    int Answer(SIndexingCall& call, bool initialized);

private:
    CIndexingServiceWorld() {}

    struct SScript {
        int nth = 0;
        int result = 0;
    };

    mutable std::mutex m_lock; // guards everything below
    unsigned long m_connections = 0;
    std::vector<SIndexingCall> m_calls;
    std::map<std::string, int> m_counts;
    std::multimap<std::string, SScript> m_scripts;
};
