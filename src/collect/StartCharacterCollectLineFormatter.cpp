#include "collect/StartCharacterCollectLineFormatter.h"

#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "collect/CollectLineCheck.h"
#include "collect/EscapeFileName.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"
#include "foundation/TimeStamp.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

#include <boost/make_shared.hpp>

namespace {

char StartChar(bool flag) { return flag ? '*' : '?'; }

CZuError Refused(const std::string& path, const std::string& why)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Entry not written to the start-character collect line: %s, path (escaped)=[%s]",
                                   why.c_str(), escapeFileName(path.c_str()).c_str());
}

// A path or value that the reader gets back unchanged: no line break, no "|".
CZuError CheckText(const std::string& path, const char* what, const std::string& text)
{
    CZuError e = CheckCollectLineName(text);
    if (e.IsError()) return e.Push(FXLOC, "Entry not written to the start-character collect line: the %s is refused", what);
    if (text.find('|') != std::string::npos)
        return Refused(path, FXString::Format("the %s holds a \"|\", which the reader takes as a field separator", what));
    return CZuError::Success();
}

// The reader takes a line that begins with "|" as a legal-hold line, and a
// line break among the start characters would end the line.
CZuError CheckStartCharacters(const std::string& path, const std::string& start)
{
    if (start.find('\n') != std::string::npos || start.find('\r') != std::string::npos)
        return Refused(path, "a start character is a line feed or carriage return");
    if (start[0] == '|') return Refused(path, "the first start character \"|\" would make the line read as a legal-hold line");
    return CZuError::Success();
}

std::string DecisionPointLocation(const CCollectFileEntry& entry)
{
    const FXCodeLocation& where = entry.GetCodeLocation();
    return FXString::Format("%s(%d)", where.GetFunction() != nullptr ? where.GetFunction() : "", where.GetLine());
}

} // namespace

CStartCharacterCollectLineFormatter::CStartCharacterCollectLineFormatter()
    : CStartCharacterCollectLineFormatter(boost::make_shared<CStartCharacterCommonInfo>(), '?', '?', '?', nullptr)
{
}

CStartCharacterCollectLineFormatter::CStartCharacterCollectLineFormatter(CStartCharacterCommonInfoPtr info,
                                                                         bool notResetArchiveBit, bool underMountPoint,
                                                                         bool flrRoot, const char* callerText)
    : CStartCharacterCollectLineFormatter(info, StartChar(notResetArchiveBit), StartChar(underMountPoint),
                                          StartChar(flrRoot), callerText)
{
}

CStartCharacterCollectLineFormatter::CStartCharacterCollectLineFormatter(CStartCharacterCommonInfoPtr info,
                                                                         bool notResetArchiveBit, char second,
                                                                         bool flrRoot, const char* callerText)
    : CStartCharacterCollectLineFormatter(info, StartChar(notResetArchiveBit), second, StartChar(flrRoot), callerText)
{
}

CStartCharacterCollectLineFormatter::CStartCharacterCollectLineFormatter(CStartCharacterCommonInfoPtr info, char first,
                                                                         char second, char third, const char* callerText)
    : m_info(info), m_first(first), m_second(second), m_third(third), m_callerText(callerText),
      m_backupHeaderOnly(false), m_dirDoesNotExist(false), m_hideInBrowse(false), m_rename(false), m_delete(false),
      m_resetArchiveBit(first == '?'), m_contentPush(false), m_selectedForAccess(false),
      m_migrationAssistantPath(false), m_folderDepth(0)
{
}

CStartCharacterCollectLineFormatter::~CStartCharacterCollectLineFormatter() {}

void CStartCharacterCollectLineFormatter::SetSourceVolumePath(const std::string& path)
{
    m_sourceVolumePath = path;
    if (!m_sourceVolumePath.empty() && m_sourceVolumePath.back() != '/') m_sourceVolumePath += '/';
}

bool CStartCharacterCollectLineFormatter::IsTaggedForm() const
{
    return m_info && (m_info->m_eJobType.IsSelected(EScanJobType::TRAMO_SYNC) ||
                      m_info->m_eJobType.IsSelected(EScanJobType::SOLR_CLOUD_BACKUP));
}

bool CStartCharacterCollectLineFormatter::AddDecisionPoints() const
{
    return m_info && m_info->m_bAddDecisionPointInformation;
}

std::string CStartCharacterCollectLineFormatter::StartCharacters() const
{
    return std::string{m_first, m_second, m_third};
}

