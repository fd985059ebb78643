#pragma once
// The MMCSS registration of a worker thread of a pool, held for the thread's life and
// reverted when the thread ends (the record AvSetMmThreadCharacteristicsW makes is freed
// then): pools restart their workers at every set-up and every play.
#include "platform/mmcss/mmcss.h"

// Registers the calling thread under the task once; later calls on the same thread do
// nothing and return true. False when the registration failed (GetLastError tells why).
inline bool engine_register_worker(const char16_t *cpTask)
{
    struct clRegistration {
        HANDLE hTask = nullptr;
        ~clRegistration()
        {
            if (hTask != nullptr) AvRevertMmThreadCharacteristics(hTask);
        }
    };
    thread_local clRegistration Registration;
    if (Registration.hTask != nullptr) return true;
    DWORD uTaskIndex = 0;
    Registration.hTask = AvSetMmThreadCharacteristicsW(cpTask, &uTaskIndex);
    return Registration.hTask != nullptr;
}
