#pragma once
// clFillTarget: how much audio an output's FIFO is to hold. What is queued
// is heard that much later, so the engine keeps the fill small while it
// makes its blocks well ahead of real time, and grows it as soon as a block
// comes late, so that a slow stretch never empties the FIFO. The target
// follows the slowest recent block production: the time from one push to
// the arrival of the next, held at its peak and let down slowly. All times
// are in seconds; the caller gives the clock, so the rule is testable.
#include <cstdint>

class clFillTarget {
public:
    // Least room between the block's time and the target (s).
    static constexpr double kMargin = 0.1;
    // The target allows this many times the slowest recent production.
    static constexpr double kPeakFactor = 4.0;
    // Half-life of the held peak (s).
    static constexpr double kHalfLife = 10.0;

    // Blocks of dBlock seconds into a FIFO of dCapacity seconds: the floor
    // is dBlock + kMargin, the ceiling dCapacity - dBlock (a block always
    // fits), and never below the floor. Keeps the held peak.
    void Configure(double dBlock, double dCapacity);
    // A block arrived dProduction seconds after the previous push ended, at
    // time dNow (s, any monotonic origin). Returns true when the target grew.
    bool BlockArrived(double dProduction, double dNow);
    // The current target (s): dBlock + max(kMargin, kPeakFactor x peak),
    // within floor and ceiling.
    double Target() const;
    double Floor() const;
    double Ceiling() const;
    // The held peak of the production time (s).
    double Peak() const { return dPeak; }

private:
    double dBlockTime = 0.0;
    double dCeilingTime = 0.0;
    double dPeak = 0.0;
    double dPeakTime = 0.0; // dNow of the last update
    bool bHaveTime = false;
};
