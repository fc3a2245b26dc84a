/*
 * Builds the full record through a chain of delegating constructors, each adding one value to what
 * the one before it set.
 */
#include "dirchange/DirChangeItemDataImpl.h"

CDirChangeItemDataImpl::CDirChangeItemDataImpl()
    : m_fileId(0), m_backupFrequency(0), m_deleted(false), m_selectiveSync(false), m_addedToCollect(false)
{
}

// The defaults must come first, since parsing sets only the fields whose tags are present. The
// virtual setters called from here resolve to this class's own, not to a derived record's.
CDirChangeItemDataImpl::CDirChangeItemDataImpl(const std::vector<std::string>& fields) : CDirChangeItemDataImpl()
{
    // Fields are only read into members: parsing cannot fail.
    ParseFields(fields).IgnoreError();
}

CDirChangeItemDataImpl::CDirChangeItemDataImpl(uint64_t fileId) : CDirChangeItemDataImpl()
{
    m_fileId = fileId;
}

CDirChangeItemDataImpl::CDirChangeItemDataImpl(uint64_t fileId, eDirChangeItemBackupFrequency frequency)
    : CDirChangeItemDataImpl(fileId)
{
    // Goes through the setter for its four-bit mask: 17 is kept as 1.
    SetBackupFrequency(frequency);
}

CDirChangeItemDataImpl::CDirChangeItemDataImpl(uint64_t fileId, eDirChangeItemBackupFrequency frequency,
                                               bool selectiveSync)
    : CDirChangeItemDataImpl(fileId, frequency)
{
    m_selectiveSync = selectiveSync;
}
