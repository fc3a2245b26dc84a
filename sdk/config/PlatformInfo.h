// The client's settings store, read by section and value name. An absent value
// keeps the caller's default: the getters return 0 and leave it untouched.
#pragma once

#include <cstdint>
#include <string>

class KXPlatformInfo {
public:
    static int getString(const std::string& section, const std::string& name, std::string* value);
    static int getNumber(const std::string& section, const std::string& name, uint64_t* value);
    static int getNumber(const std::string& section, const std::string& name, unsigned int* value)
    {
        uint64_t v = 0;
        int r = getNumber(section, name, &v);
        if (r != 0 && value != nullptr) *value = static_cast<unsigned int>(v);
        return r;
    }
    static int setString(const std::string& section, const std::string& name, const std::string& value);
    // This machine's client name: the settings value "Machine"/"sPhysicalMachine"
    // when set, else the host name.
    static std::string getPhysicalMachine();
};

// The store behind KXPlatformInfo: a process-wide map that tests fill and reset.
class CSettingsStore {
public:
    static void Set(const std::string& section, const std::string& name, const std::string& value);
    static void Remove(const std::string& section, const std::string& name);
    static void Clear();
    static bool Get(const std::string& section, const std::string& name, std::string& value);
    // Bumped on every change, so that values cached per process can be re-read by tests.
    static uint64_t Generation();
};
