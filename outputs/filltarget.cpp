// clFillTarget: the FIFO's fill target from the engine's block production.
#include "outputs/filltarget.h"

#include <algorithm>
#include <cmath>

void clFillTarget::Configure(double dBlock, double dCapacity)
{
    // A NaN, infinite or negative block time counts as 0, so later sums stay finite.
    dBlockTime = std::isfinite(dBlock) && dBlock > 0.0 ? dBlock : 0.0;
    const double dCapacityTime = std::isfinite(dCapacity) && dCapacity > 0.0 ? dCapacity : 0.0;
    dCeilingTime = std::max(dCapacityTime - dBlockTime, Floor());
}

bool clFillTarget::BlockArrived(double dProduction, double dNow)
{
    if (!std::isfinite(dProduction) || dProduction < 0.0) dProduction = 0.0;
    const double dBefore = Target();
    // The held peak decays before it meets the new time: 10 s after a peak of 0.4 s it counts as
    // 0.2 s, so a production of 0.3 s replaces it.
    if (bHaveTime && dNow > dPeakTime) dPeak *= std::exp2(-(dNow - dPeakTime) / kHalfLife);
    dPeakTime = dNow;
    bHaveTime = true;
    dPeak = std::max(dPeak, dProduction);
    return Target() > dBefore;
}

double clFillTarget::Floor() const
{
    return dBlockTime + kMargin;
}

double clFillTarget::Ceiling() const
{
    return std::max(dCeilingTime, Floor());
}

double clFillTarget::Target() const
{
    // A 0.5 s block with a 0.2 s peak wants 0.5 + 0.8 = 1.3 s.
    const double dWanted = dBlockTime + std::max(kMargin, kPeakFactor * dPeak);
    return std::clamp(dWanted, Floor(), Ceiling());
}
