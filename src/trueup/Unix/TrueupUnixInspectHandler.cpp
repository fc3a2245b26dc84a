/*
 * Judges the items of one volume for the common handler, which does the counting. A folder returns
 * early with include still false; a file goes through the stub test, and only a positive answer
 * sets include and leads to the output step.
 */
#include "trueup/Unix/TrueupUnixInspectHandler.h"

#include "logging/LogWriter.h"

CTrueUpUnixInspectHandler::CTrueUpUnixInspectHandler() {}

CTrueUpUnixInspectHandler::~CTrueUpUnixInspectHandler()
{
    // Completed at this class's level before the base's destructor runs; a
    // destructor cannot report, and completing only adds to counters.
    CTrueUpUnixInspectHandler::Complete().IgnoreError();
}

CZuError CTrueUpUnixInspectHandler::Initialize() { return CZuError::Success(); }

CZuError CTrueUpUnixInspectHandler::Complete() { return CompleteAt(0); }

CZuError CTrueUpUnixInspectHandler::BasicEvaluation(CItemPtr item, bool& include, std::string&)
{
    if (item->IsFolder()) return CZuError::Success();
    if (!IsOstrelStub(item)) {
        KXLOG(5, "File %s is not a ostrel stub", item->GetFullyQualifiedItemName().c_str());
    } else {
        // Set before the write, so when the write fails the caller gets an error together with
        // include already true.
        include = true;
        CZuError e = WriteToOutputFile(item);
        if (e.IsError()) return e.Push(FXLOC, "Failed to write to output file.");
    }
    return CZuError::Success();
}

bool CTrueUpUnixInspectHandler::IsOstrelStub(CItemPtr) { return false; }

CZuError CTrueUpUnixInspectHandler::WriteToOutputFile(CItemPtr)
{
    auto_lock guard(&g_csOutPut, true);
    return CZuError::Success();
}
