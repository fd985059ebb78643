#pragma once
// The tests' window into clDSPOp's private state (the class is its friend): the FFT
// set-up, the FIR and re-blocking state, the thread count, and the base class itself.

#include "dsp/dspop/dspop.h"
#include "dsp/dspop/itembuffer.h"
#include "tests/support/fft_setup_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

class clDSPOpTestAccess {
public:
    // An object of the base class: halves rounded away from zero, the compare-and-select
    // clamps and the portable MinMax.
    static std::unique_ptr<clDSPOp> NewBase() { return std::unique_ptr<clDSPOp>(new clDSPOp); }

    static int32_t ThreadCount(const clDSPOp &Op) { return Op.lThreadCount; }
    static void SetThreadCount(clDSPOp &Op, int32_t lCount) { Op.lThreadCount = lCount; }

    // The FFT set-up.
    static int32_t Size(const clDSPOp &Op) { return Op.lFFTSize; }
    static bool Real(const clDSPOp &Op) { return Op.bFFTReal; }
    static float ScaleF(const clDSPOp &Op) { return Op.fFFTScale; }
    static const clTransformS *Engine(const clDSPOp &Op) { return Op.pTransform; }
    static fft_setup::clObserved Transform(const clDSPOp &Op)
    {
        return {Op.pTransform != nullptr, Op.lFFTSize, Op.bFFTReal, Op.FFTTableDBuf.GetSize()};
    }
    // True when no table or copy area is held.
    static bool BuffersFreed(const clDSPOp &Op)
    {
        return Op.FFTWorkFBuf.GetPtr() == nullptr && Op.FFTWorkDBuf.GetPtr() == nullptr &&
               Op.FFTTableFBuf.GetPtr() == nullptr && Op.FFTTableDBuf.GetPtr() == nullptr &&
               Op.FFTBuffer.GetPtr() == nullptr;
    }

    // The FIR filter state.
    static const clDSPAlloc &Work(const clDSPOp &Op) { return Op.FIRWork; }
    static const clDSPAlloc &History(const clDSPOp &Op) { return Op.FIRHistory; }
    static const clItemBuffer<float> &ItemsF(const clDSPOp &Op) { return Op.FIRItemsF; }
    static const clItemBuffer<double> &ItemsD(const clDSPOp &Op) { return Op.FIRItemsD; }
    static int32_t DecimPhase(const clDSPOp &Op) { return Op.lFIRDecimPhase; }

    // The re-blocking positions.
    static int32_t DestPosition(const clDSPOp &Op) { return Op.lReBufDstIdx; }
    static int32_t SourcePosition(const clDSPOp &Op) { return Op.lReBufSrcIdx; }

    // Every member as a freshly made object has it.
    static void ExpectConstructedState(const clDSPOp &Op)
    {
        EXPECT_EQ(Op.lReBufSrcIdx, 0);
        EXPECT_EQ(Op.lReBufDstIdx, 0);
        EXPECT_EQ(Op.ldPi, std::acos(-1.0L));
        EXPECT_EQ(Op.dPi, 3.141592653589793);
        EXPECT_EQ(Op.fPi, 3.14159274f);
        EXPECT_EQ(Op.fSinePhase, 0.0f);
        EXPECT_EQ(Op.dSinePhase, 0.0);
        EXPECT_EQ(Op.lIIROrder, 0);
        EXPECT_EQ(Op.lFFTSize, 0);
        EXPECT_EQ(Op.pTransform, nullptr);
        EXPECT_EQ(Op.lpFFTWorkF, nullptr);
        EXPECT_EQ(Op.lpFFTWorkD, nullptr);
        EXPECT_EQ(Op.fpFFTTable, nullptr);
        EXPECT_EQ(Op.dpFFTTable, nullptr);
        for (const clDSPAlloc *pBuffer :
             {&Op.FIRCoeffs, &Op.FIRCoeffsRev, &Op.FIRHistory, &Op.FIRWork, &Op.IIRBufA,
              &Op.IIRBufB, &Op.IIRBufX, &Op.IIRBufY, &Op.FFTWorkFBuf, &Op.FFTWorkDBuf,
              &Op.FFTTableFBuf, &Op.FFTTableDBuf, &Op.FFTBuffer}) {
            EXPECT_EQ(pBuffer->GetSize(), 0);
            EXPECT_EQ(pBuffer->GetPtr(), nullptr);
            EXPECT_FALSE(pBuffer->IsLocked());
        }
        EXPECT_EQ(Op.FIRItemsF.uSize, 0u);
        EXPECT_EQ(Op.FIRItemsF.pItems, nullptr);
        EXPECT_EQ(Op.FIRItemsD.uSize, 0u);
        EXPECT_EQ(Op.FIRItemsD.pItems, nullptr);
    }
};
