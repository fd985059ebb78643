// The slider's seek throttle on its own: the first move at once, then at most
// one seek per interval with the latest position, one more where a drag that
// moved is let go, nothing for a press without a move.
#include "gui/seekthrottle.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/qt_application.h"

namespace {

class SeekThrottle : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        Clock.start();
    }
    // Each seek with the time it came, in ms since the test began.
    std::vector<std::pair<int, qint64>> vecSeeks;
    QElapsedTimer Clock;
    clSeekThrottle Throttle{
        200, [this](int iSeconds) { vecSeeks.emplace_back(iSeconds, Clock.elapsed()); }};
};

} // namespace

TEST_F(SeekThrottle, TheFirstMoveAtOnceThenTheLatestOncePerInterval)
{
    Throttle.moved(10);
    ASSERT_EQ(vecSeeks.size(), 1u);
    EXPECT_EQ(vecSeeks[0].first, 10);
    // Within the interval: held back, the latest one kept.
    Throttle.moved(11);
    Throttle.moved(12);
    EXPECT_EQ(vecSeeks.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vecSeeks.size() == 2; }, 5000));
    EXPECT_EQ(vecSeeks[1].first, 12);
    EXPECT_GE(vecSeeks[1].second - vecSeeks[0].second, 200);
    // Nothing more is pending.
    QTest::qWait(300);
    EXPECT_EQ(vecSeeks.size(), 2u);
}

TEST_F(SeekThrottle, AStreamOfMovesSeeksNoMoreOftenThanTheInterval)
{
    int iSeconds = 0;
    while (Clock.elapsed() < 1000) {
        Throttle.moved(++iSeconds);
        QTest::qWait(10);
    }
    Throttle.released(iSeconds);
    ASSERT_GE(vecSeeks.size(), 2u);
    for (size_t i = 1; i + 1 < vecSeeks.size(); i++) {
        EXPECT_GE(vecSeeks[i].second - vecSeeks[i - 1].second, 200) << "seek " << i;
        EXPECT_GT(vecSeeks[i].first, vecSeeks[i - 1].first);
    }
    EXPECT_LE(vecSeeks.size(), size_t(Clock.elapsed() / 200 + 2));
    // The last one is where the drag was let go.
    EXPECT_EQ(vecSeeks.back().first, iSeconds);
}

TEST_F(SeekThrottle, LettingGo)
{
    // A press and release without a move.
    Throttle.released(30);
    EXPECT_TRUE(vecSeeks.empty());
    // After a move: once more, to where it was let go.
    Throttle.moved(31);
    Throttle.moved(32);
    Throttle.released(33);
    ASSERT_EQ(vecSeeks.size(), 2u);
    EXPECT_EQ(vecSeeks[1].first, 33);
    // Nothing of that drag follows.
    QTest::qWait(300);
    EXPECT_EQ(vecSeeks.size(), 2u);
    // Let go where the last seek went, nothing pending: no second seek there.
    Throttle.moved(40);
    Throttle.released(40);
    ASSERT_EQ(vecSeeks.size(), 3u);
    EXPECT_EQ(vecSeeks[2].first, 40);
    // A new drag starts afresh: its first move seeks at once.
    Throttle.moved(41);
    ASSERT_EQ(vecSeeks.size(), 4u);
    EXPECT_EQ(vecSeeks[3].first, 41);
}
