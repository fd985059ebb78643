#pragma once
// Small helpers of the WASAPI output for the layer's COM-shaped objects:
// releasing references, failing with a call's text and HRESULT, numbers as text.
#include <cstdint>

#include "foundation/exception.h"
#include "foundation/text.h"
#include "platform/wasapi/wasapi.h"

namespace wasapi_output {

// The errno that a failing HRESULT of the layer carries.
inline int ErrorOf(HRESULT hr)
{
    return static_cast<int>(static_cast<uint32_t>(hr) & 0xFFFFu);
}

// Throws clXWinMiniEngine8 with the text and the HRESULT's system text.
[[noreturn]] inline void Fail(const char *cpText, HRESULT hr)
{
    throw clXWinMiniEngine8(cpText, ErrorOf(hr));
}

template <typename T> void ReleaseRef(T *&pRef)
{
    if (pRef == nullptr) return;
    pRef->Release();
    pRef = nullptr;
}

// A local reference released when it goes out of scope.
template <typename T> class clLocalRef {
public:
    clLocalRef() = default;
    ~clLocalRef() { ReleaseRef(pRef); }
    clLocalRef(const clLocalRef &) = delete;
    clLocalRef &operator=(const clLocalRef &) = delete;
    T **Out() { return &pRef; }
    T *operator->() const { return pRef; }

private:
    T *pRef = nullptr;
};

inline clString Number(uint64_t uValue)
{
    clString strNumber;
    strNumber.FromUInt(uValue);
    return strNumber;
}

inline clString Number(int64_t iValue)
{
    clString strNumber;
    strNumber.FromInt(iValue);
    return strNumber;
}

} // namespace wasapi_output
