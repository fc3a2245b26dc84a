#include "collect/StartCharacterCollectLineFormatter.h"

#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "collect/CollectLineCheck.h"
#include "collect/EscapeFileName.h"
#include "foundation/ByteScan.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"
#include "foundation/TimeStamp.h"
#include "logging/LogWriter.h"
#include "pathcache/ScanMisc.h"

#include <boost/make_shared.hpp>

#include <charconv>
#include <cstring>
#include <typeinfo>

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

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// The reader takes a line that begins with "|" as a legal-hold line, and a
// line break among the start characters would end the line.
CZuError CheckStartCharacters(const std::string& path, char first, char second, char third)
{
    if (IsLineBreak(first) || IsLineBreak(second) || IsLineBreak(third))
        return Refused(path, "a start character is a line feed or carriage return");
    if (first == '|') return Refused(path, "the first start character \"|\" would make the line read as a legal-hold line");
    return CZuError::Success();
}

// Whether CheckStartCharacters has anything to say: a test of every line.
inline bool StartCharactersMayBeRefused(char first, char second, char third)
{
    return first == '|' || IsLineBreak(first) || IsLineBreak(second) || IsLineBreak(third);
}

// Whether the text holds a line feed, a carriage return or a "|": what
// CheckText refuses. Runs over the path and every value of every line, in one
// pass each.
bool MayBeRefused(const std::string& text) { return FXByteScan::ContainsAnyOf(text, '\n', '\r', '|'); }

CZuError CheckTextIfNeeded(const std::string& path, const char* what, const std::string& text)
{
    return MayBeRefused(text) ? CheckText(path, what, text) : CZuError::Success();
}

template <typename T>
void AppendDecimal(std::string& line, T value)
{
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof(digits), value);
    line.append(digits, static_cast<size_t>(r.ptr - digits));
}

std::string DecisionPointLocation(const CCollectFileEntry& entry)
{
    const FXCodeLocation& where = entry.GetCodeLocation();
    return FXString::Format("%s(%d)", where.GetFunction() != nullptr ? where.GetFunction() : "", where.GetLine());
}

} // namespace

// Where the fields of a line go. A formatter of exactly this class appends
// them in place (the bytes that the base's AddMetadata gives); a subclass may
// override AddMetadata, so for it every field goes through the virtual call
// as the field's own overload.
class CStartCharacterCollectLineFormatter::CFieldSink {
public:
    CFieldSink(const CStartCharacterCollectLineFormatter& formatter, std::string& line)
        : m_virtual(typeid(formatter) != typeid(CStartCharacterCollectLineFormatter) ? &formatter : nullptr), m_line(line)
    {
    }
    bool IsDirect() const { return m_virtual == nullptr; }
    void Flag(const char* key)
    {
        if (m_virtual != nullptr) return m_virtual->AddMetadata(m_line, std::string(key));
        OpenKey(key);
    }
    void Text(const char* key, const std::string& value)
    {
        if (m_virtual != nullptr) return m_virtual->AddMetadata(m_line, std::string(key), value);
        OpenKey(key);
        m_line.append(value.c_str());
    }
    // A number that goes to AddMetadata as its decimal text.
    void NumberAsText(const char* key, unsigned long value)
    {
        if (m_virtual != nullptr) {
            std::string text;
            AppendDecimal(text, value);
            return m_virtual->AddMetadata(m_line, std::string(key), text);
        }
        OpenKey(key);
        AppendDecimal(m_line, value);
    }
    // A text that goes to AddMetadata up to its first NUL byte, as "%s" cut it.
    void CText(const char* key, const std::string& value)
    {
        if (m_virtual != nullptr) return m_virtual->AddMetadata(m_line, std::string(key), std::string(value.c_str()));
        OpenKey(key);
        m_line.append(value.c_str());
    }
    void Number(const char* key, int value)
    {
        if (m_virtual != nullptr) return m_virtual->AddMetadata(m_line, std::string(key), value);
        OpenKey(key);
        AppendDecimal(m_line, kxcast::ld(value));
    }
    void Number(const char* key, unsigned long long value)
    {
        if (m_virtual != nullptr) return m_virtual->AddMetadata(m_line, std::string(key), value);
        // The field of every file line: built on the stack, appended once.
        const size_t keyLength = strlen(key);
        char field[64];
        if (keyLength > sizeof(field) - 24) {
            OpenKey(key);
            return AppendDecimal(m_line, value);
        }
        field[0] = '|';
        field[1] = '<';
        memcpy(field + 2, key, keyLength);
        field[2 + keyLength] = '>';
        char* end = std::to_chars(field + 3 + keyLength, field + sizeof(field), value).ptr;
        m_line.append(field, static_cast<size_t>(end - field));
    }

private:
    void OpenKey(const char* key)
    {
        m_line.append("|<", 2);
        m_line.append(key);
        m_line.push_back('>');
    }

