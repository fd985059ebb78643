// Kaiser, Kaiser-Bessel-derived, Dolph-Chebyshev, Gaussian, Tukey, exponential,
// Bartlett and cosine-tapered windows.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::WinBartlett(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBartlett", dpWin, lLength);
}

void clDSPOp::WinBartlett(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBartlett", fpWin, lLength);
}

void clDSPOp::WinTaperedCosine(double *dpWin, int32_t lLength, double dAlpha)
{
    dsp_not_implemented("clDSPOp::WinTaperedCosine", dpWin, lLength, dAlpha);
}

void clDSPOp::WinTaperedCosine(float *fpWin, int32_t lLength, float fAlpha)
{
    dsp_not_implemented("clDSPOp::WinTaperedCosine", fpWin, lLength, fAlpha);
}

void clDSPOp::CosineTaper(double *dpDest, const double *dpSrc, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::CosineTaper", dpDest, dpSrc, lLength);
}

void clDSPOp::CosineTaper(float *fpDest, const float *fpSrc, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::CosineTaper", fpDest, fpSrc, lLength);
}

void clDSPOp::CosineTaper(double *dpVect, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::CosineTaper", dpVect, lLength);
}

void clDSPOp::CosineTaper(float *fpVect, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::CosineTaper", fpVect, lLength);
}

void clDSPOp::WinExponential(double *dpWin, double dPower, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinExponential", dpWin, dPower, lLength);
}

void clDSPOp::WinExponential(float *fpWin, float fPower, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinExponential", fpWin, fPower, lLength);
}

void clDSPOp::WinKaiser(double *dpWin, double dBeta, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinKaiser", dpWin, dBeta, lLength);
}

void clDSPOp::WinKaiser(float *fpWin, float fBeta, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinKaiser", fpWin, fBeta, lLength);
}

void clDSPOp::WinKaiserBesselDerived(double *dpWin, double dBeta, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinKaiserBesselDerived", dpWin, dBeta, lLength);
}

void clDSPOp::WinKaiserBesselDerived(float *fpWin, float fBeta, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinKaiserBesselDerived", fpWin, fBeta, lLength);
}

void clDSPOp::WinKaiserAlpha(double *dpWin, double dAlpha, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinKaiserAlpha", dpWin, dAlpha, lLength);
}

void clDSPOp::WinKaiserAlpha(float *fpWin, float fAlpha, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinKaiserAlpha", fpWin, fAlpha, lLength);
}

void clDSPOp::WinTukey(double *dpWin, double dAlpha, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinTukey", dpWin, dAlpha, lLength);
}

void clDSPOp::WinTukey(float *fpWin, float fAlpha, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinTukey", fpWin, fAlpha, lLength);
}

void clDSPOp::WinDolphChebyshev(double *dpWin, double dRatio, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinDolphChebyshev", dpWin, dRatio, lLength);
}

void clDSPOp::WinDolphChebyshev(float *fpWin, float fRatio, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinDolphChebyshev", fpWin, fRatio, lLength);
}

void clDSPOp::WinGaussian(double *dpWin, double dSigma, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinGaussian", dpWin, dSigma, lLength);
}

void clDSPOp::WinGaussian(float *fpWin, float fSigma, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinGaussian", fpWin, fSigma, lLength);
}
