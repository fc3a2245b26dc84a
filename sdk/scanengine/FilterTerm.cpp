#include "scanengine/FilterTerm.h"

bool CFilterTerm::IsWildcardItem(const std::string& pattern)
{
    if (pattern.find_first_of("*?") != std::string::npos) return true;
    size_t open = pattern.find('[');
    return open != std::string::npos && pattern.find(']', open + 1) != std::string::npos;
}
