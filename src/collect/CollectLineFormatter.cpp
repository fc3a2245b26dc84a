/*
 * Builds the text of one collect line by plain appends to a string. FormatLine calls
 * GetFormattedLine, which calls FormatBase, and that ends the line with whatever the virtual
 * GetMetadata returns. A subclass that overrides GetMetadata or GetFormattedLine therefore changes
 * what FormatLine gives as well. The AddMetadata overloads take no part in that path here; they
 * share two local helpers for the key and for numbers.
 */
#include "collect/CollectLineFormatter.h"

#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"

#include <charconv>

CCollectLineFormatter::~CCollectLineFormatter() {}

std::string CCollectLineFormatter::FormatBase(const CCollectFileEntry& entry)
{
    std::string line = entry.GetFullPath();
    // The mark goes between path and fields: an entry "/a" that is not counted, with metadata
    // "|<K>5", gives "/a?|<K>5".
    if (entry.IsNotCounted()) line += "?";
    line += GetMetadata();
    return line;
}

std::string CCollectLineFormatter::GetFormattedLine(const CCollectFileFileEntry& entry) { return FormatBase(entry); }

std::string CCollectLineFormatter::GetFormattedLine(const CCollectFileFolderEntry& entry) { return FormatBase(entry); }

CZuError CCollectLineFormatter::FormatLine(const CCollectFileFileEntry& entry, std::string& line)
{
    line = GetFormattedLine(entry);
    return CZuError::Success();
}

CZuError CCollectLineFormatter::FormatLine(const CCollectFileFolderEntry& entry, std::string& line)
{
    line = GetFormattedLine(entry);
    return CZuError::Success();
}

std::string CCollectLineFormatter::GetMetadata() const { return std::string(); }

namespace {

// "|<key>": the key as "%s" would give it, up to a NUL byte.
void AppendKey(std::string& line, const std::string& key)
{
    line.append("|<", 2);
    line.append(key.c_str());
    line.push_back('>');
}

template <typename T>
void AppendNumber(std::string& line, T value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room. to_chars writes no terminator; r.ptr marks the end.
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof(digits), value);
    line.append(digits, static_cast<size_t>(r.ptr - digits));
}

} // namespace

// Plain appends in place of printf: these run for every field of every line.
void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key) const { AppendKey(line, key); }

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, const std::string& value) const
{
    AppendKey(line, key);
    // Like the key, the value is cut at its first NUL byte.
    line.append(value.c_str());
}

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, int value) const
{
    AppendKey(line, key);
    AppendNumber(line, kxcast::ld(value));
}

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, long long value) const
{
    AppendKey(line, key);
    AppendNumber(line, value);
}

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, unsigned long long value) const
{
    AppendKey(line, key);
    AppendNumber(line, value);
}

// Adds only the bar, so text must bring its own key: "<K>5" gives the same field as AddMetadata
// with key "K" and value 5.
void CCollectLineFormatter::AddMetadataRaw(std::string& line, const std::string& text) const
{
    line.push_back('|');
    line.append(text.c_str());
}
