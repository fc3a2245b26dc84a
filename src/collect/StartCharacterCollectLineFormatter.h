// The formatter of the start-character collect line. A client process sets it
// up (start characters, texts, flags), hands it to the collect-file writer
// with each entry, and changes settings between lines; a setting holds for
// every later line. Making a line changes none of its settings, though it
// keeps the text of its own fields from one line to the next.
//
// Two forms, chosen by the common info's job type:
// - short (no common info, or any job type but TRAMO_SYNC and
//   SOLR_CLOUD_BACKUP): the three start characters (all left out when the
//   third is "?") and the entry's path as it stands;
// - tagged (TRAMO_SYNC, SOLR_CLOUD_BACKUP): the start characters, the path
//   (UNC volumes in their UNC-NT_ form, folders ending in "/"), "?" for a
//   not-counted entry, then either the tags to be preserved (and the
//   decision-point fields) or: "*<star number>", "|<well-known folder text>",
//   |<DIR> or |<FILE>, the formatter's fields (BAP BHO DDNE HIB REN DEL
//   SRCVOLPATH MA DEPTH AB CPUSH ACCESS JR), the decision-point fields (DPtim
//   DPloc DPrsn) and the entry's fields (files: FS CSUM STRIP PSEUDO ADHOC HIB;
//   folders: ADHOC STRIP PSEUDO HIB).
//
// The line carries names and values unescaped, and its reader splits at every
// "|", so an entry is refused (Win32 87, logged at level -1, nothing to write)
// when what would be written cannot read back as written:
// - a start character written is a line feed or carriage return, or the first
//   is "|" (the reader would take the line as a legal-hold line);
// - the path or any value written holds a line feed or carriage return;
// - the path or any value written holds a "|" (the reader would end the name
//   or value there and take the rest as further fields);
// - the path ends in "?" where the reader takes a trailing "?" as the
//   not-counted marker: a counted file in the tagged form, any entry in the
//   short form with start characters;
// - the well-known-folder text begins with "<" (it would read as a keyed
//   field);
// - the tags to be preserved hold a line break, do not begin with "|" (they
//   would join the name) or hold "||" (the reader ignores what follows).
// FormatLine reports the refusal; GetFormattedLine gives an empty text for it.
//
// One thread at a time (making a line writes that kept text); no lock is
// taken. The common info may be shared by several formatters and is only
// read here.
#pragma once

#include "collect/CollectLineFormatter.h"
#include "collect/StartCharacterCommonInfo.h"

#include <string>

class CStartCharacterCollectLineFormatter : public CCollectLineFormatter {
public:
    // A fresh common info of its own (short form); start characters ? ? ?;
    // reset-archive-bit on.
    CStartCharacterCollectLineFormatter();
    // Each start character "*" when its flag is true, "?" when false.
    CStartCharacterCollectLineFormatter(CStartCharacterCommonInfoPtr info, bool notResetArchiveBit, bool underMountPoint,
                                        bool flrRoot, const char* callerText);
    // As above with the second start character given.
    CStartCharacterCollectLineFormatter(CStartCharacterCommonInfoPtr info, bool notResetArchiveBit, char second,
                                        bool flrRoot, const char* callerText);
    // The three start characters given.
    CStartCharacterCollectLineFormatter(CStartCharacterCommonInfoPtr info, char first, char second, char third,
                                        const char* callerText);
    // In every constructor reset-archive-bit starts on exactly when the first
    // start character is "?". The common info pointer may be empty (short form).
    ~CStartCharacterCollectLineFormatter() override;
    CStartCharacterCollectLineFormatter(const CStartCharacterCollectLineFormatter&) = default;
    CStartCharacterCollectLineFormatter& operator=(const CStartCharacterCollectLineFormatter&) = default;

    std::string GetFormattedLine(const CCollectFileFileEntry& entry) override;
    std::string GetFormattedLine(const CCollectFileFolderEntry& entry) override;
    CZuError FormatLine(const CCollectFileFileEntry& entry, std::string& line) override;
    CZuError FormatLine(const CCollectFileFolderEntry& entry, std::string& line) override;
    // FormatLine of a file entry for a writer that has just found no line
    // feed, carriage return or "|" in the entry's path: the same line,
    // without a second look at the path.
    CZuError FormatLineOfCleanPath(const CCollectFileFileEntry& entry, std::string& line);

    // The formatter's fields in their fixed order.
    std::string GetMetadata() const override;
    // The decision-point fields (when switched on) and the entry's fields.
    std::string GetMetadataFromEntry(const CCollectFileFileEntry& entry) const;
    std::string GetMetadataFromEntry(const CCollectFileFolderEntry& entry) const;