    const CStartCharacterCollectLineFormatter* m_virtual;
    std::string& m_line;
};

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
      m_migrationAssistantPath(false), m_folderDepth(0), m_fieldsKnown(false), m_fieldValuesClean(false)
{
}

CStartCharacterCollectLineFormatter::~CStartCharacterCollectLineFormatter() {}

void CStartCharacterCollectLineFormatter::SetSourceVolumePath(const std::string& path)
{
    m_sourceVolumePath = path;
    if (!m_sourceVolumePath.empty() && m_sourceVolumePath.back() != '/') m_sourceVolumePath += '/';
    m_fieldsKnown = false;
}

void CStartCharacterCollectLineFormatter::AppendFormatterFields(CFieldSink& sink) const
{
    if (!m_backupAtPath.empty()) sink.Text("BAP", m_backupAtPath);
    if (m_backupHeaderOnly) sink.Flag("BHO");
    if (m_dirDoesNotExist) sink.Flag("DDNE");
    if (m_hideInBrowse) sink.Flag("HIB");
    if (m_rename) sink.Flag("REN");
    if (m_delete) sink.Flag("DEL");
    if (!m_sourceVolumePath.empty()) sink.Text("SRCVOLPATH", m_sourceVolumePath);
    if (m_migrationAssistantPath) sink.Flag("MA");
    if (m_folderDepth > 0) sink.Number("DEPTH", m_folderDepth);
    if (m_resetArchiveBit) sink.Flag("AB");
    if (m_contentPush) sink.Flag("CPUSH");
    if (m_selectedForAccess) sink.Flag("ACCESS");
    if (!m_jobResultsDir.empty()) sink.Text("JR", m_jobResultsDir);
}

void CStartCharacterCollectLineFormatter::MakeFieldsText() const
{
    // What follows the star number: the well-known-folder text, the entry's
    // kind and the formatter's own fields.
    std::string fields;
    CFieldSink sink(*this, fields);
    AppendFormatterFields(sink);
    for (std::string* text : {&m_fileFieldsText, &m_folderFieldsText}) {
        text->clear();
        if (!m_wellKnownFolder.empty()) {
            text->push_back('|');
            *text += m_wellKnownFolder;
        }
        *text += text == &m_fileFieldsText ? "|<FILE>" : "|<DIR>";
        *text += fields;
    }
    m_fieldValuesClean = (m_wellKnownFolder.empty() || (!MayBeRefused(m_wellKnownFolder) && m_wellKnownFolder[0] != '<')) &&
                         !MayBeRefused(m_backupAtPath) && !MayBeRefused(m_sourceVolumePath) && !MayBeRefused(m_jobResultsDir);
    m_fieldsKnown = true;
}

std::string CStartCharacterCollectLineFormatter::GetMetadata() const
{
    std::string line;
    CFieldSink sink(*this, line);
    AppendFormatterFields(sink);
    line += CCollectLineFormatter::GetMetadata();
    return line;
}

void CStartCharacterCollectLineFormatter::AppendDecisionPointFields(CFieldSink& sink, const CCollectFileEntry& entry) const
{
    sink.Text("DPtim", CTimeStamp::Now().AsString());
    sink.Text("DPloc", DecisionPointLocation(entry));
    sink.Text("DPrsn", entry.GetReason());
}

void CStartCharacterCollectLineFormatter::AppendEntryFields(CFieldSink& sink, const CCollectFileEntry& entry,
                                                            const CCollectFileFileEntry* file) const
{
    if (AddDecisionPoints()) AppendDecisionPointFields(sink, entry);
    if (file != nullptr) {
        if (file->IsSizeValid()) sink.Number("FS", static_cast<unsigned long long>(file->GetSize()));
        if (file->IsCheckSumValid()) sink.CText("CSUM", file->GetCheckSum());
    } else if (entry.IsAdhocItem()) {
        sink.Flag("ADHOC");
    }
    if (entry.IsStripLevelValid()) sink.NumberAsText("STRIP", kxcast::lu(entry.GetStripLevel()));
    if (entry.IsPseudoPathValid()) sink.CText("PSEUDO", entry.GetPseudoPath());
    if (file != nullptr && entry.IsAdhocItem()) sink.Flag("ADHOC");
    if (entry.IsTzHdrHideInBrowse()) sink.Flag("HIB");
}

