// The handler base of a browse of the backup index: in handler mode the
// browse client gives it every response message, one call at a time, and all
// of those calls have ended when Browse returns.
#pragma once

class CNMessageBase;

class IdxBrowseClientResp {
public:
    IdxBrowseClientResp() {}
    virtual ~IdxBrowseClientResp() {}

    // True when the message was handled or ignored, false when the handler
    // rejected it or stopped. The message belongs to the client and lives
    // only for the call.
    virtual bool processResp(CNMessageBase* message) = 0;
};
