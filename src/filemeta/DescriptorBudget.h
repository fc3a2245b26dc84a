// The process's budget of the descriptors the restore keeps past a step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CRestoreJobPrivate;

// The descriptors the restore keeps past a step (the files the jobs hold,
// the folders the data steps and the read calls keep): one budget for the
// process, shared by every job and thread, so that restores into several
// destinations at once leave the caller what one leaves it. Its size: a
// quarter of the soft RLIMIT_NOFILE (4 to 1024), read again as each job
// begins; the rest is the caller's and the steps' in flight. A descriptor
// taken where the budget is full gives back the oldest held files first:
// those of the job whose oldest held file is the oldest of any job, a
// sixteenth of the budget at once (closed in one call where their numbers
// run on, as the numbers the kernel gives again in turn do). Kept folders
// are given back only by their keepers.
class CDescriptorBudget {
public:
    // One descriptor more, held files given back where the budget is full;
    // false when none is held (kept folders fill it). Called under no job's
    // lock: the lock of the job that gives back is taken for it (so that a
    // job never waits for another's lock while it holds its own).
    static bool Take();
    // count descriptors closed.
    static void Give(size_t count = 1);
    static void ReadLimit();
    static size_t Limit();
    static size_t Kept();
    // The age of a file held now: older files have lower ones.
    static uint64_t NextAge();
    // The jobs whose held files may be given back, each for its life.
    static void Join(CRestoreJobPrivate* job);
    static void Leave(CRestoreJobPrivate* job);
    // Closes fds (each one of the caller's own): a run of numbers that
    // follow one another in one call.
    static void CloseAll(std::vector<int>& fds);
};
