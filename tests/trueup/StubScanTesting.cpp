/*
 * Builds a small folder tree on disk for scan tests to walk.
 */
#include "StubScanTesting.h"

#include "testing/TestSupport.h"

#include <sys/stat.h>

namespace truetest {

long long MakeTree(const std::string& root, int folders, int files)
{
    long long items = 1;
    for (int d = 0; d < folders; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/deep").c_str(), 0755);
        for (int f = 0; f < files; ++f) zutest::WriteFile(dir + "/f" + std::to_string(f), "x");
        zutest::WriteFile(dir + "/deep/g", "y");
        // The folder, its files, "deep" and "g": two folders of three files give 1 + 2 * 6 = 13.
        items += 1 + files + 2;
    }
    return items;
}

} // namespace truetest