std::string CStartCharacterCollectLineFormatter::GetEntryFields(const CCollectFileEntry& entry,
                                                                const CCollectFileFileEntry* file) const
{
    std::string line;
    CFieldSink sink(*this, line);
    AppendEntryFields(sink, entry, file);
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
    KnowFields();
    if (m_fieldValuesClean && m_tagsToBePreserved.empty() && !AddDecisionPoints()) {
        // The usual line: the formatter's own values passed when they were
        // set, and only the entry's values are left to look at.
        if (entry.IsPseudoPathValid()) {
            e = CheckTextIfNeeded(path, "PSEUDO value", entry.GetPseudoPath());
            if (e.IsError()) return e;
        }
        if (file != nullptr && file->IsCheckSumValid()) return CheckTextIfNeeded(path, "CSUM value", file->GetCheckSum());
        return CZuError::Success();
    }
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
    KnowFields();
    // The formatter's own values are looked at once after each change.
    if (!m_fieldValuesClean && !m_wellKnownFolder.empty()) {
        e = CheckTextIfNeeded(path, "well-known-folder text", m_wellKnownFolder);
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
    for (size_t i = m_fieldValuesClean ? 3 : 0; i < sizeof(values) / sizeof(values[0]); ++i) {
        e = CheckTextIfNeeded(path, values[i].what, values[i].value);
        if (e.IsError()) return e;
    }
    if (file != nullptr && file->IsCheckSumValid()) return CheckTextIfNeeded(path, "CSUM value", file->GetCheckSum());
    return CZuError::Success();
}

namespace {

// The first NUL ends a value, as "%s" would end it.
size_t CTextLength(const std::string& value)
{
    const void* nul = std::memchr(value.data(), '\0', value.size());
    return nul == nullptr ? value.size() : static_cast<size_t>(static_cast<const char*>(nul) - value.data());
}

// Writes into room made for the whole line beforehand, so that a line costs
// one size change of the buffer instead of an append (and its capacity test)
// for each of its parts.
class CLineCursor {
public:
    explicit CLineCursor(char* at) : m_at(at) {}
    void Put(char c) { *m_at++ = c; }
    void Put(const char* text, size_t n)
    {
        std::memcpy(m_at, text, n);
        m_at += n;
    }
    template <size_t N>
    void Key(const char (&key)[N])
    {
        Put(key, N - 1);
    }
    template <typename T>
    void Decimal(T value)
    {
        m_at = std::to_chars(m_at, m_at + 24, value).ptr;
    }
    char* At() const { return m_at; }

private:
    char* m_at;
};

} // namespace

// The tagged line without tags to be preserved and without decision points,
// for a formatter of exactly this class: the bytes that the field sink would
// append, in its order, written in one go.
void CStartCharacterCollectLineFormatter::AppendDirectLine(const CCollectFileEntry& entry, const CCollectFileFileEntry* file,
                                                           const std::string& path, bool addDelimiter, std::string& line)
{
    KnowFields();
    const std::string& fields = file == nullptr ? m_folderFieldsText : m_fileFieldsText;
    const size_t checkSumLength = file != nullptr && file->IsCheckSumValid() ? CTextLength(file->GetCheckSum()) : 0;
    const size_t pseudoLength = entry.IsPseudoPathValid() ? CTextLength(entry.GetPseudoPath()) : 0;
    // Start characters, path, "/", "?", "*" and a number, the fields, FS and a
    // number, CSUM, STRIP and a number, PSEUDO, ADHOC, HIB.
    const size_t room = 3 + path.size() + 1 + 1 + 12 + fields.size() + 26 + 7 + checkSumLength + 28 + 9 + pseudoLength +
                        8 + 6;
    // The usual line is made on the stack and appended in one piece: making
    // room in the string itself would first fill that room with zeros.
    char local[1024];
    const size_t start = line.size();
    const bool onStack = room <= sizeof(local);
    if (!onStack) line.resize(start + room);
    char* const first = onStack ? local : &line[start];
    CLineCursor out(first);
    out.Put(m_first);
    out.Put(m_second);
    out.Put(m_third);
    out.Put(path.data(), path.size());
    if (addDelimiter) out.Put('/');
    if (entry.IsNotCounted()) out.Put('?');
    if (m_info->m_bAppendStarNumber && m_info->m_iStarNumber != -1) {
        out.Put('*');
        out.Decimal(kxcast::lu(static_cast<unsigned int>(m_info->m_iStarNumber)));
    }
    out.Put(fields.data(), fields.size());
    if (file != nullptr) {
        if (file->IsSizeValid()) {
            out.Key("|<FS>");
            out.Decimal(static_cast<unsigned long long>(file->GetSize()));
        }
        if (file->IsCheckSumValid()) {
            out.Key("|<CSUM>");
            out.Put(file->GetCheckSum().data(), checkSumLength);
        }
    } else if (entry.IsAdhocItem()) {
        out.Key("|<ADHOC>");
    }
    if (entry.IsStripLevelValid()) {
        out.Key("|<STRIP>");
        out.Decimal(kxcast::lu(entry.GetStripLevel()));
    }
    if (entry.IsPseudoPathValid()) {
        out.Key("|<PSEUDO>");
        out.Put(entry.GetPseudoPath().data(), pseudoLength);
    }
    if (file != nullptr && entry.IsAdhocItem()) out.Key("|<ADHOC>");
    if (entry.IsTzHdrHideInBrowse()) out.Key("|<HIB>");
    const size_t length = static_cast<size_t>(out.At() - first);
    if (onStack)
        line.append(local, length);
    else
        line.resize(start + length);
}

// Whether the line of a path that is no UNC path passes every check of
// BuildTaggedLine and is made by AppendDirectLine: the checks of the usual
// line in one test, which no text to look at fails.
bool CStartCharacterCollectLineFormatter::IsPlainDirectLine(const CCollectFileEntry& entry,
                                                            const CCollectFileFileEntry* file, bool pathClean) const
{
    if (!m_tagsToBePreserved.empty() || AddDecisionPoints() || typeid(*this) != typeid(CStartCharacterCollectLineFormatter))
        return false;
    KnowFields();
    if (!m_fieldValuesClean || StartCharactersMayBeRefused(m_first, m_second, m_third)) return false;
    const std::string& path = entry.GetFullPath();
    if ((!pathClean && MayBeRefused(path)) || (file != nullptr && !entry.IsNotCounted() && !path.empty() && path.back() == '?'))
        return false;
    if (entry.IsPseudoPathValid() && MayBeRefused(entry.GetPseudoPath())) return false;
    return file == nullptr || !file->IsCheckSumValid() || !MayBeRefused(file->GetCheckSum());
}

bool CStartCharacterCollectLineFormatter::AppendIfDirect(const CCollectFileEntry& entry, const CCollectFileFileEntry* file,
                                                         std::string& line, bool pathClean)
{
    if (!IsPlainDirectLine(entry, file, pathClean)) return false;
    const std::string& path = entry.GetFullPath();
    AppendDirectLine(entry, file, path, file == nullptr && (path.empty() || path.back() != '/'), line);
    return true;
}

CZuError CStartCharacterCollectLineFormatter::BuildTaggedLine(const CCollectFileEntry& entry,
                                                              const CCollectFileFileEntry* file, std::string& line)
{
    const bool folder = file == nullptr;
    const std::string& fullPath = entry.GetFullPath();
    // The usual path goes into the line as it stands (a folder's with its
    // "/"); only a UNC path is rewritten, in a copy of its own.
    const bool unc = FXFile::IsVolumeUnc(fullPath);
    if (!unc && AppendIfDirect(entry, file, line)) return CZuError::Success();
    std::string uncPath;
    if (unc) {
        uncPath = fullPath;
        SXScanMisc::ConvertToUncMoniker(uncPath);
        if (folder) FXPath::AppendTrailingDelimiter(uncPath).IgnoreError(); // joining texts cannot fail
    }
    const std::string& path = unc ? uncPath : fullPath;
    const bool addDelimiter = !unc && folder && (path.empty() || path.back() != '/');
    CZuError e;
    if (StartCharactersMayBeRefused(m_first, m_second, m_third)) {
        e = CheckStartCharacters(fullPath, m_first, m_second, m_third);
        if (e.IsError()) return e;
    }
    if (MayBeRefused(path)) {
        // The refusal names the path as the line would carry it.
        e = CheckText(fullPath, "path", addDelimiter ? path + "/" : path);
        if (e.IsError()) return e;
    }
    if (!folder && !entry.IsNotCounted() && !path.empty() && path.back() == '?')
        return Refused(fullPath, "the path of a counted file ends in \"?\", which the reader takes as the not-counted marker");
    e = CheckTaggedValues(entry, file);
    if (e.IsError()) return e;

    if (m_tagsToBePreserved.empty() && !AddDecisionPoints() && typeid(*this) == typeid(CStartCharacterCollectLineFormatter)) {
        AppendDirectLine(entry, file, path, addDelimiter, line);
        return CZuError::Success();
    }
    line.push_back(m_first);
    line.push_back(m_second);
    line.push_back(m_third);
    line += path;
    if (addDelimiter) line.push_back('/');
    if (entry.IsNotCounted()) line.push_back('?');
    CFieldSink sink(*this, line);
    if (!m_tagsToBePreserved.empty()) {
        line += m_tagsToBePreserved;
        if (AddDecisionPoints()) AppendDecisionPointFields(sink, entry);
        return CZuError::Success();
    }
    if (m_info->m_bAppendStarNumber && m_info->m_iStarNumber != -1) {
        line.push_back('*');
        AppendDecimal(line, kxcast::lu(static_cast<unsigned int>(m_info->m_iStarNumber)));
    }
    if (sink.IsDirect()) {
        KnowFields();
        line += folder ? m_folderFieldsText : m_fileFieldsText;
    } else {
        // A subclass may give its own fields in place of the formatter's.
        if (!m_wellKnownFolder.empty()) {
            line.push_back('|');
            line += m_wellKnownFolder;
        }
        sink.Flag(folder ? "DIR" : "FILE");
        line += GetMetadata();
    }
    AppendEntryFields(sink, entry, file);
    return CZuError::Success();
}

CZuError CStartCharacterCollectLineFormatter::BuildLine(const CCollectFileEntry& entry, const CCollectFileFileEntry* file,
                                                        std::string& line)
{
    line.clear();
    if (IsTaggedForm()) return BuildTaggedLine(entry, file, line);
    const std::string& path = entry.GetFullPath();
    CZuError e = CheckTextIfNeeded(path, "path", path);
    if (e.IsError()) return e;
    bool withStartCharacters = m_third != '?';
    if (withStartCharacters) {
        e = CheckStartCharacters(path, m_first, m_second, m_third);
        if (e.IsError()) return e;
    }
    if (withStartCharacters && FXString::MatchRight(path, "?"))
        return Refused(path, "the path ends in \"?\", which the reader takes as the not-counted marker");
    if (withStartCharacters) {
        line.push_back(m_first);
        line.push_back(m_second);
        line.push_back(m_third);
    }
    line += path;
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

// The usual line of a writer goes straight to AppendDirectLine; every other
// one the long way, which makes the same line.
CZuError CStartCharacterCollectLineFormatter::FormatFileLine(const CCollectFileFileEntry& entry, std::string& line,
                                                             bool pathClean)
{
    line.clear();
    if (IsTaggedForm() && !FXFile::IsVolumeUnc(entry.GetFullPath()) && AppendIfDirect(entry, &entry, line, pathClean))
        return CZuError::Success();
    return FormatAndLog(entry, &entry, line);
}

CZuError CStartCharacterCollectLineFormatter::FormatLine(const CCollectFileFileEntry& entry, std::string& line)
{
    return FormatFileLine(entry, line, false);
}

CZuError CStartCharacterCollectLineFormatter::FormatLineOfCleanPath(const CCollectFileFileEntry& entry, std::string& line)
{
    return FormatFileLine(entry, line, true);
}

CZuError CStartCharacterCollectLineFormatter::FormatLine(const CCollectFileFolderEntry& entry, std::string& line)
{
    line.clear();
    if (IsTaggedForm() && !FXFile::IsVolumeUnc(entry.GetFullPath()) && AppendIfDirect(entry, nullptr, line))
        return CZuError::Success();
    return FormatAndLog(entry, nullptr, line);
}
