#pragma once
// Our MMCSS-shaped layer: a thread joins a multimedia task ("Pro Audio") and
// raises its priority within it. Here that is SCHED_FIFO, or failing that a
// lower nice value of the thread; a call fails only when neither can be had
// (the last error then holds the errno). The revert restores the thread's
// scheduling as it was before it joined.
#include <cstdint>

#include "platform/lasterror.h"

using HANDLE = void *;
using LPCWSTR = const char16_t *;

enum AVRT_PRIORITY {
    AVRT_PRIORITY_VERYLOW = -2,
    AVRT_PRIORITY_LOW = -1,
    AVRT_PRIORITY_NORMAL = 0,
    AVRT_PRIORITY_HIGH = 1,
    AVRT_PRIORITY_CRITICAL = 2,
};

// Joins the task on the calling thread: a handle for the calls below, or
// null with the last error set. puTaskIndex (may be null) receives 1.
HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR pwszTask, DWORD *puTaskIndex);
// Sets the thread's priority within its task. False with the last error set.
bool AvSetMmThreadPriority(HANDLE hTask, AVRT_PRIORITY ePriority);
// Leaves the task: the thread's former policy, priority and nice value
// come back and the handle is freed. Called on the thread that joined.
bool AvRevertMmThreadCharacteristics(HANDLE hTask);

// How the thread joined, for tests: 1 SCHED_FIFO, 2 a lower nice value,
// 0 not joined (a null or unknown handle).
int mmcss_test_registration(HANDLE hTask);
// For tests: while set, every join is refused as an unprivileged one is
// (EPERM). Process-wide.
void mmcss_test_refuse(bool bRefuse);
