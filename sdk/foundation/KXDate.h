// The platform's date: here a point in time in Unix seconds.
#pragma once

class KXDate {
public:
    KXDate() : m_unixTime(0) {}
    explicit KXDate(long long unixTime) : m_unixTime(unixTime) {}
    ~KXDate() {}

    long long GetUnixTime() const { return m_unixTime; }

private:
    long long m_unixTime;
};
