// The client's settings store, read by section and value name. An absent value
// keeps the caller's default: the getters return 0 and leave it untouched.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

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
    // The stored number cut to its low 32 bits (2^32 + 1 reads as 1).
    static int getNumber(const std::string& section, const std::string& name, int* value)
    {
        uint64_t v = 0;
        int r = getNumber(section, name, &v);
        if (r != 0 && value != nullptr) *value = static_cast<int>(static_cast<uint32_t>(v));
        return r;
    }
    static int setString(const std::string& section, const std::string& name, const std::string& value);
    // This machine's client name: the settings value "Machine"/"sPhysicalMachine"
    // when set, else the host name.
    static std::string getPhysicalMachine();

    // The installation (config/Installation.h), seen from one instance: the
    // default one until setFocus names another (1 when it exists and can be
    // focused, else 0 with the focus unchanged).
    int setFocus(const std::string& instance);
    // Appends the focused instance's active clients; 0 when it has none to give.
    int getActiveClientList(std::list<std::string>& clients) const;
    // Appends the names of all instances; 1 on success.
    int GetAllInInstances(std::vector<std::string>& instances) const;
    // The installed package ids; 1 on success, 0 when the list cannot be read.
    int GetListOfInstalledPackages(std::vector<int>& packages) const;
    // A client's local deduplication database root: 0 when found.
    int GetCLDBRootFolder(const char* client, std::string& folder) const;

private:
    std::string m_focus;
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
