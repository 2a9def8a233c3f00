// Tests of the stand-ins for functions newer than Windows XP, each forced by the seam.
#include "common/win32/ConditionLock.h"
#include "common/win32/NewerApi.h"

#include "common/tools/PathSafety.h"
#include "common/tools/ScopedHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Common::Win32::CConditionLock;
using Common::Win32::CConditionLockHold;

// Runs the body once with the system's functions and once as on Windows XP.
template <class Body>
void OnBothSystems(Body body)
{
    for (const bool xp : {false, true}) {
        SCOPED_TRACE(xp ? "as on Windows XP" : "with the system's functions");
        Common::Win32::HideNewerFunctions(xp);
        body(xp);
        Common::Win32::HideNewerFunctions(false);
    }
}

TEST(NewerApi, TheSeamHidesTheNewerFunctions)
{
    // The host (Wine) has GetTickCount64; hidden, it is not found.
    EXPECT_NE(nullptr, Common::Win32::FindNewerFunction(L"kernel32.dll", "GetTickCount64"));
    Common::Win32::HideNewerFunctions(true);
    EXPECT_EQ(nullptr, Common::Win32::FindNewerFunction(L"kernel32.dll", "GetTickCount64"));
    Common::Win32::HideNewerFunctions(false);
    EXPECT_EQ(nullptr, Common::Win32::FindNewerFunction(L"kernel32.dll", "NoSuchFunction"));
}

TEST(NewerApi, OrdinalComparisonIgnoresCaseOnly)
{
    const struct
    {
        const wchar_t* first;
        const wchar_t* second;
        bool equal;
    } cases[] = {
        {L"C:\\Program Files\\App", L"c:\\PROGRAM FILES\\app", true},
        {L"\u00e4\u00f6\u00fc\u00e9", L"\u00c4\u00d6\u00dc\u00c9", true}, // beyond ASCII
        {L"\u0430\u0431\u0432", L"\u0410\u0411\u0412", true},             // Cyrillic
        {L"abc", L"abd", false},
        {L"abc", L"abcd", false},
        {L"stra\u00dfe", L"STRASSE", false}, // no linguistic expansion
        {L"co-op", L"coop", false},          // no ignored characters
        {L"a\u0301", L"\u00e1", false},      // no normalisation
        {L"", L"", true},
    };
    OnBothSystems([&](bool) {
        for (const auto& item : cases) {
            SCOPED_TRACE(testing::Message() << "case " << (&item - cases));
            EXPECT_EQ(item.equal, Common::Win32::OrdinalEqualsNoCase(item.first, -1, item.second, -1));
            EXPECT_EQ(item.equal, IsSamePath(item.first, item.second));
        }
        // The given lengths, not the terminators, bound the comparison.
        EXPECT_TRUE(Common::Win32::OrdinalEqualsNoCase(L"abcX", 3, L"ABCy", 3));
        EXPECT_TRUE(IsPathAtOrBelow(L"C:\\App\\Sub\\File.txt", L"c:\\app"));
        EXPECT_FALSE(IsPathAtOrBelow(L"C:\\Application\\File.txt", L"c:\\app"));
    });
}

TEST(NewerApi, TickWidenerCountsTheWraps)
{
    const struct
    {
        DWORD tick;
        ULONGLONG widened;
    } steps[] = {
        {1000, 1000},
        {0xFFFFFF00u, 0xFFFFFF00ull},
        {0x10, 0x100000010ull},          // went round
        {0x20, 0x100000020ull},
        {0x20, 0x100000020ull},          // the same tick twice
        {0xFFFFFFFFu, 0x1FFFFFFFFull},
        {0, 0x200000000ull},             // round again
    };
    Common::Win32::CTickWidener widener;
    for (const auto& step : steps)
        EXPECT_EQ(step.widened, widener.Widen(step.tick)) << step.tick;
}

TEST(NewerApi, TickCountFollowsTheSystemsOnBothPaths)
{
    using GetTickCount64Fn = ULONGLONG(WINAPI*)();
    const auto system = Common::Win32::FindNewer<GetTickCount64Fn>(L"kernel32.dll", "GetTickCount64");
    ASSERT_NE(nullptr, system);
    OnBothSystems([&](bool) {
        const ULONGLONG before = system();
        const ULONGLONG first = Common::Win32::TickCount64();
        // Until the system's own count moved on by 50 ms: on a busy machine the
        // count may lag behind the time slept (a few seconds at most).
        for (int waited = 0; system() - before < 50 && waited < 5000; waited += 10)
            Sleep(10);
        const ULONGLONG second = Common::Win32::TickCount64();
        const ULONGLONG after = system();
        ASSERT_GE(after - before, 50u);
        // GetTickCount's resolution is some 16 ms either way.
        EXPECT_LE(before, first + 50);
        EXPECT_LE(first, second);
        EXPECT_GE(second - first, 30u);
        EXPECT_LE(second, after + 50);
    });
}

