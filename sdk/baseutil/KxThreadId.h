// The identity of the context that may use process-wide state bound to one
// user (the long-path handler's working directory): the stand-in answers the
// process id, so a forked child is another identity while the threads of a
// process share one; the real platform may tell threads apart too.
#pragma once

#include "foundation/ProcessState.h"

inline int kxthread_get_main_thread_pid() { return static_cast<int>(FXProcessState::OwnPid()); }
