// 64-bit network byte order, which glibc leaves out (it has only the 16- and
// 32-bit forms).
#pragma once

#include <cstdint>
#include <endian.h>

inline uint64_t htonll(uint64_t host) { return htobe64(host); }
inline uint64_t ntohll(uint64_t network) { return be64toh(network); }
