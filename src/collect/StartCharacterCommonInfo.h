// Settings that every start-character formatter of a job shares through one
// reference-counted record. The caller sets the fields directly, before the
// formatters use it; while lines are made it is only read.
#pragma once

#include "pathcache/ScanJobType.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CStartCharacterCommonInfo {
public:
    // Job type INVALID_TYPE (short form), no star number, no decision points.
    CStartCharacterCommonInfo();
    ~CStartCharacterCommonInfo();

    // TRAMO_SYNC and SOLR_CLOUD_BACKUP select the tagged form of the line;
    // every other value the short form.
    EScanJobType m_eJobType;
    // Kept for the caller; the library never reads it.
    std::string m_sCallerText;
    // With a star number other than -1, the tagged form writes "*" and the
    // number (as an unsigned 32-bit decimal) right after the path.
    bool m_bAppendStarNumber;
    int m_iStarNumber;
    // The tagged form writes the fields DPtim, DPloc and DPrsn.
    bool m_bAddDecisionPointInformation;
};

typedef boost::shared_ptr<CStartCharacterCommonInfo> CStartCharacterCommonInfoPtr;
