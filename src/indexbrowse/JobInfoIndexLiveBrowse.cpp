/*
 * Publishes the archive files of a volume snapshot and their mount paths to the index over one
 * IndexingConnection. Publish gathers the archive files, connects, sends a record per archive file
 * number and calls back for the paths; SendBackupInfo supplies that callback, and SendPathSteps
 * sends the GUIDs, additional metadata and file header of one path. The Send methods share the
 * connection, the current archive file number and a sequence counter per number. SendArchFileInfo
 * has to come before SendFileInfo, because it selects the counter that numbers the headers.
 */
#include "indexbrowse/JobInfoIndexLiveBrowse.h"

#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"

#include "appmanager/ApplicationId.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "foundation/StrSafe.h"
#include "guid/GuidApi.h"
#include "index/HostName.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <sys/stat.h>

namespace {
const char kDelimiter = '/';
const bool kIgnoreCase = false;

// Connection flags: every publication, and what live browse adds.
const uint64_t kLiveBrowseFlags = 0x28;

// File-header words whose meaning is the receiver's; their values are fixed.
const uint32_t kFileHeaderVersion = 3;
const uint32_t kFileHeaderType = 0x50C0;
// Bit 44 does not fit a 32-bit int, so the shift is done on an unsigned long long.
const uint64_t kMountPathFlag = 1ull << 44;
const uint32_t kFileHeaderAttributes = 0x80000000u;

// Takes the caller's location, so the error points at the method that was called without a
// connection and not at this helper.
CZuError NoConnection(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 13, "Index connection not initialized");
}
} // namespace

CJobInfoIndexLiveBrowse::CJobInfoIndexLiveBrowse()
    : m_pPrivate(boost::make_shared<CJobInfoIndexLiveBrowsePrivate>()),
      m_pBackupPaths(nullptr),
      m_nConnectionId(0),
      m_nCurrentAfileNumber(0)
{
}

// The backup paths are kept as a raw pointer that this class does not delete; the array must
// outlive the calls that publish it.
CJobInfoIndexLiveBrowse::CJobInfoIndexLiveBrowse(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths,
                                                 uint64_t connectionId, const std::string& connectionName,
                                                 const std::string& connectionHost)
    : m_pPrivate(boost::make_shared<CJobInfoIndexLiveBrowsePrivate>()),
      m_pVolSnapInfo(volSnapInfo),
      m_pBackupPaths(backupPaths),
      m_nConnectionId(connectionId),
      m_sConnectionName(connectionName),
      m_sConnectionHost(connectionHost),
      m_nCurrentAfileNumber(0)
{
}

CJobInfoIndexLiveBrowse::~CJobInfoIndexLiveBrowse() {}

// This and the setters below store values that are read later. Publish hands the plexon id,
// application id and backup level to the connection once, so they must be set before it is called.
void CJobInfoIndexLiveBrowse::SetPlexonId(unsigned long plexonId)
{
    if (m_pPrivate) m_pPrivate->m_plexonId = plexonId;
}

void CJobInfoIndexLiveBrowse::SetAppId(unsigned long appId)
{
    if (m_pPrivate) m_pPrivate->m_appId = appId;
}

void CJobInfoIndexLiveBrowse::SetBackupLevel(KXBkpLevel backupLevel)
{
    if (m_pPrivate) m_pPrivate->m_backupLevel = backupLevel;
}

void CJobInfoIndexLiveBrowse::SetSkipCatalog(bool skipCatalog)
{
    if (m_pPrivate) m_pPrivate->m_skipCatalog = skipCatalog;
}

void CJobInfoIndexLiveBrowse::SetLiveBrowse(bool liveBrowse)
{
    if (m_pPrivate) m_pPrivate->m_liveBrowse = liveBrowse;
}

void CJobInfoIndexLiveBrowse::SetJobStartTime(long long jobStartTime)
{
    if (m_pPrivate) m_pPrivate->m_jobStartTime = jobStartTime;
}

// When set, the version GUID is made from the job start time instead of the file's times and size,
// so the start time must be set as well.
void CJobInfoIndexLiveBrowse::SetUseJobStartTimeForVersionGUID(bool use)
{
    if (m_pPrivate) m_pPrivate->m_useJobStartTimeForVersionGUID = use;
}

