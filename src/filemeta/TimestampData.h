// The deferred times of one restored item (as a rule a folder), with its
// one-line text form: the record of the timestamp files in the job-results
// directory.
//
//   <PATH>name|<REPPATH>reported name|<CTIME>s|<MTIME>s|<ATIME>s
//
// Times are signed decimal Unix seconds; "<REPPATH>" and each time appear
// only when set. Nothing is escaped: callers must not hand in names that hold
// a line end or a "|" followed by a tag (CRestoreTimestampHandler refuses
// them). Copies share one record.
#pragma once

#include "foundation/TimeStamp.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CTimestampDataPrivate;

class CTimestampData {
public:
    CTimestampData();
    ~CTimestampData();

    void SetCreationTime(CTimeStamp time);
    void SetAccessTime(CTimeStamp time);
    void SetModifiedTime(CTimeStamp time);
    CTimeStamp GetCreationTime() const;
    CTimeStamp GetAccessTime() const;
    CTimeStamp GetModifiedTime() const;
    bool IsCreationTimeSet() const;
    bool IsAccessTimeSet() const;
    bool IsModifiedTimeSet() const;

    void SetFileName(const std::string& name);
    void SetReportingFileName(const std::string& name);
    std::string GetFileName() const;
    std::string GetReportingFileName() const;
    void SetDirectory(bool directory);
    bool IsDirectory() const;

    // Appends the text form to out (not cleared first); always succeeds.
    CZuError Serialize(std::string& out) const;
    // Fills the record from a text form: fields are taken from the right, tags
    // in any case, numbers in base 0 (clamped to what a time stamp holds);
    // what the text does not carry stays, but the reporting name is cleared.
    // Win32 87 "Input is empty" for an empty text.
    CZuError DeSerialize(const std::string& in);

private:
    boost::shared_ptr<CTimestampDataPrivate> d;
};

typedef boost::shared_ptr<CTimestampData> CTimestampDataPtr;
