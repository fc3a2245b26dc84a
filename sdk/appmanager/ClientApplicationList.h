// The application manager's list of a client's applications: here only the
// request for the files added to a subclient's content, answered from the
// central-server world (appmanager/CentralServerWorld.h).
#pragma once

#include <string>

class ClientApplicationList {
public:
    ClientApplicationList() {}
    virtual ~ClientApplicationList() {}

    // Given a serialized App::GetModifiedFileListReq: 0 with the subclient's
    // modified-files reply (possibly empty), the record's failure, 1168 for a
    // subclient the world does not know, or 87 for a text that is no such
    // request. The request text is recorded in the world's requests.
    virtual int getModifiedFileList(const std::string& request, std::string& reply, void* context);
};
