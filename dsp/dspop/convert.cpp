// Sample format conversion between the floating types and the integer sample formats,
// and the packed 24-bit byte-order routines that dsp_init installs.
// Every Convert, ConvertBits and ConvertBitsMsb overload still throws "not implemented"
// until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

// Each routine moves bytes only: bits 0-7 of the word are ignored when packing and 0 after
// unpacking. The shifts go through uint32_t so negative samples stay well defined.

void dsp_pack24_le(unsigned char *ucpDest, const int32_t *lpWord)
{
    const uint32_t uWord = static_cast<uint32_t>(*lpWord);
    ucpDest[0] = static_cast<unsigned char>(uWord >> 8);
    ucpDest[1] = static_cast<unsigned char>(uWord >> 16);
    ucpDest[2] = static_cast<unsigned char>(uWord >> 24);
}

void dsp_pack24_be(unsigned char *ucpDest, const int32_t *lpWord)
{
    const uint32_t uWord = static_cast<uint32_t>(*lpWord);
    ucpDest[0] = static_cast<unsigned char>(uWord >> 24);
    ucpDest[1] = static_cast<unsigned char>(uWord >> 16);
    ucpDest[2] = static_cast<unsigned char>(uWord >> 8);
}

void dsp_unpack24_le(int32_t *lpWord, const unsigned char *ucpSrc)
{
    const uint32_t uWord = (static_cast<uint32_t>(ucpSrc[0]) << 8) |
                           (static_cast<uint32_t>(ucpSrc[1]) << 16) |
                           (static_cast<uint32_t>(ucpSrc[2]) << 24);
    *lpWord = static_cast<int32_t>(uWord);
}

void dsp_unpack24_be(int32_t *lpWord, const unsigned char *ucpSrc)
{
    const uint32_t uWord = (static_cast<uint32_t>(ucpSrc[2]) << 8) |
                           (static_cast<uint32_t>(ucpSrc[1]) << 16) |
                           (static_cast<uint32_t>(ucpSrc[0]) << 24);
    *lpWord = static_cast<int32_t>(uWord);
}

void clDSPOp::Convert(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", dpDest, dpSrc, lCount);
}

void clDSPOp::Convert(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", fpDest, fpSrc, lCount);
}

void clDSPOp::Convert(clDSPPacked24 *pDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", pDest, dpSrc, lCount);
}

void clDSPOp::Convert(clDSPPacked24 *pDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", pDest, fpSrc, lCount);
}

void clDSPOp::Convert(double *dpDest, const clDSPPacked24 *pSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", dpDest, pSrc, lCount);
}

void clDSPOp::Convert(float *fpDest, const clDSPPacked24 *pSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", fpDest, pSrc, lCount);
}

void clDSPOp::Convert(int32_t *lpDest, const double *dpSrc, int32_t lCount, bool b24Bit)
{
    dsp_not_implemented("clDSPOp::Convert", lpDest, dpSrc, lCount, b24Bit);
}

void clDSPOp::Convert(int32_t *lpDest, const float *fpSrc, int32_t lCount, bool b24Bit)
{
    dsp_not_implemented("clDSPOp::Convert", lpDest, fpSrc, lCount, b24Bit);
}

void clDSPOp::Convert(int16_t *ipDest, const double *dpSrc, int32_t lCount, bool b12Bit)
{
    dsp_not_implemented("clDSPOp::Convert", ipDest, dpSrc, lCount, b12Bit);
}

void clDSPOp::Convert(int16_t *ipDest, const float *fpSrc, int32_t lCount, bool b12Bit)
{
    dsp_not_implemented("clDSPOp::Convert", ipDest, fpSrc, lCount, b12Bit);
}

void clDSPOp::Convert(unsigned char *ucpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", ucpDest, dpSrc, lCount);
}

void clDSPOp::Convert(unsigned char *ucpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", ucpDest, fpSrc, lCount);
}

void clDSPOp::Convert(double *dpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", dpDest, fpSrc, lCount);
}

void clDSPOp::Convert(double *dpDest, const int32_t *lpSrc, int32_t lCount, bool b24Bit)
{
    dsp_not_implemented("clDSPOp::Convert", dpDest, lpSrc, lCount, b24Bit);
}

void clDSPOp::Convert(double *dpDest, const int16_t *ipSrc, int32_t lCount, bool b12Bit)
{
    dsp_not_implemented("clDSPOp::Convert", dpDest, ipSrc, lCount, b12Bit);
}

void clDSPOp::Convert(double *dpDest, const unsigned char *ucpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", dpDest, ucpSrc, lCount);
}

void clDSPOp::Convert(float *fpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", fpDest, dpSrc, lCount);
}

void clDSPOp::Convert(float *fpDest, const int32_t *lpSrc, int32_t lCount, bool b24Bit)
{
    dsp_not_implemented("clDSPOp::Convert", fpDest, lpSrc, lCount, b24Bit);
}

void clDSPOp::Convert(float *fpDest, const int16_t *ipSrc, int32_t lCount, bool b12Bit)
{
    dsp_not_implemented("clDSPOp::Convert", fpDest, ipSrc, lCount, b12Bit);
}

void clDSPOp::Convert(float *fpDest, const unsigned char *ucpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convert", fpDest, ucpSrc, lCount);
}

void clDSPOp::ConvertBits(clDSPPacked24 *pDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBits", pDest, lpSrc, lCount, lBits);
}

void clDSPOp::ConvertBits(int32_t *lpDest, const clDSPPacked24 *pSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBits", lpDest, pSrc, lCount, lBits);
}

void clDSPOp::ConvertBits(int32_t *lpDest, const double *dpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBits", lpDest, dpSrc, lCount, lBits);
}

void clDSPOp::ConvertBits(int32_t *lpDest, const float *fpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBits", lpDest, fpSrc, lCount, lBits);
}

void clDSPOp::ConvertBits(double *dpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBits", dpDest, lpSrc, lCount, lBits);
}

void clDSPOp::ConvertBits(float *fpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBits", fpDest, lpSrc, lCount, lBits);
}

void clDSPOp::ConvertBitsMsb(clDSPPacked24 *pDest, const int32_t *lpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ConvertBitsMsb", pDest, lpSrc, lCount);
}

void clDSPOp::ConvertBitsMsb(int32_t *lpDest, const clDSPPacked24 *pSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ConvertBitsMsb", lpDest, pSrc, lCount);
}

void clDSPOp::ConvertBitsMsb(int32_t *lpDest, const double *dpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBitsMsb", lpDest, dpSrc, lCount, lBits);
}

void clDSPOp::ConvertBitsMsb(int32_t *lpDest, const float *fpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBitsMsb", lpDest, fpSrc, lCount, lBits);
}

void clDSPOp::ConvertBitsMsb(double *dpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBitsMsb", dpDest, lpSrc, lCount, lBits);
}

void clDSPOp::ConvertBitsMsb(float *fpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    dsp_not_implemented("clDSPOp::ConvertBitsMsb", fpDest, lpSrc, lCount, lBits);
}
