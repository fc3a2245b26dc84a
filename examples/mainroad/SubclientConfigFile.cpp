/*
 * Turns a configuration file into a subclient setup in two passes. Define checks the XML, rebuilds
 * each reply element as a document text of its own, gathers the raw filter lists beside them and
 * registers the result in the process's central-server world under the id the root names. Load
 * calls Define first, because the configuration loader then looks that id up, and copies the
 * decoded name, content, filters and groupings into the setup. Errors travel up as CZuError, each
 * level pushing its own location.
 */
#include "SubclientConfigFile.h"

#include "appmanager/ApplicationId.h"
#include "appmanager/CentralServerWorld.h"
#include "content/SubclientConfiguration.h"
#include "content/SubclientInfo.h"
#include "foundation/FXString.h"
#include "xmldoc/ZuXDocument.h"

#include <cerrno>
#include <cstdlib>

namespace {

const char kRoot[] = "SubclientConfiguration";
const char kBackupSetReply[] = "App_BackupSetInfo";
const char kGroupingReply[] = "App_FileTypesAndExtensionsResp";
const char kModifiedFilesReply[] = "App_GetModifiedFileListResp";
const char kFilterList[] = "rawFilters";

// The caller passes its own location, so the error points at the check that refused the file and
// not at this helper.
CZuError NotAConfiguration(const FXCodeLocation& at, const std::string& path, const std::string& why)
{
    return FXErrorUtil::ErrorWin32(at, 13, "[%s] is no subclient configuration: %s", path.c_str(), why.c_str());
}

// One reply element as the text the server would have sent: a document of
// its own whose root it is.
CZuError ReplyText(const CZuXNode& element, std::string& text)
{
    // The new root takes the element's name, and its attributes and children are copied below, so
    // the text does not depend on the file around it.
    CZuXDocument reply(element.GetName());
    CZuXNode root = reply.GetRoot();
    for (CZuXAttribute a = element.GetFirstAttribute(); a.Exists();) {
        CZuError e = root.SetAttributeString(a.Name(), a.Value());
        if (e.IsError()) return e.Push(FXLOC);
        // Past the last attribute the walk ends on Exists().
        a.MoveNext().IgnoreError();
    }
    for (CZuXNode child(element.GetFirstChild()); child.Exists();) {
        CZuError e = root.AppendNodeCopy(child);
        if (e.IsError()) return e.Push(FXLOC);
        // Past the last child the walk ends on Exists().
        child.MoveNextSibling().IgnoreError();
    }
    text = reply.SaveToString();
    return CZuError::Success();
}

// A whole decimal number from 1 to the largest id.
bool ParseId(const std::string& text, unsigned long& id)
{
    // strtoull alone would skip leading blanks and accept a sign, turning "-1" into a huge number;
    // requiring a digit first rules both out, and the empty text too.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    // "12a" stops at the "a" and is refused, as are "0" and 4294967296; 4294967295 is the largest
    // id that passes. id is written only on success.
    if (errno != 0 || *end != '\0' || v == 0 || v > 0xFFFFFFFFull) return false;
    id = static_cast<unsigned long>(v);
    return true;
}

CZuError ReadFilterList(const std::string& path, const CZuXNode& list, SCentralServerSubclient& record)
{
    int type = 0;
    if (list.GetAttributeAsINT("filterType", type).IsError() || type < 2 || type > 5)
        return NotAConfiguration(FXLOC, path, "a rawFilters list needs a filterType from 2 to 5");
    // Must come before the lookup below, whose operator[] creates the entry. A list without
    // filters therefore counts as given, and a second one of its type is refused.
    if (record.filters.count(type) != 0)
        return NotAConfiguration(FXLOC, path, FXString::Format("filterType %d is listed twice", type));
    std::vector<std::string>& entries = record.filters[type];
    // For a list of type 3 holding "/data/cache", record.filters[3] ends as that one entry; file
    // order is kept.
    for (CZuXNode entry(list.GetFirstChild()); entry.Exists();) {
        std::string value;
        if (entry.GetName() != "filter" || entry.GetAttributeAsString("val", value).IsError())
            return NotAConfiguration(FXLOC, path, "a rawFilters list holds only <filter val=\"...\"/> elements");
        entries.push_back(value);
        // Past the last entry the walk ends on Exists().
        entry.MoveNextSibling().IgnoreError();
    }
    return CZuError::Success();
}

std::vector<std::string> Contents(const CContentItemList& items)
{
    std::vector<std::string> out;
    for (const CContentItemPtr& item : items) out.push_back(item->GetContent());
    return out;
}

// Adds to out without clearing it; a type the subclient has no list for, or a null one, leaves out
// as it was.
void Append(const CSubclientInfo& info, int type, std::vector<std::string>& out)
{
    auto it = info.m_filters.find(type);
    if (it == info.m_filters.end() || !it->second) return;
    for (const std::string& entry : Contents(*it->second)) out.push_back(entry);
}

} // namespace

