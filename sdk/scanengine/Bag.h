// The scan engine's property bag: typed values (text, flag, unsigned 64-bit
// number) by key, carried by every scanned item. Readers set their value to a
// default first and may ignore the result, so an absent key keeps the default.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

// Key constants of the item bag.
class SXBagId {
public:
    static constexpr const char* idMigrationAssistant = "MigrationAssistant";
    static constexpr const char* idContentPush = "ContentPush";
    static constexpr const char* idExtentQualifiedFile = "ExtentQualifiedFile";
    static constexpr const char* idExtentBackupFileExtentSize = "ExtentBackupFileExtentSize";
    static constexpr const char* idItemACLOnly = "ItemACLOnly";
    static constexpr const char* idExtentFeatureEnabledExplicitly = "ExtentFeatureEnabledExplicitly";
};

// Not guarded: the engine fills an item's bag before handing the item on, and
// consumers only read it.
class CBag {
public:
    CBag() {}
    ~CBag() {}

    // A key written again takes the new value and type.
    void Write(const std::string& key, const std::string& value);
    // Without this overload a string literal would pick the bool one.
    void Write(const std::string& key, const char* value) { Write(key, std::string(value != nullptr ? value : "")); }
    void Write(const std::string& key, bool value);
    void Write(const std::string& key, uint64_t value);

    // Win32 1168 (not found) for an absent key, 13 (invalid data) for a value
    // of another type; the value is left untouched in both cases.
    CZuError Read(const std::string& key, std::string& value) const;
    CZuError Read(const std::string& key, bool& value) const;
    CZuError Read(const std::string& key, uint64_t& value) const;

    bool Contains(const std::string& key) const { return m_values.count(key) != 0; }
    size_t Size() const { return m_values.size(); }

private:
    enum EType { typeText, typeFlag, typeNumber };
    struct SValue {
        EType type;
        std::string text;
        uint64_t number; // the flag as 0 or 1, or the number
    };
    const SValue* Find(const std::string& key, EType type, CZuError& e) const;

    std::map<std::string, SValue> m_values;
};
typedef boost::shared_ptr<CBag> CBagPtr;
