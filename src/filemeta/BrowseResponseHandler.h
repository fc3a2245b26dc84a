// The response handler of the job-based browse: for each file of a response
// it appends "<path>|<ctime>|<mtime>\n" to the shared record's results file
// ("ArchiveBitCollect.kxf"), the path after the UNC conversion and not
// escaped (the format is fixed: an item whose path holds CR or LF is skipped
// and counted), folders and deleted items left out, negative times as 0.
//
// The modification time is the index's signed 32-bit value, so from 2038 on
// it reads negative and is written as 0: the format holds no later time.
//
// The file is opened and closed inside each call, and taken only as a
// regular file of this process's own (no link followed, no FIFO waited on,
// another user's file refused; a new one made exclusively). Answers false (and notes
// why in the record) on an error response, an abort, or a file that cannot
// be opened or written; lines written before stay.
#pragma once

#include "filemeta/FileOpsHandlerPrivate.h"
#include "index/IdxBrowseClientResp.h"

class CNMessageBase;

class CJobBasedBrowseResponseHandler : public IdxBrowseClientResp {
public:
    explicit CJobBasedBrowseResponseHandler(const boost::shared_ptr<CFileOpsHandlerPrivate>& record);

    bool processResp(CNMessageBase* message) override;

private:
    bool Stop(const CZuError& why);

    boost::shared_ptr<CFileOpsHandlerPrivate> m_ptrPrivate;
};
