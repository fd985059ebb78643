#pragma once
// A test array between two guard zones of a fixed byte pattern, so that a test can tell
// whether an operation wrote outside the elements it was given.
#include <cstddef>
#include <cstring>
#include <vector>

template <typename T> class clGuardedArray {
public:
    explicit clGuardedArray(size_t uCount, const T &Fill = T{})
        : uCount(uCount), vucStorage((uCount + 2 * kGuard) * sizeof(T), kPattern)
    {
        for (size_t uIndex = 0; uIndex < uCount; uIndex++)
            Set(uIndex, Fill);
    }

    explicit clGuardedArray(const std::vector<T> &vValues) : clGuardedArray(vValues.size())
    {
        for (size_t uIndex = 0; uIndex < uCount; uIndex++)
            Set(uIndex, vValues[uIndex]);
    }

    T *Data() { return reinterpret_cast<T *>(vucStorage.data()) + kGuard; }
    size_t Size() const { return uCount; }

    T Get(size_t uIndex) const
    {
        T Value;
        std::memcpy(&Value, vucStorage.data() + (kGuard + uIndex) * sizeof(T), sizeof(T));
        return Value;
    }

    void Set(size_t uIndex, const T &Value)
    {
        std::memcpy(vucStorage.data() + (kGuard + uIndex) * sizeof(T), &Value, sizeof(T));
    }

    std::vector<T> Values() const
    {
        std::vector<T> vValues(uCount);
        for (size_t uIndex = 0; uIndex < uCount; uIndex++)
            vValues[uIndex] = Get(uIndex);
        return vValues;
    }

    // True when no byte of either guard zone has changed.
    bool GuardsIntact() const
    {
        const size_t uGuardBytes = kGuard * sizeof(T);
        const unsigned char *ucpAfter = vucStorage.data() + uGuardBytes + uCount * sizeof(T);
        for (size_t uByte = 0; uByte < uGuardBytes; uByte++) {
            if (vucStorage[uByte] != kPattern || ucpAfter[uByte] != kPattern) return false;
        }
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    static constexpr unsigned char kPattern = 0xA5;
    size_t uCount;
    // Bytes, so that the array may hold any trivially copyable element type and the
    // guards any pattern, with alignment to the element type from the allocator.
    std::vector<unsigned char> vucStorage;
};
