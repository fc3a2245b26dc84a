// Index items and responses for the browses that list what a job backed up,
// and a reader of one field of a request by its path of field numbers.
#pragma once

#include "index/IdxMetadataMessages.h"
#include "messages/DataBrowseMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace butest {

struct SItem {
    std::string path;
    long long mtime = 0;
    long long ctime = -1;      // -1: no advanced data (with backupTime -1 too)
    long long backupTime = -1; // the advanced data's own time
    bool folder = false;
    bool deleted = false;
};

inline databrowse::BrowseData Data(const SItem& i)
{
    databrowse::BrowseData data;
    data.setstring(databrowse::BrowseData::FIELD_PATH, i.path);
    data.setint64(databrowse::BrowseData::FIELD_MODIFICATION_TIME, i.mtime);
    databrowse::BrowseDataFlags flags;
    if (i.folder) flags.setint64(databrowse::BrowseDataFlags::FIELD_FOLDER, 1);
    if (i.deleted) flags.setint64(databrowse::BrowseDataFlags::FIELD_DELETED, 1);
    data.setobject(databrowse::BrowseData::FIELD_FLAGS, flags);
    if (i.ctime != -1 || i.backupTime != -1) {
        databrowse::BrowseDataAdvanced advanced;
        if (i.backupTime != -1) advanced.setint64(databrowse::BrowseDataAdvanced::FIELD_BACKUP_TIME, i.backupTime);
        if (i.ctime != -1) {
            IdxMetadata::IdxPathObject times;
            times.setint64(IdxMetadata::IdxPathObject::FIELD_CHANGE_TIME, i.ctime);
            IdxMetadata::IdxMetaData file;
            file.setobject(IdxMetadata::IdxMetaData::FIELD_PATH_OBJECT, times);
            advanced.setobject(databrowse::BrowseDataAdvanced::FIELD_INDEX_METADATA, file);
        }
        data.setobject(databrowse::BrowseData::FIELD_ADVANCED_DATA, advanced);
    }
    return data;
}

// A response of the reporter level (1 good, 2 partial, 3 error).
inline databrowse::BrowseResponse Response(const std::vector<SItem>& items, int level = 1)
{
    databrowse::BrowseResponse response;
    response.setint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, level);
    databrowse::BrowseResult result;
    CNMessageList* list = result.getlistobject(databrowse::BrowseResult::FIELD_DATA, true);
    for (const SItem& i : items) list->push_back(Data(i));
    response.setobject(databrowse::BrowseResponse::FIELD_RESULT, result);
    return response;
}

// One row of a request table: the fields from the request down (a list
// field stands for its first element) and the value of the last one.
struct SField {
    const char* name;
    std::vector<int> path;
    bool set = true;
    long long number = 0;
    const char* text = nullptr; // a text field when not null
};

inline void ExpectField(const CNMessageBase& request, const SField& row)
{
    SCOPED_TRACE(row.name);
    const CNMessageBase* at = &request;
    for (size_t i = 0; i + 1 < row.path.size() && at != nullptr; ++i) {
        const CNMessageBase* next = at->getobject(row.path[i]);
        if (next == nullptr) {
            const CNMessageList* list = at->getlistobject(row.path[i]);
            next = list != nullptr && !list->empty() ? &list->front() : nullptr;
        }
        at = next;
    }
    if (!row.set) {
        EXPECT_TRUE(at == nullptr || !at->isSet(row.path.back()));
        return;
    }
    ASSERT_NE(nullptr, at);
    ASSERT_TRUE(at->isSet(row.path.back()));
    if (row.text != nullptr) {
        std::vector<std::string> texts;
        if (at->getliststring(row.path.back(), texts) == eCNMsgSuccess)
            EXPECT_EQ(std::vector<std::string>{row.text}, texts);
        else
            EXPECT_EQ(row.text, at->getstring(row.path.back()));
    } else {
        EXPECT_EQ(row.number, at->getint64(row.path.back()));
    }
}

} // namespace butest
