/*
 * Reads a subclient's file content and resolves each entry to its physical path, stopping at the
 * first failure. The resolved paths go only to the log, so a caller gets nothing but the verdict.
 */
#include "content/Unix/SymLinkUtil.h"

#include "appmanager/BackupContent.h"
#include "fssubclientcfg/SubclientConf.h"
#include "fssubclientcfg/UnixSymbolicLink.h"
#include "logging/LogWriter.h"

#include <list>
#include <string>

bool UnixSymLink::preProcessSCContent(int subclientId)
{
    SubclientConf config(static_cast<unsigned long>(subclientId));
    BackupContent content;
    if (config.getFiles(content, nullptr, false) != 0) {
        KXLOG(-1, "Failed to get SubClient (files) Content");
        return false;
    }
    // One list for the whole run: the resolver reports into it as it goes.
    std::list<std::string> reports;
    for (BackupContent::const_iterator it = content.begin(); it != content.end(); ++it) {
        // Entries are held by pointer; a null one is skipped and does not count as a failure.
        if (!*it) continue;
        const std::string& contentPath = **it;
        std::string physicalPath;
        if (!UnixSymbolicLink::getPhysicalPath(contentPath, physicalPath, reports, false, false)) {
            KXLOG(-1, "getPhysicalPath failed, ContentPath='%s'", contentPath.c_str());
            return false;
        }
        KXLOG(2, "physicalPath for '%s' is :%s:", contentPath.c_str(), physicalPath.c_str());
    }
    return true;
}
