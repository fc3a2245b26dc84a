// Constants that the library's start-up builds and every subsystem shares.
#pragma once

#include <cstdint>

// The marker of a fatal error in job texts.
static const char* const FATAL_ERROR_MARKER = "**FatalError**";

// The job manager's backup operation types, as the list its callers keep.
static const char* const JM_BACKUP_OPERATION_TYPES = "4, 14, 18, 30, 43, 59, 60, 65";
static const int32_t JM_BACKUP_OPERATION_TYPE_VALUES[] = {4, 14, 18, 30, 43, 59, 60, 65};
