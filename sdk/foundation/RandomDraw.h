// Random numbers for names that others may try to take or guess first: the
// temporary files and markers a process leaves beside another user's files.
#pragma once
#include <cstdint>

namespace FXRandomDraw {
// 64 bits from getrandom. Where the pool is not ready yet (early boot), a
// mix of the process id, the clock, a counter and the stack's address:
// unique enough within this host (a name someone took is drawn again), and
// nothing another user could work out.
uint64_t Next();
} // namespace FXRandomDraw
