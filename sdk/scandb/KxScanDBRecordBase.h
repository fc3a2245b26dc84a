// One record of a scan database: a 64-bit key by which the database finds it
// and one 64-bit value. Record kinds derive from this base; the database
// stores every kind the same way and hands a looked-up record back through a
// holder of the candidate's own kind.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class KxScanDBRecordBase;
typedef boost::shared_ptr<KxScanDBRecordBase> KxScanDBRecordBasePtr;

class KxScanDBRecordBase {
public:
    KxScanDBRecordBase() : m_key(0), m_value(0) {}
    KxScanDBRecordBase(uint64_t key, uint64_t value) : m_key(key), m_value(value) {}
    virtual ~KxScanDBRecordBase() {}

    uint64_t GetRecordKey() const { return m_key; }
    uint64_t GetRecordValue() const { return m_value; }
    void SetRecordValues(uint64_t key, uint64_t value)
    {
        m_key = key;
        m_value = value;
    }

    // The table that holds records of this kind.
    virtual const char* GetKindName() const = 0;
    // An empty record of the same kind, for a lookup to fill; empty when it
    // cannot be allocated.
    virtual KxScanDBRecordBasePtr MakeHolder() const = 0;
    // The record as text, for log lines only.
    virtual std::string AsString() const = 0;

private:
    uint64_t m_key;
    uint64_t m_value;
};
