/*
 * Times phases into the caller's vector: Begin closes the open phase, appends a new entry and
 * takes wall and CPU readings; End fills that last entry with the differences. The vector must
 * outlive the clock, and nothing else may add to it while a phase is open.
 */
#include "RoadPhases.h"

#include <sys/resource.h>

CRoadPhaseClock::CRoadPhaseClock(std::vector<SScanPhase>& phases) : m_phases(phases) {}

double CRoadPhaseClock::ProcessCpuSeconds()
{
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void CRoadPhaseClock::Begin(const char* name)
{
    End();
    SScanPhase phase;
    phase.name = name;
    m_phases.push_back(phase);
    m_since = std::chrono::steady_clock::now();
    m_cpuSince = ProcessCpuSeconds();
    m_open = true;
}

void CRoadPhaseClock::End()
{
    if (!m_open) return;
    SScanPhase& phase = m_phases.back();
    phase.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_since).count();
    phase.cpuSeconds = ProcessCpuSeconds() - m_cpuSince;
    // Over 3 seconds of wall time the limit is 4.5 CPU seconds: 4 is serial, 5 is not.
    phase.serial = phase.cpuSeconds < kSerialCpus * phase.seconds;
    m_open = false;
}

double PhaseSeconds(const std::vector<SScanPhase>& phases, bool serialOnly)
{
    double sum = 0;
    for (const SScanPhase& p : phases)
        if (!serialOnly || p.serial) sum += p.seconds;
    return sum;
}
