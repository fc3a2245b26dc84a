// The full directory-change record with its values. Derives from the abstract
// record only, not from CDirChangeItemBaseInfoImpl.
#pragma once

#include "dirchange/DirChangeItemData.h"

class CDirChangeItemDataImpl : public CDirChangeItemData {
public:
    CDirChangeItemDataImpl();
    // The defaults, then the fields' values (ParseFields cannot fail).
    explicit CDirChangeItemDataImpl(const std::vector<std::string>& fields);
    explicit CDirChangeItemDataImpl(uint64_t fileId);
    CDirChangeItemDataImpl(uint64_t fileId, eDirChangeItemBackupFrequency frequency);
    CDirChangeItemDataImpl(uint64_t fileId, eDirChangeItemBackupFrequency frequency, bool selectiveSync);
    ~CDirChangeItemDataImpl() override {}

    bool GetIsDeleted() const override { return m_deleted; }
    void SetIsDeleted(bool deleted) override { m_deleted = deleted; }
    uint64_t GetFileId() const override { return m_fileId; }
    void SetFileId(uint64_t fileId) override { m_fileId = fileId; }
    eDirChangeItemBackupFrequency GetBackupFrequency() const override
    {
        return static_cast<eDirChangeItemBackupFrequency>(m_backupFrequency);
    }
    // Keeps the low four bits.
    void SetBackupFrequency(eDirChangeItemBackupFrequency frequency) override
    {
        m_backupFrequency = static_cast<unsigned>(frequency) & 0xFu;
    }
    bool GetIsSelectiveSync() const override { return m_selectiveSync; }
    void SetIsSelectiveSync(bool selectiveSync) override { m_selectiveSync = selectiveSync; }
    bool GetIsAddedToCollect() const override { return m_addedToCollect; }
    void SetIsAddedToCollect(bool added) override { m_addedToCollect = added; }

private:
    uint64_t m_fileId;
    // The four flags share one byte.
    unsigned char m_backupFrequency : 4;
    bool m_deleted : 1;
    bool m_selectiveSync : 1;
    bool m_addedToCollect : 1;
};
