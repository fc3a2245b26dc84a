// The index query of the true-up: one "TrueUp" browse of the whole subclient
// into a new TrueUp DirChange.
#include "trueup/TrueUpBrowseHandler.h"

#include "config/PlatformInfo.h"
#include "foundation/MakeShared.h"
#include "index/ArchiveManager.h"
#include "index/IdxBrowseClient.h"
#include "logging/LogWriter.h"
#include "messages/DataBrowseMessages.h"
#include "messages/KxEntitiesMessages.h"
#include "trueup/TrueUpBrowseHandlerPrivate.h"
#include "trueup/TrueUpIndexContentCallback.h"

namespace {

// The request carries every id as a signed 32-bit value.
long long Id32(uint64_t id)
{
    // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1, and 2147483648
    // becomes -2147483648. Ids up to 2147483647 pass unchanged.
    return static_cast<int32_t>(static_cast<uint32_t>(id));
}

// 2147483647, the top of the signed 32-bit range. It goes into the archive file lookup and its
// error texts, not into the browse request, whose time range is 0 to 0.
const uint64_t kLatestTime = 0x7fffffff;

} // namespace

// Builds the request, lets the snap step adjust it, then runs the browse with a callback that
// receives the items. The callback is completed only after a browse that neither failed nor was
// stopped; every earlier return leaves Complete uncalled.
CZuError CTrueUpBrowseHandler::GenerateTrueUpDirChange(const CAbortOperationCheckPtr& abortCheck)
{
    KXDEBUG_FUNCTION();
    CTrueUpBrowseHandlerPrivate& p = *m_ptrPrivate;
    p.SetAbortOperation(abortCheck);

    using namespace databrowse;
    BrowseRequest request;
    CNMessageBase* entity = request.getobject(BrowseRequest::FIELD_ENTITY, true);
    entity->setint64(KxEntities::GenericEntity::FIELD_APPLICATION_TYPE, Id32(p.m_nAppTypeId));
    entity->setint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID, Id32(p.m_nSubclientId));
    entity->setint64(KxEntities::GenericEntity::FIELD_PLEXON_ID, Id32(p.m_nPlexonId));
    entity->setint64(KxEntities::GenericEntity::FIELD_INSTANCE_ID, Id32(p.m_nInstanceId));
    entity->setint64(KxEntities::GenericEntity::FIELD_BACKUPSET_ID, Id32(p.m_nBackupSetId));
    CNMessageBase* options = request.getobject(BrowseRequest::FIELD_OPTIONS, true);
    options->setint64(BrowseOptions::FIELD_OPTION_2, 1);
    options->setint64(BrowseOptions::FIELD_OPTION_17, 0);
    options->setint64(BrowseOptions::FIELD_OPTION_1, 1);

    // The result of getNumber is not looked at, so the starting 0 is what counts when no value is
    // delivered. Only exactly 1 includes running jobs; a value of 2 is treated like 0.
    uint64_t skipValidation = 0;
    KXPlatformInfo::getNumber("FileSystemAgent", "bAfileValidation", &skipValidation);
    if (skipValidation == 1) {
        KXLOG(0, "Regkey to skip afile validation is set. Setting IncludeRunningJobs to true in the index query");
        options->setint64(BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS, 1);
    } else {
        options->setint64(BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS, 0);
    }
    options->setint64(BrowseOptions::FIELD_OPTION_61, 0);
    options->setint64(BrowseOptions::FIELD_OPTION_11, 0);

    CNMessageBase* advanced = request.getobject(BrowseRequest::FIELD_ADVANCED_OPTIONS, true);
    advanced->setint64(BrowseAdvancedOptions::FIELD_OPTION_7, 1);
    advanced->setint64(BrowseAdvancedOptions::FIELD_OPTION_10, 1);
    request.setint64(BrowseRequest::FIELD_REQUEST_TYPE, 1);
    BrowsePath path;
    // With the escapes resolved the pattern reads \**\*, the single path of this request.
    path.setstring(BrowsePath::FIELD_PATH, "\\**\\*");
    request.getlistobject(BrowseRequest::FIELD_PATHS, true)->push_back(path);
    CNMessageBase* timeRange = request.getobject(BrowseRequest::FIELD_TIME_RANGE, true);
    timeRange->setint64(BrowseTimeRange::FIELD_FROM_TIME, 0);
    timeRange->setint64(BrowseTimeRange::FIELD_TO_TIME, 0);
    request.getobject(BrowseRequest::FIELD_MODE, true)->setint64(BrowseMode::FIELD_MODE, 2);

    Query query = AllItemsInOnePageQuery("TrueUp");
    request.getlistobject(BrowseRequest::FIELD_QUERIES, true)->push_back(query);

    // Has to run after the options above, because for snap jobs it overwrites some of them, and
    // before the request is serialized and handed to the client, so that both see the final
    // values.
    CZuError e = HandleTrueUpPropertiesForFSSnap(request);
    if (e.IsError()) return e.Push(FXLOC);

    // The client is destroyed before the callback: its last batch is
    // written by then, and nothing delivers to it any more.
    CTrueUpIndexContentCallbackPtr callback = make_shared_nothrow<CTrueUpIndexContentCallback>(
        m_ptrPrivate, p.m_strTrueUpDirChangeContainerName, p.m_strTrueUpDirChangeFileName);
    // Win32 14 is the out-of-memory code; the nothrow form reports a failed allocation as a null
    // pointer.
    if (!callback) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    std::string text;
    // Serialized after the last change to the request, so the text stored in the callback
    // describes the same query that the client is given below.
    request.serialize(text, false);
    callback->SetIndexingQuery(text).IgnoreError(); // only stores the text
    // The callback must be ready before the client gets it, since the browse delivers to it. A
    // failure here ends the operation with no query sent.
    e = callback->Initialize();
    if (e.IsError()) return e.Push(FXLOC);
    {
        IdxBrowseClient client;
        // The client gets a bare pointer and no share of ownership; the local shared pointer keeps
        // the callback alive for the whole browse.
        int rc = client.Initialize(request, callback.get(), 2000, nullptr, nullptr);
        // Only negative codes are failures, here and for Browse below; zero and positive codes go
        // on.
        if (rc < 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "IdxBrowseClient::Initialize failed, browseRetCode=[%d]", rc);
        KXLOG(0, "Sending browse request to generate TrueUp DirChange");
        rc = client.Browse(nullptr, nullptr);
        if (rc < 0) return FXErrorUtil::ErrorWin32(FXLOC, 774, "IdxBrowseClient::Browse failed, browseRetCode=[%d]", rc);
    }
    // Logged before the stop check, so a browse that was stopped halfway also leaves its item
    // count in the log.
    KXLOG(0, "Processed %lld items from browse", static_cast<long long>(callback->GetItemCount()));
    // A browse that the handler stopped left the DirChange without the rest
    // of the index: not a success, whatever the client answered.
    if (callback->GetStopError().IsError())
        return CZuError(callback->GetStopError()).Push(FXLOC, "TrueUp DirChange browse was stopped");
    // Its error becomes the result: a browse that ran to the end is still no success if the
    // DirChange could not be completed.
    e = callback->Complete();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// For the five snap job types it finds an archive file for the subclient, takes the copy that