// The world is touched only at the end, once the whole file has passed, so a refused file defines
// nothing. subclientId, however, may already be set when a later check fails.
CZuError CSubclientConfigFile::Define(const std::string& path, unsigned long& subclientId)
{
    CZuXDocument document;
    CZuError e = document.LoadFromFile(path);
    if (e.IsError()) return e.Push(FXLOC, "Cannot read the subclient configuration [%s]", path.c_str());
    CZuXNode root = document.GetRoot();
    if (root.GetName() != kRoot) return NotAConfiguration(FXLOC, path, "its root element is <" + root.GetName() + ">");
    if (!ParseId(root.AttributeAsString("subclientId"), subclientId))
        return NotAConfiguration(FXLOC, path, "its root needs a subclientId, a whole number from 1");

    SCentralServerSubclient record;
    bool backupSet = false;
    for (CZuXNode child(root.GetFirstChild()); child.Exists();) {
        const std::string name = child.GetName();
        // Picks the record field the element fills; null means it is a filter list or an unknown
        // element.
        std::string* reply = name == kBackupSetReply      ? &record.backupsetContentReply
                             : name == kGroupingReply      ? &record.extensionGroupingReply
                             : name == kModifiedFilesReply ? &record.modifiedFilesReply
                                                           : nullptr;
        if (reply != nullptr) {
            // A field that already has text marks a repeated reply, since even an element without
            // content is saved as at least its own tag.
            if (!reply->empty()) return NotAConfiguration(FXLOC, path, "<" + name + "> is given twice");
            e = ReplyText(child, *reply);
            if (e.IsError()) return e.Push(FXLOC, "Reply=[%s]", name.c_str());
            backupSet = backupSet || name == kBackupSetReply;
        } else if (name == kFilterList) {
            e = ReadFilterList(path, child, record);
            if (e.IsError()) return e.Push(FXLOC);
        } else {
            // Unknown elements are an error, so a misspelt name cannot silently drop a filter list
            // or a reply.
            return NotAConfiguration(FXLOC, path, "<" + name + "> is no reply of the server");
        }
        // Past the last reply the walk ends on Exists().
        child.MoveNextSibling().IgnoreError();
    }
    if (!backupSet) return NotAConfiguration(FXLOC, path, std::string("it has no <") + kBackupSetReply + "> reply");
    // The server sends the groupings with every backup-set reply: none is an
    // empty list (a missing new-content reply is one the loader knows).
    if (record.extensionGroupingReply.empty()) record.extensionGroupingReply = std::string("<") + kGroupingReply + "/>";
    CCentralServerWorld::Get().DefineSubclient(subclientId, record);
    return CZuError::Success();
}

CZuError CSubclientConfigFile::Load(const std::string& path, SSubclientSetup& setup)
{
    // Clears what an earlier load left, which matters because Append only adds.
    setup = SSubclientSetup();
    CZuError e = Define(path, setup.subclientId);
    if (e.IsError()) return e.Push(FXLOC);
    ApplicationId id(FXString::Format("%lu", setup.subclientId).c_str());
    Subclient* subclient = id.getSubclient(nullptr);
    if (subclient == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "No configuration of subclient %lu", setup.subclientId);
    CSubclientConfiguration configuration;
    e = configuration.Load(id, subclient, false);
    if (e.IsError()) return e.Push(FXLOC, "Cannot load the subclient configuration [%s]", path.c_str());

    // The narrowing loses nothing: ParseId lets no id above 32 bits through.
    auto own = configuration.GetSubclients().find(static_cast<uint32_t>(setup.subclientId));
    if (own == configuration.GetSubclients().end() || !own->second)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "[%s] lists no subclient %lu", path.c_str(), setup.subclientId);
    // info points into the local configuration, so what the setup keeps must be copied out before
    // Load returns.
    const CSubclientInfo& info = *own->second;
    setup.name = info.m_name;
    setup.content = Contents(info.m_content);
    Append(info, KX_NODIRS_BACKUP_FILTERS, setup.folderFilters);
    Append(info, KX_YESDIRS_BACKUP_FILTERS, setup.folderExceptions);
    Append(info, KX_NOFILES_BACKUP_FILTERS, setup.fileFilters);
    Append(info, KX_YESFILES_BACKUP_FILTERS, setup.fileExceptions);
    setup.groupings = configuration.GetExtensionGroupings();
    // Checked last, so on this error the setup is already filled; callers must go by the returned
    // error, not by the fields.
    if (setup.content.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "[%s] names no content for subclient %lu", path.c_str(),
                                       setup.subclientId);
    return CZuError::Success();
}
