// The progress box: its bar's steps, its window flags and its deletion while it runs.
#include "gui/dialogs/dialogprogress.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/qt_application.h"

namespace {

// Drives a clDialogProgress directly and checks its bar, its window and its timer. One case calls
// updateTimeout by hand without running the event loop, so the values it reads come from its own
// calls alone. Two others run the loop and wait for the timer's steps, one of them across a
// deletion. The set-up asks for the QApplication first, because Qt allows no widget without one.
class DialogProgress : public ::testing::Test {
protected:
    void SetUp() override { test_qt_application(); }
};

// Runs the event loop until the condition holds or the bound passes.
template <typename Condition> bool wait_for(Condition fnCondition, int iBoundMs = 5000)
{
    QElapsedTimer Timer;
    Timer.start();
    // The condition is tested before the clock, so one that already holds succeeds without running
    // the loop.
    while (!fnCondition()) {
        if (Timer.elapsed() > iBoundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST_F(DialogProgress, StepsSweepFromOneSideThenTheOther)
{
    clDialogProgress Box;
    EXPECT_FALSE(Box.isVisible());
    Box.start();
    EXPECT_TRUE(Box.isVisible());
    // One below the minimum is a QProgressBar's reset state, so the first step lands on 0.
    EXPECT_EQ(Box.progressBar->value(), -1);
    EXPECT_EQ(Box.progressBar->minimum(), 0);
    EXPECT_EQ(Box.progressBar->maximum(), 100);
    EXPECT_FALSE(Box.progressBar->isTextVisible());
    const bool bInverted = Box.progressBar->invertedAppearance();

    Box.updateTimeout();
    EXPECT_EQ(Box.progressBar->value(), 0);
    // 99 more calls take the bar from 0 to 99; the next one wraps to 0 and flips the direction, so
    // 100 is not shown between sweeps.
    for (int i = 1; i < 100; i++)
        Box.updateTimeout();
    EXPECT_EQ(Box.progressBar->value(), 99);
    EXPECT_EQ(Box.progressBar->invertedAppearance(), bInverted);
    Box.updateTimeout();
    EXPECT_EQ(Box.progressBar->value(), 0);
    EXPECT_NE(Box.progressBar->invertedAppearance(), bInverted);
    // A whole second sweep turns the direction back.
    for (int i = 0; i < 100; i++)
        Box.updateTimeout();
    EXPECT_EQ(Box.progressBar->value(), 0);
    EXPECT_EQ(Box.progressBar->invertedAppearance(), bInverted);
}

TEST_F(DialogProgress, TheTimerAnimatesWhileTheEventLoopRuns)
{
    clDialogProgress Box;
    Box.start();
    // From -1 a value of 2 takes three steps, so a single timer shot would not pass.
    EXPECT_TRUE(wait_for([&] { return Box.progressBar->value() >= 2; }));
}

TEST_F(DialogProgress, DeletingTheBoxStopsTheSteps)
{
    auto *pBox = new clDialogProgress;
    int iSteps = 0;
    QObject::connect(pBox->progressBar, &QProgressBar::valueChanged, [&iSteps] { iSteps++; });
    pBox->start();
    ASSERT_TRUE(wait_for([&] { return iSteps >= 1; }));
    delete pBox;
    // Read after the delete, so a change signalled during destruction would not count as a late
    // step.
    const int iAtDeletion = iSteps;
    // Three timer periods with the loop running: no step may come.
    QElapsedTimer Timer;
    Timer.start();
    while (Timer.elapsed() < 350)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(iSteps, iAtDeletion);
}

TEST_F(DialogProgress, FramelessApplicationModalWithoutCloseButton)
{
    QWidget Parent;
    // The parent owns the box and deletes it at the end of the case.
    auto *pBox = new clDialogProgress(&Parent);
    EXPECT_EQ(pBox->parentWidget(), &Parent);
    EXPECT_EQ(pBox->objectName(), "dialogProgress");
    EXPECT_TRUE(pBox->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(pBox->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(pBox->isModal());
    EXPECT_EQ(pBox->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(pBox->windowTitle(), "Please wait...");
    EXPECT_EQ(pBox->size(), QSize(393, 41));
    EXPECT_EQ(pBox->progressBar->geometry(), QRect(8, 8, 377, 23));
    EXPECT_FALSE(pBox->isVisible());
}

} // namespace
