// The true-up job state: a small XML document, at a path the caller chooses,
// in which a client process keeps from one job to the next what its true-up
// needs to know. The document's root (the XML document class's default) holds
// one element "JobInfo" with seven attributes:
//
//   JobId, LastSuccessFullJobID   signed 64-bit, decimal
//   JobType                       signed 32-bit, decimal
//   JobRefTime                    unsigned 64-bit, decimal
//   TrueUpDCReadyForScan, QueryIndex, LaptopBackup   "true" or "false"
//
// The spellings are the stored format's and stay as they are. Anything else
// an existing file holds stays in it when the state is saved over it.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "xmldoc/ZuXDocument.h"
#include "xmldoc/ZuXNode.h"

#include <boost/shared_ptr.hpp>

#include <string>

class XJobInfo;
typedef boost::shared_ptr<XJobInfo> XJobInfoPtr;

// The "JobInfo" element. Each getter and setter gives the result of the
// node's typed attribute operation: a getter leaves its argument untouched
// when the attribute is absent (1168) or unreadable (13).
class XJobInfo : public CZuXNode {
public:
    explicit XJobInfo(const CZuXNodePrivatePtr& node);
    virtual ~XJobInfo();

    CZuError Get_JobId(long long& value) const;
    CZuError Set_JobId(long long value);
    CZuError Get_LastSuccessFullJobID(long long& value) const;
    CZuError Set_LastSuccessFullJobID(long long value);
    CZuError Get_JobType(int& value) const;
    CZuError Set_JobType(int value);
    CZuError Get_JobRefTime(unsigned long long& value) const;
    CZuError Set_JobRefTime(unsigned long long value);
    CZuError Get_TrueUpDCReadyForScan(bool& value) const;
    CZuError Set_TrueUpDCReadyForScan(bool value);
    CZuError Get_QueryIndex(bool& value) const;
    CZuError Set_QueryIndex(bool value);
    CZuError Get_LaptopBackup(bool& value) const;
    CZuError Set_LaptopBackup(bool value);
};

class XTrueUpStateDoc : public CZuXDocument {
public:
    XTrueUpStateDoc();
    virtual ~XTrueUpStateDoc();

    // Always a new view; Exists() of it tells whether the document has one.
    XJobInfoPtr Get_JobInfo() const;
    // Appends a new "JobInfo" element.
    XJobInfoPtr Add_JobInfo();
    // Makes the document empty (its root alone).
    CZuError Clear();
};

// Not locked: one thread at a time uses a manager, and the file has no lock
// of its own (two writers of one file overwrite each other).
class TrueUpStateManager {
public:
    TrueUpStateManager();
    // The sixth argument is LaptopBackup; QueryIndex starts false.
    TrueUpStateManager(long long jobId, long long lastSuccessFullJobId, int jobType, unsigned long long jobRefTime,
                       bool trueUpDCReadyForScan, bool laptopBackup);

    // Loads the file (a missing, unreadable or unparsable one counts as an
    // empty document), writes the seven attributes into its "JobInfo"
    // element (adding one where the document has none) and saves it through
    // a temporary file renamed into place. A failed save is logged and
    // returned; the previous file is then as it was.
    CZuError SaveStatetoDoc(const std::string& path);
    // Reads the file's "JobInfo" attributes into the fields; an absent or
    // unreadable attribute leaves its field as it was. The load error when
    // the file cannot be loaded, with no field touched.
    CZuError LoadStateFromDoc(const std::string& path);

    XTrueUpStateDoc m_stateDoc;
    long long m_jobId;
    long long m_lastSuccessFullJobId;
    int m_jobType;
    unsigned long long m_jobRefTime;
    bool m_trueUpDCReadyForScan;
    bool m_queryIndex;
    bool m_laptopBackup;
};
