// What the job-based browse ("ArchiveBit") and the backup-attribute browse
// ("VMSBackupAtt") share: the index request that lists what a subclient's
// backups hold (each says which of its optional parts it sends), and the
// reading of the items of a response.
#pragma once

#include "messages/DataBrowseMessages.h"

#include <cstdint>
#include <string>

struct SBackedUpItemsRequest {
    uint64_t subclientId = 0;
    uint64_t plexonId = 0;
    int32_t appType = 0;
    bool sendClientId = false;
    uint64_t clientId = 0;
    uint64_t instanceId = 0;
    uint64_t backupSetId = 0;
    int64_t fromTime = 0; // sent as its low 32 bits
    int64_t option61 = 1;
    bool sendOption11 = false; // then 0
    bool sendAdvancedOption7 = true; // then 1
    bool browseByJob = true;
    int64_t jobId = 0;
    std::string queryName;
};

databrowse::BrowseRequest MakeBackedUpItemsRequest(const SBackedUpItemsRequest& form);

// The items of a browse response (null when it has none).
const CNMessageList* ResponseItems(const CNMessageBase& response);
// A nested record of a message, null when absent (or the message is null).
const CNMessageBase* SubRecord(const CNMessageBase* message, int field);
// A mark of the item's flags record that is present.
bool HasItemMark(const CNMessageBase& item, int flagField);
// The results files carry paths unescaped, one a line: a path with a line
// break would name another file, and one with a NUL would be written cut at
// it, naming its own parent folder.
bool HasLineBreakOrNul(const std::string& path);

// The index carries ids and times as signed 32-bit values.
inline long long LowSigned32(uint64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}
