/*
 * Moves one scan-error record to and from the handler through its stream operators. Both methods
 * must list the fields in the same order, because the lines carry no names.
 */
#include "jobstate/ScanErrorFileData.h"

#include "jobstate/ScanErrorFileHandler.h"

#include <exception>

namespace {

// The operators report failure by throwing; this turns that into a returned error.
template <typename Steps> CZuError Guarded(Steps steps)
{
    try {
        steps();
    } catch (CZuError& e) {
        return e.Push(FXLOC);
    } catch (const std::exception& e) {
        // Catches, for instance, the std::stoul exception for a line that is not a number.
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "%s", e.what());
    }
    return CZuError::Success();
}

} // namespace

CZuError CScanErrorFileData::Serialize(CScanErrorFileHandler& handler) const
{
    // Checked before the first line goes out: a refusal half-way would leave
    // part of a record behind.
    if (m_arguments.find_first_of("\r\n") != std::string::npos)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Scan error arguments hold a line break, MessageId=%u", m_messageId);
    return Guarded([&] { handler << m_messageId << m_arguments << m_jobStatus; });
}

CZuError CScanErrorFileData::Deserialize(CScanErrorFileHandler& handler)
{
    return Guarded([&] { handler >> m_messageId >> m_arguments >> m_jobStatus; });
}