TEST(NewerApi, ImagePathOfAProcessOnBothPaths)
{
    wchar_t own[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, own, MAX_PATH));
    OnBothSystems([&](bool) {
        Common::Tools::CScopedHandle process(
            Common::Win32::OpenProcessForImagePath(SYNCHRONIZE, GetCurrentProcessId()));
        ASSERT_TRUE(process.IsValid()) << GetLastError();
        EXPECT_TRUE(IsSamePath(own, Common::Win32::ProcessImagePath(process.Get()).c_str()))
            << own;
    });
}

TEST(ConditionLock, SlimWhereTheSystemHasItAnEventOnXP)
{
    OnBothSystems([](bool xp) {
        CConditionLock lock;
        EXPECT_EQ(!xp, lock.IsSlim());
    });
}

// Several waiters, several rounds: every WakeAll reaches every thread waiting then,
// and waiters that come after it wait for the next.
TEST(ConditionLock, WakeAllReleasesEveryWaiterOfItsRound)
{
    OnBothSystems([](bool) {
        CConditionLock lock;
        const int kThreads = 4;
        const int kRounds = 50;
        int round = 0;     // guarded by the lock
        int arrived = 0;   // waiters that saw the current round
        std::atomic<int> seen{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int expected = 1; expected <= kRounds; ++expected) {
                    CConditionLockHold hold(lock);
                    while (round < expected)
                        lock.Wait();
                    ++arrived;
                    ++seen;
                    lock.WakeAll();
                }
            });
        }
        for (int r = 1; r <= kRounds; ++r) {
            CConditionLockHold hold(lock);
            while (arrived < kThreads * (r - 1))
                lock.Wait();
            round = r;
            lock.WakeAll();
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(kThreads * kRounds, seen.load());
    });
}

// Three threads take turns through the lock many times over: the first hands the
// turn to the second and the third by turns, and each hands it back. So the first
// thread, which has just passed the turn on and let go of the lock to wait, is at
// once the one the next wake-up is for, often before it is waiting: that wake-up
// must still reach it. A lost one leaves all three waiting for ever, which the
// time limit turns into a failure (the threads are then left waiting, with what
// they share).
TEST(ConditionLock, ThreeThreadsTakeTurnsWithoutALostWakeUp)
{
    OnBothSystems([](bool) {
        struct SShared
        {
            CConditionLock lock;
            int turn = 0; // guarded by the lock
            std::atomic<int> finished{0};
        };
        const int kThreads = 3;
        const int kTurnsOfTheFirst = 3000;
        const DWORD kLimitMs = 30000;
        SShared* const shared = new SShared;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([shared, t] {
                const int turns = t == 0 ? kTurnsOfTheFirst : kTurnsOfTheFirst / 2;
                for (int n = 0; n < turns; ++n) {
                    CConditionLockHold hold(shared->lock);
                    while (shared->turn != t)
                        shared->lock.Wait();
                    shared->turn = t != 0 ? 0 : 1 + n % 2;
                    shared->lock.WakeAll();
                }
                ++shared->finished;
            });
        }
        const DWORD start = GetTickCount();
        while (shared->finished < kThreads && GetTickCount() - start < kLimitMs)
            Sleep(5);
        const bool allFinished = shared->finished == kThreads;
        EXPECT_TRUE(allFinished) << "a wake-up was lost: the threads still wait after " << kLimitMs << " ms";
        for (std::thread& thread : threads) {
            if (allFinished)
                thread.join();
            else
                thread.detach();
        }
        if (allFinished)
            delete shared;
    });
}

// A wake-up with the lock not held reaches a waiter as well.
TEST(ConditionLock, WakeAllWithoutTheLockHeld)
{
    OnBothSystems([](bool) {
        CConditionLock lock;
        bool ready = false;
        std::thread waiter([&] {
            CConditionLockHold hold(lock);
            while (!ready)
                lock.Wait();
        });
        Sleep(20);
        lock.Lock();
        ready = true;
        lock.Unlock();
        lock.WakeAll();
        waiter.join();
        EXPECT_TRUE(ready);
    });
}

} // namespace
