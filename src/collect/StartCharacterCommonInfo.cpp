/*
 * Starts each settings record with defaults that add no optional fields.
 */
#include "collect/StartCharacterCommonInfo.h"

// Turning on m_bAppendStarNumber alone writes nothing while the number is -1.
CStartCharacterCommonInfo::CStartCharacterCommonInfo()
    : m_eJobType(EScanJobType::INVALID_TYPE), m_bAppendStarNumber(false), m_iStarNumber(-1),
      m_bAddDecisionPointInformation(false)
{
}

CStartCharacterCommonInfo::~CStartCharacterCommonInfo() {}
