// FIR design: windowed sinc, minimum phase, emphasis and de-emphasis, Lanczos, flat-top.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::FIRDesign(double dCutoff, int32_t lTaps, bool bKaiser)
{
    dsp_not_implemented("clDSPOp::FIRDesign", dCutoff, lTaps, bKaiser);
}

void clDSPOp::FIRDesign(float fCutoff, int32_t lTaps, bool bKaiser)
{
    dsp_not_implemented("clDSPOp::FIRDesign", fCutoff, lTaps, bKaiser);
}

void clDSPOp::FIRDesignMinimumPhase(double dCutoff, int32_t lTaps, double dPhaseMix, bool bKaiser)
{
    dsp_not_implemented("clDSPOp::FIRDesignMinimumPhase", dCutoff, lTaps, dPhaseMix, bKaiser);
}

void clDSPOp::FIRDesignMinimumPhase(float fCutoff, int32_t lTaps, float fPhaseMix, bool bKaiser)
{
    dsp_not_implemented("clDSPOp::FIRDesignMinimumPhase", fCutoff, lTaps, fPhaseMix, bKaiser);
}

void clDSPOp::FIRDesignEmphasis(double dSampleRate, int32_t lTaps)
{
    dsp_not_implemented("clDSPOp::FIRDesignEmphasis", dSampleRate, lTaps);
}

void clDSPOp::FIRDesignEmphasis(float fSampleRate, int32_t lTaps)
{
    dsp_not_implemented("clDSPOp::FIRDesignEmphasis", fSampleRate, lTaps);
}

void clDSPOp::FIRDesignDeemphasis(double dSampleRate, int32_t lTaps)
{
    dsp_not_implemented("clDSPOp::FIRDesignDeemphasis", dSampleRate, lTaps);
}

void clDSPOp::FIRDesignDeemphasis(float fSampleRate, int32_t lTaps)
{
    dsp_not_implemented("clDSPOp::FIRDesignDeemphasis", fSampleRate, lTaps);
}

void clDSPOp::FIRDesignLanczos(double dUnused, int32_t lLobes, int32_t lSamplesPerLobe)
{
    dsp_not_implemented("clDSPOp::FIRDesignLanczos", dUnused, lLobes, lSamplesPerLobe);
}

void clDSPOp::FIRDesignLanczos(float fUnused, int32_t lLobes, int32_t lSamplesPerLobe)
{
    dsp_not_implemented("clDSPOp::FIRDesignLanczos", fUnused, lLobes, lSamplesPerLobe);
}

void clDSPOp::FIRDesignHFT(double dCutoff, int32_t lTaps, bool bFlag)
{
    dsp_not_implemented("clDSPOp::FIRDesignHFT", dCutoff, lTaps, bFlag);
}

void clDSPOp::FIRDesignHFT(float fCutoff, int32_t lTaps, bool bFlag)
{
    dsp_not_implemented("clDSPOp::FIRDesignHFT", fCutoff, lTaps, bFlag);
}
