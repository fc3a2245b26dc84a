// The long-path handler is one for every thread of the process: threads that
// ask for it at once, when there is none yet, all get the same one.
#include "filemeta/KxLongPathHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(LongPathHandlerMT, ThreadsThatAskAtOnceShareOneHandler)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 200; ++round) {
        KxLongPathHandler::ReleaseHandler();
        std::atomic<int> waiting{kThreads};
        KxLongPathHandler* got[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (--waiting; waiting > 0;) {
                    // all ask at once
                }
                got[t] = KxLongPathHandler::GetHandler();
            });
        for (std::thread& thread : threads) thread.join();
        ASSERT_NE(nullptr, got[0]) << "round " << round;
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[0], got[t]) << "round " << round;
    }
    KxLongPathHandler::ReleaseHandler();
}

} // namespace
