// The installation of the client software on this machine, as the platform's
// registry would describe it: its instances with their folders, switches and
// active clients, the installed packages, the deduplication databases of each
// client and the registered production-data mounts. There is one world per
// process; tests fill it and reset it (zutest::CScopedInstallation in
// testing/InstallationTesting.h). The accessors of config/PlatformAccessors.h,
// KXPlatformInfo's installation calls and CSIDBClientApi answer from it.
// All members may be called from several threads at once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One instance of the client software. An absent folder (nullopt) is one the
// platform cannot answer: its accessor gives a null pointer.
struct SInstallationInstance {
    std::string name;
    bool focusable = true;  // false: setFocus on it fails
    bool dataMover = true;  // false: invalidKXPlatform answers non-zero on it
    std::optional<std::string> baseHomeDirectory;
    std::optional<std::string> jobControlDirectory;
    std::optional<std::string> vastelDirectory;   // the product home folder
    std::optional<std::string> vastelTempDirectory;
    std::optional<std::string> logFilesDirectory;
    unsigned enableVastelDirFiltering = 0;
    unsigned disableVastelMtPathFiltering = 0;
    // Disk-library mount paths by index; nullopt: that one cannot be read.
    std::vector<std::optional<std::string>> magneticMountPaths;
    std::vector<std::optional<std::string>> movedMagneticMountPaths;
    // When set, the count the platform reports in place of the list's size.
    std::optional<int> magneticMountPathCount;
    std::optional<int> movedMagneticMountPathCount;
    // The active clients, in the platform's order. Their job-results folders
    // are the settings of section "JobResultsDirectory" (config/PlatformAccessors.h).
    std::vector<std::string> activeClients;
    // Index-cache folders by client; a client without one answers null.
    std::map<std::string, std::string> indexCacheDirectories;
};

class CInstallationWorld {
public:
    static CInstallationWorld& Get();

    // Forgets everything: no instance, no package, no database, no mount.
    void Reset();

    // Adds the instance, or replaces the one of the same name. The first
    // instance defined is the default one, on which an empty name focuses.
    void DefineInstance(const SInstallationInstance& instance);
    // The names of all instances, in the order they were first defined.
    std::vector<std::string> InstanceNames() const;
    // A copy of the named instance ("" the default); false when there is none.
    bool FindInstance(const std::string& name, SInstallationInstance& instance) const;

    // The installed package ids; with readable false the list cannot be read.
    void SetInstalledPackages(const std::vector<int>& packages, bool readable = true);
    bool InstalledPackages(std::vector<int>& packages) const;

    // A client's local deduplication database root and its single-instance
    // database folders; a client without them has none.
    void SetCLDBRootFolder(const std::string& client, const std::string& folder);
    bool CLDBRootFolder(const std::string& client, std::string& folder) const;
    void SetSIDBFolders(const std::string& client, const std::vector<std::string>& folders);
    bool SIDBFolders(const std::string& client, std::vector<std::string>& folders) const;

    // The folders registered for production-data mounts by mount name.
    void RegisterProductionMount(const std::string& name, const std::string& folder);
    std::string ProductionMount(const std::string& name) const;

    // Production-data mounts registered with their cleanup: a registration
    // answers <root>/<name> (made with its parents when missing) and keeps
    // the library and entry point; again, it replaces them. Without a root
    // ("" after Reset) it registers nothing and answers "".
    struct SProductionDataMount {
        std::string name;
        std::string folder;
        std::string library;
        std::string cleanupFunction;
    };
    void SetProductionDataRoot(const std::string& folder);
    std::string RegisterProductionDataMount(const std::string& name, const std::string& library,
                                            const std::string& cleanupFunction);
    bool ProductionDataMount(const std::string& name, SProductionDataMount& mount) const;

    // The machine's running services (UXService::getAllServices), in the
    // order defined; Reset stops them all.
    void DefineRunningService(const std::string& name, const std::string& program);
    // Every listing of the running services fails with the code from now on
    // (0: none); Reset clears it.
    void FailServiceListing(int code);

    // Every registration of a production-data mount, in the order made
    // (ProductionDataMount keeps only the last of each name); Reset empties it.
    std::vector<SProductionDataMount> ProductionDataRegistrations() const;

    // The deployment (Plexon) id of the installation; 0 until set.
    void SetPlexonId(unsigned long long plexonId);
    unsigned long long PlexonId() const;

private:
    CInstallationWorld() {}

    mutable std::mutex m_lock; // guards every member below
    std::vector<SInstallationInstance> m_instances;
    std::vector<int> m_packages;
    bool m_packagesReadable = true;
    std::map<std::string, std::string> m_cldbRoots;
    std::map<std::string, std::vector<std::string>> m_sidbFolders;
    std::map<std::string, std::string> m_productionMounts;
    unsigned long long m_plexonId = 0;
    std::string m_productionDataRoot;
    std::map<std::string, SProductionDataMount> m_productionDataMounts;
    std::vector<SProductionDataMount> m_productionDataRegistrations;
};
