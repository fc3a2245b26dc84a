// The record store of a replication restore with the source paths whose
// volumes the restore protects. The protection steps (snapshot, revert, lock
// and unlock of a volume) protect nothing on this platform: they trace their
// entry and exit and succeed.
#pragma once

#include "replication/MirrorflowReplication.h"

#include <string>
#include <vector>

class CMirrorflowVolumeProtectionPrivate;

class CMirrorflowVolumeProtection : public CMirrorflowReplication {
public:
    CMirrorflowVolumeProtection();
    explicit CMirrorflowVolumeProtection(const unsigned long long& jobId);
    CMirrorflowVolumeProtection(const unsigned long long& jobId, std::string& sourcePath);
    ~CMirrorflowVolumeProtection() override;

    // Empties the path list, then resets the store.
    CZuError Reset();
    // Appends a path that is not empty and not yet listed (FXPath::IsSamePathAs).
    void AddSourcePath(const std::string& path);
    CZuError CreateProtectionSnapshot();
    CZuError RevertProtectionSnapshot();

    const std::vector<std::string>& GetSourcePaths() const { return m_sourcePaths; }

protected:
    std::vector<std::string> m_sourcePaths;
    boost::shared_ptr<CMirrorflowVolumeProtectionPrivate> m_private;
};

CZuError LockVolume(const std::string& volume);
CZuError UnlockVolume(const std::string& volume);
