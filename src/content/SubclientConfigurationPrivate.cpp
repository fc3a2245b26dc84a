/*
 * Asks the management server for a backup set's content, extension groupings, new content and
 * filters, and turns the replies into content items. Each fetch step checks the subclient, sends
 * the query time, and either hands the reply text to a decode step or, for filters, walks the
 * returned list directly. The decode steps parse XML and walk repeated elements through one shared
 * helper. The content step must run before the filter step, since filters are stored inside the
 * subclient records that content creates. Errors travel upward as return values, with each level
 * adding its location.
 */
#include "content/SubclientConfigurationPrivate.h"

#include "appmanager/ApplicationId.h"
#include "appmanager/BackupContent.h"
#include "appmanager/ClientApplicationList.h"
#include "fssubclientcfg/SubclientConf.h"
#include "content/ContentContext.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "jobstate/ZuXNodeTemplates.h"
#include "logging/LogWriter.h"
#include "messages/AppMessages.h"
#include "xmldoc/ZuXDocument.h"
#include "xmldoc/ZuXPathNodeSet.h"

#include <vector>

namespace {

const int kInvalidParameter = 87;
const int kOutOfMemory = 14;
const int kGenericFailure = 774;

// The checks every fetch step makes first: a null subclient is an error, one
// that is no file-system configuration has nothing to fetch (null, success).
CZuError CheckSubclient(Subclient* subclient, SubclientConf*& configuration)
{
    // Cleared first, so the pointer is null after an error as well as for another kind of
    // subclient. Callers therefore have to test the error before they read null as "nothing to
    // fetch".
    configuration = nullptr;
    if (subclient == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, kInvalidParameter, "Subclient is NULL");
    configuration = dynamic_cast<SubclientConf*>(subclient);
    return CZuError::Success();
}

CZuError NewItem(const std::string& content, CContentItemPtr& item)
{
    // The allocation reports failure as a null pointer, which becomes an error value here. On
    // success the item is non-null and holds the content.
    item = make_shared_nothrow<CContentItem>();
    if (!item) return FXErrorUtil::ErrorWin32(FXLOC, kOutOfMemory);
    item->SetContent(content);
    return CZuError::Success();
}

CZuError LoadReply(const std::string& reply, const char* what, boost::shared_ptr<CZuXDocument>& document)
{
    // The document is assigned before the text is parsed, so after a failed parse it is non-null
    // but must not be used.
    document = make_shared_nothrow<CZuXDocument>();
    if (!document) return FXErrorUtil::ErrorWin32(FXLOC, kOutOfMemory);
    CZuError e = document->LoadFromString(reply);
    if (e.IsError()) return e.Push(FXLOC, "LoadFromString failed, %s=[%s]", what, reply.c_str());
    return CZuError::Success();
}

// Appends one content item per repeated element from node on, of the
// attribute's value (logged as "<label>=[value]"), with every occurrence of
// removeFromValue taken out when it is given.
CZuError AppendEach(CZuXNode node, const char* attribute, const char* label, CContentItemList& list,
                    const std::string& removeFromValue)
{
    // A node that does not exist ends the loop at once, which makes an empty sequence a success
    // with nothing appended. Items go straight into the caller's list, so those appended before a
    // failing element stay there.
    for (; node.Exists(); node = node.Next()) {
        std::string value;
        CZuError e = node.GetAttributeAsString(attribute, value);
        if (e.IsError()) return e.Push(FXLOC);
        KXLOG(3, "%s=[%s]", label, value.c_str());
        if (!removeFromValue.empty()) FXString::ReplaceAll(value, removeFromValue, "", 0);
        CContentItemPtr item;
        e = NewItem(value, item);
        if (e.IsError()) return e.Push(FXLOC);
        list.push_back(item);
    }
    return CZuError::Success();
}

} // namespace