    void SetWellKnownFolderMetadata(const std::string& text) { m_wellKnownFolder = text; m_fieldsKnown = false; }
    void SetBackupAtPath(const std::string& path) { m_backupAtPath = path; m_fieldsKnown = false; }
    void SetTagsToBePreserved(const std::string& tags) { m_tagsToBePreserved = tags; }
    std::string GetTagsToBePreserved() const { return m_tagsToBePreserved; }
    void SetJobResultsDir(const std::string& dir) { m_jobResultsDir = dir; m_fieldsKnown = false; }
    // Stores the path with one "/" appended unless it is empty or already ends
    // in "/": setting the empty text empties it, and setting again what
    // GetSourceVolumePath returned leaves it unchanged.
    void SetSourceVolumePath(const std::string& path);
    const std::string& GetSourceVolumePath() const { return m_sourceVolumePath; }
    // The second start character becomes "*" (true) or "?" (false).
    void SetPathUnderMountPoint(bool under) { m_second = under ? '*' : '?'; }
    bool IsPathUnderMountPointSet() const { return m_second == '*'; }
    void SetFolderDepth(int depth) { m_folderDepth = depth; m_fieldsKnown = false; }
    void SetBackupHeaderOnly(bool on) { m_backupHeaderOnly = on; m_fieldsKnown = false; }
    void SetDirDoesNotExist(bool on) { m_dirDoesNotExist = on; m_fieldsKnown = false; }
    void SetTzHdrHideInBrowse(bool on) { m_hideInBrowse = on; m_fieldsKnown = false; }
    void SetTzHdrRename(bool on) { m_rename = on; m_fieldsKnown = false; }
    void SetDelete(bool on) { m_delete = on; m_fieldsKnown = false; }
    // Changes only the AB field, never the first start character.
    void ResetArchiveBit(bool on) { m_resetArchiveBit = on; m_fieldsKnown = false; }
    void SetContentPush(bool on) { m_contentPush = on; m_fieldsKnown = false; }
    void SetSelectedForAccess(bool on) { m_selectedForAccess = on; m_fieldsKnown = false; }
    void SetMigrationAssistantPath(bool on) { m_migrationAssistantPath = on; m_fieldsKnown = false; }

    const CStartCharacterCommonInfoPtr& GetCommonInfo() const { return m_info; }

private:
    // TRAMO_SYNC and SOLR_CLOUD_BACKUP write the tagged form.
    bool IsTaggedForm() const
    {
        return m_info && (m_info->m_eJobType.IsSelected(EScanJobType::TRAMO_SYNC) ||
                          m_info->m_eJobType.IsSelected(EScanJobType::SOLR_CLOUD_BACKUP));
    }
    bool AddDecisionPoints() const { return m_info && m_info->m_bAddDecisionPointInformation; }
    class CFieldSink;
    void AppendFormatterFields(CFieldSink& sink) const;
    void AppendDecisionPointFields(CFieldSink& sink, const CCollectFileEntry& entry) const;
    void AppendEntryFields(CFieldSink& sink, const CCollectFileEntry& entry, const CCollectFileFileEntry* file) const;
    std::string GetEntryFields(const CCollectFileEntry& entry, const CCollectFileFileEntry* file) const;
    void KnowFields() const
    {
        if (!m_fieldsKnown) MakeFieldsText();
    }
    void MakeFieldsText() const;
    CZuError BuildLine(const CCollectFileEntry& entry, const CCollectFileFileEntry* file, std::string& line);
    void AppendDirectLine(const CCollectFileEntry& entry, const CCollectFileFileEntry* file, const std::string& path,
                          bool addDelimiter, std::string& line);
    CZuError BuildTaggedLine(const CCollectFileEntry& entry, const CCollectFileFileEntry* file, std::string& line);
    CZuError CheckTaggedValues(const CCollectFileEntry& entry, const CCollectFileFileEntry* file) const;
    // pathClean: the path is known to hold no line feed, carriage return or "|".
    bool IsPlainDirectLine(const CCollectFileEntry& entry, const CCollectFileFileEntry* file, bool pathClean) const;
    // The line of a path that is no UNC path, when IsPlainDirectLine: true.
    bool AppendIfDirect(const CCollectFileEntry& entry, const CCollectFileFileEntry* file, std::string& line,
                        bool pathClean = false);
    CZuError FormatFileLine(const CCollectFileFileEntry& entry, std::string& line, bool pathClean);
    std::string FormatOrLog(const CCollectFileEntry& entry, const CCollectFileFileEntry* file);
    CZuError FormatAndLog(const CCollectFileEntry& entry, const CCollectFileFileEntry* file, std::string& line);

    CStartCharacterCommonInfoPtr m_info;
    char m_first;
    char m_second;
    char m_third;
    [[maybe_unused]] const char* m_callerText; // kept for the caller, never read
    std::string m_wellKnownFolder;
    std::string m_backupAtPath;
    bool m_backupHeaderOnly;
    bool m_dirDoesNotExist;
    bool m_hideInBrowse;
    bool m_rename;
    bool m_delete;
    bool m_resetArchiveBit;
    bool m_contentPush;
    bool m_selectedForAccess;
    std::string m_sourceVolumePath;
    bool m_migrationAssistantPath;
    int m_folderDepth;
    std::string m_tagsToBePreserved;
    std::string m_jobResultsDir;
    // What every tagged line of a file and of a folder carries after its star
    // number (the well-known-folder text, FILE or DIR, the formatter's own
    // fields), and whether the formatter's values pass the line's checks:
    // kept from one line to the next until a setter changes one of them.
    mutable bool m_fieldsKnown;
    mutable bool m_fieldValuesClean;
    mutable std::string m_fileFieldsText;
    mutable std::string m_folderFieldsText;
};
