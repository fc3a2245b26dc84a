/*
 * Formats a flag word as text by passing one static table to the base class's narrow and wide
 * formatters.
 */
#include "pathcache/TramoSyncItemFlags.h"

namespace {
// Both texts come from the enumerator's spelling: NEW gives {0x1, 0x1, "NEW", L"NEW"}, so renaming
// an enumerator changes the output.
#define TRAMO_ROW(flag) {BTramoSyncItemFlags::flag, BTramoSyncItemFlags::flag, #flag, L## #flag}
const SXDisplayRow s_dtItemFlags[] = {
    TRAMO_ROW(FOUND),   TRAMO_ROW(NEW),   TRAMO_ROW(REPLACED),         TRAMO_ROW(CONTENT_BACKUP),
    TRAMO_ROW(RENAMED), TRAMO_ROW(MOVED), TRAMO_ROW(UNDER_NEW_FOLDER), TRAMO_ROW(DELETED),
    {0, 0, nullptr, nullptr},
};
#undef TRAMO_ROW
} // namespace

BTramoSyncItemFlags::~BTramoSyncItemFlags() {}

std::string BTramoSyncItemFlags::AsString(unsigned int value) { return CDisplayBitsBase::AsString(s_dtItemFlags, value); }

std::wstring BTramoSyncItemFlags::AsWstring(unsigned int value)
{
    return CDisplayBitsBase::AsWstring(s_dtItemFlags, value);
}
