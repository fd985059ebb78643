#pragma once
// Hooks into the process-level layer for tests (the player never calls them).
// Process-wide.
#include <cstdint>

// The uNth call (1 = the next one) from now on of the named C library call
// ("getrlimit" or "setrlimit") fails with iErrno instead of running. A later
// arming of the same call replaces this one; 0 disarms it.
void system_test_fail(const char *cpCall, uint32_t uNth, int iErrno);
// Nothing armed.
void system_test_reset();
