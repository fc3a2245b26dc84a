#include "trueup/TrueUpDirChangeItemDataImpl.h"

#include "logging/LogWriter.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/string_generator.hpp>

#include <exception>

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl()
    : m_size(0),
      m_dataGuid(boost::uuids::nil_uuid()),
      m_fileId(0),
      m_collectField(-1),
      m_backupFrequency(0),
      m_deleted(false),
      m_selectiveSync(false),
      m_addedToCollect(false),
      m_subclientFile(false),
      m_stub(false),
      m_aclOnly(false)
{
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(const std::vector<std::string>& fields)
    : CTrueUpDirChangeItemDataImpl()
{
    // Not through the virtual table: this class's own parse. It only reads
    // values into members and cannot fail.
    CTrueUpDirChangeItemData::ParseFields(fields).IgnoreError();
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile)
    : CTrueUpDirChangeItemDataImpl()
{
    m_lastWriteTime = lastWriteTime;
    m_changeTime = changeTime;
    m_size = size;
    m_addedToCollect = addedToCollect;
    m_subclientFile = subclientFile;
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile,
                                                           int collectField, eDirChangeItemBackupFrequency frequency)
    : CTrueUpDirChangeItemDataImpl(lastWriteTime, changeTime, size, addedToCollect, subclientFile)
{
    m_collectField = collectField;
    SetBackupFrequency(frequency);
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile,
                                                           uint64_t fileId, eDirChangeItemBackupFrequency frequency)
    : CTrueUpDirChangeItemDataImpl(lastWriteTime, changeTime, size, addedToCollect, subclientFile)
{
    m_fileId = fileId;
    SetBackupFrequency(frequency);
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile,
                                                           uint64_t fileId, eDirChangeItemBackupFrequency frequency,
                                                           const std::string& dataGuid, bool stub)
    : CTrueUpDirChangeItemDataImpl(lastWriteTime, changeTime, size, addedToCollect, subclientFile, fileId, frequency)
{
    SetDataGuidText(dataGuid);
    m_stub = stub;
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile,
                                                           const std::string& dataGuid, bool stub)
    : CTrueUpDirChangeItemDataImpl(lastWriteTime, changeTime, size, addedToCollect, subclientFile)
{
    SetDataGuidText(dataGuid);
    m_stub = stub;
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile,
                                                           int collectField, eDirChangeItemBackupFrequency frequency,
                                                           uint64_t fileId, const std::string& dataGuid, bool stub,
                                                           bool aclOnly)
    : CTrueUpDirChangeItemDataImpl(lastWriteTime, changeTime, size, addedToCollect, subclientFile, collectField,
                                   frequency)
{
    m_fileId = fileId;
    SetDataGuidText(dataGuid);
    m_stub = stub;
    m_aclOnly = aclOnly;
}

void CTrueUpDirChangeItemDataImpl::SetDataGuidText(const std::string& text)
{
    m_dataGuid = boost::uuids::nil_uuid();
    if (text.empty()) return;
    try {
        m_dataGuid = boost::uuids::string_generator()(text);
    } catch (const std::exception& ex) {
        m_dataGuid = boost::uuids::nil_uuid();
        KXLOG(-1, "Failed to convert string GUID, Guid=[%s], error=%s", text.c_str(), ex.what());
    }
}
