/*
 * Answers task queries from CTaskWorld, a locked map from job id to model. Each query copies the
 * model out and works on the copy, so later changes to the world show up in the next query. Two
 * things are held by the task object instead: the source paths, taken at construction, and the
 * path list of a restore, taken by getFirstPath and walked by getNextPath.
 */
#include "events/EvTask.h"

namespace {

const int kNotFound = 1168;

// The scripted failure of a query, else 0.
int FailureOf(const STaskModel& model, const char* query)
{
    auto it = model.failures.find(query);
    return it != model.failures.end() ? it->second : 0;
}

// The option map is chosen by member pointer, so one body serves the bool, string and int queries.
// The order decides the result: an unknown job gives 1168 even if a failure was wanted, and a
// scripted failure wins over a stored option. value is written only on success.
template <class Map, class Value>
int Answer(unsigned long long jobId, const char* query, Map STaskModel::*options, int number, Value& value)
{
    STaskModel model;
    if (!CTaskWorld::Get().FindTask(jobId, model)) return kNotFound;
    if (int failure = FailureOf(model, query)) return failure;
    auto it = (model.*options).find(number);
    if (it == (model.*options).end()) return kNotFound;
    value = it->second;
    return 0;
}

} // namespace

EvTask::EvTask(unsigned long long jobId, int flags, void* context, bool refresh)
    : EvTask(jobId, ETaskObjectKind::Task)
{
    (void)flags;
    (void)context;
    (void)refresh;
}

// Both public constructors end here with their own kind, so a restore task is counted once, as
// RestoreTask, and not also as Task. The count is kept even for a job the world does not know.
EvTask::EvTask(unsigned long long jobId, ETaskObjectKind kind) : m_jobId(jobId)
{
    CTaskWorld::Get().CountTaskObject(jobId, kind);
    STaskModel model;
    if (CTaskWorld::Get().FindTask(jobId, model)) m_sourcePaths = model.paths1;
}

EvTask::~EvTask() {}

int EvTask::getBoolOption(int number, bool* value, void* context)
{
    (void)context;
    // The null check comes before the lookup, so a null pointer gives 87 even for an unknown job.
    if (value == nullptr) return 87;
    return Answer(m_jobId, "bool", &STaskModel::boolOptions, number, *value);
}

int EvTask::getStringOption(int number, std::string& value, void* context)
{
    (void)context;
    return Answer(m_jobId, "string", &STaskModel::stringOptions, number, value);
}

int EvTask::getIntProperty(int number, int* value, void* context)
{
    (void)context;
    if (value == nullptr) return 87;
    return Answer(m_jobId, "int", &STaskModel::intProperties, number, *value);
}

int EvTask::getXMLOptions(std::string& xml, void* context)
{
    (void)context;
    STaskModel model;
    if (!CTaskWorld::Get().FindTask(m_jobId, model)) return kNotFound;
    if (int failure = FailureOf(model, "xml")) return failure;
    // A separate flag marks presence, so XML options that are set but empty succeed with an empty
    // text.
    if (!model.xmlOptionsSet) return kNotFound;
    xml = model.xmlOptions;
    return 0;
}

EvRstTask::EvRstTask(unsigned long long jobId, int flags, void* context, bool refresh)
    : EvTask(jobId, ETaskObjectKind::RestoreTask)
{
    (void)flags;
    (void)context;
    (void)refresh;
}

EvRstTask::~EvRstTask() {}

// The qualified call is needed: this method hides the base one, and an unqualified call would
// recurse into itself.
unsigned long long EvRstTask::getTaskId() { return EvTask::getTaskId(); }

const char* EvRstTask::getFirstPath(int list)
{
    // The old walk is dropped before the lookup, so after a failure getNextPath also returns null
    // instead of continuing the earlier list.
    m_list.clear();
    m_next = 0;
    STaskModel model;
    if (!CTaskWorld::Get().FindTask(m_jobId, model) || FailureOf(model, "paths") != 0) return nullptr;
    if (list == 1) m_list = model.paths1;
    else if (list == 2) m_list = model.paths2;
    return getNextPath();
}

const char* EvRstTask::getNextPath()
{
    if (m_next >= m_list.size()) return nullptr;
    // The pointer refers to the object's own copy in m_list, so changes to the world do not affect
    // it; the next getFirstPath clears that copy.
    return m_list[m_next++].c_str();
}

CTaskWorld& CTaskWorld::Get()
{
    static CTaskWorld world;
    return world;
}

void CTaskWorld::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_tasks.clear();
    m_made.clear();
}

void CTaskWorld::DefineTask(unsigned long long jobId, const STaskModel& model)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_tasks[jobId] = model;
}

bool CTaskWorld::FindTask(unsigned long long jobId, STaskModel& model) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_tasks.find(jobId);
    if (it == m_tasks.end()) return false;
    model = it->second;
    return true;
}

unsigned long CTaskWorld::TaskObjectsMade(unsigned long long jobId) const
{
    // No lock is taken here, because the overload takes the non-recursive mutex itself on each
    // call.
    return TaskObjectsMade(jobId, ETaskObjectKind::Task) + TaskObjectsMade(jobId, ETaskObjectKind::RestoreTask);
}

unsigned long CTaskWorld::TaskObjectsMade(unsigned long long jobId, ETaskObjectKind kind) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_made.find(std::make_pair(jobId, kind));
    return it != m_made.end() ? it->second : 0;
}

void CTaskWorld::CountTaskObject(unsigned long long jobId, ETaskObjectKind kind)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_made[std::make_pair(jobId, kind)];
}
