#pragma once
// Device-memory buffers: clCudaAlloc owns one buffer on the current CUDA device;
// clWeakCudaAlloc is one shared by several holders. Every operation that touches the
// device ends with cudaDeviceSynchronize (they serve set-up and release, not the
// per-call work). Sizes are signed 32-bit byte counts. Failures throw
// std::runtime_error with the class and operation first; the object then holds no
// buffer and size 0.
#include <atomic>
#include <cstddef>
#include <cstdint>

class clCudaAlloc {
public:
    clCudaAlloc() = default;
    // A copy of the other's device contents.
    clCudaAlloc(const clCudaAlloc &Other);
    // Frees the buffer; never throws.
    virtual ~clCudaAlloc();

    // A buffer of lAllocSize bytes, its contents undefined; returns its device address
    // (null for 0). The current size returns the current buffer, contents kept. Throws
    // "clCudaAlloc::SetSize(): lAllocSize < 0" for a negative size and
    // "clCudaAlloc::SetSize(): cudaMalloc()" when the device has no room.
    virtual void *SetSize(int32_t lAllocSize);
    // SetSize, then Zero when the address changed.
    virtual void *SetSizeZero(int32_t lAllocSize);
    // As the signed forms; a size above INT32_MAX throws "...: lAllocSize > INT32_MAX".
    virtual void *SetSize(size_t uAllocSize);
    virtual void *SetSizeZero(size_t uAllocSize);
    // Releases the buffer (cudaFree, cudaDeviceSynchronize); address null, size 0.
    // Never throws: a buffer that cannot be freed is lost, not kept.
    virtual void Free();
    // Every byte of the buffer to 0.
    virtual void Zero();
    // This buffer becomes a copy of Other's (its size and device contents).
    virtual void Copy(const clCudaAlloc &Other);
    // Other becomes a copy of this buffer.
    virtual void CopyTo(clCudaAlloc &Other) const;
    virtual clCudaAlloc Clone() const;
    virtual clCudaAlloc &operator=(const clCudaAlloc &Other);

    void *SetSize(uint32_t uAllocSize) { return SetSize(static_cast<size_t>(uAllocSize)); }
    void *SetSizeZero(uint32_t uAllocSize) { return SetSizeZero(static_cast<size_t>(uAllocSize)); }

    // The device address (null without a buffer) and the size in bytes.
    void *GetPtr() const { return vpData; }
    int32_t GetSize() const { return lSize; }

protected:
    int32_t lSize = 0;
    void *vpData = nullptr;
};

// A device buffer shared by several holders. The creator holds the first share
// (lRefCount 1); a holder that takes a share calls AddRef, one that gives it up calls
// Release, and the holder whose Release returns true (the count reached 0) deletes the
// object, which frees the buffer.
class clWeakCudaAlloc : public clCudaAlloc {
public:
    clWeakCudaAlloc() = default;
    // A copy of the other's contents with a share count of its own, 1.
    clWeakCudaAlloc(const clWeakCudaAlloc &Other);
    // Writes "clWeakCudaAlloc::~clWeakCudaAlloc(): lRefCount != 0" to the standard error
    // stream when shares are still held, and frees the buffer all the same.
    ~clWeakCudaAlloc() override;

    // Copies size and device contents. The share count is left as it is: it counts the
    // holders of this object, whose shares stay valid.
    virtual void Copy(const clWeakCudaAlloc &Other);
    virtual clWeakCudaAlloc &operator=(const clWeakCudaAlloc &Other);
    using clCudaAlloc::Copy;

    // Atomic. Release returns true for the holder that brought the count to 0.
    int32_t AddRef() { return ++lRefCount; }
    bool Release() { return --lRefCount == 0; }
    int32_t GetRefCount() const { return lRefCount.load(); }

    std::atomic<int32_t> lRefCount{1};
};
