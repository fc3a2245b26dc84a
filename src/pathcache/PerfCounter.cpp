/*
 * Times scopes into one owned counter and reports its totals, but only while the counter's level
 * is at most a process-wide level. The level is read again on each request, so a change affects
 * later scopes, not objects already handed out.
 */
#include "pathcache/PerfCounter.h"

#include "foundation/FXString.h"
#include "pathcache/StartupConstants.h"

std::atomic<int> CPerfCounter::currentPerfCounterLevel{0};

CPerfCounter::CPerfCounter(int level) : m_counter(new CTimeCounter()), m_level(level) {}

CPerfCounter::~CPerfCounter() { delete m_counter; }

boost::shared_ptr<CAutoTimeCounter> CPerfCounter::GetAutoObject()
{
    if (m_level > GetCurrentPerfCounterLevel()) return boost::shared_ptr<CAutoTimeCounter>();
    // The scope object gets the raw pointer, so this counter must outlive its last copy.
    return boost::shared_ptr<CAutoTimeCounter>(new CAutoTimeCounter(m_counter));
}

bool CPerfCounter::IsCounted() const
{
    return m_counter->GetTotalSamples() > 0 && m_level <= GetCurrentPerfCounterLevel();
}

void CPerfCounter::UpdateTimer(boost::shared_ptr<CTimeCounter> other)
{
    if (other) *m_counter += *other;
}

void CPerfCounter::Reset() { *m_counter = CTimeCounter(); }

std::string CPerfCounter::AsString() const
{
    long long samples = m_counter->GetTotalSamples();
    // Without this return the average below would divide by zero.
    if (samples == 0) return std::string();
    CTimeInterval total = m_counter->GetTotalTime();
    std::string s = "Total Time(m:ss.micros)=";
    s += total.AsString();
    s += FXString::Format(", NumTimes=%lld", samples);
    s += ", Average=";
    s += (total / static_cast<double>(samples)).AsString();
    return s;
}
