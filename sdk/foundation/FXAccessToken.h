// The platform's access token of a user that a process impersonates. This
// platform has no impersonation: the library only holds and hands on tokens
// that its callers made, so the record carries the user's name alone.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

class FXAccessToken {
public:
    FXAccessToken() {}
    explicit FXAccessToken(const std::string& userName) : m_userName(userName) {}
    ~FXAccessToken() {}

    const std::string& GetUserName() const { return m_userName; }

private:
    std::string m_userName;
};
typedef boost::shared_ptr<FXAccessToken> FXAccessTokenPtr;
