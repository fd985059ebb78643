// The termination self-pipe: a request becomes a readable byte, the process
// lives on, a flood never blocks the handler, and the previous handlers come
// back.
#include "foundation/signalpipe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

#include "foundation/exception.h"

namespace {

volatile sig_atomic_t g_iOwnHandlerCalls = 0;

void OwnHandler(int)
{
    g_iOwnHandlerCalls = g_iOwnHandlerCalls + 1;
}

bool Readable(int iDescriptor)
{
    pollfd Poll{iDescriptor, POLLIN, 0};
    return ::poll(&Poll, 1, 0) == 1 && (Poll.revents & POLLIN) != 0;
}

} // namespace

TEST(SignalPipe, EachRequestBecomesReadableAndIsTakenOnce)
{
    clSignalPipe Pipe;
    EXPECT_FALSE(Readable(Pipe.ReadDescriptor()));
    EXPECT_EQ(Pipe.Drain(), 0);
    for (int iSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(iSignal);
        ASSERT_EQ(::raise(iSignal), 0);
        EXPECT_TRUE(Readable(Pipe.ReadDescriptor()));
        EXPECT_EQ(Pipe.Drain(), iSignal);
        EXPECT_FALSE(Readable(Pipe.ReadDescriptor()));
    }
    // Two before a drain: the last one is reported.
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(Pipe.Drain(), SIGTERM);
}

TEST(SignalPipe, AFloodNeverBlocksTheHandler)
{
    clSignalPipe Pipe;
    // More requests than the pipe holds bytes (64 KiB by default).
    for (int i = 0; i < 70000; i++)
        ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(Pipe.Drain(), SIGTERM);
    EXPECT_FALSE(Readable(Pipe.ReadDescriptor()));
}

TEST(SignalPipe, OneAtATimeAndThePreviousHandlersReturn)
{
    struct sigaction saOwn {
    }, saTermBefore{}, saIntBefore{};
    saOwn.sa_handler = OwnHandler;
    sigemptyset(&saOwn.sa_mask);
    ASSERT_EQ(::sigaction(SIGTERM, &saOwn, &saTermBefore), 0);
    ASSERT_EQ(::sigaction(SIGINT, &saOwn, &saIntBefore), 0);
    g_iOwnHandlerCalls = 0;
    {
        clSignalPipe Pipe;
        EXPECT_THROW(clSignalPipe Second, clException);
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_EQ(g_iOwnHandlerCalls, 0);
        EXPECT_EQ(Pipe.Drain(), SIGTERM);
    }
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(g_iOwnHandlerCalls, 2);
    // A new pipe can be made once the first is gone.
    {
        clSignalPipe Again;
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_EQ(Again.Drain(), SIGINT);
    }
    ::sigaction(SIGTERM, &saTermBefore, nullptr);
    ::sigaction(SIGINT, &saIntBefore, nullptr);
}
