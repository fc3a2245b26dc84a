/*
 * Forwards each call to the private object, which holds the open files and the current task, and
 * adds this layer's location to the errors of all calls but Close.
 */
#include "filemeta/RestoreTimestampHandler.h"

#include "filemeta/RestoreTimestampHandlerPrivate.h"

CRestoreTimestampHandler::CRestoreTimestampHandler(unsigned long clientId, long long jobId, KXJobCtrlClient* jobControl,
                                                   StoreResults* results)
    : d(new CRestoreTimestampHandlerPrivate(clientId, jobId, jobControl, results))
{
}

CRestoreTimestampHandler::~CRestoreTimestampHandler() {}

CZuError CRestoreTimestampHandler::Add(const CTimestampDataPtr& record) { return d->Add(record).Push(FXLOC); }
// Another task switches files: 4 after 3 appends to FolderTimestamps_4.kxf, and Close leaves 4 as
// the task that names the result file.
CZuError CRestoreTimestampHandler::Add(const CTimestampDataPtr& record, int task) { return d->Add(record, task).Push(FXLOC); }
CZuError CRestoreTimestampHandler::AddLongpath(const CTimestampDataPtr& record, int task)
{
    return d->AddLongpath(record, task).Push(FXLOC);
}
// The long-path file stays open; ApplyLongpath closes it itself.
CZuError CRestoreTimestampHandler::Close() { return d->Close(); }
CZuError CRestoreTimestampHandler::Apply() { return d->Apply().Push(FXLOC); }
CZuError CRestoreTimestampHandler::Apply(const std::string& path) { return d->Apply(path).Push(FXLOC); }
// ApplyOne fails with Win32 2 on a missing path and writes no result line.
CZuError CRestoreTimestampHandler::Apply(const CTimestampDataPtr& record) { return d->ApplyOne(record).Push(FXLOC); }
CZuError CRestoreTimestampHandler::Apply(int task) { return d->Apply(task).Push(FXLOC); }
CZuError CRestoreTimestampHandler::ApplyLongpath() { return d->ApplyLongpath().Push(FXLOC); }
