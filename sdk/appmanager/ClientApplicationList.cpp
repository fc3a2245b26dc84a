/*
 * Answers three listing requests from the central-server world, keeping no state of its own. Each
 * method first fetches the owning record, then returns that record's scripted failure if there is
 * one, and only then touches the caller's outputs. The listings append in parallel, so an index
 * means the same item in each vector provided the caller passes them in with equal lengths.
 */
#include "appmanager/ClientApplicationList.h"

#include "appmanager/CentralServerWorld.h"
#include "messages/AppMessages.h"

int ClientApplicationList::getModifiedFileList(const std::string& request, std::string& reply, void*)
{
    // Stored before parsing, so a text refused with 87 can still be inspected; each call
    // overwrites the previous one.
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) { r.modifiedFileRequest = request; });
    App::GetModifiedFileListReq message;
    long long subclientId = 0;
    // Field 1 is read only once the text has parsed, and both failures give 87.
    if (message.unserialize(request) != eCNMsgSuccess || message.getint64(1, subclientId) != eCNMsgSuccess) return 87;
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(static_cast<unsigned long>(subclientId), record)) return 1168;
    if (record.modifiedFilesResult != 0) return record.modifiedFilesResult;
    reply = record.modifiedFilesReply;
    return 0;
}

int ClientApplicationList::getBackupSetList(std::vector<unsigned int>& ids, std::vector<std::string>& names,
                                            std::vector<unsigned int>& flags, unsigned int clientId,
                                            unsigned int appType, int, void*, int)
{
    CCentralServerWorld& world = CCentralServerWorld::Get();
    SCentralServerClient client;
    // Checked first to tell an unknown client (1168) from a known one without matching backup
    // sets, which gives 0 and adds nothing.
    if (!world.FindClientById(clientId, client)) return 1168;
    if (client.backupSetListResult != 0) return client.backupSetListResult;
    for (unsigned int id : world.BackupSetsOf(clientId, appType)) {
        SCentralServerBackupSet set;
        // The ids and each record are read under separate locks, so a set can vanish in between;
        // skipping before the first push keeps the three vectors aligned.
        if (!world.FindBackupSet(id, set)) continue; // redefined meanwhile: as if listed before
        ids.push_back(id);
        names.push_back(set.name);
        flags.push_back(set.flags);
    }
    return 0;
}

int ClientApplicationList::getSubclientList(std::vector<unsigned int>& ids, std::vector<std::string>& names,
                                            unsigned int appType, unsigned int backupSetId, void*, int)
{
    SCentralServerBackupSet set;
    if (!CCentralServerWorld::Get().FindBackupSet(backupSetId, set) || set.appType != appType) return 1168;
    if (set.subclientListResult != 0) return set.subclientListResult;
    // Walks a private copy, so changes to the world meanwhile do not disturb the loop.
    for (const auto& subclient : set.subclients) {
        ids.push_back(subclient.first);
        names.push_back(subclient.second);
    }
    return 0;
}
