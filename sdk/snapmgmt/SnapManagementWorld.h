// Snapshot management as the stand-in knows it: the control-host entries of
// the arrays (by control-host id, found by array id), the cluster entry of
// each vserver's control host, configuration values per control host, and
// the error a failed lookup reports. Tests fill it and reset it
// (zutest::CScopedSnapManagement, testing/SnapManagementTesting.h). Safe for
// use by several threads at once: one lock guards the world.
#pragma once

#include "snapmgmt/SMControlHostInfo.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CSnapManagementWorld {
public:
    static CSnapManagementWorld& Get();

    void Reset();
    // Adds or replaces the entry under its control-host id.
    void DefineEntry(const SMControlHostInfo& entry);
    // The cluster entry (by id) of a vserver's control host.
    void DefineCluster(int vserverControlHostId, int clusterControlHostId);
    void DefineConfigInt(int controlHostId, const std::string& name, int value);
    void DefineConfigStr(int controlHostId, const std::string& name, const std::string& value);
    // What a failed lookup reports from now on (default 2, "Entry not found").
    void SetLookupError(int code, const std::string& text);
    // The flavours the clients were made with, in order.
    std::vector<int> Flavours() const;

    void RecordFlavour(int flavour);
    bool FindByArrayId(const std::string& arrayId, SMControlHostInfo& entry) const;
    bool FindCluster(int controlHostId, SMControlHostInfo& entry) const;
    bool ConfigInt(int controlHostId, const std::string& name, int& value) const;
    bool ConfigStr(int controlHostId, const std::string& name, std::string& value) const;
    std::pair<int, std::string> LookupError() const;

private:
    CSnapManagementWorld() {}

    mutable std::mutex m_lock;
    std::map<int, SMControlHostInfo> m_entries;
    std::map<int, int> m_clusters;
    std::map<std::pair<int, std::string>, int> m_ints;
    std::map<std::pair<int, std::string>, std::string> m_strings;
    int m_errorCode = 2;
    std::string m_errorText = "Entry not found";
    std::vector<int> m_flavours;
};
