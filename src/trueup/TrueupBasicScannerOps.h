// The operations of one stub scan: its options (worker count, job-results
// directory, content paths, subclient map) and the run of the platform's
// scanner over the content with the inspect callback. The base holds what
// every platform shares; CTrueUpUnixBasicScannerOps runs the scan here.
#pragma once

#include "foundation/ZuError.h"
#include "logging/LogWriter.h"
#include "scanengine/LogonCredentials.h"
#include "scanengine/StubType.h"
#include "trueup/TrueUpInspectOptions.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <map>
#include <string>

// Used from one thread; Run() blocks while the scanner's own workers reach
// the inspect options (see TrueUpInspectHandler.h).
class CTrueUpBasicScannerOps {
public:
    CTrueUpBasicScannerOps();
    virtual ~CTrueUpBasicScannerOps();

    // Sets the worker count, raised to 1 and lowered to 100, and new inspect
    // options (so counts start again from zero). Win32 14 when the options
    // cannot be allocated; the directory and the options are then as they
    // were.
    virtual CZuError Initialize(int workers, const std::string& jobResultsDirectory);
    // The same, also keeping three further texts and a flag that no
    // operation on this platform reads. The texts and the flag are stored
    // before the options are made, also when that fails.
    virtual CZuError Initialize(int workers, const std::string& jobResultsDirectory, const std::string& option1,
                                const std::string& option2, const std::string& option3, bool flag);
    virtual CZuError Run() = 0;
    virtual CZuError CreateStubGUIDWriter() = 0;
    virtual void AddContent(const std::string& path);
    virtual void ClearContent();
    virtual void SetSubClientBackupSetmap(const std::map<unsigned int, unsigned int>& subclientMap);
    // Not offered on this platform: they log "Not implemented".
    virtual void SetCredentials(const std::string& userName, const std::string& domain, const std::string& password);
    virtual void SetStubType(StubType stubType);
    // Win32 50 (not supported); the credentials are not touched.
    virtual CZuError DecryptLogonCredentials(CLogonCredentialsPtr& credentials);

    // The items that the last scan's handlers evaluated; 0 before Initialize.
    long long GetTotalFilesInspected() const;

protected:
    // The count within 1..100.
    void SetWorkerCount(int workers);
    // New inspect options; Win32 14 when they cannot be allocated.
    CZuError MakeInspectOptions();

    CLogWriterInterfacePtr m_logWriter;
    std::string m_jobResultsDirectory;
    std::string m_option1;
    std::string m_option2;
    std::string m_option3;
    bool m_flag;
    int m_workerCount;
    boost::shared_ptr<CTrueUpInspectOptions> m_inspectOptions;
    std::map<unsigned int, unsigned int> m_subclientMap;
    std::list<std::string> m_content;
};
typedef boost::shared_ptr<CTrueUpBasicScannerOps> CTrueUpBasicScannerOpsPtr;
