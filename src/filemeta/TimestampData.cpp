/*
 * Holds the deferred times and names of one restored item and turns them into one line of text and
 * back. The setters fill a shared private record, Serialize writes the parts of it that are set,
 * and DeSerialize feeds what it parses back through the same setters, so a parsed time is marked
 * set like any other. The directory flag is not part of the text, so a round trip does not carry
 * it.
 */
#include "filemeta/TimestampData.h"

#include "filemeta/TimestampDataPrivate.h"
#include "filemeta/WideNames.h"
#include "foundation/FXString.h"

#include <climits>

namespace {

// No tag is a prefix of another, so the order in which DeSerialize tests them does not matter.
const char kPath[] = "<PATH>";
const char kReportingPath[] = "<REPPATH>";
const char kCreationTime[] = "<CTIME>";
const char kModifiedTime[] = "<MTIME>";
const char kAccessTime[] = "<ATIME>";

// The seconds that a tick count since 1601 can hold; a time read from a file
// beyond them would overflow the conversion.
const long long kLatestSeconds = (LLONG_MAX - CTimeStamp::kUnixEpochTicks) / CTimeStamp::kTicksPerSecond;
// Adding the epoch keeps this expression itself from overflowing; the limit is a little tighter
// than the exact one.
const long long kEarliestSeconds = (LLONG_MIN + CTimeStamp::kUnixEpochTicks) / CTimeStamp::kTicksPerSecond;

// A number too large for _strtoi64 arrives as LLONG_MAX and becomes kLatestSeconds here.
CTimeStamp FromSecondsClamped(long long seconds)
{
    if (seconds > kLatestSeconds) seconds = kLatestSeconds;
    if (seconds < kEarliestSeconds) seconds = kEarliestSeconds;
    return CTimeStamp::FromUnixTime(seconds);
}

} // namespace

CTimestampData::CTimestampData() : d(new CTimestampDataPrivate()) {}

CTimestampData::~CTimestampData() {}

void CTimestampData::SetCreationTime(CTimeStamp time)
{
    // The separate flag lets a zero time count as set.
    d->creationTime = time;
    d->creationTimeSet = true;
}

void CTimestampData::SetAccessTime(CTimeStamp time)
{
    d->accessTime = time;
    d->accessTimeSet = true;
}

void CTimestampData::SetModifiedTime(CTimeStamp time)
{
    d->modifiedTime = time;
    d->modifiedTimeSet = true;
}

CTimeStamp CTimestampData::GetCreationTime() const { return d->creationTime; }
CTimeStamp CTimestampData::GetAccessTime() const { return d->accessTime; }
CTimeStamp CTimestampData::GetModifiedTime() const { return d->modifiedTime; }
bool CTimestampData::IsCreationTimeSet() const { return d->creationTimeSet; }
bool CTimestampData::IsAccessTimeSet() const { return d->accessTimeSet; }
bool CTimestampData::IsModifiedTimeSet() const { return d->modifiedTimeSet; }

void CTimestampData::SetFileName(const std::string& name) { d->fileName = filemeta::ToWide(name); }
void CTimestampData::SetReportingFileName(const std::string& name) { d->reportingFileName = filemeta::ToWide(name); }
std::string CTimestampData::GetFileName() const { return filemeta::ToNarrow(d->fileName); }
std::string CTimestampData::GetReportingFileName() const { return filemeta::ToNarrow(d->reportingFileName); }
void CTimestampData::SetDirectory(bool directory) { d->directory = directory; }
bool CTimestampData::IsDirectory() const { return d->directory; }

CZuError CTimestampData::Serialize(std::string& out) const
{
    out += kPath;
    out += GetFileName();
    std::string reported = GetReportingFileName();
    // An empty reporting name stands for none.
    if (!reported.empty()) {
        out += "|";
        out += kReportingPath;
        out += reported;
    }
    auto time = [&out](const char* tag, const CTimeStamp& stamp) {
        out += FXString::Format("|%s%lld", tag, static_cast<long long>(stamp.AsUnixTime()));
    };
    if (d->creationTimeSet) time(kCreationTime, d->creationTime);
    if (d->modifiedTimeSet) time(kModifiedTime, d->modifiedTime);
    if (d->accessTimeSet) time(kAccessTime, d->accessTime);
    return CZuError::Success();
}

CZuError CTimestampData::DeSerialize(const std::string& in)
{
    if (in.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Input is empty");
    // Serialize leaves out an empty reporting name, so without this a reused record would keep its
    // old one.
    d->reportingFileName.clear();
    std::string rest = in;
    // Fields are taken from the right; a text of fields alone (no path) has
    // its leftmost field read too.
    for (;;) {
        size_t bar = rest.rfind('|');
        // For "<PATH>/a|b|<MTIME>5" the first pass takes the time, the second finds "b" without a
        // tag and stops, and the name becomes "/a|b".
        if (bar == std::string::npos && (rest.empty() || FXString::MatchLeftNoCase(rest, kPath))) break;
        std::string field = bar == std::string::npos ? rest : rest.substr(bar + 1);
        // Base 0 reads "010" as 8 and "0x10" as 16; text that is no number gives 0, and the time
        // is still set.
        auto seconds = [&field](size_t tagLength) { return _strtoi64(field.c_str() + tagLength, nullptr, 0); };
        if (FXString::MatchLeftNoCase(field, kCreationTime)) {
            SetCreationTime(FromSecondsClamped(seconds(sizeof kCreationTime - 1)));
        } else if (FXString::MatchLeftNoCase(field, kModifiedTime)) {
            SetModifiedTime(FromSecondsClamped(seconds(sizeof kModifiedTime - 1)));
        } else if (FXString::MatchLeftNoCase(field, kAccessTime)) {
            SetAccessTime(FromSecondsClamped(seconds(sizeof kAccessTime - 1)));
        } else if (FXString::MatchLeftNoCase(field, kReportingPath)) {
            SetReportingFileName(field.substr(sizeof kReportingPath - 1));
        } else {
            break; // the field belongs to the path
        }
        // With no bar left the whole text was one field; emptying it ends the loop on the next
        // pass.
        rest.erase(bar == std::string::npos ? 0 : bar);
    }
    // Leftover text without the path tag leaves the file name as it was.
    if (!rest.empty() && FXString::MatchLeftNoCase(rest, kPath)) SetFileName(rest.substr(sizeof kPath - 1));
    return CZuError::Success();
}
