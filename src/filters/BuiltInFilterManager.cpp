/*
 * Sorts an option by its first character into one of two sets, so a repeated option changes
 * nothing.
 */
#include "filters/BuiltInFilterManager.h"

#include "logging/LogWriter.h"

CZuError CBuiltInFilterManager::ProcessFilterOption(const std::string& option)
{
    if (option.empty()) return CZuError::Success();
    // A lone "-" is accepted here: substr(1) may start at the end and gives an empty name.
    std::string name = option.substr(1);
    FXString::TrimWhiteSpace(name);
    if (option[0] == '-') {
        KXLOG(2, "IgnoreFilterName=%s", name.c_str());
        m_ignored.insert(name);
    } else if (option[0] == '+') {
        KXLOG(2, "OptionalFilterName=%s", name.c_str());
        m_optional.insert(name);
    } else {
        KXLOG(2, "Unknown option, FilterOption=%s", option.c_str());
    }
    return CZuError::Success();
}
