#include "contentindex/SolrUtils.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "logging/LogWriter.h"

#include <cctype>
#include <cstring>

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

namespace {

bool IsSchemeChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// The end of a scheme ("http:") that the URL begins with, 0 without one.
size_t SchemeEnd(const std::string& url)
{
    if (url.empty() || !isalpha(static_cast<unsigned char>(url[0]))) return 0;
    for (size_t i = 1; i < url.size(); ++i) {
        if (url[i] == ':') return i + 1;
        if (!IsSchemeChar(url[i])) return 0;
    }
    return 0;
}

// Takes out the user information of every URL in a text: after a scheme
// ("name:") and its slashes, up to the last "@" before the authority ends.
// The authority ends where libcurl ends it ("/", "?", "#"), where no URL
// goes on (blanks, markup), or at the quote the URL began after, which
// cannot stand unescaped inside it; anything else, quotes, "=" and "\\"
// included, may be part of a password.
void RemoveUserInformationOfUrls(std::string& text)
{
    size_t colon = text.find(':');
    while (colon != std::string::npos) {
        size_t schemeBegin = colon;
        while (schemeBegin > 0 && IsSchemeChar(text[schemeBegin - 1])) --schemeBegin;
        size_t authority = colon + 1;
        while (authority < text.size() && (text[authority] == '/' || text[authority] == '\\')) ++authority;
        if (schemeBegin == colon || authority == colon + 1) {
            colon = text.find(':', colon + 1);
            continue;
        }
        const char quote = schemeBegin > 0 && (text[schemeBegin - 1] == '"' || text[schemeBegin - 1] == '\'')
                               ? text[schemeBegin - 1]
                               : '\0';
        size_t end = authority;
        size_t at = std::string::npos;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (strchr("/?#<>", c) != nullptr || isspace(static_cast<unsigned char>(c))) break;
            if (quote != '\0' && c == quote && text[end - 1] != '\\') break;
            if (c == '@') at = end;
        }
        if (at != std::string::npos) text.erase(authority, at + 1 - authority);
        colon = text.find(':', authority);
    }
}

} // namespace

std::string CSolrUtils::GetLoggableUrl(const std::string& url)
{
    // Where libcurl may take the authority to begin: after the scheme and
    // any number of slashes ("http://", "http:/", "https:///"), or at the
    // start (no scheme, where libcurl guesses one; "user:pw@host" reads as
    // a scheme "user:" too). Of these, the user information that reaches
    // furthest (up to the last "@" before the authority ends) is removed.
    size_t starts[2] = {0, SchemeEnd(url)};
    if (starts[1] != 0) {
        while (starts[1] < url.size() && (url[starts[1]] == '/' || url[starts[1]] == '\\')) ++starts[1];
    }
    size_t cutFrom = 0, cutTo = std::string::npos;
    for (size_t start : starts) {
        size_t end = url.find_first_of("/?#", start);
        if (end == std::string::npos) end = url.size();
        if (end == start) continue;
        size_t at = url.rfind('@', end - 1);
        if (at == std::string::npos || at < start) continue;
        if (cutTo == std::string::npos || at > cutTo || (at == cutTo && start < cutFrom)) {
            cutFrom = start;
            cutTo = at;
        }
    }
    if (cutTo == std::string::npos) return url;
    return url.substr(0, cutFrom) + url.substr(cutTo + 1);
}

std::string CSolrUtils::GetLoggableText(const std::string& text)
{
    const size_t kShown = 4096;
    // Masked a little beyond the cut, so that a URL cut there loses its
    // user information too.
    std::string shown = text.substr(0, kShown + 1024);
    RemoveUserInformationOfUrls(shown);
    // Any "...@" of a word left: the user information of a URL without a
    // scheme, or what cannot be told from it. A word ends at white space,
    // double quotes, markup, slashes and the start of a query or fragment,
    // which user information does not hold unencoded; "=", "'" and the
    // other marks it may hold are part of the word.
    size_t at = shown.find('@');
    while (at != std::string::npos) {
        size_t begin = at;
        while (begin > 0 && strchr(" \t\r\n\"<>/\\?#", shown[begin - 1]) == nullptr) --begin;
        shown.erase(begin, at + 1 - begin);
        at = shown.find('@', begin);
    }
    if (shown.size() > kShown) shown.resize(kShown);
    if (text.size() > kShown) shown += "... [" + std::to_string(text.size()) + " bytes]";
    return shown;
}
