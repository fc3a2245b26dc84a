// The platform's snapshot-management client: control-host entries (array
// logins) and per-array configuration values. Answered from the
// process-wide CSnapManagementWorld (snapmgmt/SnapManagementWorld.h).
#pragma once

#include "snapmgmt/SMControlHostInfo.h"

#include <string>

// The base of the management clients; it keeps the service flavour.
class KXMMbase {
public:
    explicit KXMMbase(int flavour) : m_flavour(flavour) {}
    virtual ~KXMMbase() {}
    int getFlavour() const { return m_flavour; }

private:
    int m_flavour;
};

class KXMMSnapAPI : public KXMMbase {
public:
    // The flavour is recorded in the world.
    explicit KXMMSnapAPI(int flavour);

    // The entry whose array id is the name: true with the entry filled;
    // false (entry untouched, the last error set) when there is none.
    bool getControlHostInfoByArrayId(const std::string& arrayName, SMControlHostInfo& entry);
    // The entry related by type to the entry's control-host id (0x10000:
    // the cluster entry of a vserver): true with it, else false.
    bool getControlHostInfo(int type, SMControlHostInfo& entry);
    // The last error of this client (0 and "" before any).
    void getErrCodeAndString(int& code, std::string& text) const;
    // A configuration value of a control host: non-zero when it is set.
    int getArrayConfigValueInt(int controlHostId, const std::string& name, int& value);
    int getArrayConfigValueStr(int controlHostId, const std::string& name, std::string& value);

private:
    int m_lastCode = 0;
    std::string m_lastText;
};
