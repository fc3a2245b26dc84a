// Turns one entry record into the text of one collect-file line (without the
// line end and without the writer's own fields). The base writes the bare
// path, followed by "?" when the entry is not counted, then GetMetadata().
//
// Stateless: one object may format any number of lines for any number of
// writers, but one thread at a time (a subclass keeps settings between lines).
//
// Writers call FormatLine: it gives the line, or an error (Win32 87) for an
// entry whose name or values the line cannot carry, in which case nothing is
// to be written for it. GetFormattedLine gives the text alone.
#pragma once

#include "foundation/ZuError.h"

#include <string>

class CCollectFileEntry;
class CCollectFileFileEntry;
class CCollectFileFolderEntry;

class CCollectLineFormatter {
public:
    CCollectLineFormatter() {}
    CCollectLineFormatter(const CCollectLineFormatter&) {}
    // Copies nothing: the base has nothing to copy. The writer uses it when it
    // saves and restores formatter settings around ancestor lines.
    CCollectLineFormatter& operator=(const CCollectLineFormatter&) { return *this; }
    virtual ~CCollectLineFormatter();

    virtual std::string GetFormattedLine(const CCollectFileFileEntry& entry);
    virtual std::string GetFormattedLine(const CCollectFileFolderEntry& entry);

    // The line of the entry in line, or an error when the entry cannot be
    // written by this formatter (line is then empty). The base accepts every
    // entry.
    virtual CZuError FormatLine(const CCollectFileFileEntry& entry, std::string& line);
    virtual CZuError FormatLine(const CCollectFileFolderEntry& entry, std::string& line);

    // The fields added to every line after the path; the base adds none.
    virtual std::string GetMetadata() const;

    // Each appends one field to line; key and value are written exactly as
    // given (no escaping, no check).
    virtual void AddMetadata(std::string& line, const std::string& key) const;                            // |<key>
    virtual void AddMetadata(std::string& line, const std::string& key, const std::string& value) const;  // |<key>value
    virtual void AddMetadata(std::string& line, const std::string& key, int value) const;                 // |<key>%ld
    virtual void AddMetadata(std::string& line, const std::string& key, long long value) const;           // |<key>%lld
    virtual void AddMetadata(std::string& line, const std::string& key, unsigned long long value) const;  // |<key>%llu
    virtual void AddMetadataRaw(std::string& line, const std::string& text) const;                        // |text

private:
    std::string FormatBase(const CCollectFileEntry& entry);
};
