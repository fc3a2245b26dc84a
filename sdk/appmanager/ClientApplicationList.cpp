#include "appmanager/ClientApplicationList.h"

#include "appmanager/CentralServerWorld.h"
#include "messages/AppMessages.h"

int ClientApplicationList::getModifiedFileList(const std::string& request, std::string& reply, void*)
{
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) { r.modifiedFileRequest = request; });
    App::GetModifiedFileListReq message;
    long long subclientId = 0;
    if (message.unserialize(request) != eCNMsgSuccess || message.getint64(1, subclientId) != eCNMsgSuccess) return 87;
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(static_cast<unsigned long>(subclientId), record)) return 1168;
    if (record.modifiedFilesResult != 0) return record.modifiedFilesResult;
    reply = record.modifiedFilesReply;
    return 0;
}
