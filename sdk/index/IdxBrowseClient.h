// The platform's client of the backup index: one object per browse, used in
// this order: Initialize, isInitFailed / isIndexingV2BrowseRequest,
// setWorkerId / setComponentId, Browse; then destroyed.
//
// Stand-in: nothing leaves the process. Every Initialize and Browse is
// answered from the process-wide CIdxBrowseWorld (IdxBrowseWorld.h), which
// tests script by component id; see sdk/README.md. Objects on different
// threads may browse at once; one object is used by one thread at a time.
#pragma once

#include "messages/DataBrowseMessages.h"

#include <string>
#include <vector>

class IdxBrowseClientResp;

// An object that a browse could ask whether to stop; the stand-in keeps the
// pointer it is given and never asks it.
class IdxBrowseClientInterrupt {
public:
    virtual ~IdxBrowseClientInterrupt() {}
};

// The per-call record of Browse; callers set only the path.
struct IdxBrowseClientReq {
    std::string m_path;
    int m_nFlags = 0;
    std::vector<databrowse::Query> m_queries;
    std::vector<databrowse::ExtentRange> m_extentRanges;
    std::string m_extra;
};

class IdxBrowseClient {
public:
    IdxBrowseClient();
    ~IdxBrowseClient();
    IdxBrowseClient(const IdxBrowseClient&) = delete;
    IdxBrowseClient& operator=(const IdxBrowseClient&) = delete;

    // Keeps the request and the handler (not owned; it must outlive Browse).
    // Negative on failure. The number and the text are kept for the record
    // of the browse (callers pass 2000 and null).
    int Initialize(databrowse::BrowseRequest request, IdxBrowseClientResp* handler, int number, const char* text,
                   IdxBrowseClientInterrupt* interrupt);
    bool isInitFailed() const { return m_bInitFailed; }
    bool isIndexingV2BrowseRequest() const { return m_bIndexingV2; }

    void setWorkerId(std::string workerId) { m_workerId = workerId; }
    void setComponentId(std::string componentId) { m_componentId = componentId; }

    // The request in the framework's one-line text form, for logs.
    std::string serializeRequest() const;

    // Runs the browse. With a list, the responses are appended to its field
    // 1 and the handler is not called; without one, each response goes to
    // the handler's processResp in order. Negative on failure; a browse
    // without a successful Initialize answers -1.
    int Browse(IdxBrowseClientReq* perCall, databrowse::BrowseResponseList* responses);

private:
    databrowse::BrowseRequest m_request;
    IdxBrowseClientResp* m_pHandler;
    IdxBrowseClientInterrupt* m_pInterrupt;
    int m_number;
    std::string m_text;
    bool m_bTextGiven;
    bool m_bInitialized;
    bool m_bInitFailed;
    bool m_bIndexingV2;
    std::string m_workerId;
    std::string m_componentId;
};
