/*
 * Keeps the handler's state and carries out its comparison. CompareDirChange() picks flat files or
 * containers from the directory-change method, checks the two names of that kind and calls the
 * matching comparison. The flat-file one is here: it gives both files to a path-cache index and
 * lets the index drive a callback that wraps the caller's. Errors travel back up, each level
 * adding its location.
 */
#include "trueup/TrueUpBrowseHandlerPrivate.h"

#include "flatindex/PathCacheFlatFileIndex.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "trueup/TrueUpDirChangeCompareCallback.h"
#include "trueup/TrueUpDirChangeParser.h"

namespace {

// One row of the table in CompareDirChange(). The name is a pointer to the member string, so
// nothing is copied. The text notConfigured is printed as it stands, while missing is a format
// that must hold exactly one %s, for the name.
struct SNameCheck {
    const std::string* name;
    const char* notConfigured;
    const char* missing;
};

// The name of one directory change: set, and a file is there. Nothing is
// opened before both names of a method pass.
CZuError CheckName(const std::string& name, const char* notConfigured, const char* missing)
{
    // An empty name gets its own message, since the one below would show only empty brackets.
    if (name.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "%s", notConfigured);
    if (!FXFile::DoesFileExist(name)) return FXErrorUtil::ErrorWin32(FXLOC, 87, missing, name.c_str());
    return CZuError::Success();
}

} // namespace

// The abort check is not in the list and so starts empty: until SetAbortOperation() is called,
// IsAborted() is false.
CTrueUpBrowseHandlerPrivate::CTrueUpBrowseHandlerPrivate(unsigned long subclientId, unsigned long plexonId,
                                                         unsigned int appTypeId, unsigned long clientId,
                                                         unsigned long instanceId, unsigned long backupSetId,
                                                         const std::string& callerString,
                                                         const std::string& clientName, int callerNumber,
                                                         EDirChangeMethod dirChangeMethod)
    : m_nSubclientId(subclientId),
      m_nPlexonId(plexonId),
      m_nAppTypeId(appTypeId),
      m_nClientId(clientId),
      m_nInstanceId(instanceId),
      m_nBackupSetId(backupSetId),
      m_strClientName(clientName),
      m_strCallerString(callerString),
      m_nCallerNumber(callerNumber),
      m_eDirChangeMethod(dirChangeMethod),
      m_eScanJobType(EScanJobType::INVALID_TYPE),
      m_bQueryIndex(false),
      m_bSnapTape(false)
{
}

void CTrueUpBrowseHandlerPrivate::SetAbortOperation(const CAbortOperationCheckPtr& abortCheck)
{
    m_ptrAbortCheck = abortCheck;
}

bool CTrueUpBrowseHandlerPrivate::IsAborted()
{
    // The pointer is tested first, so a state without a check never calls through it.
    return m_ptrAbortCheck && m_ptrAbortCheck->IsAborted();
}

CZuError CTrueUpBrowseHandlerPrivate::CompareDirChange(const CTrueUpCompareOptionsPtr& options,
                                                       const CTrueUpDifferenceCallbackPtr& callback,
                                                       const CAbortOperationCheckPtr& abortCheck)
{
    KXDEBUG_FUNCTION();
    // The container flag decides wherever the two kinds part below; the file flag serves only to
    // recognise a method that selects neither.
    const bool containers = m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
    const bool files = m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_FILE);
    // Leaves before the arguments are looked at, so a method that compares nothing succeeds even
    // with empty options and callback.
    if (!containers && !files) return CZuError::Success();
    // The comparison callbacks use both on every report.
    if (!options) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No compare options");
    if (!callback) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No difference callback");
    // The TrueUp name first, then the Comparison name, of the method's kind.
    const SNameCheck checks[2][2] = {
        {{&m_strTrueUpDirChangeFileName, "TrueUp DirChange file name not configured",
          "TrueUp DirChange file does not exist, FileName=[%s]"},
         {&m_strComparisonDirChangeFileName, "Comparison DirChange file name not configured",
          "Comparison DirChange file does not exist, FileName=[%s]"}},
        {{&m_strTrueUpDirChangeContainerName, "TrueUp DirChange container name not configured",
          "TrueUp DirChange container does not exist, FileName=[%s]"},
         {&m_strComparisonDirChangeContainerName, "Comparison DirChange container name not configured",
          "Comparison DirChange container does not exist, FileName=[%s]"}},
    };
    // Row 0 holds the file names and row 1 the container names, and the first failing check ends
    // the loop. With the file method, an existing TrueUp file and an empty Comparison name, the
    // first check passes and the second returns Win32 87, "Comparison DirChange file name not
    // configured".
    for (const SNameCheck& check : checks[containers ? 1 : 0]) {
        CZuError e = CheckName(*check.name, check.notConfigured, check.missing);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // The same flag chose the table row, so the comparison opens the names that were just checked.
    CZuError e = containers ? CompareDirChangeContainers(options, callback, abortCheck)
                            : CompareDirChangeFiles(options, callback, abortCheck);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpBrowseHandlerPrivate::CompareDirChangeFiles(const CTrueUpCompareOptionsPtr& options,
                                                            const CTrueUpDifferenceCallbackPtr& callback,
                                                            const CAbortOperationCheckPtr& abortCheck)
{
    CPathCacheFlatFileIndexPtr index = make_shared_nothrow<CPathCacheFlatFileIndex>();
    // The nothrow helper reports failed allocation as an empty pointer, which becomes Win32 14
    // (out of memory) here and below.
    if (!index) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CTrueUpDirChangeParserPtr parser = make_shared_nothrow<CTrueUpDirChangeParser>();
    if (!parser) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // One parser object serves both sides, so anything it kept from one line to the next would be
    // shared between the two files.
    index->SetPreviousBackingFileParser(parser);
    index->SetCurrentBackingFileParser(parser);
    // The TrueUp file is the older side and the Comparison file the current one. Swapping them
    // would turn additions into deletions and the reverse.
    CZuError e = index->SetPreviousBackingFile(m_strTrueUpDirChangeFileName, nullptr);
    if (e.IsError()) return e.Push(FXLOC);
    e = index->SetCurrentBackingFile(m_strComparisonDirChangeFileName, nullptr);
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(1, "Opened DirChange files for comparison, TrueUpFileName=[%s], ComparisonFileName=[%s]",
          m_strTrueUpDirChangeFileName.c_str(), m_strComparisonDirChangeFileName.c_str());
    // Made only once the index has accepted both files. The constructor takes the callback first
    // and the options last, unlike this method's own parameters.
    CTrueUpDirChangeCompareCallbackPtr compare =
        make_shared_nothrow<CTrueUpDirChangeCompareCallback>(callback, abortCheck, options);
    if (!compare) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    e = index->Compare(compare, 0);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
