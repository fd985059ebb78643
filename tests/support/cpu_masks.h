#pragma once
// Processor masks for tests of pinned workers: what the calling thread may run on, read
// back from the system, and the first processors this process may use.
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <vector>

namespace cpu_masks {

// The calling thread's CPU mask over processors 0-31 (0 when it cannot be read).
inline uint32_t OfThisThread()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    uint32_t ulMask = 0;
    if (pthread_getaffinity_np(pthread_self(), sizeof(Set), &Set) == 0) {
        for (int i = 0; i < 32; i++)
            if (CPU_ISSET(i, &Set)) ulMask |= 1u << i;
    }
    return ulMask;
}

// One bit for each of the first uCount processors below lBelow (and 32) this process may
// use; fewer when there are not that many.
inline std::vector<uint32_t> FirstUsable(size_t uCount, int lBelow)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    std::vector<uint32_t> Bits;
    if (sched_getaffinity(0, sizeof(Set), &Set) != 0) return Bits;
    for (int i = 0; i < lBelow && i < 32 && Bits.size() < uCount; i++)
        if (CPU_ISSET(i, &Set)) Bits.push_back(1u << i);
    return Bits;
}

} // namespace cpu_masks
