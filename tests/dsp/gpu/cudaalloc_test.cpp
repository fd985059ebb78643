// Tests of the device buffers clCudaAlloc and clWeakCudaAlloc on the CUDA emulation.
#include "dsp/gpu/cudaalloc.h"

#include "platform/cuda/test_hooks.h"
#include "tests/support/cuda_emulation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace cuda_test;

namespace {

// The length comes from GetSize(), so comparing two results compares the sizes as well as the
// bytes.
std::vector<uint8_t> Contents(const clCudaAlloc &Buffer)
{
    return FromDevice(static_cast<const uint8_t *>(Buffer.GetPtr()), size_t(Buffer.GetSize()));
}

// Writes rising bytes that wrap at 256, for example 10 to 33 for 24 bytes from 10, so a shifted or
// short copy shows. It goes through the CUDA call directly and does not depend on the copy methods
// under test.
void Fill(clCudaAlloc &Buffer, uint8_t uFirst)
{
    std::vector<uint8_t> Bytes(size_t(Buffer.GetSize()));
    for (size_t l = 0; l < Bytes.size(); l++)
        Bytes[l] = uint8_t(uFirst + l);
    cuda_api().Memcpy(Buffer.GetPtr(), Bytes.data(), Bytes.size(), cuda::cudaMemcpyHostToDevice);
}

// Returns a fixed text when nothing is thrown, so the caller's comparison fails with a readable
// value. Exceptions other than std::runtime_error pass through. The plain function pointer accepts
// only lambdas without captures.
std::string ErrorOf(void (*pfnCall)(clCudaAlloc &), clCudaAlloc &Buffer)
{
    try {
        pfnCall(Buffer);
    } catch (const std::runtime_error &X) {
        return X.what();
    }
    return "no exception";
}

} // namespace

TEST(CudaAlloc, SetSizeKeepsTheSameSizeAndFreesAtZero)
{
    clScopedEmulation Emu;
    clCudaAlloc Buffer;
    EXPECT_EQ(Buffer.GetPtr(), nullptr);
    void *vpFirst = Buffer.SetSize(int32_t(32));
    ASSERT_NE(vpFirst, nullptr);
    EXPECT_EQ(Buffer.GetSize(), 32);
    Fill(Buffer, 1);
    std::vector<uint8_t> Before = Contents(Buffer);
    // Asking for the present size must return the same address with the bytes untouched; callers
    // may therefore repeat SetSize() without losing data.
    EXPECT_EQ(Buffer.SetSize(size_t(32)), vpFirst);
    EXPECT_EQ(Contents(Buffer), Before);
    EXPECT_EQ(Buffer.SetSizeZero(uint32_t(32)), vpFirst);
    EXPECT_EQ(Contents(Buffer), Before); // same address: not zeroed

    // 48 differs from the present 32, so this time the buffer is replaced and its contents are
    // zeroed.
    Buffer.SetSizeZero(int32_t(48));
    EXPECT_EQ(Contents(Buffer), std::vector<uint8_t>(48, 0));
    EXPECT_EQ(Buffer.SetSize(int32_t(0)), nullptr);
    EXPECT_EQ(Buffer.GetSize(), 0);
    EXPECT_EQ(Emu->LiveAllocations(), 0);
    Buffer.SetSize(int32_t(8));
    Buffer.Zero();
    EXPECT_EQ(Contents(Buffer), std::vector<uint8_t>(8, 0));
    Buffer.Free();
    EXPECT_EQ(Emu->LiveAllocations(), 0);
    Buffer.Zero(); // nothing to zero
}

TEST(CudaAlloc, BadAndFailingSizesThrowAndLeaveNoBuffer)
{
    clEmuConfig Config;
    // One allocation succeeds and later ones fail, which the last case relies on even though the
    // first buffer has been freed by then.
    Config.lMallocFailAfter = 1;
    clScopedEmulation Emu(Config);
    struct clCase {
        const char *cpName;
        void (*pfnCall)(clCudaAlloc &);
        const char *cpError;
    };
    // The order matters: the first case has the 16-byte buffer to drop, the others start without
    // one. 1 << 31 is INT32_MAX + 1, which would turn negative if narrowed before the check. 64 is
    // a valid size, so only the allocation itself can fail.
    const clCase Cases[] = {
        {"negative", [](clCudaAlloc &B) { B.SetSize(int32_t(-1)); },
         "clCudaAlloc::SetSize(): lAllocSize < 0"},
        {"negative, zeroed", [](clCudaAlloc &B) { B.SetSizeZero(int32_t(-8)); },
         "clCudaAlloc::SetSize(): lAllocSize < 0"},
        {"above 32 bits", [](clCudaAlloc &B) { B.SetSize(size_t(1) << 31); },
         "clCudaAlloc::SetSize(): lAllocSize > INT32_MAX"},
        {"no room", [](clCudaAlloc &B) { B.SetSize(int32_t(64)); },
         "clCudaAlloc::SetSize(): cudaMalloc()"},
    };
    clCudaAlloc Buffer;
    Buffer.SetSize(int32_t(16)); // the one allocation that succeeds
    for (const clCase &Case : Cases) {
        SCOPED_TRACE(Case.cpName);
        EXPECT_EQ(ErrorOf(Case.pfnCall, Buffer), Case.cpError);
        EXPECT_EQ(Buffer.GetSize(), 0);
        EXPECT_EQ(Buffer.GetPtr(), nullptr);
        EXPECT_EQ(Emu->LiveAllocations(), 0);
    }
}

