// What ResultFile keeps to itself: the process's registry of writer threads,
// the reading of a part's name back into its writer, and the two checks of
// whether that writer still runs.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// The threads of this process that opened a part and have not ended. A thread
// enters when it opens a part and leaves through a hook that runs when it
// ends, so a thread id read out of a file name is only ever compared with the
// ids of live threads and is never handed to a thread call. A forked child
// starts with the registry of the thread that forked (the only thread it has).
class ResultFileWriterRegistry {
public:
    static void EnterCallingThread();
    static bool HoldsThread(uint64_t threadId);
    static uint64_t CallingThreadId();
};

// The writer of a part as its name tells it: ".<pid>-<thread id>" after the
// result file's name. A piece that is not all digits, or a process id outside
// 1..INT32_MAX (0 and values that wrap to -1 would make the probes reach other
// processes), leaves the writer unknown; such a part is taken as one whose
// writer has ended, and nothing is probed for it.
struct SResultFilePartWriter {
    std::string pidPiece;
    std::string threadPiece;
    bool known = false;
    pid_t pid = 0;
    uint64_t threadId = 0;
};

class ResultFilePrivate {
public:
    // The extension of an entry cut at "-": true when it has at least two
    // pieces (the entry is a part), with the first two in the writer.
    static bool ReadPartName(const std::string& entryName, SResultFilePartWriter& writer);

    // Digits only, no sign, no spaces, within the maximum; false otherwise.
    static bool ParseDecimal(const std::string& text, uint64_t maximum, uint64_t& value);

    // Another process that a signal-0 probe reaches and that a non-blocking
    // wait does not call "no child of ours". The wait collects the exit status
    // of a child that has ended.
    static bool ProcessStillRuns(pid_t pid);
    // Another thread of this process that is still in the registry.
    static bool ThreadStillRuns(uint64_t threadId);
};