// Accepts what FXFile takes as a UNC volume, a path that begins with UNC-NT_, and the same with a
// leading delimiter: /UNC-NT_srv/share matches through the last test.
bool CJobInfoIndexLiveBrowse::IsUncPath(const std::string& path)
{
    return FXFile::IsVolumeUnc(path) || FXString::MatchLeft(path, "UNC-NT_") ||
           FXString::MatchLeft(path, FXString::Format("%c%s", kDelimiter, "UNC-NT_"));
}

// Collects the archive files, connects, sends each record with its paths and then reports the end.
// The first error returns before backupDone, so the service is not told that the backup is done.
CZuError CJobInfoIndexLiveBrowse::Publish(uint64_t flags, const PathPublisher& publishPaths)
{
    if (!m_pPrivate || !m_pVolSnapInfo || m_pBackupPaths == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87);

    CZuError e = m_pPrivate->CollectArchFilesInfo(m_pVolSnapInfo, m_pBackupPaths);
    if (e.IsError()) return e.Push(FXLOC, "Couldn't collect arch file info");
    if (m_pPrivate->m_archFiles.empty()) {
        KXLOG(-1, "Couldn't collect arch file info");
        return FXErrorUtil::ErrorWin32(FXLOC, 13, "Couldn't collect arch file info");
    }

    m_pIndexingConnection = make_shared_nothrow<IndexingConnection>();
    if (!m_pIndexingConnection) return FXErrorUtil::ErrorWin32(FXLOC, 14);

    // The live-browse bits overlap the volume-snapshot flag 0x20: they are
    // or-ed in (0x21 becomes 0x29).
    if (m_pPrivate->m_liveBrowse) flags |= kLiveBrowseFlags;
    std::string clientName, hostName;
    int port = 0, hostFlags = 0;
    // The host string is taken apart only for its host name; initialize gets both the whole string
    // and that name.
    DemangleHostName(m_sConnectionHost, clientName, hostName, port, hostFlags);
    if (m_pIndexingConnection->initialize(m_pPrivate->m_plexonId, m_pPrivate->m_appId, m_nConnectionId,
                                          m_pPrivate->m_backupLevel, m_sConnectionName.c_str(),
                                          m_sConnectionHost.c_str(), hostName.c_str(), flags) != 0) {
        KXLOG(-1, "IndexingConnection::initialize failed");
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "IndexingConnection::initialize failed");
    }

    // The caller keeps the array as it is while it publishes: index it once.
    struct SRecordIndex {
        // Maps each mount path to its record. A later duplicate replaces an earlier one, which
        // matches the scan in SendPathObjectGUIDs. The map holds raw pointers to the records, so
        // the array must not change meanwhile.
        explicit SRecordIndex(CJobInfoIndexLiveBrowsePrivate& p, const CBackupPathInfoArray& paths) : m_private(p)
        {
            for (const CBackupPathInfoPtr& record : paths)
                if (record) m_private.m_lastRecordOfMountPath[record->m_mountPath] = record.get();
            m_private.m_recordIndexBuilt = true;
        }
        // Runs on every way out of Publish, errors included, so no pointer to the caller's records
        // stays behind and later calls go back to the scan.
        ~SRecordIndex()
        {
            m_private.m_lastRecordOfMountPath.clear();
            m_private.m_recordIndexBuilt = false;
        }
        CJobInfoIndexLiveBrowsePrivate& m_private;
    } recordIndex(*m_pPrivate, *m_pBackupPaths);

    // 0 stands for no record sent yet. Neighbouring entries with the same number share one record:
    // the numbers 5, 5, 8 give two records and three calls of publishPaths.
    int lastSent = 0;
    for (const auto& entry : m_pPrivate->m_archFiles) {
        const CArchInfo& archInfo = entry.second;
        if (entry.first != lastSent) {
            ArchiveFileId_t afile;
            afile.plexonId = static_cast<uint32_t>(m_pPrivate->m_plexonId);
            afile.aGroupNumber = static_cast<uint32_t>(archInfo.m_afileInfo.aGroupNumber);
            afile.aFileNumber = static_cast<uint32_t>(entry.first);
            // Sent before the paths, because it makes this number the current one and so picks the
            // counter for the headers that follow.
            e = SendArchFileInfo(&afile, true, archInfo.m_afileInfo.creationTime,
                                 archInfo.m_afileInfo.creationTimeExtra);
            if (e.IsError()) return e.Push(FXLOC);
            lastSent = entry.first;
        }
        e = publishPaths(entry.first, archInfo);
        if (e.IsError()) return e;
    }
    // The publication is complete whatever the service makes of its end.
    (void)m_pIndexingConnection->backupDone(1);
    return CZuError::Success();
}

