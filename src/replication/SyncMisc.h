// Names of the replication restore's system-wide mutexes.
#pragma once

#include <string>

class SXSyncMisc {
public:
    // "syncrestore_<focus>_": the prefix of the named mutex of a replication
    // restore on this instance; the argument does not enter the name.
    static std::string syncSubClientMutexName(int subclient);
};
