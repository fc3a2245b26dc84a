// The true-up qualification rules, shared by the flat and the container
// comparison callbacks: which entries are differences, and the difference
// item each one becomes. Index 1 is the TrueUp DirChange (the previous
// values), index 2 the Comparison DirChange (the current values).
//
// A record that is null stands for an entry without data: clear times, size
// 0, every flag false, collect field 0. Each report skips system-state paths
// ("[System State" or "\[System State" at the start, any case). A null
// callback or options pointer is refused with Win32 87 before anything is
// read; an error of the caller's callback is returned with a location added;
// a difference item that cannot be allocated is Win32 14.
#pragma once

#include "trueup/TrueUpCompareOptions.h"
#include "trueup/TrueUpDifferenceCallback.h"
#include "trueup/TrueUpDirChangeItemData.h"

#include <string>

class CTrueUpDifferenceRules {
public:
    static bool IsSystemStatePath(const std::string& path);

    // An item or folder only in the TrueUp DirChange: OnDeletedItem, size 0,
    // reason "TrueUp(Delete)". Its data is not read.
    static CZuError ReportDeleted(const CTrueUpDifferenceCallbackPtr& callback, const CTrueUpCompareOptionsPtr& options,
                                  const std::string& path, bool folder);
    // An item only in the Comparison DirChange: OnNewItem unless the scan
    // marked it a subclient file or added it to its collect; reason
    // "TrueUp(New)".
    static CZuError ReportNew(const CTrueUpDifferenceCallbackPtr& callback, const CTrueUpCompareOptionsPtr& options,
                              const std::string& path, const CTrueUpDirChangeItemData* current);
    // An item in both: OnChangedItem when a modified-time, size, change-time
    // or stub check holds (times in whole Unix seconds; a current size of 0
    // and a previous change time of 0 never qualify; the options skip the
    // first three checks, or every check for an item that is a stub now);
    // nothing when the scan already added the item to its collect.
    static CZuError ReportChanged(const CTrueUpDifferenceCallbackPtr& callback, const CTrueUpCompareOptionsPtr& options,
                                  const std::string& path, const CTrueUpDirChangeItemData* previous,
                                  const CTrueUpDirChangeItemData* current);
};
