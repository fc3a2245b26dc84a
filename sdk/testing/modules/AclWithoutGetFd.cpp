// A "libacl.so.1" for tests that lacks acl_get_fd, as libraries before 1.0.3
// did: found through LD_LIBRARY_PATH by a process of its own. It defines the
// other functions that libarchive (loaded with every process of the platform
// stand-in, and bound at once) asks of libacl; AclGetFdElsewhere.cpp gives
// that process its acl_get_fd through LD_PRELOAD, outside this library, so a
// look-up in this library alone misses it. The functions do nothing.
#include <cerrno>
#include <sys/types.h>

#define ZUTEST_NOT_HERE(result) return errno = ENOSYS, result

extern "C" {
int acl_set_file(const char*, int, void*) { ZUTEST_NOT_HERE(-1); }
int acl_set_fd(int, void*) { ZUTEST_NOT_HERE(-1); }
void* acl_get_file(const char*, int) { ZUTEST_NOT_HERE(nullptr); }
ssize_t acl_size(void*) { ZUTEST_NOT_HERE(-1); }
int acl_free(void*) { return 0; }
ssize_t acl_copy_ext(void*, void*, ssize_t) { ZUTEST_NOT_HERE(-1); }
void* acl_copy_int(const void*) { ZUTEST_NOT_HERE(nullptr); }
int acl_add_perm(void*, unsigned) { ZUTEST_NOT_HERE(-1); }
int acl_clear_perms(void*) { ZUTEST_NOT_HERE(-1); }
int acl_create_entry(void**, void**) { ZUTEST_NOT_HERE(-1); }
int acl_get_entry(void*, int, void**) { ZUTEST_NOT_HERE(-1); }
int acl_get_perm(void*, unsigned) { ZUTEST_NOT_HERE(-1); }
int acl_get_permset(void*, void**) { ZUTEST_NOT_HERE(-1); }
void* acl_get_qualifier(void*) { ZUTEST_NOT_HERE(nullptr); }
int acl_get_tag_type(void*, int*) { ZUTEST_NOT_HERE(-1); }
void* acl_init(int) { ZUTEST_NOT_HERE(nullptr); }
int acl_set_qualifier(void*, const void*) { ZUTEST_NOT_HERE(-1); }
int acl_set_tag_type(void*, int) { ZUTEST_NOT_HERE(-1); }
}
