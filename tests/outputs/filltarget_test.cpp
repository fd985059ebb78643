// clFillTarget: the fill target stays at its floor while blocks come quickly,
// jumps up when one comes late, decays back by its half-life, and stays
// within floor and ceiling.
#include "outputs/filltarget.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double kBlock = 8.0 / 75.0;

TEST(FillTarget, StaysAtTheFloorWhileTheBlocksComeQuickly)
{
    clFillTarget Target;
    Target.Configure(kBlock, 1.5);
    EXPECT_DOUBLE_EQ(Target.Floor(), kBlock + clFillTarget::kMargin);
    EXPECT_DOUBLE_EQ(Target.Ceiling(), 1.5 - kBlock);
    for (int i = 0; i < 100; i++)
        EXPECT_FALSE(Target.BlockArrived(0.01, i * kBlock));
    EXPECT_DOUBLE_EQ(Target.Target(), Target.Floor());
}

TEST(FillTarget, ALateBlockGrowsItAndItDecaysByItsHalfLife)
{
    struct clCase {
        double dLate;     // the late block's production time
        double dExpected; // the target right after it
    };
    for (const clCase &C :
         {clCase{0.05, kBlock + 0.2}, clCase{0.2, kBlock + 0.8}, clCase{1.0, 1.5 - kBlock}}) {
        SCOPED_TRACE(C.dLate);
        clFillTarget Target;
        Target.Configure(kBlock, 1.5);
        Target.BlockArrived(0.01, 0.0);
        EXPECT_TRUE(Target.BlockArrived(C.dLate, 1.0));
        EXPECT_NEAR(Target.Target(), C.dExpected, 1e-9);
        // Quick blocks afterwards: the held peak halves every half-life.
        Target.BlockArrived(0.01, 1.0 + clFillTarget::kHalfLife);
        EXPECT_NEAR(Target.Peak(), C.dLate / 2, 1e-9);
        for (double t = 2.0; t < 200.0; t += 1.0)
            Target.BlockArrived(0.01, t);
        EXPECT_DOUBLE_EQ(Target.Target(), Target.Floor());
    }
}

TEST(FillTarget, ASmallFifoNeverHasACeilingBelowTheFloor)
{
    clFillTarget Target;
    Target.Configure(kBlock, 0.15);
    EXPECT_DOUBLE_EQ(Target.Ceiling(), Target.Floor());
    Target.BlockArrived(5.0, 0.0);
    EXPECT_DOUBLE_EQ(Target.Target(), Target.Floor());
    // Nonsense production times count as 0.
    clFillTarget Other;
    Other.Configure(kBlock, 1.5);
    EXPECT_FALSE(Other.BlockArrived(-1.0, 0.0));
    EXPECT_FALSE(Other.BlockArrived(std::numeric_limits<double>::quiet_NaN(), 1.0));
    EXPECT_DOUBLE_EQ(Other.Target(), Other.Floor());
}

} // namespace
