/*
 * Derives from the path of a log backup item the path it is indexed under and the creation time
 * written in it, by string work alone. For application type 135 the order of calls matters:
 * getIndexingPath cuts off the "_" suffix from which getCreateTimeFromPath reads the time, so the
 * time has to be read from the uncut path.
 */
#include "content/DBLogBackupContext.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
const unsigned long kAppTypeWithCreateTimeInName = 3;
const unsigned long kAppTypeWithSuffix = 135;
} // namespace

int DBLogBackupContext::getIndexingPath(std::string& path, unsigned long appType)
{
    if (!m_backupSetGuid.empty() && !path.empty()) {
        std::string sought = "/" + m_backupSetGuid + "/";
        size_t pos = path.find(sought);
        if (pos == std::string::npos) {
            KXLOG(-1, "Unable to find the backupset guid [%s] in item path [%s]", m_backupSetGuid.c_str(), path.c_str());
            return -1;
        }
        // Keep the "/" that follows the GUID.
        path.erase(0, pos + 1 + m_backupSetGuid.size());
        KXLOG(4, "PATH Stripped [%s] Stripped path [%s]", m_backupSetGuid.c_str(), path.c_str());
    }
    // Comes after the GUID search, which looks for "/" on both sides. With GUID "G", delimiter "\"
    // and type 135, "/a/G/b/c_17" becomes "/b/c_17", then "\b\c_17", then "\b\c".
    if (m_pathDelimiter != '/') std::replace(path.begin(), path.end(), '/', m_pathDelimiter);
    if (appType == kAppTypeWithSuffix) {
        size_t last = path.rfind('_');
        if (last != std::string::npos) path.erase(last);
    }
    return 0;
}

long DBLogBackupContext::getCreateTimeFromPath(std::string& path, unsigned long appType)
{
    if (appType == kAppTypeWithCreateTimeInName) {
        std::string parent, name;
        FXPath::SplitParentPath(path, parent, name).IgnoreError(); // it cannot fail
        std::vector<std::string> parts;
        FXString::Split(name, ".", parts);
        if (parts.size() != 3) {
            KXLOG(-1, "indexPath %s is in incorrect format", path.c_str());
            return 0;
        }
        return strtol(parts[1].c_str(), nullptr, 10);
    }
    if (appType == kAppTypeWithSuffix) {
        size_t last = path.rfind('_');
        // Without a "_" the number is read from the start of the path, which gives 0 unless the
        // path begins with digits.
        return strtol(last == std::string::npos ? path.c_str() : path.c_str() + last + 1, nullptr, 10);
    }
    return 0;
}