// Sends the mount path of each entry first, then its backup path. An entry with m_skipPathInfo set
// sends no paths, but Publish has already seen to its archive file record.
CZuError CJobInfoIndexLiveBrowse::SendBackupInfo()
{
    // With live browse on, 0x1 or-ed with 0x28 gives 0x29. The lambda can capture this because
    // Publish calls it before it returns.
    return Publish(0x1, [this](int, const CArchInfo& archInfo) {
        if (archInfo.m_skipPathInfo) return CZuError::Success();
        const std::string& mountPath = archInfo.m_volume.getSourcePath();
        const std::string& backupPath = archInfo.m_backupPath;
        const std::string logicalPath;
        const bool isMountPath = true;
        CZuError e = SendMountPathInfo(mountPath, backupPath, logicalPath, isMountPath, archInfo);
        if (e.IsError()) return e.Push(FXLOC, "Couldn't send mount path info");
        const bool isBackupPath = false;
        e = SendBackupPathInfo(mountPath, backupPath, logicalPath, isBackupPath, archInfo);
        if (e.IsError()) return e.Push(FXLOC, "Couldn't send backup path info");
        return CZuError::Success();
    });
}

CZuError CJobInfoIndexLiveBrowse::SendArchFileInfo(ArchiveFileId_t* afile, bool flag, uint64_t number1, uint64_t number2)
{
    if (!m_pIndexingConnection) return NoConnection(FXLOC);
    if (afile == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    if (m_pIndexingConnection->sendAfileInfo(afile, flag, number1, number2) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                       "IndexingConnection::sendAfileInfo(plexonId:%lu, aGroupNumber:%u, aFileNumber:%u) failed",
                                       static_cast<unsigned long>(m_pPrivate->m_plexonId), afile->aGroupNumber,
                                       afile->aFileNumber);
    // Changed only after the send succeeded, so a failed call leaves later headers on the previous
    // archive file.
    m_nCurrentAfileNumber = afile->aFileNumber;
    // insert leaves an existing entry as it is, so announcing the same file again continues its
    // numbering: after the sequences 0 and 1 the next header gets 2, not 0.
    m_mapNextFileSequence.insert(std::make_pair(m_nCurrentAfileNumber, 0));
    return CZuError::Success();
}

// Sends one metadata message with four GUIDs: the component from the mount path, the object from
// the backup path, the parent from the folder above it, and the version from the path, the
// application and the file's times and size. Without a parent folder or an application GUID
// nothing is sent.
CZuError CJobInfoIndexLiveBrowse::SendPathObjectGUIDs(const std::string& mountPath, const std::string& backupPath,
                                                      const std::string& logicalPath)
{
    if (!m_pIndexingConnection) return NoConnection(FXLOC);
    KXLOG(3, "MountPath=[%s], BackupPath=[%s], LogicalPath=[%s], IgnoreCase=[%s]", mountPath.c_str(),
          backupPath.c_str(), logicalPath.c_str(), kIgnoreCase ? "True" : "False");

    // A GUID the platform could not make stays empty and is sent empty.
    std::string componentGuid, objectGuid, parentObjectGuid, versionGuid;
    GetObjectGuid(mountPath, kIgnoreCase, kDelimiter, &componentGuid);
    GetObjectGuid(backupPath, kIgnoreCase, kDelimiter, &objectGuid);

    std::string parent = "/", name;
    CZuError e = FXPath::SplitParentPath(backupPath, parent, name);
    // A bare name (a view of the volume-snapshot publisher) lies under the
    // root, as a path the split does not find (error 3) does; only a path
    // that names nothing is refused below.
    const bool bareName = !e.IsError() && parent.empty() && !name.empty() && backupPath.find(kDelimiter) == std::string::npos;
    // A backup path of view1 that splits into an empty parent and a name has no delimiter, so its
    // parent becomes the root. Split errors other than 3 are returned.
    if (FXErrorUtil::IsWin32(e, 3) || bareName)
        parent = "/";
    else if (e.IsError())
        return e.Push(FXLOC);
    // Trimming gives a parent one spelling, /vol and not /vol/, before its GUID is made. The root
    // is left alone because it consists of nothing but its delimiter.
    if (parent != "/") {
        // Removing a delimiter cannot fail.
        FXPath::RemoveTrailingDelimiter(parent).IgnoreError();
    }
    if (parent.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get the parent folder path");
    GetObjectGuid(parent, kIgnoreCase, kDelimiter, &parentObjectGuid);

    ApplicationId applicationId(FXString::Format("%llu:%llu", static_cast<unsigned long long>(m_pPrivate->m_plexonId),
                                                 static_cast<unsigned long long>(m_pPrivate->m_appId))
                                    .c_str());
    // The subclient is asked for only after getApplicationId returned 0. Its GUID goes into the
    // version GUID, so an empty one ends the call, unlike the path GUIDs.
    Subclient* subclient = applicationId.getApplicationId(nullptr) == 0 ? applicationId.getSubclient(nullptr) : nullptr;
    const std::string applicationGuid = subclient != nullptr ? subclient->getGUIDStr(nullptr) : std::string();
    if (applicationGuid.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get AppGUID");

    // These stay 0 when no record matches the backup path; the version GUID is then made from
    // zeros.
    int64_t modificationTime = 0, changeTime = 0;
    uint64_t size = 0;
    // The job start time stands in for all three values: 1700000000 is passed as both times and as
    // the size, so the file's own stat data plays no part.
    if (m_pPrivate->m_useJobStartTimeForVersionGUID) {
        modificationTime = changeTime = m_pPrivate->m_jobStartTime;
        size = static_cast<uint64_t>(m_pPrivate->m_jobStartTime);
    } else {
        // The last record whose mount path is the backup path gives the times.
        const CBackupPathInfo* last = nullptr;
        // During Publish the prepared index replaces the scan; a call from elsewhere scans the
        // array. Either way the last match wins.
        if (m_pPrivate->m_recordIndexBuilt) {
            auto found = m_pPrivate->m_lastRecordOfMountPath.find(backupPath);
            if (found != m_pPrivate->m_lastRecordOfMountPath.end()) last = found->second;
        } else if (m_pBackupPaths != nullptr) {
            for (const CBackupPathInfoPtr& record : *m_pBackupPaths)
                if (record && record->m_mountPath == backupPath) last = record.get();
        }
        if (last != nullptr) {
            modificationTime = last->m_fileStat.status.st_mtime;
            changeTime = last->m_fileStat.status.st_ctime;
            size = static_cast<uint64_t>(last->m_fileStat.status.st_size);
        }
    }
    GetVersionGuid(backupPath, applicationGuid, modificationTime, changeTime, size, 0, kIgnoreCase, kDelimiter,
                   &versionGuid, 0);
    KXLOG(3, "ComponentGuid=[%s]", componentGuid.c_str());
    KXLOG(3, "ObjectGuid=[%s]", objectGuid.c_str());
    KXLOG(3, "ParentObjectGuid=[%s]", parentObjectGuid.c_str());
    KXLOG(3, "VersionGuid=[%s]", versionGuid.c_str());

    // Each accessor runs only if the one before gave a pointer, so a null at any step ends as a
    // null component and a single check covers all three.
    IdxMetadata::IdxMetaData message;
    CNMessageBase* pathObject = message.PathObject();
    CNMessageBase* version = pathObject != nullptr ? message.Version() : nullptr;
    CNMessageBase* component = version != nullptr ? IdxMetadata::IdxPathObject::Component(*pathObject) : nullptr;
    if (component == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    component->setstring(IdxMetadata::IdxComponent::FIELD_COMPONENT_GUID, componentGuid);
    pathObject->setstring(IdxMetadata::IdxPathObject::FIELD_OBJECT_GUID, objectGuid);
    pathObject->setstring(IdxMetadata::IdxPathObject::FIELD_PARENT_OBJECT_GUID, parentObjectGuid);
    version->setstring(IdxMetadata::IdxVersion::FIELD_VERSION_GUID, versionGuid);

    // Called with the GUIDs already in the message and before it is sent, so anything added there
    // would go out with them, and an error stops the send.
    e = SendAdditionalPathObjectMetadata(message, mountPath, backupPath, logicalPath);
    if (e.IsError()) return e.Push(FXLOC);
    if (m_pIndexingConnection->sendMetaDataInfo(&message) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                       "Failed to send mount path metadata, MountPath=[%s], BackupPath=[%s], LogicalPath=[%s]",
                                       mountPath.c_str(), backupPath.c_str(), logicalPath.c_str());
    return CZuError::Success();
}

CZuError CJobInfoIndexLiveBrowse::SendAdditionalPathObjectMetadata(IdxMetadata::IdxMetaData&, const std::string&,
                                                                   const std::string&, const std::string&)
{
    return CZuError::Success();
}

CZuError CJobInfoIndexLiveBrowse::SendAdditionalMetadata(const std::string&, const std::string&, const bool&,
                                                         const CArchInfo&)
{
    KXLOG(3, "Trace in");
    return CZuError::Success();
}

// Sends one header under the current archive file, numbered from that file's counter. If no
// archive file was announced yet, the counter of number 0 is used.
CZuError CJobInfoIndexLiveBrowse::SendFileInfo(const std::string& path, bool isMountPath, bool isFile)
{
    if (!m_pIndexingConnection) return NoConnection(FXLOC);
    // operator[] makes a counter of 0 for a new number. The reference stays valid in a std::map,
    // so the counter can be advanced below without another lookup.
    uint64_t& nextSequence = m_mapNextFileSequence[m_nCurrentAfileNumber];
    const uint64_t sequence = nextSequence;

    CXFileHeader header;
    header.m_version = kFileHeaderVersion;
    header.m_headerType = kFileHeaderType;
    header.m_nameLength = static_cast<uint32_t>(path.size());
    header.m_fileType = isFile ? S_IFREG : S_IFDIR;
    header.m_flags = isMountPath ? kMountPathFlag : 0;
    header.m_sequence = sequence;
    header.m_delimiter = static_cast<uint32_t>(kDelimiter);
    header.m_attributes = kFileHeaderAttributes;
    // A longer path is cut to what the name holds; the length keeps the whole.
    (void)StringCbCopyA(header.m_name, sizeof(header.m_name), path.c_str());

    if (m_pIndexingConnection->sendFileInfo(&header, sequence, nullptr, 0) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to send file header for mount: %s", path.c_str());
    // Advanced only after a successful send: if the header with sequence 1 fails, the next one
    // uses 1 again and the numbers keep no gap.
    nextSequence = sequence + 1;
    return CZuError::Success();
}

// Stops at the first failure, so a header goes out only after the GUIDs of its path. The stages
// take their own paths from steps; isMountPath reaches only the metadata stage, while the header
// uses the flag in steps.
CZuError CJobInfoIndexLiveBrowse::SendPathSteps(const SPathSteps& steps, const std::string& logicalPath,
                                                const bool& isMountPath, const CArchInfo& archInfo)
{
    CZuError e = SendPathObjectGUIDs(steps.guidMountPath, steps.guidBackupPath, logicalPath);
    if (e.IsError()) return e.Push(FXLOC, "Couldn't send %s object GUIDs", steps.kind);
    e = SendAdditionalMetadata(steps.metadataMountPath, steps.metadataBackupPath, isMountPath, archInfo);
    if (e.IsError()) return e.Push(FXLOC, "Couldn't send %s additional metadata", steps.kind);
    e = SendFileInfo(steps.headerPath, steps.headerIsMountPath, steps.isFile);
    if (e.IsError()) return e.Push(FXLOC, "Couldn't send %s to index", steps.headerKind);
    return CZuError::Success();
}

// Component and object GUID are made from the same path here. The backup path serves only the
// additional metadata, and the header describes the mount path as a directory.
CZuError CJobInfoIndexLiveBrowse::SendMountPathInfo(const std::string& mountPath, const std::string& backupPath,
                                                    const std::string& logicalPath, const bool& isMountPath,
                                                    const CArchInfo& archInfo)
{
    // The mount path stands for both paths of its own GUIDs.
    const SPathSteps steps = {mountPath, mountPath, mountPath, backupPath, mountPath, true, false, "mount path",
                              "mount path file info"};
    return SendPathSteps(steps, logicalPath, isMountPath, archInfo);
}

// Sends nothing and succeeds, so with this version SendBackupInfo puts only the mount path of an
// entry into the index.
CZuError CJobInfoIndexLiveBrowse::SendBackupPathInfo(const std::string&, const std::string&, const std::string&,
                                                     const bool&, const CArchInfo&)
{
    KXLOG(3, "Trace in");
    return CZuError::Success();
}
