#pragma once
// clInterpolator: upsampling by any ratio of 1 or more with a point formula over the four
// newest input samples (linear, cosine, cubic, Hermite with tension and bias, quadratic
// B-spline), in double and float.
#include <cstdint>
#include <vector>

class clInterpolator {
public:
    // Linear, ratio 1, tension and bias 0, zero state.
    clInterpolator();
    virtual ~clInterpolator();

    // SetType, SetParameters(0, 0), SetRatio, Reset; a refused step leaves the earlier
    // ones done.
    virtual void Initialize(int32_t lTypeP, double dRatioP);
    // 0 linear, 1 cosine, 2 cubic, 3 Hermite, 4 quadratic; others throw clXInterpolator
    // "clInterpolator::SetType(): unknown type", the formulas unchanged.
    virtual void SetType(int32_t lTypeP);
    // Output rate / input rate, at least 1 and finite, else clXInterpolator
    // "clInterpolator::SetRatio(): incorrect ratio". Phase and history stay.
    virtual void SetRatio(double dRatioP);
    // Hermite tension and bias.
    virtual void SetParameters(double dTensionP, double dBiasP);
    // Consumes lSrcLen samples; every input yields the outputs up to and including the
    // first at a phase of 1 or more. dstLen below ceil(srcLen x ratio) throws
    // clXInterpolator "clInterpolator::Process(): destination too short" and changes
    // nothing. An output that does not fit (a rounding edge of the phase) is kept and
    // written first by the next call: none is lost. Returns the count written; srcLen <= 0
    // returns 0 and changes nothing. Each precision has its own state.
    virtual int32_t Process(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen);
    virtual int32_t Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen);
    // Phases, histories and kept outputs to 0.
    virtual void Reset();
    // The other's type, ratio and parameters, with a fresh state.
    virtual clInterpolator &operator=(const clInterpolator &Other);

    clInterpolator(const clInterpolator &) = delete;

    // A point formula: the value at phase x of the history y0 .. y3 (y3 newest), with the
    // Hermite tension and bias.
    template <typename T> using Kernel = T (*)(const T *pHistory, T x, T Tension, T Bias);

protected:
    template <typename T>
    int32_t ProcessT(T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen, T Ratio, T Step,
                     T &Phase, T *pHistory, Kernel<T> pKernel, T Tension, T Bias,
                     std::vector<T> &Carry);

    int32_t lType;
    float fTension;
    double dTension;
    float fBias;
    double dBias;
    float fRatio;
    double dRatio;
    float fStep;
    double dStep;
    float fPhase;
    double dPhase;
    float fHistory[4];
    double dHistory[4];
    Kernel<float> pKernelF;
    Kernel<double> pKernelD;
    std::vector<float> CarryF;
    std::vector<double> CarryD;
};
