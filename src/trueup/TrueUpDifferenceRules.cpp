/*
 * Decides which entries of a comparison count as differences and hands each one to the caller's
 * callback as a new item. Every report takes the same path: check the arguments, drop system-state
 * paths, read the records it needs into SValues, apply the rules, then fill an item and deliver
 * it. An entry that does not qualify returns success, so a caller cannot tell it from a delivered
 * one. Nothing is kept between calls; the result rests on the arguments alone.
 */
#include "trueup/TrueUpDifferenceRules.h"

#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"

namespace {

// The values the rules read from one side's record.
struct SValues {
    // These defaults are the values of a null record. The collect field is 0 here, while a record
    // built by CTrueUpDirChangeItemDataImpl starts at -1, so a missing record and an unset field
    // stay distinct.
    long long modifiedTime = 0;
    long long changeTime = 0;
    unsigned long long size = 0;
    bool stub = false;
    bool aclOnly = false;
    bool addedToCollect = false;
    bool subclientFile = false;
    int collectField = 0;

    explicit SValues(const CTrueUpDirChangeItemData* data)
    {
        if (data == nullptr) return;
        // Both times are taken in whole Unix seconds, the precision a flat line keeps. Two stamps
        // within the same second therefore count as equal in ReportChanged.
        modifiedTime = data->GetLastWriteTime().AsUnixTime();
        changeTime = data->GetChangeTime().AsUnixTime();
        size = data->GetSize();
        stub = data->GetIsStub();
        aclOnly = data->IsACLOnly();
        addedToCollect = data->GetIsAddedToCollect();
        subclientFile = data->GetIsSubclientFile();
        collectField = data->GetCollectField();
    }
};

// Runs first in each report, before the path is looked at, so a null callback or options pointer
// fails even for a path that would be skipped. The code after it dereferences both pointers
// without a further test.
CZuError CheckArguments(const CTrueUpDifferenceCallbackPtr& callback, const CTrueUpCompareOptionsPtr& options)
{
    if (!callback) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No difference callback");
    if (!options) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No compare options");
    return CZuError::Success();
}

// Serves deleted and new items, whose reason is a fixed text; ReportChanged builds its own. Flags,
// size and collect field keep the item's constructor defaults until the caller sets them. A failed
// allocation comes back as a null pointer, which the caller must test.
CTrueUpDifferenceItemPtr NewItem(const std::string& path, const CTrueUpCompareOptionsPtr& options, const char* reason)
{
    CTrueUpDifferenceItemPtr item = make_shared_nothrow<CTrueUpDifferenceItem>();
    if (!item) return item;
    item->m_strPath = path;
    if (options->IsAddDecisionPointInformation()) item->m_strReason = reason;
    return item;
}

// Appends one part of a changed item's reason, ", " before all but the first.
void AddReasonPart(std::string& reason, bool& first, const std::string& part)
{
    reason += first ? "" : ", ";
    reason += part;
    first = false;
}

} // namespace

bool CTrueUpDifferenceRules::IsSystemStatePath(const std::string& path)
{
    // The missing closing bracket is deliberate in effect: "[System State]\x" matches, and so does
    // a longer name that starts the same way.
    return FXString::MatchLeftNoCase(path, "\\[System State") || FXString::MatchLeftNoCase(path, "[System State");
}

