// The MMCSS-shaped layer: joining "Pro Audio" raises the thread (SCHED_FIFO,
// else a lower nice value), the priority call raises it further, and the
// revert puts the thread's scheduling back as it was.
#include "platform/mmcss/mmcss.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

struct Scheduling {
    int iPolicy;
    int iPriority;
    int iNice;
};

Scheduling Current()
{
    Scheduling S{};
    sched_param Param{};
    pthread_getschedparam(pthread_self(), &S.iPolicy, &Param);
    S.iPriority = Param.sched_priority;
    S.iNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return S;
}

TEST(Mmcss, JoinRaiseAndRevert)
{
    // On a thread of its own, so the test's main thread keeps its settings.
    std::thread Worker([] {
        const Scheduling Before = Current();
        DWORD uIndex = 0;
        HANDLE hTask = AvSetMmThreadCharacteristicsW(u"Pro Audio", &uIndex);
        if (hTask == nullptr) {
            // Neither real-time scheduling nor a lower nice value is permitted.
            EXPECT_NE(GetLastError(), 0u);
            return;
        }
        EXPECT_EQ(uIndex, 1u);
        const int iHow = mmcss_test_registration(hTask);
        const Scheduling Joined = Current();
        if (iHow == 1) {
            EXPECT_EQ(Joined.iPolicy, SCHED_FIFO);
        } else {
            ASSERT_EQ(iHow, 2);
            EXPECT_LT(Joined.iNice, Before.iNice + 1);
        }
        EXPECT_TRUE(AvSetMmThreadPriority(hTask, AVRT_PRIORITY_CRITICAL));
        const Scheduling Critical = Current();
        if (iHow == 1) {
            EXPECT_GT(Critical.iPriority, Joined.iPriority);
        } else {
            EXPECT_LE(Critical.iNice, Joined.iNice);
        }
        EXPECT_TRUE(AvRevertMmThreadCharacteristics(hTask));
        const Scheduling After = Current();
        EXPECT_EQ(After.iPolicy, Before.iPolicy);
        EXPECT_EQ(After.iPriority, Before.iPriority);
        if (iHow == 2) {
            EXPECT_EQ(After.iNice, Before.iNice);
        }
    });
    Worker.join();
}

TEST(Mmcss, BadArgumentsFailWithTheLastError)
{
    EXPECT_EQ(AvSetMmThreadCharacteristicsW(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_EQ(AvSetMmThreadCharacteristicsW(u"", nullptr), nullptr);
    EXPECT_FALSE(AvSetMmThreadPriority(nullptr, AVRT_PRIORITY_HIGH));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_FALSE(AvRevertMmThreadCharacteristics(nullptr));
    EXPECT_EQ(mmcss_test_registration(nullptr), 0);
}

} // namespace
