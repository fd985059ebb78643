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

#include <functional>
#include <string>

// Replaces the program starts of ShellExecuteW: each start calls fnStart with
// the program it would run (after the keyboard mapping) instead, and its
// result (0 = started, else an errno) is what the start gives. An empty
// function restores real starts.
void system_test_shell(std::function<int(const std::string &strProgram)> fnStart);
