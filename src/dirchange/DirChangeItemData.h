// The full directory-change record: deleted, file id, backup frequency,
// selective sync and added-to-collect. True-up derives its own record from it
// and reads its own tags after this class's ParseFields.
#pragma once

#include "dirchange/DirChangeItemBaseInfo.h"

#include <cstdint>

// An item's backup frequency. Only 0 (none, never written) has a meaning
// here; the callers that set other values give them theirs. A record keeps
// the values 0 to 15. The fixed underlying type lets any 32-bit number read
// from a file be held before the record masks it.
enum eDirChangeItemBackupFrequency : int32_t {
    eDirChangeItemBackupFrequency_None = 0,
};

class CDirChangeItemData : public CDirChangeItemBaseInfo {
public:
    ~CDirChangeItemData() override {}

    // The base's "<D>" first, then "<FID>" (unsigned, base from the prefix),
    // "<BFQ>" (the low 32 bits of a signed number, base from the prefix),
    // "<SELSYNC>" (the tag alone sets it) and "<IS>" (true when "1" follows),
    // tags compared without case. A value that is no number reads as 0; one
    // too large reads as the largest value of its type. Never fails.
    CZuError ParseFields(const std::vector<std::string>& fields) override;

    virtual uint64_t GetFileId() const = 0;
    virtual void SetFileId(uint64_t fileId) = 0;
    virtual eDirChangeItemBackupFrequency GetBackupFrequency() const = 0;
    virtual void SetBackupFrequency(eDirChangeItemBackupFrequency frequency) = 0;
    virtual bool GetIsSelectiveSync() const = 0;
    virtual void SetIsSelectiveSync(bool selectiveSync) = 0;
    virtual bool GetIsAddedToCollect() const = 0;
    virtual void SetIsAddedToCollect(bool added) = 0;
};
