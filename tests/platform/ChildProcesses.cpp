// The roles the test program plays as a child of a platform test: started as
// "<program> --platform-child <role> <args...>", it runs the role before any
// test would start and ends with the role's status.
#include "baseutil/KxNamedMutex.h"
#include "config/PlatformInfo.h"
#include "platform/Unix/FileShareAutoMount.h"
#include "testing/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// mount <device> <folder> [<options> <force>]: one mount without the table
// check; prints the error text on failure.
int MountRole(const std::vector<std::string>& args)
{
    if (args.size() < 2) return 2;
    std::string options = args.size() > 2 ? args[2] : "";
    int force = args.size() > 3 ? atoi(args[3].c_str()) : 0;
    CZuError err = FileShareAutoMount::mount(args[0], args[1], "", options, false,
                                             static_cast<FileShareAutoMount::FIX_MOUNT_OPTIONS>(force));
    if (!err.IsError()) return 0;
    printf("%s\n", err.AsString().c_str());
    return 1;
}

// forcing <absent|value> <device> <folder>: FixMountOptions as given (or
// absent), a mount forced read-write of "ro,soft", then the value changed to
// 0 and a second such mount; prints every log line of level 0.
int ForcingRole(const std::vector<std::string>& args)
{
    if (args.size() < 3) return 2;
    zutest::CCaptureLog log(0);
    if (args[0] != "absent") CSettingsStore::Set("FileSystemAgent", "FixMountOptions", args[0]);
    for (int round = 0; round < 2; ++round) {
        CZuError err = FileShareAutoMount::mount(args[1], args[2], "", "ro,soft", false, FileShareAutoMount::FIX_MOUNT_RW);
        if (err.IsError()) {
            printf("%s\n", err.AsString().c_str());
            return 1;
        }
        CSettingsStore::Set("FileSystemAgent", "FixMountOptions", "0");
    }
    for (const std::string& line : log.Writer().Texts()) printf("%s\n", line.c_str());
    return 0;
}

// hold <seconds>: takes "automount_mutex", says "held" and keeps it.
int HoldRole(const std::vector<std::string>& args)
{
    if (args.empty()) return 2;
    KxNamedMutex mutex("automount_mutex");
    if (!mutex.lock()) return 1;
    printf("held\n");
    fflush(stdout);
    usleep(static_cast<useconds_t>(atof(args[0].c_str()) * 1e6));
    return 0;
}

__attribute__((constructor)) void RunChildRole(int argc, char** argv, char**)
{
    if (argc < 3 || strcmp(argv[1], "--platform-child") != 0) return;
    std::string role = argv[2];
    std::vector<std::string> args(argv + 3, argv + argc);
    int status = 2;
    if (role == "mount")
        status = MountRole(args);
    else if (role == "forcing")
        status = ForcingRole(args);
    else if (role == "hold")
        status = HoldRole(args);
    else
        fprintf(stderr, "unknown child role %s\n", role.c_str());
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

} // namespace