TEST(CudaAlloc, DeviceFaultsOfFillsAndCopiesThrow)
{
    clScopedEmulation Emu;
    clCudaAlloc Source, Dest;
    Source.SetSize(int32_t(16));
    Emu->Config().lSyncError = cuda::cudaErrorLaunchFailure;
    EXPECT_THROW(Source.Zero(), std::runtime_error);
    // A failed fill drops the buffer, so no caller can go on with contents that were never
    // written.
    EXPECT_EQ(Source.GetSize(), 0);
    // The fault is lifted while Source gets a new buffer, then set again so that the copy is what
    // fails.
    Emu->Config().lSyncError = cuda::cudaSuccess;
    Source.SetSize(int32_t(16));
    Emu->Config().lSyncError = cuda::cudaErrorLaunchFailure;
    try {
        Dest.Copy(Source);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &X) {
        EXPECT_EQ(
            std::string(X.what()).rfind("clCudaAlloc::SetSize(): cudaDeviceSynchronize(): ", 0), 0u)
            << X.what();
    }
    EXPECT_EQ(Dest.GetSize(), 0);
}

TEST(CudaAlloc, CopyCloneAndAssignmentCopyTheDeviceContents)
{
    clScopedEmulation Emu;
    clCudaAlloc Source;
    Source.SetSize(int32_t(24));
    Fill(Source, 10);
    clCudaAlloc Copied;
    // Starts with a buffer of another size, so Copy() has to replace 4 bytes by 24; the other
    // destinations start empty.
    Copied.SetSize(int32_t(4));
    Copied.Copy(Source);
    clCudaAlloc Cloned = Source.Clone();
    clCudaAlloc Assigned;
    Assigned = Source;
    clCudaAlloc Target;
    Source.CopyTo(Target);
    for (const clCudaAlloc *pCopy : {&Copied, &Cloned, &Assigned, &Target}) {
        EXPECT_EQ(pCopy->GetSize(), 24);
        // Different addresses with equal bytes show deep copies: each object owns and frees its
        // own buffer.
        EXPECT_NE(pCopy->GetPtr(), Source.GetPtr());
        EXPECT_EQ(Contents(*pCopy), Contents(Source));
    }
    // Freeing the destination before reading the source would destroy the data here.
    Source.Copy(Source); // a copy into itself keeps the buffer
    EXPECT_EQ(Source.GetSize(), 24);
    EXPECT_EQ(Contents(Source), Contents(Cloned));
    clCudaAlloc Empty;
    Copied = Empty;
    EXPECT_EQ(Copied.GetPtr(), nullptr);
    // Source, Cloned, Assigned and Target hold one buffer each; assigning the empty object
    // released the one in Copied.
    EXPECT_EQ(Emu->LiveAllocations(), 4);
}

TEST(CudaAlloc, SharedBufferIsFreedOnceByTheLastHolder)
{
    clScopedEmulation Emu;
    auto *pShared = new clWeakCudaAlloc;
    pShared->SetSize(int32_t(64));
    EXPECT_EQ(pShared->GetRefCount(), 1);
    constexpr int32_t lHolders = 8;
    // The count starts at 1 for the creator, so seven more references make the eight holders. They
    // are all taken before a thread starts, or an early Release() could reach zero too soon.
    for (int32_t l = 1; l < lHolders; l++)
        pShared->AddRef();
    std::vector<std::thread> Holders;
    std::atomic<int32_t> lDeleted{0};
    for (int32_t l = 0; l < lHolders; l++)
        Holders.emplace_back([pShared, &lDeleted] {
            // Release() returns true only to the holder that drops the last reference, and that
            // holder deletes the object. The others must not touch it after their call.
            if (pShared->Release()) {
                delete pShared;
                lDeleted++;
            }
        });
    for (std::thread &Holder : Holders)
        Holder.join();
    EXPECT_EQ(lDeleted.load(), 1);
    EXPECT_EQ(Emu->LiveAllocations(), 0);
}

TEST(CudaAlloc, SharedBufferCopiesKeepTheirHoldersAndWarnWhenStillHeld)
{
    clScopedEmulation Emu;
    clWeakCudaAlloc Source;
    Source.SetSize(int32_t(8));
    Fill(Source, 3);
    // A copy gets its own device buffer and a count of 1, whatever the count of its source.
    auto *pShared = new clWeakCudaAlloc(Source);
    EXPECT_EQ(pShared->GetRefCount(), 1);
    pShared->AddRef();
    *pShared = Source;
    EXPECT_EQ(pShared->GetRefCount(), 2); // both holders keep their share
    EXPECT_EQ(Contents(*pShared), Contents(Source));
    ::testing::internal::CaptureStderr();
    // Two references are still held, so the destructor has to write its warning.
    delete pShared;
    std::string strErr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(strErr, "clWeakCudaAlloc::~clWeakCudaAlloc(): lRefCount != 0\n");
    // Brings the count to zero so that the destructor of this stack object stays silent. The
    // buffer itself remains until Free() below.
    Source.Release();
    ::testing::internal::CaptureStderr();
    {
        // The inner scope runs the destructor while stderr is captured, showing that a released
        // object gives no warning.
        clWeakCudaAlloc Released;
        Released.Release();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    Source.Free();
    EXPECT_EQ(Emu->LiveAllocations(), 0);
}
