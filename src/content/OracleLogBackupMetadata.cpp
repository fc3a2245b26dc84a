/*
 * Cuts an Oracle log backup's metadata string into a head and a control-file piece, then compares
 * that piece with the end of a path to decide whether the caller needs an offset from the archive
 * manager. The two steps share only the stored piece, so the parse has to come first: while no
 * piece is stored, the question is answered with false for any path.
 */
#include "content/OracleLogBackupMetadata.h"

#include "foundation/FXString.h"
#include "logging/LogWriter.h"

// A line of the job's own, written when the writer's level reaches it.
#define JOB_LOG(level, jobId, ...)                                                                      \
    do {                                                                                                \
        if (g_ptrLogWriter->GetDebugLevel() >= (level))                                                 \
            g_ptrLogWriter->LogMessage((level), __PRETTY_FUNCTION__, __LINE__, (jobId), nullptr, __VA_ARGS__); \
    } while (0)

int OracleLogBackupMetadata::parseMetadataStr(const std::string& metadata)
{
    // Searching from the right keeps earlier underscores in the head: "a_b_c1" gives head "a_b"
    // and piece "c1".
    size_t last = metadata.rfind('_');
    if (last == std::string::npos) {
        KXLOG(-1, "Oracle metadata string [%s] does not have controlfile info", metadata.c_str());
        return -1;
    }
    m_metadataHead = metadata.substr(0, last);
    if (last + 1 < metadata.size()) {
        m_controlFileBackupPiece = metadata.substr(last + 1);
        KXLOG(3, "CONTROL FILE Backuppiece from metadata [%s]", m_controlFileBackupPiece.c_str());
    } else {
        KXLOG(2, "Controlfile backuppiece absent in metadata string [%s]", metadata.c_str());
    }
    return 0;
}

bool OracleLogBackupMetadata::IsArchFileOffsetRequired(LONGLONG jobId, const std::string& path)
{
    // Answered before the suffix comparison, so that an empty piece is not compared with the path.
    if (m_controlFileBackupPiece.empty()) {
        JOB_LOG(3, jobId, "Metadata str object  for controlfile backuppiece empty ignoring offset");
        return false;
    }
    if (!FXString::MatchRightNoCase(path, m_controlFileBackupPiece)) return false;
    JOB_LOG(3, jobId, "Controlfile backup path [%s], controlfile backuppiece [%s] we will fetch the offset from archive manager",
            path.c_str(), m_controlFileBackupPiece.c_str());
    return true;
}
