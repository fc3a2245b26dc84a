/*
 * Stores each value under its key with a type tag and gives it back only to a Read of that type.
 * The Read overloads share Find, whose null result means either an absent key, with e left as it
 * was, or a type mismatch, with e set.
 */
#include "scanengine/Bag.h"

void CBag::Write(const std::string& key, const std::string& value)
{
    SValue& v = m_values[key];
    v.type = typeText;
    v.text = value;
    // The key may have held a number before, so the unused field is cleared too.
    v.number = 0;
}

void CBag::Write(const std::string& key, bool value)
{
    SValue& v = m_values[key];
    v.type = typeFlag;
    v.text.clear();
    v.number = value ? 1 : 0;
}

void CBag::Write(const std::string& key, uint64_t value)
{
    SValue& v = m_values[key];
    v.type = typeNumber;
    v.text.clear();
    v.number = value;
}

const CBag::SValue* CBag::Find(std::string_view key, EType type, CZuError& e) const
{
    std::map<std::string, SValue, std::less<> >::const_iterator it = m_values.find(key);
    if (it == m_values.end()) return nullptr;
    if (it->second.type != type) {
        // A string_view need not end with a zero byte, so the length is passed along.
        e = FXErrorUtil::ErrorWin32(FXLOC, 13, "bag value [%.*s] is of another type", static_cast<int>(key.size()), key.data());
        return nullptr;
    }
    return &it->second;
}

CZuError CBag::Read(std::string_view key, std::string& value) const
{
    CZuError e;
    const SValue* v = Find(key, typeText, e);
    if (v != nullptr) value = v->text;
    return e;
}

CZuError CBag::Read(std::string_view key, bool& value) const
{
    CZuError e;
    const SValue* v = Find(key, typeFlag, e);
    if (v != nullptr) value = v->number != 0;
    return e;
}

CZuError CBag::Read(std::string_view key, uint64_t& value) const
{
    CZuError e;
    const SValue* v = Find(key, typeNumber, e);
    if (v != nullptr) value = v->number;
    return e;
}
