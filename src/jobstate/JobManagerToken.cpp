#include "jobstate/JobManagerToken.h"

#include "foundation/FXString.h"

#include <cstdlib>
#include <vector>

CJobManagerToken::CJobManagerToken(const std::string& token) : m_first(0), m_phase(0), m_third(0)
{
    std::vector<std::string> pieces;
    FXString::Split(token, ":", pieces, 0);
    if (pieces.size() > 0) m_first = strtoull(pieces[0].c_str(), nullptr, 0);
    // The low 32 bits of what strtol reads, as the token's writer means them.
    if (pieces.size() > 1) m_phase = static_cast<int32_t>(strtol(pieces[1].c_str(), nullptr, 0));
    if (pieces.size() > 2) m_third = static_cast<int32_t>(strtol(pieces[2].c_str(), nullptr, 0));
}
