// The response handler of the browse of one output resource: for each
// response message it finds the resource, asks the factory for a collect
// writer and writes the message's items through it.
//
// It serves one query: a response that carries another query's id is
// refused, so no browse can write into another resource's collect file. Any
// message it refuses or cannot write (a problem response, an abort, a
// foreign query, a writer error) marks the attempt failed for good, even when
// a later message is good, so that a partial result never passes for a whole
// one.
#pragma once

#include "index/IdxBrowseClientResp.h"

#include <cstdint>
#include <string>

class CIndexToCollectFilePrivate;

class CIndexToCollectBrowseResponse : public IdxBrowseClientResp {
public:
    CIndexToCollectBrowseResponse(CIndexToCollectFilePrivate* owner, const std::string& queryId);

    bool processResp(CNMessageBase* message) override;

    // Code of the first error entry of the last response that reported a
    // problem with error entries.
    int32_t m_browseErrorCode;
    // Whether the last response message reported no problem.
    bool m_bResponseOk;
    // Set by every message the handler refused or failed on; never cleared.
    bool m_bHandlerFailed;
    CIndexToCollectFilePrivate* m_pOwner;

private:
    bool Refuse();
    bool WriteItems(CNMessageBase& response);

    std::string m_queryId;
};
