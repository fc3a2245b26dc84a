// The road's own clock of a scan job's phases: each phase's wall time and the
// process's CPU time in it (every thread's). A phase in which the process
// kept fewer than 1.5 CPUs busy on average counts as serial: one thread ran
// (most of) it. The serial time of a job is the wall time of its serial
// phases, which no added scan worker shortens.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct SScanPhase {
    std::string name;
    double seconds = 0;
    double cpuSeconds = 0; // user and system, of every thread of the process
    bool serial = true;    // cpuSeconds < kSerialCpus * seconds
};

const double kSerialCpus = 1.5;

// Phases are timed one after the other, from the clock's start to End.
class CRoadPhaseClock {
public:
    explicit CRoadPhaseClock(std::vector<SScanPhase>& phases);
    ~CRoadPhaseClock() { End(); }
    CRoadPhaseClock(const CRoadPhaseClock&) = delete;
    CRoadPhaseClock& operator=(const CRoadPhaseClock&) = delete;
    // The phase before ends; the named one begins.
    void Begin(const char* name);
    // The last phase ends.
    void End();

private:
    static double ProcessCpuSeconds();

    std::vector<SScanPhase>& m_phases;
    std::chrono::steady_clock::time_point m_since;
    double m_cpuSince = 0;
    bool m_open = false;
};

// The wall time of the phases, and of those run by one thread.
double PhaseSeconds(const std::vector<SScanPhase>& phases, bool serialOnly);
