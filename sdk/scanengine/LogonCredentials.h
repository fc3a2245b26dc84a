// The credentials a scan logs on with to reach a remote share. Only held and
// handed on here; nothing on this platform decrypts or uses them.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

class CLogonCredentials {
public:
    CLogonCredentials() {}
    CLogonCredentials(const std::string& domain, const std::string& userName)
        : m_domain(domain), m_userName(userName) {}
    ~CLogonCredentials() {}

    const std::string& GetDomain() const { return m_domain; }
    const std::string& GetUserName() const { return m_userName; }

private:
    std::string m_domain;
    std::string m_userName;
};
typedef boost::shared_ptr<CLogonCredentials> CLogonCredentialsPtr;
