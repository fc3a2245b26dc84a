// acl_get_fd for the process that runs with the "libacl.so.1" lacking it
// (AclWithoutGetFd.cpp): preloaded, so that libraries bound at start-up find
// the name, while a look-up in that libacl alone does not.
#include <cerrno>

extern "C" void* acl_get_fd(int) { return errno = ENOSYS, nullptr; }
