#include "contentindex/SolrUtils.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "logging/LogWriter.h"

namespace {

struct SSolrRole {
    const char* displayName;
    const char* collectName;
    const char* metaDataFileName;
};

// Tried in this order; the first match answers.
const SSolrRole s_roles[] = {
    {"Mail Index", "Mail_Index", "Mail_Index_MetaData.kxf"},
    {"Tramo Drive", "Tramo_Drive", "Tramo_Drive_MetaData.kxf"},
    {"Content Insight", "Content_Insight", "Content_Insight_MetaData.kxf"},
    {"Package Depot", "Package_Depot", "Package_Depot_MetaData.kxf"},
    {"Log Watch", "Log_Watch", "Log_Watch_MetaData.kxf"},
    {"Array Reports", "Array_Reports", "Array_Reports_MetaData.kxf"},
    {"Share Index", "Share_Index", "Share_Index_MetaData.kxf"},
    {"Case Review", "Case_Review", "Case_Review_MetaData.kxf"},
    {"Site Insight", "Site_Insight", "Site_Insight_MetaData.kxf"},
    {"Files Index", "Files_Index", "Files_Index_MetaData.kxf"},
};

const SSolrRole* FindByDisplayName(const std::string& roleName)
{
    for (const SSolrRole& role : s_roles) {
        if (FXString::CompareNoCase(roleName.c_str(), role.displayName) == 0) return &role;
    }
    return nullptr;
}

const SSolrRole* FindByCollectName(const std::string& text)
{
    for (const SSolrRole& role : s_roles) {
        if (text.find(role.collectName) != std::string::npos) return &role;
    }
    return nullptr;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

CZuError CSolrUtils::GetCollectFileName(const std::string& roleName, std::string& collectName)
{
    const SSolrRole* role = FindByDisplayName(roleName);
    if (role == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 774, "No collect name found for role [%s]", roleName.c_str());
    collectName = role->collectName;
    return CZuError::Success();
}

CZuError CSolrUtils::GetMetaDataFileName(const std::string& roleName, std::string& fileName)
{
    const SSolrRole* role = FindByDisplayName(roleName);
    if (role == nullptr) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "No metadata file name found for role [%s]", roleName.c_str());
    }
    fileName = role->metaDataFileName;
    return CZuError::Success();
}

bool CSolrUtils::IsSolrDBRole(const std::string& roleName) { return FindByDisplayName(roleName) != nullptr; }

bool CSolrUtils::IsSolrDBCollect(const std::string& text) { return FindByCollectName(text) != nullptr; }

int CSolrUtils::GetRoleNameFromCollectName(const std::string& text, std::string& roleName)
{
    const SSolrRole* role = FindByCollectName(text);
    roleName = role != nullptr ? role->displayName : "";
    return 0;
}

void CSolrUtils::GetFormattedCoreName(const CoreNameGenerationIDMap& cores, std::string& list)
{
    list.clear();
    for (const auto& core : cores) {
        list += core.first;
        list += ",";
    }
}

void CSolrUtils::GetFormattedCollectionName(const std::vector<std::string>& names, std::string& list)
{
    list.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0) list += ",";
        list += names[i];
    }
}

void CSolrUtils::GetFormattedCollectionName(const std::list<CollectionInfo>& collections, std::string& list)
{
    std::vector<std::string> names;
    names.reserve(collections.size());
    for (const CollectionInfo& c : collections) names.push_back(c.m_strName);
    GetFormattedCollectionName(names, list);
}

CZuError CSolrUtils::ReadCloudMetaDataFile(const std::string& folder, FileScan::SolrCloudInfo& info)
{
    std::string path = folder;
    FXPath::Append(path, "solrCloudMetaData.kxf", 0).IgnoreError(); // never fails
    CLineReader reader;
    if (reader.Open(path).IsError()) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to open could metadata file [%s]", path.c_str());
    }
    KXLOG(3, "Reading cloud metadata file [%s]", path.c_str());
    // The message stands on the first line (its text form holds no line
    // break); whatever follows it is not read. An empty file is an empty
    // line, which does not unserialize.
    std::string line;
    CZuError e = reader.ReadLine(line);
    if (e.IsError() && !FXErrorUtil::IsWin32(e, 259)) {
        return e.Push(FXLOC, "Failed to read cloud metadata file [%s]", path.c_str());
    }
    eCNMsgRet r = info.unserialize(line);
    if (r != eCNMsgSuccess) {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to deserialize FileScan::SolrCloudInfo, error=%d", static_cast<int>(r));
    }
    return CZuError::Success();
}

CZuError CSolrUtils::StartSolrService(const std::string& name, const std::string& arguments)
{
    KXDEBUG_FUNCTION();
    (void)name;
    (void)arguments;
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Not supported on UNIX");
}

CZuError CSolrUtils::StopSolrService(const std::string& name, const std::string& arguments)
{
    KXDEBUG_FUNCTION();
    (void)name;
    (void)arguments;
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Not supported on UNIX");
}

CZuError CSolrUtils::EncodeUrlName(const std::string& name, std::string& encoded)
{
    if (name.empty() || name == "." || name == "..") {
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Error: Unsupported name [%s] for a request", name.c_str());
    }
    static const char digits[] = "0123456789ABCDEF";
    encoded.clear();
    encoded.reserve(name.size());
    for (unsigned char c : name) {
        if (IsUnreserved(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[c >> 4]);
            encoded.push_back(digits[c & 0xF]);
        }
    }
    return CZuError::Success();
}

std::string CSolrUtils::GetLoggableUrl(const std::string& url)
{
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}
