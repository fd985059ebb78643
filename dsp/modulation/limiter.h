#pragma once
// The look-ahead limiters of one channel of double samples: clLimiter (gain applied as
// samples enter, the delayed samples rescaled at an event) and clLimiterRamp (raw samples
// delayed, a ramped gain applied as they leave; also the volume control). Both keep the
// channel within full scale (magnitude 1.0) and never release a lowered gain by themselves.
#include "foundation/alloc.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

class clDSPOp;

// Shared by both limiters: the ring of delayed samples, a parallel ring of one gain per
// stored sample, and the window whose rising half shapes every gain change.
struct clLimiterStorage {
    clDSPAlloc Ring;
    clDSPAlloc Gains;
    clDSPAlloc Window;
};

template <typename T> class clLimiter;
template <typename T> class clLimiterRamp;

// Delay N - 1 samples, N the smallest power of two not below the look-ahead a. A sample
// whose gained value exceeds full scale lowers the gain to 1 / |x| and rescales the newest
// a stored samples along the window's rising half (2a - 1 points, centre exactly 1), so
// that the triggering sample is stored at exactly +-1. Non-finite input samples are taken
// as 0. No output ever exceeds magnitude 1.
template <> class clLimiter<double> {
public:
    clLimiter();
    virtual ~clLimiter();

    clLimiter(const clLimiter &) = delete;
    clLimiter &operator=(const clLimiter &) = delete;

    // Sizes the ring and the window and resets. a <= 0 throws std::runtime_error
    // "clLimiter::SetSize(): lNewSize <= 0"; a above 2^30 the range error of
    // clDSPOp::ToPowerOfTwo; on any failure the object is unchanged.
    virtual void SetSize(int32_t lLookAhead);
    // Gain 1, ring cleared, no ramp.
    virtual void Reset();
    // Copies each source sample to the destination (they may be the same array) and
    // processes it in place, in order. True when any sample triggered an event. A count
    // <= 0 throws std::range_error "clLimiter::Process(): lCount <= 0"; processing before
    // SetSize throws std::runtime_error "clLimiter::Process(): !bInitialized" (or
    // "clLimiter::ProcessSample(): !bInitialized").
    virtual bool Process(double *dpDest, const double *dpSrc, int32_t lCount);
    virtual bool Process(double *dpVect, int32_t lCount);
    virtual bool ProcessSample(double *dpDest, const double *dpSrc);
    virtual bool ProcessSample(double *dpX);
    // The gain applied to incoming samples.
    virtual double GetGain() { return gain; }

    // The look-ahead given to SetSize and the delay in samples (N - 1; 0 before SetSize).
    int32_t GetLookAhead() const { return lookAhead; }
    int32_t GetDelay() const { return ring ? static_cast<int32_t>(ringSize) - 1 : 0; }

private:
    bool RestRun(double *dpDest, const double *dpSrc);
    bool Step(double *dpX);
    void Rescale(double dSign);

    int32_t writePos;
    uint32_t ringSize;
    int32_t ringMask;
    int32_t lookAhead;
    int32_t rampLeft;
    double outGain;
    double rampStart;
    double gain;
    double rampDelta;
    double *ring;
    double *carried; // the gain each stored sample carries (stored / input)
    double *window;
    const double *rampPos;
    std::unique_ptr<clLimiterStorage> pStorage;
    std::unique_ptr<clDSPOp> pDSP;
};

