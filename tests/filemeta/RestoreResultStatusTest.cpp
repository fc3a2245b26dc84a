// The status a restore result line carries is the platform's status mapping,
// not any integer: the result lines are written with its two values.
#include "filemeta/RestoreTimestampHandlerPrivate.h"

#include <gtest/gtest.h>

#include <type_traits>

TEST(RestoreResultStatus, UpdateResultsTakesTheStatusMapping)
{
    typedef CZuError (CRestoreTimestampHandlerPrivate::*UpdateResultsType)(const CTimestampDataPtr&,
                                                                           RESTORE_STATUS_STRING_MAPPING);
    static_assert(std::is_same<decltype(&CRestoreTimestampHandlerPrivate::UpdateResults), UpdateResultsType>::value,
                  "UpdateResults(const CTimestampDataPtr&, RESTORE_STATUS_STRING_MAPPING)");
    EXPECT_EQ(5, static_cast<int>(RESTORE_STATUS_RESTORED));
    EXPECT_EQ(16, static_cast<int>(RESTORE_STATUS_FAILED));
}