std::string CStartCharacterCollectLineFormatter::GetMetadata() const
{
    std::string line;
    if (!m_backupAtPath.empty()) AddMetadata(line, "BAP", m_backupAtPath);
    if (m_backupHeaderOnly) AddMetadata(line, "BHO");
    if (m_dirDoesNotExist) AddMetadata(line, "DDNE");
    if (m_hideInBrowse) AddMetadata(line, "HIB");
    if (m_rename) AddMetadata(line, "REN");
    if (m_delete) AddMetadata(line, "DEL");
    if (!m_sourceVolumePath.empty()) AddMetadata(line, "SRCVOLPATH", m_sourceVolumePath);
    if (m_migrationAssistantPath) AddMetadata(line, "MA");
    if (m_folderDepth > 0) AddMetadata(line, "DEPTH", m_folderDepth);
    if (m_resetArchiveBit) AddMetadata(line, "AB");
    if (m_contentPush) AddMetadata(line, "CPUSH");
    if (m_selectedForAccess) AddMetadata(line, "ACCESS");
    if (!m_jobResultsDir.empty()) AddMetadata(line, "JR", m_jobResultsDir);
    line += CCollectLineFormatter::GetMetadata();
    return line;
}

void CStartCharacterCollectLineFormatter::AddDecisionPointFields(std::string& line, const CCollectFileEntry& entry) const
{
    AddMetadata(line, "DPtim", CTimeStamp::Now().AsString());
    AddMetadata(line, "DPloc", DecisionPointLocation(entry));
    AddMetadata(line, "DPrsn", entry.GetReason());
}

std::string CStartCharacterCollectLineFormatter::GetEntryFields(const CCollectFileEntry& entry,
                                                                const CCollectFileFileEntry* file) const
{
    std::string line;
    if (AddDecisionPoints()) AddDecisionPointFields(line, entry);
    if (file != nullptr) {
        if (file->IsSizeValid()) AddMetadata(line, "FS", static_cast<unsigned long long>(file->GetSize()));
        if (file->IsCheckSumValid()) AddMetadata(line, "CSUM", FXString::Format("%s", file->GetCheckSum().c_str()));
    } else if (entry.IsAdhocItem()) {
        AddMetadata(line, "ADHOC");
    }
    if (entry.IsStripLevelValid()) AddMetadata(line, "STRIP", FXString::Format("%lu", kxcast::lu(entry.GetStripLevel())));
    if (entry.IsPseudoPathValid()) AddMetadata(line, "PSEUDO", FXString::Format("%s", entry.GetPseudoPath().c_str()));
    if (file != nullptr && entry.IsAdhocItem()) AddMetadata(line, "ADHOC");
    if (entry.IsTzHdrHideInBrowse()) AddMetadata(line, "HIB");
    return line;
}

std::string CStartCharacterCollectLineFormatter::GetMetadataFromEntry(const CCollectFileFileEntry& entry) const
{
    return GetEntryFields(entry, &entry);
}

std::string CStartCharacterCollectLineFormatter::GetMetadataFromEntry(const CCollectFileFolderEntry& entry) const
{
    return GetEntryFields(entry, nullptr);
}

CZuError CStartCharacterCollectLineFormatter::CheckTaggedValues(const CCollectFileEntry& entry,
                                                                const CCollectFileFileEntry* file) const
{
    const std::string& path = entry.GetFullPath();
    CZuError e;
    if (AddDecisionPoints()) {
        e = CheckText(path, "decision-point reason", entry.GetReason());
        if (e.IsError()) return e;
        e = CheckText(path, "decision-point location", DecisionPointLocation(entry));
        if (e.IsError()) return e;
    }
    if (!m_tagsToBePreserved.empty()) {
        e = CheckCollectLineName(m_tagsToBePreserved);
        if (e.IsError()) return e.Push(FXLOC, "Entry not written to the start-character collect line: the tags to be preserved are refused");
        if (m_tagsToBePreserved[0] != '|')
            return Refused(path, "the tags to be preserved do not begin with \"|\" and would read as part of the name");
        if (m_tagsToBePreserved.find("||") != std::string::npos)
            return Refused(path, "the tags to be preserved hold \"||\", after which the reader ignores the line");
        return CZuError::Success(); // no other value goes into such a line
    }
    if (!m_wellKnownFolder.empty()) {
        e = CheckText(path, "well-known-folder text", m_wellKnownFolder);
        if (e.IsError()) return e;
        if (m_wellKnownFolder[0] == '<') return Refused(path, "the well-known-folder text begins with \"<\" and would read as a keyed field");
    }
    const struct {
        const char* what;
        const std::string& value;
    } values[] = {
        {"BAP value", m_backupAtPath},
        {"SRCVOLPATH value", m_sourceVolumePath},
        {"JR value", m_jobResultsDir},
        {"PSEUDO value", entry.GetPseudoPath()},
    };
    for (const auto& v : values) {
        e = CheckText(path, v.what, v.value);
        if (e.IsError()) return e;
    }
    if (file != nullptr && file->IsCheckSumValid()) return CheckText(path, "CSUM value", file->GetCheckSum());
    return CZuError::Success();
}