// holds it and writes that copy's precedence into the request, so the browse is directed at that
// copy. Other job types return at once with the request untouched. An error may leave the request
// partly changed; the caller then gives it up.
CZuError CTrueUpBrowseHandler::HandleTrueUpPropertiesForFSSnap(databrowse::BrowseRequest& request)
{
    CTrueUpBrowseHandlerPrivate& p = *m_ptrPrivate;
    switch (static_cast<EScanJobType::ENUM>(p.m_eScanJobType)) {
    case EScanJobType::SNAP_BACKUP:
    case EScanJobType::SNAP_CATALOG:
    case EScanJobType::SNAP_DEFERRED_CATALOG:
    case EScanJobType::SNAP_CATALOG_SNAPDIFF:
    case EScanJobType::SNAP_BACKUP_WITH_SCAN:
        break;
    default:
        return CZuError::Success();
    }
    using namespace databrowse;
    CNMessageBase* options = request.getobject(BrowseRequest::FIELD_OPTIONS, true);
    options->setint64(BrowseOptions::FIELD_OPTION_10, 0);
    // Overrides the registry choice made by the caller: with bAfileValidation at 1 and a
    // SNAP_BACKUP job, the request still goes out with 0.
    options->setint64(BrowseOptions::FIELD_INCLUDE_RUNNING_JOBS, 0);

    // The type asked for depends only on the snap tape flag. The log line below shows this
    // requested value, not one read from the file found.
    const int64_t afileType = p.m_bSnapTape ? 2 : 6;
    // Every field is set here (the rest are zeros), so the record's own
    // defaults do not reach the lookup.
    GetAfileIdByTimeArgsDS_t args;
    // The lookup takes the ids as they are held, without the signed 32-bit narrowing that the
    // browse request uses.
    args.appId = p.m_nSubclientId;
    args.plexonId = p.m_nPlexonId;
    args.afileType = afileType;
    args.time = kLatestTime;
    args.copyId = 0;
    args.switch1 = 1;
    args.switch2 = 1;
    args.next = 0;
    args.switch3 = 1;
    GetAfileIdByTimeRetDS_t found; // all zeros
    ArchiveManagerDS archiveManager;
    const int rc = archiveManager.getAfileIdByTime(&args, &found);
    // Converted to match %lu in the error texts below. Where unsigned long has 32 bits, as on
    // Windows, an id above 4294967295 is shown by its low 32 bits only.
    const unsigned long plexon = static_cast<unsigned long>(p.m_nPlexonId);
    const unsigned long app = static_cast<unsigned long>(p.m_nSubclientId);
    const unsigned long time = static_cast<unsigned long>(kLatestTime);
    // The codes are told apart only to give each failure its own text; all three end as Win32 774.
    // Past these checks the code is 0, and only then are the fields of the found record read.
    if (rc == 2)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "DB Error for plexon=%lu app=%lu time=%lu copyId=%lu", plexon, app,
                                       time, 0ul);
    if (rc == 1)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "No AFileId found for plexon=%lu app=%lu time=%lu copyId=%lu",
                                       plexon, app, time, 0ul);
    if (rc != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Unknown Error (%d) for plexon=%lu app=%lu time=%lu copyId=%lu", rc,
                                       plexon, app, time, 0ul);
    KXLOG(3, "Archive file found, afile %u/%u/%u type (requested) %d", found.afileId, found.aGroupNumber,
          found.afileNumber, static_cast<int>(afileType));
    const int32_t copyId = static_cast<int32_t>(static_cast<uint32_t>(found.copyId));
    // Without a copy id there is nothing to convert. This is a success, and the browse then runs
    // without a copy precedence.
    if (copyId == 0) return CZuError::Success();

    ConvertCopyIdToCopyPrecedenceArgsCC_t convert;
    convert.aGroupNumber = found.aGroupNumber;
    convert.copyId = copyId;
    ConvertCopyIdToCopyPrecedenceRetCC_t precedence;
    // Set to 0 beforehand, so that a conversion which succeeds without filling it in counts as no
    // precedence at the check below.
    precedence.copyPrecedence = 0;
    ArMgrClientAPI client;
    const int converted = client.convertCopyIdToCopyPrecedence(&convert, &precedence);
    if (converted != 0)
        return FXErrorUtil::ErrorWin32(
            FXLOC, 774, "Couldn't convert copy-id to copy precedence, copy-id[%d] ArchGroupNumber=[%u], Error=%d",
            copyId, found.aGroupNumber, converted);
    // A precedence of 0 is not written, which leaves the field unset instead of sending an
    // explicit 0.
    if (precedence.copyPrecedence != 0)
        request.getobject(BrowseRequest::FIELD_ADVANCED_OPTIONS, true)
            ->setint64(BrowseAdvancedOptions::FIELD_COPY_PRECEDENCE,
                       static_cast<uint32_t>(precedence.copyPrecedence));
    return CZuError::Success();
}