CZuError CTrueUpDifferenceRules::ReportDeleted(const CTrueUpDifferenceCallbackPtr& callback,
                                               const CTrueUpCompareOptionsPtr& options, const std::string& path,
                                               bool folder)
{
    CZuError e = CheckArguments(callback, options);
    if (e.IsError()) return e.Push(FXLOC);
    // A skipped path is a success, not an error, so the comparison callback carries on as if it
    // had been reported.
    if (IsSystemStatePath(path)) return CZuError::Success();
    CTrueUpDifferenceItemPtr item = NewItem(path, options, "TrueUp(Delete)");
    if (!item) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    item->m_bIsDeleted = true;
    item->m_bIsFolder = folder;
    e = callback->OnDeletedItem(item);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpDifferenceRules::ReportNew(const CTrueUpDifferenceCallbackPtr& callback,
                                           const CTrueUpCompareOptionsPtr& options, const std::string& path,
                                           const CTrueUpDirChangeItemData* current)
{
    CZuError e = CheckArguments(callback, options);
    if (e.IsError()) return e.Push(FXLOC);
    if (IsSystemStatePath(path)) return CZuError::Success();
    SValues now(current);
    // Tested before the item is allocated; either flag alone is enough to keep a new entry from
    // the callback.
    if (now.subclientFile || now.addedToCollect) return CZuError::Success();
    CTrueUpDifferenceItemPtr item = NewItem(path, options, "TrueUp(New)");
    if (!item) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    item->m_nSize = now.size;
    item->m_nCollectField = now.collectField;
    e = callback->OnNewItem(item);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpDifferenceRules::ReportChanged(const CTrueUpDifferenceCallbackPtr& callback,
                                               const CTrueUpCompareOptionsPtr& options, const std::string& path,
                                               const CTrueUpDirChangeItemData* previous,
                                               const CTrueUpDirChangeItemData* current)
{
    CZuError e = CheckArguments(callback, options);
    if (e.IsError()) return e.Push(FXLOC);
    if (IsSystemStatePath(path)) return CZuError::Success();
    SValues before(previous);
    SValues now(current);
    // Only the current side's collect mark ends the comparison here. A subclient file is still
    // compared, unlike in ReportNew.
    if (now.addedToCollect) return CZuError::Success();
    // Logged before the options are applied, so the line shows the values of skipped checks too.
    KXLOG(3,
          "File=[%s], PreviousModifiedTime=[%lld], CurrentModifiedTime=[%lld], PreviousChangeTime=[%lld], "
          "CurrentChangeTime=[%lld], PreviousSize=[%llu], CurrentSize=[%llu], CurrentStub[%s], PreviousStub[%s]",
          path.c_str(), before.modifiedTime, now.modifiedTime, before.changeTime, now.changeTime, before.size, now.size,
          now.stub ? "Yes" : "No", before.stub ? "Yes" : "No");

    const bool checkModified = !options->IsModifiedTimeCheckSkipped();
    const bool checkSize = !options->IsSizeCheckSkipped();
    const bool checkChange = !options->IsChangeTimeCheckSkipped();
    // Any difference counts, a time that went back included: 200 before and 100 now qualifies just
    // as 100 before and 200 now does.
    const bool modified = checkModified && now.modifiedTime != before.modifiedTime;
    // With 0 before and 500 now this holds; with 500 before and 0 now it does not, and another
    // check has to qualify the item.
    const bool sized = checkSize && now.size != 0 && now.size != before.size;
    // A previous change time of 0 means there is nothing to compare with, so 0 before and 900 now
    // does not qualify, while 800 before and 900 now does.
    const bool changed = checkChange && before.changeTime != 0 && before.changeTime != now.changeTime;
    // None of the three skip options covers this check; only the stub option below can override
    // it.
    const bool restubbed = before.stub != now.stub;
    bool qualifies = modified || sized || changed || restubbed;
    // Only a change of the status time alone can be a change of security
    // information only.
    bool aclOnly = now.aclOnly;
    // With the flag set and only the change time moving from 100 to 160 the item stays
    // security-only. If the size moved as well, the flag is dropped and the item counts as a full
    // change.
    if (modified || sized || restubbed) aclOnly = false;
    // Must come after the checks, because it overrides all of them, a change of stub state
    // included. It looks at the current state only: an item that was a stub and no longer is one
    // is still reported.
    if (now.stub && options->IsAllCheckSkippedForStub()) {
        KXLOG(6, "File [%s] is currently a stub; Not adding it to TrueUp collect", path.c_str());
        qualifies = false;
    }
    if (!qualifies) {
        KXLOG(6, "TrueUp criteria not met for file [%s]", path.c_str());
        return CZuError::Success();
    }

    CTrueUpDifferenceItemPtr item = make_shared_nothrow<CTrueUpDifferenceItem>();
    if (!item) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    item->m_strPath = path;
    if (options->IsAddDecisionPointInformation()) {
        // The parts' conditions are not the checks': the modified-time part
        // only names a time that went back, the size and change-time parts
        // any difference.
        std::string reason = "TrueUp(";
        bool first = true;
        // Previous time 200 and current 100, with size 10 before and 20 now, gives
        // "TrueUp([CurrentModifiedTime != PreviousModifiedTime] [100 < 200], [CurrentSize !=
        // PreviousSize] [20 != 10])".
        if (checkModified && now.modifiedTime < before.modifiedTime)
            AddReasonPart(reason, first,
                          FXString::Format("[CurrentModifiedTime != PreviousModifiedTime] [%lld < %lld]",
                                           now.modifiedTime, before.modifiedTime));
        if (checkSize && now.size != before.size)
            AddReasonPart(reason, first,
                          FXString::Format("[CurrentSize != PreviousSize] [%llu != %llu]", now.size, before.size));
        if (checkChange && now.changeTime != before.changeTime)
            AddReasonPart(reason, first,
                          FXString::Format("[tsCurrentChangeTime != tsPreviousChangeTime] [%lld != %lld]",
                                           now.changeTime, before.changeTime));
        // The previous state is printed first here, the current one first in the other parts: a
        // file that became a stub reads "[0 != 1]".
        if (restubbed)
            AddReasonPart(reason, first,
                          FXString::Format("[bPrevStub != bCurStub] [%u != %u]", before.stub ? 1u : 0u, now.stub ? 1u : 0u));
        item->m_strReason = reason + ")";
    }
    item->m_nSize = now.size;
    item->m_nCollectField = now.collectField;
    item->m_bIsACLOnly = aclOnly;
    e = callback->OnChangedItem(item);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
