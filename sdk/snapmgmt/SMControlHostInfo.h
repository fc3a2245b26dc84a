// One control-host entry of snapshot management: an array's management
// login as the platform stores it (the password encrypted). A plain record.
#pragma once

#include <string>

class SMControlHostInfo {
public:
    SMControlHostInfo() {}

    int getControlHostId() const { return m_controlHostId; }
    const std::string& getSMArrayId() const { return m_arrayId; }
    const std::string& getSMHostUserName() const { return m_userName; }
    // Encrypted (KXPassword).
    const std::string& getSMHostPassword() const { return m_password; }
    const std::string& getSMHostIP() const { return m_hostIP; }
    unsigned int getSMHostFlags() const { return m_flags; }

    void reset() { *this = SMControlHostInfo(); }
    void setControlHostId(int id) { m_controlHostId = id; }

    // How the platform (and tests) fill it.
    void setSMArrayId(const std::string& arrayId) { m_arrayId = arrayId; }
    void setSMHostUserName(const std::string& userName) { m_userName = userName; }
    void setSMHostPassword(const std::string& encrypted) { m_password = encrypted; }
    void setSMHostIP(const std::string& hostIP) { m_hostIP = hostIP; }
    void setSMHostFlags(unsigned int flags) { m_flags = flags; }

private:
    int m_controlHostId = 0;
    std::string m_arrayId;
    std::string m_userName;
    std::string m_password;
    std::string m_hostIP;
    unsigned int m_flags = 0;
};
