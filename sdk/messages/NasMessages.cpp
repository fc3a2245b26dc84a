/*
 * Counts calls to RegisterSubsystem in an atomic, so concurrent callers lose none.
 */
#include "messages/NasMessages.h"

#include <atomic>

namespace {
std::atomic<unsigned long> g_registerCalls{0};
}

void NAS::RegisterSubsystem()
{
    ++g_registerCalls;
}

unsigned long NAS::RegisterSubsystemCalls()
{
    return g_registerCalls.load();
}
