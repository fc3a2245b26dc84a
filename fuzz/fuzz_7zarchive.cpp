// The 7z archives handed between nodes: extracting any bytes either fails or
// writes only below the destination folder; a sibling of the destination is
// never touched.
#include "FuzzSupport.h"

#include "archive/7zip.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Empties a folder made by this harness (plain files, folders and links).
void Clear(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            Clear(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    closedir(d);
}

bool IsEmptyFolder(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    int entries = 0;
    while (struct dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
    closedir(d);
    return entries == 0;
}

} // namespace

// The archive library sizes its tables from the counts a header declares
// before it checks them against the header's own bytes, so a few hundred
// bytes can ask for gigabytes. Outside the sanitizer such a request fails, or
// is mapped and given back untouched, and the library reports a damaged
// archive; here it fails the same way instead of stopping the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = fuzzsupport::WorkFile("input.7z");
    const std::string destination = fuzzsupport::WorkFile("out");
    const std::string sibling = fuzzsupport::WorkFile("sibling");
    mkdir(destination.c_str(), 0755);
    mkdir(sibling.c_str(), 0755);
    Clear(destination);
    Clear(sibling);
    fuzzsupport::WriteBytes(archive, data, size);
    C7zip zip(fuzzsupport::WorkDir(), C7zip::FORMAT_7Z);
    FUZZ_CHECK(!zip.Initialize().IsError());
    // Either answer; what matters is where it wrote.
    zip.ExtractFilesWithFullPathsFromArchive(archive, destination).IgnoreError();
    FUZZ_CHECK(IsEmptyFolder(sibling));
    FUZZ_CHECK(fuzzsupport::ReadBytes(archive) == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
