// The NAS share-browse plug-in of the tests. It answers from files in the
// folder it was loaded from (a test's base home folder):
//   shares.txt  one share a line: host|share name|volume path|type
//   fail.txt    when present, every listing fails with this Win32 code
//   null.txt    when present, the entry function makes no object
// and appends each listing it is asked for to calls.txt as
// "clientId|listKind|host|userName|password".
#include "platform/NASShareBrowseInterface.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string OwnFolder()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 1;
    }
}

class CTestShareBrowse : public CNASShareBrowseInterface {
public:
    CZuError GetShareList(uint64_t clientId, int listKind, const std::string& hostName, std::string&,
                          const std::string& userName, const std::string& password,
                          std::list<ShareInfo>& shares) override
    {
        const std::string folder = OwnFolder();
        {
            std::ofstream calls(folder + "/calls.txt", std::ios::app);
            calls << clientId << "|" << listKind << "|" << hostName << "|" << userName << "|" << password << "\n";
        }
        std::ifstream fail(folder + "/fail.txt");
        long code = 0;
        if (fail >> code) return FXErrorUtil::ErrorWin32(FXLOC, code, "listing of [%s] failed", hostName.c_str());
        std::ifstream in(folder + "/shares.txt");
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f = Fields(line);
            if (f.size() < 4 || f[0] != hostName) continue;
            ShareInfo share;
            share.m_shareName = f[1];
            share.m_volumePath = f[2];
            share.m_shareType = atoi(f[3].c_str());
            shares.push_back(share);
        }
        return CZuError::Success();
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) CNASShareBrowseInterface* GetNASShareBrowseFN()
{
    std::ifstream null(OwnFolder() + "/null.txt");
    if (null) return nullptr;
    return new CTestShareBrowse;
}
