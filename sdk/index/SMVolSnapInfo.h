// The snapshot records of a backup as snapshot management hands them to the
// backup process: the snapshot, its volumes (each with the archive file it was
// written to), the volume-to-snapshot map and the snapshots' metadata texts.
// Plain values that the caller (and tests) build; nothing is looked up.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

class SMVolumeInfo {
public:
    SMVolumeInfo() {}
    SMVolumeInfo(const std::string& sourcePath, uint64_t archFileId, uint64_t plexonId, int smVolumeId)
        : m_sourcePath(sourcePath), m_archFileId(archFileId), m_plexonId(plexonId), m_smVolumeId(smVolumeId)
    {
    }

    // Possibly in the "UNC-NT_" moniker form.
    const std::string& getSourcePath() const { return m_sourcePath; }
    uint64_t getArchFileId() const { return m_archFileId; }
    uint64_t getPlexonId() const { return m_plexonId; }
    int getSMVolumeId() const { return m_smVolumeId; }
    // Not 0 when the volume's index items of the previous cycle are carried
    // forward into the job's index.
    uint32_t getPruneFlags() const { return m_pruneFlags; }
    uint32_t getGroupId() const { return m_groupId; }
    uint32_t getCreationTime() const { return m_creationTime; }

    void setPruneFlags(uint32_t flags) { m_pruneFlags = flags; }
    void setGroupId(uint32_t groupId) { m_groupId = groupId; }
    void setCreationTime(uint32_t creationTime) { m_creationTime = creationTime; }

private:
    std::string m_sourcePath;
    uint64_t m_archFileId = 0;
    uint64_t m_plexonId = 0;
    int m_smVolumeId = 0;
    uint32_t m_pruneFlags = 0;
    uint32_t m_groupId = 0;
    uint32_t m_creationTime = 0;
};

class SMVolSnapMapInfo {
public:
    SMVolSnapMapInfo(int smVolumeId, int smSnapId) : m_smVolumeId(smVolumeId), m_smSnapId(smSnapId) {}
    int getSMVolumeId() const { return m_smVolumeId; }
    int getSMSnapId() const { return m_smSnapId; }

private:
    int m_smVolumeId;
    int m_smSnapId;
};

class SMMetaDataInfo {
public:
    SMMetaDataInfo(int refId, int metaDataType, int refType, const std::string& metaData)
        : m_refId(refId), m_metaDataType(metaDataType), m_refType(refType), m_metaData(metaData)
    {
    }
    int getRefId() const { return m_refId; }
    int getMetaDataType() const { return m_metaDataType; }
    int getRefType() const { return m_refType; }
    const std::string& getMetaData() const { return m_metaData; }

private:
    int m_refId;
    int m_metaDataType;
    int m_refType;
    std::string m_metaData;
};

class SMVolSnapInfo {
public:
    typedef std::list<SMVolumeInfo> VolumeList;
    typedef std::list<SMVolSnapMapInfo> VolSnapMapList;
    typedef std::list<SMMetaDataInfo> MetaDataList;

    explicit SMVolSnapInfo(int snapShotEngineId = 0) : m_snapShotEngineId(snapShotEngineId) {}

    int getSnapShotEngineId() const { return m_snapShotEngineId; }
    VolumeList::const_iterator volumeListBegin() const { return m_volumes.begin(); }
    VolumeList::const_iterator volumeListEnd() const { return m_volumes.end(); }
    VolSnapMapList::const_iterator volSnapMapListBegin() const { return m_volSnapMaps.begin(); }
    VolSnapMapList::const_iterator volSnapMapListEnd() const { return m_volSnapMaps.end(); }
    MetaDataList::const_iterator metaDataListBegin() const { return m_metaData.begin(); }
    MetaDataList::const_iterator metaDataListEnd() const { return m_metaData.end(); }

    void addVolume(const SMVolumeInfo& volume) { m_volumes.push_back(volume); }
    void addVolSnapMap(const SMVolSnapMapInfo& map) { m_volSnapMaps.push_back(map); }
    void addMetaData(const SMMetaDataInfo& metaData) { m_metaData.push_back(metaData); }

private:
    int m_snapShotEngineId;
    VolumeList m_volumes;
    VolSnapMapList m_volSnapMaps;
    MetaDataList m_metaData;
};

typedef boost::shared_ptr<SMVolSnapInfo> SMVolSnapInfoPtr;