CZuError CStartCharacterCollectLineFormatter::BuildTaggedLine(const CCollectFileEntry& entry,
                                                              const CCollectFileFileEntry* file, std::string& line)
{
    bool folder = file == nullptr;
    std::string path = entry.GetFullPath();
    if (FXFile::IsVolumeUnc(path)) {
        SXScanMisc::ConvertToUncMoniker(path);
        if (folder) FXPath::AppendTrailingDelimiter(path).IgnoreError(); // joining texts cannot fail
    } else if (folder && !FXString::MatchRight(path, "/")) {
        path += "/";
    }
    CZuError e = CheckStartCharacters(entry.GetFullPath(), StartCharacters());
    if (e.IsError()) return e;
    e = CheckText(entry.GetFullPath(), "path", path);
    if (e.IsError()) return e;
    if (!folder && !entry.IsNotCounted() && FXString::MatchRight(path, "?"))
        return Refused(entry.GetFullPath(), "the path of a counted file ends in \"?\", which the reader takes as the not-counted marker");
    e = CheckTaggedValues(entry, file);
    if (e.IsError()) return e;

    line = StartCharacters() + path;
    if (entry.IsNotCounted()) line += "?";
    if (!m_tagsToBePreserved.empty()) {
        line += m_tagsToBePreserved;
        if (AddDecisionPoints()) AddDecisionPointFields(line, entry);
        return CZuError::Success();
    }
    if (m_info->m_bAppendStarNumber && m_info->m_iStarNumber != -1)
        line += FXString::Format("*%lu", kxcast::lu(static_cast<unsigned int>(m_info->m_iStarNumber)));
    if (!m_wellKnownFolder.empty()) line += "|" + m_wellKnownFolder;
    AddMetadata(line, folder ? "DIR" : "FILE");
    line += GetMetadata();
    line += GetEntryFields(entry, file);
    return CZuError::Success();
}

CZuError CStartCharacterCollectLineFormatter::BuildLine(const CCollectFileEntry& entry, const CCollectFileFileEntry* file,
                                                        std::string& line)
{
    line.clear();
    if (IsTaggedForm()) return BuildTaggedLine(entry, file, line);
    const std::string& path = entry.GetFullPath();
    CZuError e = CheckText(path, "path", path);
    if (e.IsError()) return e;
    bool withStartCharacters = m_third != '?';
    if (withStartCharacters) {
        e = CheckStartCharacters(path, StartCharacters());
        if (e.IsError()) return e;
    }
    if (withStartCharacters && FXString::MatchRight(path, "?"))
        return Refused(path, "the path ends in \"?\", which the reader takes as the not-counted marker");
    line = withStartCharacters ? StartCharacters() + path : path;
    return CZuError::Success();
}

CZuError CStartCharacterCollectLineFormatter::FormatAndLog(const CCollectFileEntry& entry,
                                                           const CCollectFileFileEntry* file, std::string& line)
{
    CZuError e = BuildLine(entry, file, line);
    if (e.IsError()) {
        line.clear();
        KXLOG(-1, "%s", e.AsString().c_str());
        return e.Push(FXLOC);
    }
    return e;
}

std::string CStartCharacterCollectLineFormatter::FormatOrLog(const CCollectFileEntry& entry,
                                                             const CCollectFileFileEntry* file)
{
    std::string line;
    // FormatAndLog has logged a refused entry; its line is then empty.
    FormatAndLog(entry, file, line).IgnoreError();
    return line;
}

std::string CStartCharacterCollectLineFormatter::GetFormattedLine(const CCollectFileFileEntry& entry)
{
    return FormatOrLog(entry, &entry);
}

std::string CStartCharacterCollectLineFormatter::GetFormattedLine(const CCollectFileFolderEntry& entry)
{
    return FormatOrLog(entry, nullptr);
}

CZuError CStartCharacterCollectLineFormatter::FormatLine(const CCollectFileFileEntry& entry, std::string& line)
{
    return FormatAndLog(entry, &entry, line);
}

CZuError CStartCharacterCollectLineFormatter::FormatLine(const CCollectFileFolderEntry& entry, std::string& line)
{
    return FormatAndLog(entry, nullptr, line);
}
