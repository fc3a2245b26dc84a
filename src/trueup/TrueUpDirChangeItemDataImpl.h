// The one implementation of the true-up record: it holds every value.
// Client processes may construct records with any of the constructors; each
// starts from the defaults (clear times, size 0, nil GUID, file id 0,
// collect field -1, backup frequency 0, every flag false) and then stores its
// arguments. No constructor sets the deleted or the selective-sync flag.
#pragma once

#include "trueup/TrueUpDirChangeItemData.h"

#include <boost/shared_ptr.hpp>

class CTrueUpDirChangeItemDataImpl;
typedef boost::shared_ptr<CTrueUpDirChangeItemDataImpl> CTrueUpDirChangeItemDataImplPtr;

class CTrueUpDirChangeItemDataImpl : public CTrueUpDirChangeItemData {
public:
    CTrueUpDirChangeItemDataImpl();
    // The pieces of one flat line; runs this class's ParseFields on them.
    explicit CTrueUpDirChangeItemDataImpl(const std::vector<std::string>& fields);
    // Every constructor below begins with: last write time, change time,
    // size, added to collect, subclient file. A GUID text "" is the nil GUID;
    // one that does not read is the nil GUID and an error line, and the
    // other arguments are still stored.
    CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime, uint64_t size, bool addedToCollect,
                                 bool subclientFile);
    CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime, uint64_t size, bool addedToCollect,
                                 bool subclientFile, int collectField, eDirChangeItemBackupFrequency frequency);
    CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime, uint64_t size, bool addedToCollect,
                                 bool subclientFile, uint64_t fileId, eDirChangeItemBackupFrequency frequency);
    CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime, uint64_t size, bool addedToCollect,
                                 bool subclientFile, uint64_t fileId, eDirChangeItemBackupFrequency frequency,
                                 const std::string& dataGuid, bool stub);
    CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime, uint64_t size, bool addedToCollect,
                                 bool subclientFile, const std::string& dataGuid, bool stub);
    CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime, uint64_t size, bool addedToCollect,
                                 bool subclientFile, int collectField, eDirChangeItemBackupFrequency frequency,
                                 uint64_t fileId, const std::string& dataGuid, bool stub, bool aclOnly);
    ~CTrueUpDirChangeItemDataImpl() override {}

    bool GetIsDeleted() const override { return m_deleted; }
    void SetIsDeleted(bool deleted) override { m_deleted = deleted; }
    uint64_t GetFileId() const override { return m_fileId; }
    void SetFileId(uint64_t fileId) override { m_fileId = fileId; }
    eDirChangeItemBackupFrequency GetBackupFrequency() const override
    {
        return static_cast<eDirChangeItemBackupFrequency>(m_backupFrequency);
    }
    // Keeps the low four bits: 16 reads back as 0.
    void SetBackupFrequency(eDirChangeItemBackupFrequency frequency) override
    {
        m_backupFrequency = static_cast<unsigned>(frequency) & 0xFu;
    }
    bool GetIsSelectiveSync() const override { return m_selectiveSync; }
    void SetIsSelectiveSync(bool selectiveSync) override { m_selectiveSync = selectiveSync; }
    bool GetIsAddedToCollect() const override { return m_addedToCollect; }
    void SetIsAddedToCollect(bool added) override { m_addedToCollect = added; }

    CTimeStamp GetLastWriteTime() const override { return m_lastWriteTime; }
    void SetLastWriteTime(CTimeStamp time) override { m_lastWriteTime = time; }
    CTimeStamp GetChangeTime() const override { return m_changeTime; }
    void SetChangeTime(CTimeStamp time) override { m_changeTime = time; }
    uint64_t GetSize() const override { return m_size; }
    void SetSize(uint64_t size) override { m_size = size; }
    boost::uuids::uuid GetDataGuid() const override { return m_dataGuid; }
    void SetDataGuid(boost::uuids::uuid guid) override { m_dataGuid = guid; }
    int GetCollectField() const override { return m_collectField; }
    void SetCollectField(int collectField) override { m_collectField = collectField; }
    bool GetIsSubclientFile() const override { return m_subclientFile; }
    void SetIsSubclientFile(bool subclientFile) override { m_subclientFile = subclientFile; }
    bool GetIsStub() const override { return m_stub; }
    void SetIsStub(bool stub) override { m_stub = stub; }
    bool IsACLOnly() const override { return m_aclOnly; }
    void SetACLOnly(bool aclOnly) override { m_aclOnly = aclOnly; }

    // The record as the metadata document of a content-container entry and
    // back (defined with the container form).
    static CZuError AsXml(const CTrueUpDirChangeItemDataPtr& record, std::string& xml, bool folder);
    static CZuError FromXml(CTrueUpDirChangeItemDataImplPtr& record, const std::string& xml);

private:
    // The GUID text of a constructor: "" is nil, text that does not read is
    // nil with an error line.
    void SetDataGuidText(const std::string& text);

    CTimeStamp m_lastWriteTime;
    CTimeStamp m_changeTime;
    uint64_t m_size;
    boost::uuids::uuid m_dataGuid;
    uint64_t m_fileId;
    int m_collectField;
    // The frequency and the six flags share one 16-bit unit.
    uint16_t m_backupFrequency : 4;
    bool m_deleted : 1;
    bool m_selectiveSync : 1;
    bool m_addedToCollect : 1;
    bool m_subclientFile : 1;
    bool m_stub : 1;
    bool m_aclOnly : 1;
};
