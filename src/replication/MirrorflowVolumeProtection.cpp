/*
 * Adds a list of source paths to the replication record store. The constructors pass the job id on
 * to the base class, and paths enter the list through AddSourcePath, which keeps it free of empty
 * and repeated ones. The snapshot and volume lock calls do not touch that list.
 */
#include "replication/MirrorflowVolumeProtection.h"

#include "foundation/FXPath.h"
#include "logging/LogWriter.h"
#include "replication/MirrorflowVolumeProtectionPrivate.h"

#include <algorithm>

CMirrorflowVolumeProtection::CMirrorflowVolumeProtection()
    : CMirrorflowReplication(), m_private(new CMirrorflowVolumeProtectionPrivate())
{
}

CMirrorflowVolumeProtection::CMirrorflowVolumeProtection(const unsigned long long& jobId)
    : CMirrorflowReplication(jobId), m_private(new CMirrorflowVolumeProtectionPrivate())
{
}

// Delegates to the job constructor, so the base store and the private part exist before the path
// is added. An empty path leaves the list empty.
CMirrorflowVolumeProtection::CMirrorflowVolumeProtection(const unsigned long long& jobId, std::string& sourcePath)
    : CMirrorflowVolumeProtection(jobId)
{
    AddSourcePath(sourcePath);
}

CMirrorflowVolumeProtection::~CMirrorflowVolumeProtection() {}

CZuError CMirrorflowVolumeProtection::Reset()
{
    m_sourcePaths.clear();
    return CMirrorflowReplication::Reset();
}

void CMirrorflowVolumeProtection::AddSourcePath(const std::string& path)
{
    if (path.empty()) return;
    // The first spelling of a path stays; a later one that IsSamePathAs finds equal is dropped.
    bool listed = std::any_of(m_sourcePaths.begin(), m_sourcePaths.end(),
                              [&path](const std::string& stored) { return FXPath::IsSamePathAs(stored, path); });
    if (!listed) m_sourcePaths.push_back(path);
}

CZuError CMirrorflowVolumeProtection::CreateProtectionSnapshot()
{
    KXDEBUG_FUNCTION();
    return CZuError::Success();
}

CZuError CMirrorflowVolumeProtection::RevertProtectionSnapshot()
{
    KXDEBUG_FUNCTION();
    return CZuError::Success();
}

CZuError LockVolume(const std::string& volume)
{
    KXDEBUG_FUNCTION();
    (void)volume;
    return CZuError::Success();
}

CZuError UnlockVolume(const std::string& volume)
{
    KXDEBUG_FUNCTION();
    (void)volume;
    return CZuError::Success();
}
