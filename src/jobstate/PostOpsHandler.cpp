#include "jobstate/PostOpsHandler.h"

#include "foundation/MakeShared.h"

CPostOpsHandlerPtr CPostOpsHandler::m_ptrPostOpsHandler;
std::atomic<CPostOpsHandler*> CPostOpsHandler::s_published(nullptr);
FXCriticalSection CPostOpsHandler::s_creationLock;

CPostOpsHandler::CPostOpsHandler(KXJobClient* client) : m_pKXJobClient(client), m_runCount(0), m_ranForCode3(false) {}

CPostOpsHandlerPtr CPostOpsHandler::GetInstance(KXJobClient* client)
{
    // m_ptrPostOpsHandler is never changed once published, so copying it
    // after the acquiring load needs no lock.
    if (s_published.load(std::memory_order_acquire) != nullptr) return m_ptrPostOpsHandler;

    auto_lock hold(&s_creationLock, true);
    if (s_published.load(std::memory_order_relaxed) == nullptr) {
        m_ptrPostOpsHandler = make_shared_nothrow<CPostOpsHandler>(client);
        s_published.store(m_ptrPostOpsHandler.get(), std::memory_order_release);
    }
    return m_ptrPostOpsHandler;
}

CZuError CPostOpsHandler::setRunFSPostOps(const PostOp& operation)
{
    // errno 13, not Win32 13 (invalid data).
    if (m_pKXJobClient == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, 13, "m_pKXJobClient not initialized");
    int code = static_cast<int>(operation);
    if (code >= 1 && code <= 4) {
        // Only a backup-job client can start the phase; any other client would
        // be called through the wrong type.
        KXBkpJobClient* client = dynamic_cast<KXBkpJobClient*>(m_pKXJobClient);
        if (client == nullptr)
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "m_pKXJobClient is not a backup-job client, PostOp=[%d]", code);
        // The phase call's result is the job manager's business.
        (void)client->runPostOperationPhase();
        ++m_runCount;
        if (code == 3) m_ranForCode3 = true;
    }
    return CZuError::Success();
}

CZuError CPostOpsHandler::AddPostOpsPhaseParams(std::string& phaseParams)
{
    if (m_ranForCode3 && m_runCount == 1) phaseParams += " -CLO ";
    return CZuError::Success();
}
