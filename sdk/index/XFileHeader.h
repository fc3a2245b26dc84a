// The platform's file-header record: one per path a backup announces to the
// indexing service (IndexingConnection::sendFileInfo). It travels as raw
// bytes, so its size and every field's offset are part of the format and are
// checked below; numbers are in the machine's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

struct CXFileHeader {
    enum { NAME_SIZE = 1028 };

    // A new header has every field zero and an empty name.
    uint32_t m_version = 0;         // 0
    uint32_t m_headerType = 0;      // 4
    uint32_t m_reserved8 = 0;       // 8
    uint32_t m_nameLength = 0;      // 12: the path's full length, even when the name is cut
    uint64_t m_fileType = 0;        // 16: POSIX mode type bits (S_IFDIR, S_IFREG)
    uint64_t m_size = 0;            // 24
    uint64_t m_allocatedSize = 0;   // 32
    uint32_t m_uid = 0;             // 40
    uint32_t m_gid = 0;             // 44
    uint64_t m_flags = 0;           // 48
    uint64_t m_times[4] = {};       // 56, 64, 72, 80
    uint64_t m_sequence = 0;        // 88: the file's number in its archive file
    uint32_t m_delimiter = 0;       // 96
    uint32_t m_attributes = 0;      // 100
    uint32_t m_reserved104[4] = {}; // 104 to 116
    uint8_t m_streamFlags[4] = {};  // 120 to 123
    uint32_t m_reserved124 = 0;     // 124
    uint32_t m_reserved128 = 0;     // 128
    char m_name[NAME_SIZE] = {};    // 132: always ended by a zero byte
};

static_assert(sizeof(CXFileHeader) == 1160, "CXFileHeader is 1160 bytes on the wire");
static_assert(offsetof(CXFileHeader, m_version) == 0, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_headerType) == 4, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_reserved8) == 8, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_nameLength) == 12, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_fileType) == 16, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_size) == 24, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_allocatedSize) == 32, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_uid) == 40, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_gid) == 44, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_flags) == 48, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_times) == 56, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_sequence) == 88, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_delimiter) == 96, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_attributes) == 100, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_reserved104) == 104, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_streamFlags) == 120, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_reserved124) == 124, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_reserved128) == 128, "CXFileHeader layout");
static_assert(offsetof(CXFileHeader, m_name) == 132, "CXFileHeader layout");
