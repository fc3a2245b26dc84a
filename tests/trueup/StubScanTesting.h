// What the stub-scan tests share: a real tree to scan, and operations and a
// driver whose protected state the tests read back.
#pragma once

#include "trueup/Unix/TrueUpUnixScannerLib.h"
#include "trueup/Unix/TrueUpUnixScannerOps.h"

#include <string>

namespace truetest {

// Lays out a tree below root: sub-folders "d0".."d<folders-1>", each with
// files "f0".."f<files-1>" and a sub-folder "deep" holding one file. Returns
// the number of items a scan of root hands over (root itself included).
long long MakeTree(const std::string& root, int folders, int files);

class CTestOps : public CTrueUpUnixBasicScannerOps {
public:
    boost::shared_ptr<CTrueUpInspectOptions> Options() const { return m_inspectOptions; }
    const std::string& Directory() const { return m_jobResultsDirectory; }
    int Workers() const { return m_workerCount; }
    const std::map<unsigned int, unsigned int>& SubclientMap() const { return m_subclientMap; }
    const std::list<std::string>& Content() const { return m_content; }
    bool Flag() const { return m_flag; }
};

class CTestLib : public CTrueUpUnixBasicScannerLib {
public:
    CTestLib(unsigned int clientId, unsigned int appType) : CTrueUpUnixBasicScannerLib(clientId, appType)
    {
        m_ops.reset(m_testOps = new CTestOps());
    }
    CTestOps& Ops() { return *m_testOps; }
    const std::map<unsigned int, unsigned int>& SubclientMap() const { return m_subclientMap; }
    const std::string& Directory() const { return m_jobResultsDirectory; }

private:
    CTestOps* m_testOps;
};

} // namespace truetest
