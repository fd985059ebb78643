// Impulse phase analysis.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::ImpulsePhase(double *dpDest, const double *dpSrc, int32_t lCount, double dPhase)
{
    dsp_not_implemented("clDSPOp::ImpulsePhase", dpDest, dpSrc, lCount, dPhase);
}

void clDSPOp::ImpulsePhase(float *fpDest, const float *fpSrc, int32_t lCount, float fPhase)
{
    dsp_not_implemented("clDSPOp::ImpulsePhase", fpDest, fpSrc, lCount, fPhase);
}