CZuError CSubclientConfigurationPrivate::GetRawContent(ApplicationId& applicationId, Subclient* subclient, bool flag)
{
    KXDEBUG_FUNCTION();
    SubclientConf* configuration = nullptr;
    CZuError e = CheckSubclient(subclient, configuration);
    // One line for two exits: an error gets this location pushed, while a null configuration
    // returns the success value as it is.
    if (e.IsError() || configuration == nullptr) return e.IsError() ? e.Push(FXLOC) : e;

    const AppIdInfo info = applicationId.getAppIdInfo();
    std::string backupsetContent, extensionGrouping;
    std::vector<unsigned long long> ids;
    // The query time goes out as Unix seconds, so it must have been set before this step; the two
    // reply texts are read only after the result is found to be 0.
    const int result = subclient->getFSBackupsetContent(
        info.clientId, info.appType, info.instanceId, info.backupsetId, info.subclientId,
        static_cast<unsigned long long>(m_queryTime.AsUnixTime()), flag, backupsetContent, extensionGrouping, ids,
        nullptr);
    if (result != 0)
        return FXErrorUtil::ErrorKXResult(FXLOC, result, "getFSBackupsetContent failed, SubclientId=[%lu]",
                                          subclient->getSubclientId());

    KXLOG(4, "ExtensionGrouping=[%s]", extensionGrouping.c_str());
    // Groupings are decoded before content, so a bad grouping reply ends the step with the
    // subclient records untouched.
    e = DecodeExtensionGrouping(extensionGrouping);
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(4, "BackupsetContent=[%s]", backupsetContent.c_str());
    e = DecodeBackupsetContent(backupsetContent);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientConfigurationPrivate::GetRawNewContentSinceLastBackup(Subclient* subclient)
{
    KXDEBUG_FUNCTION();
    SubclientConf* configuration = nullptr;
    CZuError e = CheckSubclient(subclient, configuration);
    if (e.IsError() || configuration == nullptr) return e.IsError() ? e.Push(FXLOC) : e;

    // The message library has to be initialised before a request is built, and a failure here ends
    // the step before anything is sent.
    if (CNMessageBase::Initialize() != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, kGenericFailure, "CNMessageBase::Initialize failed");
    App::GetModifiedFileListReq request;
    std::string requestText;
    // The conditions run left to right and stop at the first failure, so the request is serialized
    // only when both the subclient id (field 1) and the query time (field 3) were accepted.
    if (request.setint64(1, static_cast<long long>(subclient->getSubclientId())) != eCNMsgSuccess ||
        request.setint64(3, m_queryTime.AsUnixTime()) != eCNMsgSuccess ||
        request.serialize(requestText, false) != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, kGenericFailure, "Failed to build GetModifiedFileListReq");
    KXLOG(3, "Request=[%s]", requestText.c_str());

    ClientApplicationList applications;
    std::string reply;
    const int result = applications.getModifiedFileList(requestText, reply, nullptr);
    if (result != 0)
        return FXErrorUtil::ErrorKXResult(FXLOC, result,
                                          "Zeverodo failed to recognize GetModifiedFileListReq request, no new content "
                                          "information retrieved");
    // An empty reply means nothing new and counts as success. It must be caught before decoding,
    // which expects an XML text, and it leaves the list of new content as it was.
    if (reply.empty()) {
        KXLOG(2, "GetModifiedFileListReq response empty, no new subclient content added since previous backup, "
                 "result=[%d]",
              result);
        return CZuError::Success();
    }
    KXLOG(4, "Response=[%s]", reply.c_str());
    e = DecodeNewContentSinceLastBackup(reply);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSubclientConfigurationPrivate::GetRawFilterItems(Subclient* subclient, int filterType)
{
    KXDEBUG_FUNCTION();
    SubclientConf* configuration = nullptr;
    CZuError e = CheckSubclient(subclient, configuration);
    if (e.IsError() || configuration == nullptr) return e.IsError() ? e.Push(FXLOC) : e;

    // The date must be set on the configuration before getFilters is called on it, and it stays
    // set there afterwards.
    configuration->setDate(KXDate(m_queryTime.AsUnixTime()));
    BackupContent filters;
    const int result =
        configuration->getFilters(static_cast<unsigned int>(filterType), filters, nullptr, true, true, false);
    if (result != 0) return FXErrorUtil::ErrorKXResult(FXLOC, result, "getFilters failed, FilterType=[%d]", filterType);

    const uint32_t id = static_cast<uint32_t>(subclient->getSubclientId());
    // Looked up with find, because indexing the map would insert a null record under a missing id.
    // The record exists only if the content step stored one for this subclient.
    auto record = m_subclients.find(id);
    if (record == m_subclients.end())
        return FXErrorUtil::ErrorWin32(FXLOC, kGenericFailure, "No content loaded, SubclientId=[%u]", id);

    // Filled aside and stored only when complete, so a failure halfway leaves the list already
    // held for this type in place.
    CContentItemListPtr list = make_shared_nothrow<CContentItemList>();
    if (!list) return FXErrorUtil::ErrorWin32(FXLOC, kOutOfMemory);
    for (const boost::shared_ptr<std::string>& entry : filters.getList()) {
        KXLOG(3, "FilterType=[%d], FilterItem=[%s]", filterType, entry->c_str());
        CContentItemPtr item;
        e = NewItem(*entry, item);
        if (e.IsError()) return e.Push(FXLOC);
        // A context of its own: the flag is this item's, not the default's.
        boost::shared_ptr<CContentContext> context = make_shared_nothrow<CContentContext>(item->GetContext());
        if (!context) return FXErrorUtil::ErrorWin32(FXLOC, kOutOfMemory);
        context->SetAllowRootWildcards(true);
        item->SetContext(context);
        list->push_back(item);
    }
    // Assignment by type replaces an earlier list, so loading the same type twice does not double
    // its items.
    record->second->m_filters[filterType] = list;
    return CZuError::Success();
}

CZuError CSubclientConfigurationPrivate::DecodeBackupsetContent(const std::string& reply)
{
    boost::shared_ptr<CZuXDocument> document;
    CZuError e = LoadReply(reply, "BackupsetContent", document);
    if (e.IsError()) return e.Push(FXLOC);
    CZuXPathNodeSet lists;
    e = document->SelectNodes(lists, "./App_BackupSetInfo/subClientList");
    if (e.IsError()) return e.Push(FXLOC);

    for (size_t i = 0; i < lists.Size(); ++i) {
        boost::shared_ptr<CZuXNode> list, entity;
        e = lists.Node(i).GetNodeAs(list);
        // Each step runs only if the one before succeeded, so a node is not dereferenced when its
        // lookup failed; the single check after the chain reports the first error.
        if (!e.IsError()) e = list->GetNode(entity, "subClientEntity");
        unsigned int id = 0;
        std::string name;
        if (!e.IsError()) e = entity->GetAttributeAsUINT("subclientId", id);
        if (!e.IsError()) e = entity->GetAttributeAsString("subclientName", name);
        if (e.IsError()) return e.Push(FXLOC);
        KXLOG(3, "SubclientId=[%u], SubclientName=[%s]", id, name.c_str());

        CSubclientInfoPtr record = make_shared_nothrow<CSubclientInfo>(id, name);
        if (!record) return FXErrorUtil::ErrorWin32(FXLOC, kOutOfMemory);
        boost::shared_ptr<CZuXNode> content;
        e = list->GetNode(content, "content");
        if (!e.IsError()) e = AppendEach(*content, "path", "Path", record->m_content, std::string());
        if (e.IsError()) return e.Push(FXLOC);
        // Stored only once its content is complete. If an id occurs twice, the later record wins,
        // and filter lists held by a replaced record are not carried over. Records stored before a
        // failing element stay in the map.
        m_subclients[id] = record;
    }
    return CZuError::Success();
}

CZuError CSubclientConfigurationPrivate::DecodeExtensionGrouping(const std::string& reply)
{
    boost::shared_ptr<CZuXDocument> document;
    CZuError e = LoadReply(reply, "ExtensionGrouping", document);
    if (e.IsError()) return e.Push(FXLOC);
    // Built as a separate object, so a failure in any later step leaves the member pointing at the
    // previous groupings.
    boost::shared_ptr<CExtensionGroupings> groupings = make_shared_nothrow<CExtensionGroupings>();
    if (!groupings) return FXErrorUtil::ErrorWin32(FXLOC, kOutOfMemory);
    CZuXPathNodeSet types;
    e = document->SelectNodes(types, "./App_FileTypesAndExtensionsResp/fileTypeExtensionsList");
    if (e.IsError()) return e.Push(FXLOC);

    for (size_t i = 0; i < types.Size(); ++i) {
        boost::shared_ptr<CZuXNode> type;
        std::string fileType;
        e = types.Node(i).GetNodeAs(type);
        if (!e.IsError()) e = type->GetAttributeAsString("fileType", fileType);
        if (e.IsError()) return e.Push(FXLOC);
        KXLOG(3, "FileType=[%s]", fileType.c_str());

        CExtensionGroupingInfoPtr info = make_shared_nothrow<CExtensionGroupingInfo>(fileType);
        if (!info) return FXErrorUtil::ErrorWin32(FXLOC, kOutOfMemory);
        boost::shared_ptr<CZuXNode> extension;
        e = type->GetNode(extension, "extensionList");
        // The server escapes slashes in patterns as "\/\/"; they are no part of one.
        if (!e.IsError()) e = AppendEach(*extension, "val", "Val", info->m_extensions, "\\/\\/");
        if (e.IsError()) return e.Push(FXLOC);
        // A file type that occurs twice keeps only the extensions of its last element.
        groupings->m_groupings[fileType] = info;
    }
    // Replaces the pointer, not the object behind it, so holders of earlier groupings keep an
    // unchanged set.
    m_ptrExtensionGroupings = groupings;
    return CZuError::Success();
}

CZuError CSubclientConfigurationPrivate::DecodeNewContentSinceLastBackup(const std::string& reply)
{
    boost::shared_ptr<CZuXDocument> document;
    CZuError e = LoadReply(reply, "NewContentSinceLastBackup", document);
    if (e.IsError()) return e.Push(FXLOC);
    // The reply's element is the document's root; a reply that wraps it in
    // another root names it as a top-level element.
    const char kResponse[] = "App_GetModifiedFileListResp";
    CZuXNode response = document->GetRoot();
    // The name decides which node is used: a root called App_GetModifiedFileListResp is taken
    // directly, and for any other root the element is looked up by that name in the document.
    if (response.GetName() != kResponse) response = CZuXNode(document->GetNode(kResponse));
    boost::shared_ptr<CZuXNode> files;
    e = response.GetNode(files, "files");
    // Appends directly to the member, so a second decode adds to the earlier items, and a failure
    // partway keeps those already added.
    if (!e.IsError()) e = AppendEach(*files, "val", "Val", m_newContentSinceLastBackup, std::string());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
