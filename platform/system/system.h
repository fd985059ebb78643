#pragma once
// Our layer for the process-level calls of the program's start-up. The
// lock-memory right is the soft RLIMIT_MEMLOCK raised to the hard limit; the
// system version check and the compositor's scheduling switch have nothing to
// decide on Linux and report what a supported system reports. Failing calls
// set the last error (platform/lasterror.h) to the errno.
#include <cstdint>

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

// The shell's "open" of a program, as Windows' ShellExecuteW answers it:
// "tabtip.exe" (the touch keyboard) starts Debian's "onboard", "osk.exe" (the
// on-screen keyboard) "xvkbd", any other name the program of that name; the
// program is looked up on the search path and started detached
// (posix_spawnp), with no arguments. The result is above 32 (42) when the
// program started, else the errno of the start (2 when it is missing, as
// Windows' "file not found"). The owner window, parameters, folder and show
// command have no meaning here and are ignored.
intptr_t ShellExecuteW(void *hOwner, const char16_t *cpVerb, const char16_t *cpFile,
                       const char16_t *cpParameters, const char16_t *cpDirectory, int iShowCmd);
