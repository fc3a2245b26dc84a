// The application manager's list of a client's applications: the request
// for the files added to a subclient's content and the listings of backup
// sets and their subclients, answered from the central-server world
// (appmanager/CentralServerWorld.h).
#pragma once

#include <string>
#include <vector>

class ClientApplicationList {
public:
    ClientApplicationList() {}
    virtual ~ClientApplicationList() {}

    // Given a serialized App::GetModifiedFileListReq: 0 with the subclient's
    // modified-files reply (possibly empty), the record's failure, 1168 for a
    // subclient the world does not know, or 87 for a text that is no such
    // request. The request text is recorded in the world's requests.
    virtual int getModifiedFileList(const std::string& request, std::string& reply, void* context);

    // The backup sets of a client's application type: ids, names and flags
    // appended in the same order (id order). 0; the client record's failure,
    // or 1168 for a client the server does not know, with nothing appended.
    // The listing's scope and request kind are the platform's and are not
    // used here.
    virtual int getBackupSetList(std::vector<unsigned int>& ids, std::vector<std::string>& names,
                                 std::vector<unsigned int>& flags, unsigned int clientId, unsigned int appType,
                                 int scope, void* context, int requestKind);
    // The subclients of a backup set: ids and names appended in its order. 0;
    // the backup set's failure, or 1168 for a backup set of another
    // application type or one the server does not know, with nothing appended.
    virtual int getSubclientList(std::vector<unsigned int>& ids, std::vector<std::string>& names, unsigned int appType,
                                 unsigned int backupSetId, void* context, int requestKind);
};
