#pragma once
// The calling thread's last error for the layers that stand in for Windows
// calls: an errno value, set by the failing call before it returns.
#include <cerrno>
#include <cstdint>

using DWORD = uint32_t;

inline DWORD GetLastError()
{
    return static_cast<DWORD>(errno);
}

inline void SetLastError(DWORD uError)
{
    errno = static_cast<int>(uError);
}
