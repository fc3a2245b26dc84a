/*
 * Holds the values of a true-up record and converts them to and from the metadata document of a
 * content-container entry. The constructors build on one another, so a field that a form does not
 * take keeps the default of the plain constructor. AsXml writes a "Metadata" element with
 * "FileSystem" and "Derived" children; FromXml walks such a document and hands each known child to
 * its own reader, which sets the record through its setters. The two directions share element and
 * attribute names, so a name changed in one must be changed in the other.
 */
#include "trueup/TrueUpDirChangeItemDataImpl.h"

#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "xmldoc/ZuXDocument.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdlib>
#include <exception>

// Each other constructor ends up here first, so a new member needs its default in this list only.
// The collect field starts at -1, the value the flat formatter leaves out.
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

// A constructor that delegates cannot also initialise members in its list, so the values are
// assigned in the body, over the defaults.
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

// Differs from the next overload only in the type of the sixth argument: an int is a collect
// field, a uint64_t a file id. Another integer type, such as unsigned int, converts equally well
// to both and does not compile, so pass the exact type.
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
    // The collect field stays at -1 in this form.
    m_fileId = fileId;
    SetBackupFrequency(frequency);
}

CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile,
                                                           uint64_t fileId, eDirChangeItemBackupFrequency frequency,
                                                           const std::string& dataGuid, bool stub)
    : CTrueUpDirChangeItemDataImpl(lastWriteTime, changeTime, size, addedToCollect, subclientFile, fileId, frequency)
{
    // Set after the delegated constructor has finished, so the GUID text replaces the nil default
    // only if it reads.
    SetDataGuidText(dataGuid);
    m_stub = stub;
}

// Leaves the file id at 0 and the collect field at -1, and does not set a backup frequency.
CTrueUpDirChangeItemDataImpl::CTrueUpDirChangeItemDataImpl(CTimeStamp lastWriteTime, CTimeStamp changeTime,
                                                           uint64_t size, bool addedToCollect, bool subclientFile,
                                                           const std::string& dataGuid, bool stub)
    : CTrueUpDirChangeItemDataImpl(lastWriteTime, changeTime, size, addedToCollect, subclientFile)
{
    SetDataGuidText(dataGuid);
    m_stub = stub;
}

// The fullest form: it takes the collect-field path of the delegation and adds the file id itself,
// and it is the only one of these constructors with a parameter for the security-only flag.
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

// A bad GUID text does not fail the construction: the record ends up with the nil GUID and an
// error line is logged.
void CTrueUpDirChangeItemDataImpl::SetDataGuidText(const std::string& text)
{
    m_dataGuid = boost::uuids::nil_uuid();
    // An empty text means no GUID and is no error, so it returns before the parser and logs
    // nothing.
    if (text.empty()) return;
    try {
        m_dataGuid = boost::uuids::string_generator()(text);
    } catch (const std::exception& ex) {
        m_dataGuid = boost::uuids::nil_uuid();
        KXLOG(-1, "Failed to convert string GUID, Guid=[%s], error=%s", text.c_str(), ex.what());
    }
}

// The metadata document of a content-container entry.

