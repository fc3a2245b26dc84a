// One answer to "has the process that left this gone?", for every sweep of
// what a killed process left behind.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace FXProcessState {

// The calling process's id, asked of the kernel once a process: a child of
// any fork (fork, _Fork, a clone that copies the memory) asks again, since
// the page the answer is kept in is wiped in every child. Where the kernel
// cannot wipe a page so, it is asked each time. May run on any thread.
pid_t OwnPid();

// The process's start time (field 22 of /proc/<pid>/stat, in clock ticks
// since boot): with the process id, what names one process for as long as
// the machine runs, since ids are handed out again. 0 when it cannot be read.
uint64_t StartTime(pid_t pid);

// Whether the process that held pid has ended: no process holds the id, the
// one that does is a zombie (it runs no more code, whoever reaps it), or,
// with its start time given (not 0), the one that holds it now started at
// another time. /proc/<pid>/stat describes the thread-group leader: one
// whose main thread ended (pthread_exit) while other threads run shows "Z"
// there and lives until the last of them ends, so a "Z" leader is a zombie
// only once "Threads:" of /proc/<pid>/status counts it alone (a status that
// does not tell: it lives). A process of another user (kill answers EPERM) lives. The
// caller's own process never is gone; a pid <= 0 always is. Nothing is
// reaped: the caller's children are the caller's to wait for.
bool IsGone(pid_t pid, uint64_t startTime = 0);

// What follows the command name of a /proc/<pid>/stat line text (ended by
// its first NUL), "S ppid ...": false when text has no ") " at all. The name
// may hold anything, ")" and blanks included, so the fields start after its
// last ")".
bool StatFields(const char* text, std::string& fields);

// Field 22 of the line whose fields StatFields gave: 0 when there is none.
uint64_t StartTimeOf(const std::string& fields);

// The "Threads:" count of a /proc/<pid>/status text: 0 when it has none
// that can be read (the kernel escapes a line end in the command name, so
// only its own field starts a line so).
unsigned long ThreadsOf(const std::string& status);

} // namespace FXProcessState
