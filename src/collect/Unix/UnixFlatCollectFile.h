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
    // Hands the lines the calling thread has made to the stream now, so that
    // a line any thread makes after this call comes after them. This file
    // writes each item's lines as it comes: nothing waits.
    virtual CZuError WriteOwnLines() { return CZuError::Success(); }

protected:
    // The lines of one item, made without touching the file or the counters.
    // Each text ends in its line feed. Kept from item to item, so that their
    // capacity is reused.
    struct SItemLines {
        std::string source; // the translated path, unescaped
        std::string line;
        std::string previousPath; // as the bag gives it, for the log
        std::string previousLine; // empty when the item has no previous path
        bool deleted = false;
        bool folder = false;
        uint64_t size = 0;
    };
    // Translates, escapes and formats; the translation's error is returned.
    CZuError FormatItem(const CItemPtr& item, SItemLines& lines);
    // Writes the lines and counts them; a failed item line stops before the
    // previous-path line, a failed previous-path line keeps the item line.
    CZuError WriteItem(const SItemLines& lines);

private:
    SItemLines m_lines; // of Process, which the caller serialises
};