namespace {

const BZuXFormat kMetadataFormat = BZuXFormat::FORMAT_NO_DECLARATION | BZuXFormat::FORMAT_RAW;

// Calls read(name, text) for every attribute of the node in document order.
// One attribute object steps along: a comparison reads two documents per
// file, and an object per attribute would cost more than the reading.
template <class Reader>
void ForEachAttribute(const CZuXNodePtr& node, Reader read)
{
    CZuXAttribute attribute = node->GetFirstAttribute();
    while (attribute.Exists()) {
        read(attribute.Name(), attribute.Value());
        // The current attribute has been read before the step, so the last one is not lost when
        // the step fails.
        if (!attribute.TryMoveNext()) break;
    }
}

// Base 0 lets the text choose its base: "0x10" reads as 16, "010" as 8 and "10" as 10. Text
// without a number gives 0, and a value out of range is held at the nearest end.
long long Signed(const std::string& text) { return strtoll(text.c_str(), nullptr, 0); }
// The same rules as above, and a minus sign is accepted: "-1" reads as the largest unsigned 64-bit
// number.
unsigned long long Unsigned(const std::string& text) { return strtoull(text.c_str(), nullptr, 0); }

CZuError FromFileSystemNode(const CTrueUpDirChangeItemDataImplPtr& record, const CZuXNodePtr& node)
{
    // Names are matched by their start without regard to case, so a longer name with the same
    // start is taken too. A new name must not begin with one tested earlier in the chain.
    ForEachAttribute(node, [&](const std::string& name, const std::string& text) {
        // The document holds times in system-time units, not in the Unix seconds of a flat line,
        // hence the different conversion from the one ParseFields uses.
        if (FXString::MatchLeftNoCase(name, "LastWriteTime"))
            record->SetLastWriteTime(CTimeStamp::FromSystemTime(Signed(text)));
        else if (FXString::MatchLeftNoCase(name, "ChangeTime"))
            record->SetChangeTime(CTimeStamp::FromSystemTime(Signed(text)));
        else if (FXString::MatchLeftNoCase(name, "FileSize"))
            record->SetSize(Unsigned(text));
        else if (FXString::MatchLeftNoCase(name, "FileId"))
            record->SetFileId(Unsigned(text));
    });
    return CZuError::Success();
}

CZuError FromDerivedNode(const CTrueUpDirChangeItemDataImplPtr& record, const CZuXNodePtr& node)
{
    // An attribute that is absent leaves its field at the constructor's default, for example -1
    // for the collect field.
    ForEachAttribute(node, [&](const std::string& name, const std::string& text) {
        if (FXString::MatchLeftNoCase(name, "IsSubclientFile"))
            record->SetIsSubclientFile(strtol(text.c_str(), nullptr, 0) != 0);
        else if (FXString::MatchLeftNoCase(name, "CollectField"))
            record->SetCollectField(static_cast<int>(strtol(text.c_str(), nullptr, 0)));
        else if (FXString::MatchLeftNoCase(name, "StubDataGuid")) {
            // The exception is caught here so that one unreadable GUID costs only this field; the
            // remaining attributes and children are still read.
            try {
                record->SetDataGuid(boost::uuids::string_generator()(text));
            } catch (const std::exception& ex) {
                record->SetDataGuid(boost::uuids::nil_uuid());
                KXLOG(-1, "Failed to convert string GUID, Guid=[%s], error=%s", text.c_str(), ex.what());
            }
        } else if (FXString::MatchLeftNoCase(name, "IsStub"))
            record->SetIsStub(text == "1");
        else if (FXString::MatchLeftNoCase(name, "IsAclOnly"))
            record->SetACLOnly(text == "1");
    });
    return CZuError::Success();
}

// An entry that the scan marked collected is in its collect already: the
// comparison must see that, or it would report the entry a second time.
CZuError FromStateNode(const CTrueUpDirChangeItemDataImplPtr& record, const CZuXNodePtr& node)
{
    // The flag is only ever switched on: a value other than "1" leaves the false that the
    // constructor set. AsXml writes no "State" child, so its documents give an uncollected record.
    ForEachAttribute(node, [&](const std::string& name, const std::string& text) {
        if (FXString::MatchLeftNoCase(name, "Collect") && text == "1") record->SetIsAddedToCollect(true);
    });
    return CZuError::Success();
}

CZuError FromMetadataNode(const CTrueUpDirChangeItemDataImplPtr& record, const CZuXNodePtr& node)
{
    // One child object steps along the children; past the last one it
    // stands on nothing, which ends the walk.
    CZuXNodePtr child(new CZuXNode(node->GetFirstChild()));
    // The readers get the same pointer at each turn while the object behind it moves on, so they
    // must finish with it before they return.
    for (; child->Exists(); child->TryMoveNextSibling()) {
        const std::string name = child->GetName();
        // Declared inside the loop so that a child with an unknown name, which calls no reader,
        // does not see the result of the child before it.
        CZuError e;
        if (FXString::MatchLeftNoCase(name, "FileSystem"))
            e = FromFileSystemNode(record, child);
        else if (FXString::MatchLeftNoCase(name, "Derived"))
            e = FromDerivedNode(record, child);
        else if (FXString::MatchLeftNoCase(name, "State"))
            e = FromStateNode(record, child);
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

} // namespace

// Builds the document in memory and saves it in one go at the end. The folder flag comes from the
// caller because the record is not asked for one.
CZuError CTrueUpDirChangeItemDataImpl::AsXml(const CTrueUpDirChangeItemDataPtr& record, std::string& xml, bool folder)
{
    // Cleared before anything can fail, so an error found before the save does not leave the
    // caller with the text of an earlier call.
    xml.clear();
    if (!record) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No record");
    boost::shared_ptr<CZuXDocument> document = make_shared_nothrow<CZuXDocument>(EZuXTopLevel::AtRoot);
    if (!document) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CZuXNodePtr root;
    CZuError e = document->AppendNode<CZuXNode>(root, "Metadata");
    if (e.IsError()) return e.Push(FXLOC);
    CZuXNodePtr fileSystem;
    e = root->AppendNode<CZuXNode>(fileSystem, "FileSystem");
    if (e.IsError()) return e.Push(FXLOC);
    // The setters cannot fail for these names on an element that exists.
    fileSystem->SetAttributeLONGLONG("LastWriteTime", record->GetLastWriteTime().AsSystemTime()).IgnoreError();
    // A time goes out through AsSystemTime and comes back through FromSystemTime in
    // FromFileSystemNode; the two calls have to stay a pair.
    fileSystem->SetAttributeLONGLONG("ChangeTime", record->GetChangeTime().AsSystemTime()).IgnoreError();
    // The setter takes a signed number, so a size of 2^63 or more goes out negative. Unsigned()
    // turns it back, as strtoull negates within 64 bits: "-1" becomes 2^64 - 1 again.
    fileSystem->SetAttributeLONGLONG("FileSize", static_cast<LONGLONG>(record->GetSize())).IgnoreError();
    if (folder) fileSystem->SetAttributeBOOL("Folder", true, CZuXNode::Digits).IgnoreError();
    // An id of 0 is left out and FromXml then keeps the default 0. Others are written as 16 hex
    // digits, 255 as "0x00000000000000FF"; the prefix is what makes the base-0 reader take them as
    // hex.
    if (record->GetFileId() != 0)
        fileSystem
            ->SetAttributeString("FileId",
                                 FXString::Format("0x%016llX", static_cast<unsigned long long>(record->GetFileId())))
            .IgnoreError();
    CZuXNodePtr derived;
    e = root->AppendNode<CZuXNode>(derived, "Derived");
    if (e.IsError()) return e.Push(FXLOC);
    // The nil GUID is written as well, as a text of zeros, and reads back as nil.
    derived->SetAttributeString("StubDataGuid", boost::uuids::to_string(record->GetDataGuid())).IgnoreError();
    // Digits matter here: FromDerivedNode accepts only the text "1" for this flag and the
    // security-only one, and reads the subclient flag as a number, so a word such as "true" would
    // come back as false.
    derived->SetAttributeBOOL("IsStub", record->GetIsStub(), CZuXNode::Digits).IgnoreError();
    // Written even when it is -1, which the signed reader restores.
    derived->SetAttributeINT("CollectField", record->GetCollectField()).IgnoreError();
    derived->SetAttributeBOOL("IsSubclientFile", record->GetIsSubclientFile(), CZuXNode::Digits).IgnoreError();
    derived->SetAttributeBOOL("IsAclOnly", record->IsACLOnly(), CZuXNode::Digits).IgnoreError();
    e = document->SaveAsString(xml, kMetadataFormat);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Parses into a fresh record and assigns it to the caller's pointer as the last step, so the
// pointer is either a fully read record or null.
CZuError CTrueUpDirChangeItemDataImpl::FromXml(CTrueUpDirChangeItemDataImplPtr& record, const std::string& xml)
{
    // Drops the caller's old record first; after any error return the pointer is null, not stale.
    record.reset();
    boost::shared_ptr<CZuXDocument> document = make_shared_nothrow<CZuXDocument>(EZuXTopLevel::AtRoot);
    if (!document) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CZuError e = document->LoadFromString(xml);
    if (e.IsError()) return e.Push(FXLOC);
    CZuXNodePtr root;
    e = document->GetNode<CZuXNode>(root, "Metadata");
    if (e.IsError()) return e.Push(FXLOC);
    // GetNode can succeed without finding the element, so its presence is tested separately; the
    // walk over the children needs a real node.
    if (!root->Exists()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No 'Metadata' node found, Xml=[%s]", xml.c_str());
    CTrueUpDirChangeItemDataImplPtr parsed(new CTrueUpDirChangeItemDataImpl());
    // The fresh record supplies the defaults for whatever the document leaves out, so an empty
    // "Metadata" element still gives a valid record.
    e = FromMetadataNode(parsed, root);
    if (e.IsError()) return e.Push(FXLOC);
    record = parsed;
    return CZuError::Success();
}
