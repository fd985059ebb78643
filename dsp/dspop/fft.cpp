// FFT and cosine transform: the object's wrappers around its clTransformS engine.
// Every operation except the release still throws "not implemented" until this family is
// built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"
#include "dsp/transforms/transform.h"

void clDSPOp::FFTRelease() noexcept
{
    lFFTSize = 0;
    delete pTransform;
    pTransform = nullptr;
    FFTWorkFBuf.Free();
    FFTWorkDBuf.Free();
    FFTTableFBuf.Free();
    FFTTableDBuf.Free();
    FFTBuffer.Free();
    lpFFTWorkF = nullptr;
    lpFFTWorkD = nullptr;
    fpFFTTable = nullptr;
    dpFFTTable = nullptr;
}

void clDSPOp::FFTInitialize(int32_t lSize, bool bReal)
{
    dsp_not_implemented("clDSPOp::FFTInitialize", lSize, bReal);
}

void clDSPOp::FFTUninitialize()
{
    dsp_not_implemented("clDSPOp::FFTUninitialize");
}

double clDSPOp::FFTGetScale()
{
    dsp_not_implemented("clDSPOp::FFTGetScale");
}

void clDSPOp::FFTForwardInPlace(clDSPComplexD *cdpDest, double *dpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForwardInPlace", cdpDest, dpSrc);
}

void clDSPOp::FFTForwardInPlace(clDSPComplexF *cfpDest, float *fpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForwardInPlace", cfpDest, fpSrc);
}

void clDSPOp::FFTForward(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForward", cdpDest, cdpSrc);
}

void clDSPOp::FFTForward(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForward", cfpDest, cfpSrc);
}

void clDSPOp::FFTForward(clDSPComplexD *cdpDest, const double *dpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForward", cdpDest, dpSrc);
}

void clDSPOp::FFTForward(clDSPComplexF *cfpDest, const float *fpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForward", cfpDest, fpSrc);
}

void clDSPOp::FFTInverse(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverse", cdpDest, cdpSrc);
}

void clDSPOp::FFTInverse(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverse", cfpDest, cfpSrc);
}

void clDSPOp::FFTInverse(double *dpDest, const clDSPComplexD *cdpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverse", dpDest, cdpSrc);
}

void clDSPOp::FFTInverse(float *fpDest, const clDSPComplexF *cfpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverse", fpDest, cfpSrc);
}

void clDSPOp::FFTForwardRaw(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForwardRaw", cdpDest, cdpSrc);
}

void clDSPOp::FFTForwardRaw(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForwardRaw", cfpDest, cfpSrc);
}

void clDSPOp::FFTForwardRaw(clDSPComplexD *cdpDest, const double *dpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForwardRaw", cdpDest, dpSrc);
}

void clDSPOp::FFTForwardRaw(clDSPComplexF *cfpDest, const float *fpSrc)
{
    dsp_not_implemented("clDSPOp::FFTForwardRaw", cfpDest, fpSrc);
}

void clDSPOp::FFTInverseRaw(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverseRaw", cdpDest, cdpSrc);
}

void clDSPOp::FFTInverseRaw(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverseRaw", cfpDest, cfpSrc);
}

void clDSPOp::FFTInverseRaw(double *dpDest, const clDSPComplexD *cdpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverseRaw", dpDest, cdpSrc);
}

void clDSPOp::FFTInverseRaw(float *fpDest, const clDSPComplexF *cfpSrc)
{
    dsp_not_implemented("clDSPOp::FFTInverseRaw", fpDest, cfpSrc);
}

void clDSPOp::DCTInitialize(int32_t lSize)
{
    dsp_not_implemented("clDSPOp::DCTInitialize", lSize);
}

void clDSPOp::DCTUninitialize()
{
    dsp_not_implemented("clDSPOp::DCTUninitialize");
}

void clDSPOp::DCTInPlace(double *dpVect)
{
    dsp_not_implemented("clDSPOp::DCTInPlace", dpVect);
}

void clDSPOp::DCTInPlace(float *fpVect)
{
    dsp_not_implemented("clDSPOp::DCTInPlace", fpVect);
}

void clDSPOp::DCT(double *dpDest, const double *dpSrc)
{
    dsp_not_implemented("clDSPOp::DCT", dpDest, dpSrc);
}

void clDSPOp::DCT(float *fpDest, const float *fpSrc)
{
    dsp_not_implemented("clDSPOp::DCT", fpDest, fpSrc);
}

void clDSPOp::IDCTInPlace(double *dpVect)
{
    dsp_not_implemented("clDSPOp::IDCTInPlace", dpVect);
}

void clDSPOp::IDCTInPlace(float *fpVect)
{
    dsp_not_implemented("clDSPOp::IDCTInPlace", fpVect);
}

void clDSPOp::IDCT(double *dpDest, const double *dpSrc)
{
    dsp_not_implemented("clDSPOp::IDCT", dpDest, dpSrc);
}

void clDSPOp::IDCT(float *fpDest, const float *fpSrc)
{
    dsp_not_implemented("clDSPOp::IDCT", fpDest, fpSrc);
}
