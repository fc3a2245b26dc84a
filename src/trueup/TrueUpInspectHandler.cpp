/*
 * Evaluates scanned items one at a time under the handler's lock and keeps two running counts.
 * Completion adds both counts to the options once; an item that arrives later is added there
 * individually, so the options keep up with the handler.
 */
#include "trueup/TrueUpInspectHandler.h"

#include "logging/LogWriter.h"

FXCriticalSection g_csOutPut;

CTrueUpInspectHandler::CTrueUpInspectHandler() : m_itemsEvaluated(0), m_itemsIncluded(0), m_completed(false) {}

CTrueUpInspectHandler::~CTrueUpInspectHandler()
{
    // The counts reach the options whether or not the scanner completed us;
    // a destructor cannot report, and completing only adds to counters.
    CTrueUpInspectHandler::Complete().IgnoreError();
}

CZuError CTrueUpInspectHandler::Initialize() { return CZuError::Success(); }

CZuError CTrueUpInspectHandler::Complete() { return CompleteAt(3); }

CZuError CTrueUpInspectHandler::CompleteAt(int level)
{
    // This unlocked test is only a shortcut. Two threads may both pass it, so the test repeated
    // under the lock decides, and the counts are added once.
    if (m_completed.load()) return CZuError::Success();
    auto_lock guard(&m_lock, true);
    if (m_completed.load()) return CZuError::Success();
    // The completed flag stays false here, so a later completion can still deliver the counts once
    // options are set.
    if (!m_options) {
        KXLOG(3, "No inspect options, %lld items evaluated are not added", m_itemsEvaluated);
        return CZuError::Success();
    }
    KXLOG(level, "%lld items evaluated", m_itemsEvaluated);
    m_options->AddItemsInspected(m_itemsEvaluated);
    m_options->AddItemsQualified(m_itemsIncluded);
    m_completed.store(true);
    return CZuError::Success();
}

CZuError CTrueUpInspectHandler::OnItem(CItemPtr item)
{
    auto_lock guard(&m_lock, true);
    // Counted before the evaluation, so that a failed one is counted too.
    ++m_itemsEvaluated;
    // After 5 items and a completion the options have received 5; a sixth item adds 1 directly,
    // and the destructor's completion then adds nothing.
    const bool late = m_completed.load() && m_options;
    if (late) m_options->AddItemsInspected(1);
    bool include = false;
    std::string reason;
    CZuError e = BasicEvaluation(item, include, reason);
    if (e.IsError()) return e.Push(FXLOC, "BasicEvaluation failed, Item=[%s]", item->GetFullyQualifiedItemName().c_str());
    if (include) {
        ++m_itemsIncluded;
        if (late) m_options->AddItemsQualified(1);
        KXLOG(0, "Included, Item=[%s], Reason=[%s]", item->GetFullyQualifiedItemName().c_str(), reason.c_str());
    }
    return CZuError::Success();
}

void CTrueUpInspectHandler::SetOptions(boost::shared_ptr<CTrueUpInspectOptions> options)
{
    auto_lock guard(&m_lock, true);
    m_options = options;
}

long long CTrueUpInspectHandler::GetItemsEvaluated() const
{
    auto_lock guard(&m_lock, true);
    return m_itemsEvaluated;
}

long long CTrueUpInspectHandler::GetItemsIncluded() const
{
    auto_lock guard(&m_lock, true);
    return m_itemsIncluded;
}
