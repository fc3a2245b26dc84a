// The Oracle part of a log backup's metadata string: "<head>_<control-file
// backup piece>", cut at the last "_" (the head may hold "_" itself).
#pragma once

#include "content/DBLogBackupMetadata.h"

#include <string>

class OracleLogBackupMetadata : public DBLogBackupMetadata {
public:
    explicit OracleLogBackupMetadata(int appType) : DBLogBackupMetadata(appType) {}

    // -1 without a "_" (the members keep their values); an empty piece after
    // the "_" keeps the piece read before.
    int parseMetadataStr(const std::string& metadata) override;
    // True when the path ends with the control-file backup piece, in any case.
    bool IsArchFileOffsetRequired(LONGLONG jobId, const std::string& path) override;

    const std::string& GetMetadataHead() const { return m_metadataHead; }
    const std::string& GetControlFileBackupPiece() const { return m_controlFileBackupPiece; }

private:
    std::string m_metadataHead;
    std::string m_controlFileBackupPiece;
};
