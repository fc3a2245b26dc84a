/*
 * Sorts each browse message in stages: one with a foreign tag, family or type is logged and passed
 * over, one whose reporter level is incomplete, error or warning ends as a failure, and what is
 * left has its items run one by one through the content mapper. The quit flag is polled ahead of
 * each item. An item that cannot be translated is logged and does not fail the response.
 */
#include "replication/MirrorflowPFRItemBrowseResponse.h"

#include "logging/LogWriter.h"
#include "messages/DataBrowseMessages.h"

#include <string>

namespace {
// The platform's tag id of databrowse::BrowseResponse.
const unsigned int kBrowseResponseTagId = 0x646bc10bu;
}

CMirrorflowPFRItemBrowseResponse::CMirrorflowPFRItemBrowseResponse()
    : m_matchedItemCount(0), m_errorCode(0), m_responseOk(true)
{
}

int CMirrorflowPFRItemBrowseResponse::CheckQuitFlag()
{
    return m_jobCtrlClient ? m_jobCtrlClient->checkQuitFlag() : 0;
}

bool CMirrorflowPFRItemBrowseResponse::processResp(CNMessageBase* message)
{
    // Reset ahead of the checks, so a null or foreign message that follows a failed response
    // leaves it true.
    m_responseOk = true;
    if (message == nullptr) return true;
    if (message->getTagID() != kBrowseResponseTagId) {
        KXLOG(-1, "unexpected message type : %s", message->getTagName());
        return true;
    }
    // The tag id alone can also be that of another family and type.
    if (message->getFamily() != databrowse::BrowseResponse::MESSAGE_FAMILY ||
        message->getType() != databrowse::BrowseResponse::MESSAGE_TYPE) {
        KXLOG(-1, "Browse Response message of invalid type");
        return true;
    }
    const CNMessageBase& response = *message;

    const char* statusName = "";
    switch (static_cast<int32_t>(response.getint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL))) {
    case databrowse::BrowseResponse::LEVEL_INCOMPLETE: statusName = "incomplete"; m_responseOk = false; break;
    case databrowse::BrowseResponse::LEVEL_ERROR: statusName = "error"; m_responseOk = false; break;
    // A warning counts as a failure too, so none of its items are looked at.
    case databrowse::BrowseResponse::LEVEL_WARNING: statusName = "warning"; m_responseOk = false; break;
    default: break;
    }
    if (!m_responseOk) {
        std::string errorText;
        const CNMessageList* errors = response.getlistobject(databrowse::BrowseResponse::FIELD_ERRORS);
        if (errors != nullptr && !errors->empty()) {
            errorText = errors->front().getstring(databrowse::BrowseError::FIELD_TEXT);
            m_errorCode = static_cast<int32_t>(errors->front().getint64(databrowse::BrowseError::FIELD_CODE));
        }
        KXLOG(-1, "Index response reporter %s : %s, code [%d]", statusName, errorText.c_str(), m_errorCode);
        return false;
    }

    const CNMessageBase* result = response.getobject(databrowse::BrowseResponse::FIELD_RESULT);
    const CNMessageList* items = result != nullptr ? result->getlistobject(databrowse::BrowseResult::FIELD_DATA) : nullptr;
    // A response without a result or without a data list is an empty answer, not a failure.
    if (items == nullptr) return true;
    for (const CNMessageBase& item : *items) {
        if (CheckQuitFlag() != 0) {
            KXLOG(0, "Quit flag signalled.");
            // m_responseOk stays true here, which lets the user tell a stop from a failed response
            // although both return false; the matches counted so far are kept.
            return false;
        }
        std::string path = item.getstring(databrowse::BrowseData::FIELD_PATH);
        if (!m_contentMapper.IsEnabled()) {
            KXLOG(-1, "Content mapper not enabled, cannot process item [%s]", path.c_str());
            continue;
        }
        std::string local;
        // 0 means that a host path was found.
        if (m_contentMapper.MakeHostPathFromProxyPath(path, local) == 0) {
            KXLOG(2, "Found local PFR entry [%s] matching source replication item [%s]", local.c_str(), path.c_str());
            ++m_matchedItemCount;
        } else {
            KXLOG(-1, "Failed to translate item [%s]", path.c_str());
        }
    }
    return true;
}
