#include "trueup/TrueUpDirChangeItemData.h"

#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/string_generator.hpp>

#include <climits>
#include <cstdlib>
#include <exception>

namespace {

// The text after a tag, to the end of the piece.
const char* Rest(const std::string& field, const char* tag)
{
    return field.c_str() + strlen(tag);
}

} // namespace

CTimeStamp CTrueUpDirChangeItemData::TimeFromUnixSeconds(long long seconds)
{
    // The seconds whose ticks still fit in a signed 64-bit count.
    const long long latest = (LLONG_MAX - CTimeStamp::kUnixEpochTicks) / CTimeStamp::kTicksPerSecond;
    // The epoch is whole seconds, so this is the exact bound without going
    // below the range on the way.
    const long long earliest = LLONG_MIN / CTimeStamp::kTicksPerSecond - CTimeStamp::kUnixEpochTicks / CTimeStamp::kTicksPerSecond;
    if (seconds > latest) return CTimeStamp(CTimeStamp::kFilled);
    if (seconds < earliest) return CTimeStamp(LLONG_MIN);
    return CTimeStamp::FromUnixTime(seconds);
}

CZuError CTrueUpDirChangeItemData::ParseFields(const std::vector<std::string>& fields)
{
    // The base passes only read values into members: they cannot fail.
    CDirChangeItemData::ParseFields(fields).IgnoreError();
    for (const std::string& field : fields) {
        if (FXString::MatchLeftNoCase(field, "<LWT>")) {
            SetLastWriteTime(TimeFromUnixSeconds(strtoll(Rest(field, "<LWT>"), nullptr, 0)));
        } else if (FXString::MatchLeftNoCase(field, "<CTIME>")) {
            SetChangeTime(TimeFromUnixSeconds(strtoll(Rest(field, "<CTIME>"), nullptr, 0)));
        } else if (FXString::MatchLeftNoCase(field, "<SIZE>")) {
            SetSize(strtoull(Rest(field, "<SIZE>"), nullptr, 0));
        } else if (FXString::MatchLeftNoCase(field, "<SCF>")) {
            SetIsSubclientFile(strtol(Rest(field, "<SCF>"), nullptr, 0) != 0);
        } else if (FXString::MatchLeftNoCase(field, "<CI>")) {
            SetCollectField(static_cast<int>(strtol(Rest(field, "<CI>"), nullptr, 0)));
        } else if (FXString::MatchLeftNoCase(field, "<SDG>")) {
            const char* text = Rest(field, "<SDG>");
            try {
                SetDataGuid(boost::uuids::string_generator()(std::string(text)));
            } catch (const std::exception& ex) {
                SetDataGuid(boost::uuids::nil_uuid());
                KXLOG(-1, "Failed to convert string GUID, GUID=[%s], error=%s", text, ex.what());
            }
        } else if (FXString::MatchLeftNoCase(field, "<STUB>")) {
            SetIsStub(*Rest(field, "<STUB>") == '1');
        } else if (FXString::MatchLeftNoCase(field, "<ACL>")) {
            SetACLOnly(*Rest(field, "<ACL>") == '1');
        }
    }
    return CZuError::Success();
}
