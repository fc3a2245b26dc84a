/*
 * Puts the filters together from two sources: the agent settings of the named instance, and an
 * enumerator that lists folders across all instances. Process first adds what applies to every
 * backup, then takes one of two ways: filters on whole product folders, or exceptions for a few
 * files of this job. AddEach carries the enumerated lists, with the add method passed in to make
 * each folder a filter or an exception. The first failure ends the run.
 */
#include "filters/Unix/FilterVastelFolders.h"

#include "config/PlatformAccessors.h"
#include "filters/VastelFolderAllInstancesEnumerator.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <vector>

CFilterVastelFolders::CFilterVastelFolders(const std::string& instanceName, const std::string& clientName,
                                           unsigned int backupLevel, const std::string& jobResultsDir, bool laptop,
                                           bool productFolderFlag)
    : m_sInstanceName(instanceName), m_sClientName(clientName), m_nBackupLevel(backupLevel),
      m_sJobResultsDir(jobResultsDir), m_bLaptop(laptop), m_bProductFolderFlag(productFolderFlag)
{
}

namespace {

// Lets one loop serve both AddFolderFilter and AddFolderFilterException, which share this
// signature.
typedef CZuError (CEnumeratedFilters::*AddOperation)(const std::string&);

// The line is used as a log format with the folder as its one argument, so it must hold exactly
// one %s. An empty list is a success, and the first folder that fails leaves the rest unadded.
CZuError AddEach(CEnumeratedFilters& filter, const std::vector<std::string>& folders, const char* line,
                 AddOperation add)
{
    for (const std::string& folder : folders) {
        KXLOG(2, line, folder.c_str());
        CZuError err = (filter.*add)(folder);
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}

std::string Joined(const std::string& folder, const char* name)
{
    std::string path = folder;
    FXPath::Append(path, name, 0).IgnoreError(); // a join never fails
    return path;
}

} // namespace

CZuError CFilterVastelFolders::Process()
{
    KXPI_FileSystemAgent agent;
    // The instance is selected before its directories are asked for; a result of 0 means that
    // failed, and nothing has been added yet.
    if (agent.setFocus(m_sInstanceName) == 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "setFocus failed, Instance=%s", m_sInstanceName.c_str());
    }
    const char* baseHome = agent.getBaseHomeDirectory();
    if (baseHome == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 13, "getBaseHomeDirectory returned NULL string");

    CZuError err;
    // An empty base home only skips the certificates filter, whereas a null one has already ended
    // the run above.
    if (*baseHome != '\0') {
        std::string home = baseHome;
        // The trailing slash goes first because "/certificates" brings its own: "/opt/base/" gives
        // "/opt/base/certificates" when the path holds no links. If the real path cannot be
        // resolved, the configured one is used.
        FXString::RemoveRight(home, "/");
        std::string real;
        if (!FXPath::MakeRealPath(home, real).IsError()) home = real;
        home += "/certificates";
        KXLOG(2, "Filtering Certificates folder [%s]", home.c_str());
        err = AddFolderFilter(home);
        if (err.IsError()) return err.Push(FXLOC);
    }

    const char* jobControl = agent.getJobControlDirectory();
    // Unlike the base home, a missing job-control folder is tolerated and simply gets no filter.
    if (jobControl != nullptr) {
        KXLOG(2, "Filtering Job Control folder [%s]", jobControl);
        err = AddFolderFilter(jobControl);
        if (err.IsError()) return err.Push(FXLOC);
    }

    // The text lacks its closing bracket; log readers match it as it is.
    KXLOG(2, "Filtering Corvale temp folder [/vasteltmp");
    err = AddFolderFilter("/vasteltmp");
    if (err.IsError()) return err.Push(FXLOC);

    CVastelFolderAllInstancesEnumerator instances;
    std::vector<std::string> logFolders;
    instances.EnumerateLogFolders(logFolders);
    // The same folders go in either way; the laptop flag decides whether they are kept out of the
    // backup or explicitly kept in.
    err = m_bLaptop ? AddEach(*this, logFolders, "Laptop: filtering Vastel log directory [%s]",
                              &CEnumeratedFilters::AddFolderFilter)
                    : AddEach(*this, logFolders, "Non-laptop: not filtering Vastel log directory [%s]",
                              &CEnumeratedFilters::AddFolderFilterException);
    if (err.IsError()) return err.Push(FXLOC);

    // A laptop takes this branch whatever the setting says. It returns at its end, so the job-file
    // exceptions below are added only when product folders are not filtered.
    if (agent.getEnableVastelDirFiltering() != 0 || m_bLaptop) {
        KXLOG(2, "Vastel directory filtering enabled");
        std::vector<std::string> home, jobResults, indexCache;
        instances.EnumerateHomeFolders(home);
        err = AddEach(*this, home, "Filtering Vastel directory [%s]", &CEnumeratedFilters::AddFolderFilter);
        if (err.IsError()) return err.Push(FXLOC);
        instances.EnumerateJRFolders(jobResults);
        err = AddEach(*this, jobResults, "Filtering Vastel job results directory [%s]",
                      &CEnumeratedFilters::AddFolderFilter);
        if (err.IsError()) return err.Push(FXLOC);
        instances.EnumerateIdxCacheFolders(indexCache);
        err = AddEach(*this, indexCache, "Filtering Vastel index cache directory [%s]",
                      &CEnumeratedFilters::AddFolderFilter);
        if (err.IsError()) return err.Push(FXLOC);
        return CZuError::Success();
    }

    // Only level 1 selects the "NumColTot" files; every other level selects "NumColInc". With
    // results folder "/jr" and level 1 the exception is "/jr/NumColTot*.tmp". The name holds a
    // wildcard, so it needs the wildcard call, while the two fixed names below use the file call.
    err = AddWildcardFilterException(Joined(m_sJobResultsDir, m_nBackupLevel == 1 ? "NumColTot*.tmp" : "NumColInc*.tmp"));
    if (err.IsError()) return err.Push(FXLOC);
    err = AddFileFilterException(Joined(m_sJobResultsDir, "cjfile.tmp"));
    if (err.IsError()) return err.Push(FXLOC);
    err = AddFileFilterException(Joined(m_sJobResultsDir, "Failures.kxf"));
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}
