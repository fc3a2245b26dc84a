#include "collect/CollectLineFormatter.h"

#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"

CCollectLineFormatter::~CCollectLineFormatter() {}

std::string CCollectLineFormatter::FormatBase(const CCollectFileEntry& entry)
{
    std::string line = entry.GetFullPath();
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

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key) const
{
    line += FXString::Format("|<%s>", key.c_str());
}

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, const std::string& value) const
{
    line += FXString::Format("|<%s>%s", key.c_str(), value.c_str());
}

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, int value) const
{
    line += FXString::Format("|<%s>%ld", key.c_str(), kxcast::ld(value));
}

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, long long value) const
{
    line += FXString::Format("|<%s>%lld", key.c_str(), value);
}

void CCollectLineFormatter::AddMetadata(std::string& line, const std::string& key, unsigned long long value) const
{
    line += FXString::Format("|<%s>%llu", key.c_str(), value);
}

void CCollectLineFormatter::AddMetadataRaw(std::string& line, const std::string& text) const
{
    line += FXString::Format("|%s", text.c_str());
}