// Delay N - 1 samples and ramps of N samples, N the smallest power of two not below the
// look-ahead. The base gain (the volume, possibly negative for inverted polarity) is set
// at once by SetGain or reached along the window's rising half by SetTarget; a sample
// that the current gain would carry past full scale lowers the gain's magnitude to 1 / |x|
// with a ramp that brings that sample out at exactly +-1, keeping the gain's sign.
// Non-finite input samples are taken as 0. No output ever exceeds magnitude 1.
template <> class clLimiterRamp<double> {
public:
    clLimiterRamp();
    virtual ~clLimiterRamp();

    clLimiterRamp(const clLimiterRamp &) = delete;
    clLimiterRamp &operator=(const clLimiterRamp &) = delete;

    // As clLimiter::SetSize with the texts of this class ("clLimiterRamp::SetSize():
    // lNewSize <= 0").
    virtual void SetSize(int32_t lLookAhead);
    // Reset, then the base gain, limit gain and output gain all g: a step without ramp.
    virtual void SetGain(double dGain);
    // Ring cleared, no ramp, limit and output gain back to the base gain.
    virtual void Reset();
    // As clLimiter::Process, texts "clLimiterRamp::Process(): ..." and
    // "clLimiterRamp::ProcessSample(): !bInitialized".
    virtual bool Process(double *dpDest, const double *dpSrc, int32_t lCount);
    virtual bool Process(double *dpVect, int32_t lCount);
    virtual bool ProcessSample(double *dpDest, const double *dpSrc);
    virtual bool ProcessSample(double *dpX);
    // The limit gain: the value the output gain is moving to.
    virtual double GetGain() { return gain; }
    // Ramps to the base gain g over the next N samples, or to the largest magnitude that
    // keeps every stored sample within full scale (result true). A g within 2^-52 of the
    // base gain changes nothing and returns false.
    virtual bool SetTarget(double dGain);

    int32_t GetDelay() const { return ring ? ringSize - 1 : 0; }

    // One sample through the limiter, for callers that hold the object by value (the
    // modulator's input stage): the same as ProcessSample after SetSize. 1 at an event.
    int Limit(double *dpDest, const double *dpSrc)
    {
        double x = *dpSrc;
        const int iEvent = Step(&x);
        *dpDest = x;
        return iEvent;
    }

    // lCount samples (widened to double) through the limiter into dpDest, exactly as that
    // many Limit calls in order would; ucpEvents[i] is 1 where sample i lowered the gain,
    // else 0. Returns the number of such samples. dpDest may be the source (in place); it
    // must not be the limiter's own storage. lCount <= 0 does nothing. The state lives in
    // registers for the block, and runs of samples without a ramp or an event are done a
    // run at a time.
    template <typename Src>
    int32_t LimitBlock(double *dpDest, uint8_t *ucpEvents, const Src *pSrc, int32_t lCount);

private:
    // LimitBlock in the AVX2 build and the loop both builds share.
    template <typename Src>
    int32_t LimitBlockWide(double *dpDest, uint8_t *ucpEvents, const Src *pSrc, int32_t lCount);
    template <bool bWide, typename Src>
    int32_t LimitLoop(double *dpDest, uint8_t *ucpEvents, const Src *pSrc, int32_t lCount);

    int Step(double *dpX)
    {
        double x = *dpX;
        if (!std::isfinite(x)) x = 0.0;
        const int32_t lPos = writePos;
        ring[lPos] = x;
        writePos = (lPos + 1) & ringMask;
        const double s = ring[writePos];
        const double dCap = caps[writePos];
        int iEvent = 0;
        if (std::fabs(gain) * std::fabs(x) > 1.0) {
            gain = std::copysign(1.0 / std::fabs(x), baseGain);
            StartRamp();
            iEvent = 1;
        }
        caps[lPos] = std::fabs(gain);
        if (rampLeft != 0) Advance();
        double g = outGain;
        if (std::fabs(g) > dCap) g = std::copysign(dCap, g);
        x = g * s;
        // A product at the event can round to 1 + 2^-52; full scale is the limit.
        if (std::fabs(x) > 1.0) x = std::copysign(1.0, x);
        *dpX = x;
        return iEvent;
    }
    void StartRamp();
    void Advance()
    {
        rampLeft--;
        double v = rampStart + rampDelta * *rampPos++;
        if (oldLeft != 0) {
            oldLeft--;
            const double dOld = oldStart + oldDelta * *oldPos++;
            if (std::fabs(dOld) < std::fabs(v)) v = dOld;
        }
        outGain = v;
    }

    int32_t writePos;
    int32_t ringSize;
    int32_t ringMask;
    int32_t rampLeft;
    double baseGain;
    double outGain;
    double rampStart;
    double gain;
    double rampDelta;
    double *ring;
    // The largest gain magnitude each stored sample may leave with: the limit gain when it
    // entered, raised by SetTarget to the gain that keeps the whole ring within full scale.
    double *caps;
    double *window;
    const double *rampPos;
    // The ramp a newer one replaced, still applied where lower until it would have ended.
    int32_t oldLeft;
    double oldStart;
    double oldDelta;
    const double *oldPos;
    std::unique_ptr<clLimiterStorage> pStorage;
    std::unique_ptr<clDSPOp> pDSP;
};
