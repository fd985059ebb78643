#pragma once
// Our layer for the process-level calls of the program's start-up. The
// lock-memory right is the soft RLIMIT_MEMLOCK raised to the hard limit; the
// system version check and the compositor's scheduling switch have nothing to
// decide on Linux and report what a supported system reports. Failing calls
// set the last error (platform/lasterror.h) to the errno.
#include "platform/lasterror.h"

using HRESULT = int32_t;

// Raises the process's soft memory-lock limit to its hard limit, so that
// sample buffers can be locked. True when getrlimit and setrlimit succeeded,
// also when the hard limit is small: a lock that still fails later is the
// caller's warning, not a start-up failure. False with the last error set
// when either call failed.
bool EnableLockMemoryPrivilege();

// True: every Linux system this program builds on is newer than the oldest
// one the program supports.
bool IsWindows7SP1OrGreater();

// The compositor's multimedia scheduling switch: 0 (success); there is no
// compositor scheduling to change here.
HRESULT DwmEnableMMCSS(bool bEnable);
