// The platform's performance counters of a job: a counter of timed calls
// (CAverageCounter) and a counter of bytes moved per timed stretch
// (CMediaSpeedCounter). A counter is set up, named with the job it belongs
// to, and may have its logging enabled; the totals are read back with the
// getters. Not locked: the owner serialises its calls. Every Start and Stop
// is also counted by the counter's name in the counter world (below), where
// a test reads what the counters of a job did without reaching their owner.
#pragma once

#include "foundation/StopWatch.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// What the counters of one name did since the last reset.
struct SCounterActivity {
    uint64_t starts = 0;
    uint64_t stops = 0;
    uint64_t bytes = 0; // the bytes of the stops of byte counters
};

// One per process; every member may be called from several threads at once.
class CCounterWorld {
public:
    static CCounterWorld& Get();
    void Reset();
    // All zero for a name no counter had when it was started or stopped.
    SCounterActivity Activity(const std::string& name) const;
    void CountStart(const std::string& name);
    void CountStop(const std::string& name, uint64_t bytes);

private:
    CCounterWorld() {}
    mutable std::mutex m_lock;
    std::map<std::string, SCounterActivity> m_activity;
};

class CCounterBase {
public:
    CCounterBase() : m_initialized(false), m_logging(false), m_jobId(0) {}
    virtual ~CCounterBase() {}
    CCounterBase(const CCounterBase&) = delete;
    CCounterBase& operator=(const CCounterBase&) = delete;

    virtual void Initialize() { m_initialized = true; }
    virtual void SetName(const std::string& name, long long jobId)
    {
        m_name = name;
        m_jobId = jobId;
    }
    void EnableLogging() { m_logging = true; }

    bool IsInitialized() const { return m_initialized; }
    bool IsLoggingEnabled() const { return m_logging; }
    const std::string& GetName() const { return m_name; }
    long long GetJobId() const { return m_jobId; }

private:
    bool m_initialized;
    bool m_logging;
    std::string m_name;
    long long m_jobId;
};

// Times calls: each Start/Stop pair is one call.
class CAverageCounter : public CCounterBase {
public:
    explicit CAverageCounter(void* debug = nullptr) { (void)debug; }
    void Start()
    {
        CCounterWorld::Get().CountStart(GetName());
        m_watch.Start();
    }
    void Stop()
    {
        m_watch.Stop();
        CCounterWorld::Get().CountStop(GetName(), 0);
    }
    uint64_t GetCount() const { return m_watch.GetLapCount(); }
    CTimeInterval GetTotal() const { return m_watch.GetTotal(); }
    bool IsRunning() const { return m_watch.IsRunning(); }

private:
    CStopWatch m_watch;
};

// Times stretches and adds up the bytes each one moved.
class CMediaSpeedCounter : public CCounterBase {
public:
    explicit CMediaSpeedCounter(void* debug = nullptr) : m_bytes(0) { (void)debug; }
    void Start()
    {
        CCounterWorld::Get().CountStart(GetName());
        m_watch.Start();
    }
    // Ends the stretch and adds its bytes; bytes of a Stop without a Start
    // are added all the same.
    void Stop(uint64_t bytes)
    {
        m_watch.Stop();
        m_bytes += bytes;
        CCounterWorld::Get().CountStop(GetName(), bytes);
    }
    uint64_t GetCount() const { return m_watch.GetLapCount(); }
    uint64_t GetBytes() const { return m_bytes; }
    CTimeInterval GetTotal() const { return m_watch.GetTotal(); }
    bool IsRunning() const { return m_watch.IsRunning(); }

private:
    CStopWatch m_watch;
    uint64_t m_bytes;
};
