// The status of one item in a job's restore results: the platform maps each
// value to the text that the job's restore report shows. Only the values this
// library writes are named.
#pragma once

enum RESTORE_STATUS_STRING_MAPPING : int {
    RESTORE_STATUS_RESTORED = 5, // the item's data (or its times) were restored
    RESTORE_STATUS_FAILED = 16,  // the restore of the item failed
};
