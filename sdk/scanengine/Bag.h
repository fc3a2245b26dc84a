// The scan engine's property bag: typed values (text, flag, unsigned 64-bit
// number) by key, carried by every scanned item. Readers set their value to a
// default first, so an absent key keeps the default.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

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

    // An absent key is the common case (consumers read every key they know of
    // for every item), so it is no error: the value is left untouched and
    // Contains tells it apart. A value of another type is Win32 13 (invalid
    // data), the value again untouched.
    CZuError Read(std::string_view key, std::string& value) const;
    CZuError Read(std::string_view key, bool& value) const;
    CZuError Read(std::string_view key, uint64_t& value) const;

    bool Contains(std::string_view key) const { return m_values.find(key) != m_values.end(); }
    size_t Size() const { return m_values.size(); }

private:
    enum EType { typeText, typeFlag, typeNumber };
    struct SValue {
        EType type;
        std::string text;
        uint64_t number; // the flag as 0 or 1, or the number
    };
    const SValue* Find(std::string_view key, EType type, CZuError& e) const;

    std::map<std::string, SValue, std::less<> > m_values;
};
typedef boost::shared_ptr<CBag> CBagPtr;
