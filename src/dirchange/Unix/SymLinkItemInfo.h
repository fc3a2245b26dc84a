// The item information of the symbolic-link directory change: the byte
// position of an item in its directory-change file, and, in the tracker's two
// file infos, the name of the file that a name look-up rereads.
#pragma once

#include "foundation/FVBase.h"

#include <cstdint>
#include <string>

class SymLinkItemInfo : public FVBase {
public:
    SymLinkItemInfo() : m_offset(0), m_word(0) {}
    explicit SymLinkItemInfo(int64_t offset) : m_offset(offset), m_word(0) {}
    explicit SymLinkItemInfo(const std::string& fileName) : m_offset(0), m_fileName(fileName), m_word(0) {}
    ~SymLinkItemInfo() override {}

    int64_t m_offset;
    std::string m_fileName;
    // Carried for the caller (the tracker copies it from the current file's
    // info); nothing here reads it.
    uint64_t m_word;
};
typedef boost::shared_ptr<SymLinkItemInfo> SymLinkItemInfoPtr;
