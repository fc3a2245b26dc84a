/*
 * Takes browse responses one at a time and writes their items to a collect file. processResp sorts
 * the messages: a null or foreign one is logged and skipped with true, a problem report or an
 * abort is refused, and the rest go to WriteItems. The writer lives for one message only: it is
 * obtained, opened, filled and closed before WriteItems returns. A false return goes together with
 * m_bHandlerFailed, which is the lasting record of failure.
 */
#include "indexbrowse/IndexToCollectBrowseResponse.h"

#include "indexbrowse/IndexToCollectFilePrivate.h"

CIndexToCollectBrowseResponse::CIndexToCollectBrowseResponse(CIndexToCollectFilePrivate* owner,
                                                             const std::string& queryId)
    : m_browseErrorCode(0), m_bResponseOk(true), m_bHandlerFailed(false), m_pOwner(owner), m_queryId(queryId)
{
}

// Sets the failure mark and supplies the false answer in one step, so that processResp cannot
// return one without the other.
bool CIndexToCollectBrowseResponse::Refuse()
{
    m_bHandlerFailed = true;
    return false;
}

bool CIndexToCollectBrowseResponse::processResp(CNMessageBase* message)
{
    const int64_t jobId = m_pOwner->m_jobId;
    // Reset for each message, unlike m_bHandlerFailed and m_browseErrorCode. An abort or a writer
    // error leaves it true, so it does not show by itself that the items were written.
    m_bResponseOk = true;
    if (message == nullptr) {
        INDEXLOG(jobId, -1, "Browse Response message of invalid type");
        return true;
    }
    if (!databrowse::BrowseResponse::IsA(*message)) {
        INDEXLOG(jobId, -1, "unexpected message type : %s", message->getTagName());
        return true;
    }
    // Tested before any writer is opened, so an abort seen here leaves nothing of this message
    // half written.
    if (m_pOwner->m_ptrAbort && m_pOwner->m_ptrAbort->IsAborted()) {
        INDEXLOG(jobId, 0, "File Scan interrupted");
        return Refuse();
    }

    const char* levelWord = nullptr;
    switch (message->getint(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL)) {
    case databrowse::BrowseResponse::LEVEL_INCOMPLETE: levelWord = "incomplete"; break;
    case databrowse::BrowseResponse::LEVEL_ERROR: levelWord = "error"; break;
    case databrowse::BrowseResponse::LEVEL_WARNING: levelWord = "warning"; break;
    default: break;
    }
    // No level word means no reported problem. A warning has one, so its items are not written and
    // it fails the attempt just as an error does.
    if (levelWord == nullptr) return WriteItems(*message) ? true : Refuse();

    m_bResponseOk = false;
    std::string text;
    const CNMessageList* errors = message->getlistobject(databrowse::BrowseResponse::FIELD_ERRORS);
    // Without error entries the code keeps its earlier value, 0 from the constructor at first, and
    // the log line below shows that value.
    if (errors != nullptr && !errors->empty()) {
        text = errors->front().getstring(databrowse::BrowseError::FIELD_TEXT);
        m_browseErrorCode = errors->front().getint(databrowse::BrowseError::FIELD_CODE);
    }
    INDEXLOG(jobId, -1, "Index response reporter %s : %s, code [%d]", levelWord, text.c_str(), m_browseErrorCode);
    return Refuse();
}

bool CIndexToCollectBrowseResponse::WriteItems(CNMessageBase& response)
{
    const int64_t jobId = m_pOwner->m_jobId;
    std::string queryId = response.getstring(databrowse::BrowseResponse::FIELD_QUERY_ID);
    // Serializing a whole response is costly, so it is done only when the line will be logged. If
    // it fails, the query id is logged with empty text.
    if (g_ptrLogWriter->GetDebugLevel() > 5) {
        std::string text;
        if (response.serialize(text, false) != eCNMsgSuccess) text.clear();
        INDEXLOG(jobId, 6, "%s:%s", queryId.c_str(), text.c_str());
    }
    COutputResourcesList::iterator resource;
    if (!m_pOwner->FindResource(queryId, resource)) {
        INDEXLOG(jobId, -1, "Can't find volume for query id [%s]", queryId.c_str());
        return false;
    }
    // Another query's resource has its own worker writing its collect file.
    if (queryId != m_queryId) {
        INDEXLOG(jobId, -1, "Response of query id [%s] reached the browse of query id [%s]", queryId.c_str(),
                 m_queryId.c_str());
        return false;
    }

    CIndexToCollectFileWriterPtr writer;
    CZuError e = m_pOwner->m_ptrFactory->getWriterForResource(*resource, writer);
    // A factory that reports success but gives no writer is also a failure; the error text in the
    // log then comes from a success value.
    if (e.IsError() || !writer) {
        INDEXLOG(jobId, -1, "Output writer is not created. %s", e.AsString().c_str());
        return false;
    }
    e = writer->Open();
    if (e.IsError()) {
        INDEXLOG(jobId, -1, "Output writer is not opened. %s", e.AsString().c_str());
        return false;
    }
    e = writer->AddSourceVolumePath(resource->m_sourcePath);
    e.IgnoreError(); // a writer that cannot keep the path still writes its entries

    CNMessageBase* result = response.getobject(databrowse::BrowseResponse::FIELD_RESULT, false);
    CNMessageList* items = result != nullptr ? result->getlistobject(databrowse::BrowseResult::FIELD_DATA, false)
                                             : nullptr;
    // A response without a result or a data list is not an error: the writer is still opened and
    // closed, and the answer is true.
    if (items != nullptr) {
        for (CNMessageBase& message : *items) {
            databrowse::BrowseData item(message);
            e = writer->AddEntry(item);
            if (e.IsError()) {
                INDEXLOG(jobId, -1, "Output writer failed to write item. %s", e.AsString().c_str());
                // The writer is closed on this path too. A close error is only logged, since the
                // answer is already false.
                CZuError closeError = writer->Close();
                if (closeError.IsError())
                    INDEXLOG(jobId, -1, "Output writer failed to close. %s", closeError.AsString().c_str());
                return false;
            }
        }
    }
    e = writer->Close();
    // A failed close fails the message even though the writer accepted all its entries.
    if (e.IsError()) {
        INDEXLOG(jobId, -1, "Output writer failed to close. %s", e.AsString().c_str());
        return false;
    }
    return true;
}
