// Lists the product's folders of every installed instance: home, log,
// job-results (per active client) and index-cache (per active client, on data
// movers only). The instances are read once, at construction. Each listing
// appends to the caller's vector in instance order, paths as the platform
// gives them; an instance or client that cannot answer is left out with one
// error line. Runs on the caller's thread; no lock.
#pragma once

#include <string>
#include <vector>

class CVastelFolderAllInstancesEnumerator {
public:
    CVastelFolderAllInstancesEnumerator();

    void EnumerateHomeFolders(std::vector<std::string>& folders) const;
    void EnumerateLogFolders(std::vector<std::string>& folders) const;
    void EnumerateJRFolders(std::vector<std::string>& folders) const;
    void EnumerateIdxCacheFolders(std::vector<std::string>& folders) const;

private:
    std::vector<std::string> m_vInstances;
};
