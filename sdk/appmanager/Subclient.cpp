/*
 * Answers questions about one subclient from its record in the central-server world. Plain reads
 * take a copy through FindSubclient; the others work on the record itself in a callback given to
 * UpdateSubclient, which also hands them the requests, where writes and removals are noted. These
 * answers are not kept in the object, so each call sees the record as it is at that moment.
 */
#include "appmanager/Subclient.h"

#include "appmanager/CentralServerWorld.h"

int Subclient::getContent(BackupContent& content, void*)
{
    return CCentralServerWorld::Get().ReadContent(m_subclientId, content);
}

int Subclient::getLastBackupStartTime(int& seconds, void*)
{
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(m_subclientId, record)) return 1168;
    if (record.lastBackupResult != 0) return record.lastBackupResult;
    seconds = static_cast<int>(record.lastBackupStartTime);
    return 0;
}

int Subclient::getFSBackupsetContent(unsigned long long id1, unsigned long long id2, unsigned long long id3,
                                     unsigned long long id4, unsigned long long id5, unsigned long long queryTime,
                                     bool flag, std::string& backupsetContent, std::string& extensionGrouping,
                                     std::vector<unsigned long long>&, void*)
{
    // Recorded before the lookup, so the arguments are kept even when the call ends in 1168 or the
    // record's failure. A later call overwrites them.
    CCentralServerWorld::Get().Record([&](SCentralServerRequests& r) {
        const unsigned long long ids[5] = {id1, id2, id3, id4, id5};
        for (int i = 0; i < 5; ++i) r.backupsetIds[i] = ids[i];
        r.backupsetQueryTime = static_cast<long long>(queryTime);
        r.backupsetFlag = flag;
    });
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(m_subclientId, record)) return 1168;
    // Past this point both texts are set; before it neither is.
    if (record.backupsetResult != 0) return record.backupsetResult;
    backupsetContent = record.backupsetContentReply;
    extensionGrouping = record.extensionGroupingReply;
    return 0;
}

int Subclient::getSubclientName(std::string& name, void*)
{
    SCentralServerSubclient record;
    if (!CCentralServerWorld::Get().FindSubclient(m_subclientId, record)) return 1168;
    if (record.nameResult != 0) return record.nameResult;
    name = record.name;
    return 0;
}

std::string Subclient::getGUIDStr(void*)
{
    SCentralServerSubclient record;
    // An unknown subclient gives the same empty text as one without a GUID, since there is no
    // result code to tell them apart.
    if (!CCentralServerWorld::Get().FindSubclient(m_subclientId, record)) return std::string();
    return record.guid;
}

int Subclient::copyBkpRefTime(std::string& text, bool, bool, void*)
{
    // This value stands when the callback does not run, which is how an unknown subclient comes
    // out as 1168.
    int result = 1168;
    CCentralServerWorld::Get().UpdateSubclient(m_subclientId, [&](SCentralServerSubclient& r, SCentralServerRequests&) {
        result = r.referenceTimesCopyResult;
        if (result == 0) text = r.referenceTimes;
    });
    return result;
}

int Subclient::removeBkpRefTime(bool, bool, void*)
{
    const bool known =
        CCentralServerWorld::Get().UpdateSubclient(m_subclientId, [&](SCentralServerSubclient& r, SCentralServerRequests& q) {
            // The removal is counted even when no times were stored.
            r.referenceTimes.clear();
            ++q.referenceTimesRemoved;
        });
    return known ? 0 : 1168;
}

int Subclient::getForceFullScanInfo(std::string& text, void*)
{
    const int kNotSet = 524289;
    int result = 1168;
    CCentralServerWorld::Get().UpdateSubclient(m_subclientId, [&](SCentralServerSubclient& r, SCentralServerRequests&) {
        // The read failure goes first, so it hides whether the property is set. An empty text that
        // was written still counts as set, because the flag decides and not the text.
        if (r.forceFullScanReadResult != 0)
            result = r.forceFullScanReadResult;
        else if (!r.forceFullScanSet)
            result = kNotSet;
        else {
            text = r.forceFullScan;
            result = 0;
        }
    });
    return result;
}

int Subclient::setForceFullScanInfo(const std::string& value, void*)
{
    int result = 1168;
    CCentralServerWorld::Get().UpdateSubclient(m_subclientId, [&](SCentralServerSubclient& r, SCentralServerRequests& q) {
        // Noted before the write result is looked at, so a refused write shows up in the requests
        // although the record keeps its old value.
        q.forceFullScanWrites.push_back(value);
        result = r.forceFullScanWriteResult;
        if (result != 0) return;
        r.forceFullScanSet = true;
        r.forceFullScan = value;
    });
    return result;
}

int Subclient::isPreserveFileAccessTimes(bool& flag, int)
{
    int result = 1168;
    CCentralServerWorld::Get().UpdateSubclient(m_subclientId, [&](SCentralServerSubclient& r, SCentralServerRequests&) {
        result = r.preserveFileAccessTimesResult;
        if (result == 0) flag = r.preserveFileAccessTimes;
    });
    return result;
}

int shouldUseIndexingV2(unsigned long plexonId, int subclientId, bool& useV2)
{
    (void)plexonId; // one deployment in the world
    int result = 1168;
    // The cast by way of unsigned int keeps a negative id to 32 bits: -1 looks up 4294967295 and
    // is not widened to 64 bits of ones.
    CCentralServerWorld::Get().UpdateSubclient(static_cast<unsigned long>(static_cast<unsigned int>(subclientId)),
                                               [&](SCentralServerSubclient& r, SCentralServerRequests&) {
                                                   result = r.indexingV2Result;
                                                   if (result == 0) useV2 = r.indexingV2;
                                               });
    return result;
}
