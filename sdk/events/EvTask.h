// The platform's task objects of a job: the task options (flags, texts,
// integer properties by number), the job options as XML, and for a restore
// the two path lists (1 the source paths, 2 the destination paths). The
// stand-in answers from the task world (CTaskWorld below), a model per job id
// that tests fill: every query of a job that the world does not know, or of
// an option it does not hold, answers 1168 with the output untouched, and a
// query may be made to fail with a result of the test's choosing.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The task numbers this library asks for.
enum : int {
    EVTASK_PROPERTY_TASK_ID = 140026,
    EVTASK_PROPERTY_SUBTASK_ID = 140028,
};

// Which class a task object was made as; the task world counts each apart.
enum class ETaskObjectKind { Task, RestoreTask };

class EvTask {
public:
    // The job's task; the two further values and the flag are the platform's
    // (callers pass 0, null and false).
    EvTask(unsigned long long jobId, int flags, void* context, bool refresh);
    virtual ~EvTask();
    EvTask(const EvTask&) = delete;
    EvTask& operator=(const EvTask&) = delete;

    // 0 with the option; 1168 (value untouched) when it is not set, or the
    // failure the world scripts for the query.
    int getBoolOption(int number, bool* value, void* context);
    int getStringOption(int number, std::string& value, void* context);
    int getIntProperty(int number, int* value, void* context);
    // The job options as XML text.
    int getXMLOptions(std::string& xml, void* context);

    unsigned long long getJobId() const { return m_jobId; }
    unsigned long long getTaskId()
    {
        int value = 0;
        if (getIntProperty(EVTASK_PROPERTY_TASK_ID, &value, nullptr) != 0) return 0;
        return static_cast<unsigned long long>(static_cast<unsigned int>(value));
    }
    int getSubTaskId()
    {
        int value = 0;
        if (getIntProperty(EVTASK_PROPERTY_SUBTASK_ID, &value, nullptr) != 0) return 0;
        return value;
    }
    const std::vector<std::string>& getSourcePaths() const { return m_sourcePaths; }

protected:
    EvTask(unsigned long long jobId, ETaskObjectKind kind);

    unsigned long long m_jobId;
    std::vector<std::string> m_sourcePaths; // the model's path list 1 when made
};

class EvRstTask : public EvTask {
public:
    EvRstTask(unsigned long long jobId, int flags, void* context, bool refresh);
    ~EvRstTask() override;

    // The task id of the restore (property 140026), 0 when not set.
    unsigned long long getTaskId();
    // The first path of list 1 or 2, null when the list is empty or the
    // number names no list; the text stays valid until the next call.
    const char* getFirstPath(int list);
    // The next path of the list last started; null after the last.
    const char* getNextPath();

private:
    std::vector<std::string> m_list;
    size_t m_next = 0;
};

// What a test defines of one job's task.
struct STaskModel {
    std::map<int, bool> boolOptions;
    std::map<int, std::string> stringOptions;
    std::map<int, int> intProperties;
    bool xmlOptionsSet = false;
    std::string xmlOptions;
    std::vector<std::string> paths1; // source paths
    std::vector<std::string> paths2; // destination paths
    // Non-zero: the query fails with it, by query name: "bool", "string",
    // "int", "xml", "paths".
    std::map<std::string, int> failures;
};

class CTaskWorld {
public:
    static CTaskWorld& Get();
    void Reset();
    void DefineTask(unsigned long long jobId, const STaskModel& model);
    // Changes the job's model in place (made empty when missing).
    template <class F> void UpdateTask(unsigned long long jobId, F update)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        update(m_tasks[jobId]);
    }
    // A copy of the model; false when the job has none.
    bool FindTask(unsigned long long jobId, STaskModel& model) const;
    // How many task objects (EvTask and EvRstTask together) were made for
    // the job, and how many of one class.
    unsigned long TaskObjectsMade(unsigned long long jobId) const;
    unsigned long TaskObjectsMade(unsigned long long jobId, ETaskObjectKind kind) const;
    void CountTaskObject(unsigned long long jobId, ETaskObjectKind kind);

private:
    CTaskWorld() {}
    mutable std::mutex m_lock;
    std::map<unsigned long long, STaskModel> m_tasks;
    std::map<std::pair<unsigned long long, ETaskObjectKind>, unsigned long> m_made;
};
