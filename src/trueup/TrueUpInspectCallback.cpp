/*
 * Ties a stub scan to one shared options object: its terminate flag answers the abort test, and
 * each handler created here receives the same object.
 */
#include "trueup/TrueUpInspectCallback.h"

#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "trueup/Unix/TrueupUnixInspectHandler.h"

CTrueUpInspectCallback::CTrueUpInspectCallback() {}
CTrueUpInspectCallback::~CTrueUpInspectCallback() {}

bool CTrueUpInspectCallback::IsAborted() { return m_options && m_options->IsTerminateScan(); }

CZuError CTrueUpInspectCallback::GetOutputHandler(const std::string& sourceVolume, COutputHandlerPtr& handler)
{
    KXLOG(3, "SourceVolumeName=[%s]", sourceVolume.c_str());
    boost::shared_ptr<CTrueUpUnixInspectHandler> created = make_shared_nothrow<CTrueUpUnixInspectHandler>();
    if (!created) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // Set before the handler is handed out, so the scanner does not get one without this
    // callback's options. The volume name is only logged.
    created->SetOptions(m_options);
    handler = created;
    return CZuError::Success();
}

void CTrueUpInspectCallback::SetOptions(boost::shared_ptr<CTrueUpInspectOptions> options) { m_options = options; }
