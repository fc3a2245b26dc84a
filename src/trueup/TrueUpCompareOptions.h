// The caller's choices for one true-up comparison. Created and owned by the
// caller, shared with the comparison; the caller sets the fields before the
// comparison starts.
#pragma once

#include <boost/shared_ptr.hpp>

class CTrueUpCompareOptions {
public:
    CTrueUpCompareOptions()
        : m_bAddDecisionPointInformation(false),
          m_bSkipSizeCheck(false),
          m_bSkipChangeTimeCheck(false),
          m_bSkipModifiedTimeCheck(false),
          m_bSkipAllChecksForStub(false)
    {
    }

    // Every difference carries its reason text.
    bool IsAddDecisionPointInformation() const { return m_bAddDecisionPointInformation; }
    // A size difference does not make an item changed.
    bool IsSizeCheckSkipped() const { return m_bSkipSizeCheck; }
    // A change-time difference does not make an item changed.
    bool IsChangeTimeCheckSkipped() const { return m_bSkipChangeTimeCheck; }
    // A modified-time difference does not make an item changed.
    bool IsModifiedTimeCheckSkipped() const { return m_bSkipModifiedTimeCheck; }
    // An item that is a stub now is never reported as changed.
    bool IsAllCheckSkippedForStub() const { return m_bSkipAllChecksForStub; }

    bool m_bAddDecisionPointInformation;
    bool m_bSkipSizeCheck;
    bool m_bSkipChangeTimeCheck;
    bool m_bSkipModifiedTimeCheck;
    bool m_bSkipAllChecksForStub;
};
typedef boost::shared_ptr<CTrueUpCompareOptions> CTrueUpCompareOptionsPtr;
