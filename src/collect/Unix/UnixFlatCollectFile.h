// The flat collect file of a Unix scan: one line per item with its escaped
// source path and size, marks for raw devices, AppleDouble companions and
// deleted, ad-hoc, migration and content-push items, and for extent-backed
// items their times and extent size. Line shapes (P an escaped path):
//   P|512                  a file        P/|0        a folder
//   -??dP|120              a deleted AppleDouble file
//   ///device/P|900        a raw device
//   %EXTENTQ%%KXFLAGSEND%P:<mtime>:<ctime>:<atime>:<file size>:<extent size>|<size>
//   %CONTAINERACL%P:...    the same for an ACL-only item, without the flags end
// An item whose bag names a previous path ("PREV_PATH") gets a second line,
// "??d" + AppleDouble mark + escaped previous path + "|" + size, recording
// the old name as deleted.
#pragma once

#include "collect/FlatCollectFile.h"

class CUnixFlatCollectFile : public CFlatCollectFile {
public:
    CUnixFlatCollectFile(int64_t consumerId, const std::string& fileName, const std::string& mode)
        : CFlatCollectFile(consumerId, fileName, mode) {}
    ~CUnixFlatCollectFile() override {}

    // Counts one item per line written; the bytes once per item (not for a
    // deleted one); a folder once. Takes no lock.
    CZuError Process(CItemPtr item) override;
};
