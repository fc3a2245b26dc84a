/*
 * Builds the browse request that asks for backed-up items and offers small helpers for reading the
 * reply. MakeBackedUpItemsRequest turns a filled form into one message with entity, time range,
 * options, mode, path and query. On the reply, ResponseItems finds the item list, and SubRecord
 * and HasItemMark read single items, with absent parts reported as null or false. The functions
 * share no state.
 */
#include "filemeta/BackedUpItemsBrowse.h"

#include "messages/KxEntitiesMessages.h"

databrowse::BrowseRequest MakeBackedUpItemsRequest(const SBackedUpItemsRequest& form)
{
    using namespace databrowse;
    BrowseRequest request;
    request.setint64(BrowseRequest::FIELD_REQUEST_TYPE, 1);

    // Passing true is what lets the result be used without a null check, here and for each
    // sub-message below; the reading helpers omit it and do check.
    CNMessageBase* entity = request.getobject(BrowseRequest::FIELD_ENTITY, true);
    entity->setint64(KxEntities::GenericEntity::FIELD_PLEXON_ID, LowSigned32(form.plexonId));
    entity->setint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID, LowSigned32(form.subclientId));
    entity->setint64(KxEntities::GenericEntity::FIELD_INSTANCE_ID, LowSigned32(form.instanceId));
    entity->setint64(KxEntities::GenericEntity::FIELD_BACKUPSET_ID, LowSigned32(form.backupSetId));
    entity->setint64(KxEntities::GenericEntity::FIELD_APPLICATION_TYPE, form.appType);
    // Fields governed by a send flag are left unset when the flag is false, not sent as 0.
    if (form.sendClientId) entity->setint64(KxEntities::GenericEntity::FIELD_CLIENT_ID, LowSigned32(form.clientId));

    CNMessageBase* timeRange = request.getobject(BrowseRequest::FIELD_TIME_RANGE, true);
    timeRange->setint64(BrowseTimeRange::FIELD_FROM_TIME, LowSigned32(static_cast<uint64_t>(form.fromTime)));
    timeRange->setint64(BrowseTimeRange::FIELD_TO_TIME, 0);

    CNMessageBase* options = request.getobject(BrowseRequest::FIELD_OPTIONS, true);
    options->setint64(BrowseOptions::FIELD_OPTION_1, 0);
    options->setint64(BrowseOptions::FIELD_OPTION_2, 1);
    options->setint64(BrowseOptions::FIELD_OPTION_17, 0);
    options->setint64(BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS, 1);
    options->setint64(BrowseOptions::FIELD_OPTION_61, form.option61);
    if (form.sendOption11) options->setint64(BrowseOptions::FIELD_OPTION_11, 0);

    request.getobject(BrowseRequest::FIELD_MODE, true)->setint64(BrowseMode::FIELD_MODE, 2);

    CNMessageBase* advanced = request.getobject(BrowseRequest::FIELD_ADVANCED_OPTIONS, true);
    if (form.sendAdvancedOption7) advanced->setint64(BrowseAdvancedOptions::FIELD_OPTION_7, 1);
    advanced->setint64(BrowseAdvancedOptions::FIELD_OPTION_10, 1);
    if (form.browseByJob) {
        // Filled completely before it is handed to setobject, so the job id is in place at that
        // point.
        BrowseAdvancedConfigBrowseByJob byJob;
        byJob.setint64(BrowseAdvancedConfigBrowseByJob::FIELD_JOB_ID, form.jobId);
        advanced->getobject(BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG, true)
            ->setobject(BrowseAdvancedConfig::FIELD_BROWSE_BY_JOB, byJob);
    }

    BrowsePath path;
    // With the escapes resolved, the path sent is \**\*.
    path.setstring(BrowsePath::FIELD_PATH, "\\**\\*");
    request.getlistobject(BrowseRequest::FIELD_PATHS, true)->push_back(path);

    Query query = AllItemsInOnePageQuery(form.queryName);
    request.getlistobject(BrowseRequest::FIELD_QUERIES, true)->push_back(query);
    return request;
}

const CNMessageList* ResponseItems(const CNMessageBase& response)
{
    const CNMessageBase* result = response.getobject(databrowse::BrowseResponse::FIELD_RESULT);
    const CNMessageList* items = result != nullptr ? result->getlistobject(databrowse::BrowseResult::FIELD_DATA) : nullptr;
    // An empty list is reported as null too, so a non-null result has at least one item.
    return items != nullptr && !items->empty() ? items : nullptr;
}

// Accepts null so that lookups can be nested: a missing outer record makes the whole chain null.
const CNMessageBase* SubRecord(const CNMessageBase* message, int field)
{
    return message != nullptr ? message->getobject(field) : nullptr;
}

bool HasItemMark(const CNMessageBase& item, int flagField)
{
    const CNMessageBase* flags = item.getobject(databrowse::BrowseData::FIELD_FLAGS);
    // Tests whether the field is set; its value is not read here.
    return flags != nullptr && flags->isSet(flagField);
}

bool HasLineBreakOrNul(const std::string& path)
{
    // The explicit length 3 keeps the NUL in the search set; without it the string would end after
    // "\r\n". An empty path gives false.
    return path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}
