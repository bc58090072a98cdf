/*
 * Tests the two scheduling clocks, each of which runs a timer's block on a given executor once its
 * delay has passed, unless the timer was cancelled first. TestClock keeps a virtual wall time and
 * uptime that only advance() and setNow() move, and advance() runs every timer falling due in the
 * step, in due order, before it returns. SystemSchedulingClock uses real time and a thread of its
 * own, so its tests wait for progress and race a cancel against the hand-over to the executor.
 */
#include "ProgressWait.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/Timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(TestClockTest, FiresDueTimersInOrderWithoutSleeping) {
    // Starts the wall clock 1000h past the epoch and uptime at 5s, so the times checked below are
    // offsets from these two.
    TestClock clock(TimePoint{} + 1000h, 5s);
    SerialQueue queue("test.timers");
    std::vector<std::string> fired;  // written on the queue, read after advance()
    std::vector<TimePoint> firedAt;
    const auto record = [&](std::string name) {
        return [&, name] {
            fired.push_back(name);
            firedAt.push_back(clock.now());
        };
    };
    // Set out of due order: the step of 24h fires "second", "hour" and "day" by due time, leaves
    // "later" (due at 25h) pending and skips the cancelled one.
    clock.after(1h, queue, record("hour"));
    clock.after(24h, queue, record("day"));
    clock.after(1s, queue, record("second"));
    clock.after(25h, queue, record("later"));
    const auto cancelled = clock.after(2s, queue, record("cancelled"));
    cancelled->cancel();

    // An advance that waited on the wall clock would take a day.
    const auto wall = std::chrono::steady_clock::now();
    clock.advance(24h);
    EXPECT_LT(std::chrono::steady_clock::now() - wall, 1h);
    EXPECT_EQ(fired, (std::vector<std::string>{"second", "hour", "day"}));
    ASSERT_EQ(firedAt.size(), 3u);
    // While a block runs, now() reads its timer's due time, not the step's end: 1000h + 1s for
    // "second", 1000h + 24h for "day".
    EXPECT_EQ(firedAt[0], TimePoint{} + 1000h + 1s);
    EXPECT_EQ(firedAt[2], TimePoint{} + 1000h + 24h);
    EXPECT_EQ(clock.now(), TimePoint{} + 1024h);
    EXPECT_EQ(clock.uptime(), 5s + 24h);
    EXPECT_EQ(clock.pendingTimerCount(), 1u);
}

TEST(TestClockTest, ATimerCancelledInTheSameStepNeverRuns) {
    TestClock clock;
    SerialQueue queue("test.cancel");
    bool secondRan = false;
    std::shared_ptr<Timer> second;
    // Due at 1s, this cancels the 2s timer inside the same advance(), so that one is skipped even
    // though its time lies within the step.
    clock.after(1s, queue, [&] { second->cancel(); });
    second = clock.after(2s, queue, [&] { secondRan = true; });
    // A block may also set a timer that falls due within the same step.
    bool chainedRan = false;
    // Due at 3s, this sets a timer due at 4s, still inside the 10s step, so advance() runs it too
    // and nothing stays pending.
    clock.after(3s, queue, [&] { clock.after(1s, queue, [&] { chainedRan = true; }); });
    clock.advance(10s);
    EXPECT_FALSE(secondRan);
    EXPECT_TRUE(chainedRan);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(TestClockTest, AdvancingFromTheTimersOwnQueueDoesNotWaitForItself) {
    TestClock clock;
    SerialQueue queue("test.reentrant");
    bool ran = false;
    clock.after(1s, queue, [&] { ran = true; });
    // advance() here runs on the timer's own queue, and the timer's block still runs before
    // advance() returns.
    queue.sync([&] { clock.advance(2s); });
    EXPECT_TRUE(ran);
}

TEST(TestClockTest, SettingTheWallClockMovesNeitherUptimeNorTimers) {
    TestClock clock(TimePoint{} + 1000h, 10s);
    SerialQueue queue("test.setnow");
    std::atomic<int> fired{0};
    clock.after(30s, queue, [&] { ++fired; });
    // Timers follow uptime, not the wall clock: the 30s timer falls due at uptime 40s (10s start +
    // 30s), so 29s more reaches only 39s whatever setNow() did.
    clock.setNow(TimePoint{} + 1001h);  // an hour forward
    clock.advance(29s);
    EXPECT_EQ(fired.load(), 0);
    EXPECT_EQ(clock.uptime(), 39s);
    EXPECT_EQ(clock.now(), TimePoint{} + 1001h + 29s);
    clock.setNow(TimePoint{});  // far back
    clock.advance(1s);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(clock.now(), TimePoint{} + 1s);
    // Uptime sums the start and both steps: 10s + 29s + 1s = 40s.
    EXPECT_DOUBLE_EQ(uptimeSeconds(clock), 40.0);
}

TEST(SystemSchedulingClockTest, UptimeIsTimeSinceBootAndNeverGoesBack) {
    SystemSchedulingClock& clock = static_cast<SystemSchedulingClock&>(systemSchedulingClock());
    const double first = uptimeSeconds(clock);
    timespec boot{};
    ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &boot), 0);
    EXPECT_GT(first, 0.0);
    // tv_sec drops the fraction of a second, so the two readings may differ by up to a second plus
    // any delay between them.
    EXPECT_NEAR(first, static_cast<double>(boot.tv_sec), 2.0);
    EXPECT_GE(uptimeSeconds(clock), first);
}

TEST(SystemSchedulingClockTest, RunsAfterTheDelayUnlessCancelled) {
    SystemSchedulingClock clock;
    SerialQueue queue("test.system");
    std::promise<std::chrono::steady_clock::time_point> fired;
    std::atomic<bool> cancelledRan{false};
    // Held, so the timer may come due before the cancel however slowly this
    // runs: a cancel before the block starts still wins.
    std::promise<void> release;
    // Keeps the queue busy so both timer blocks land behind this one, and the cancel at the next
    // lines can precede the cancelled block's start.
    queue.async([opened = release.get_future().share()] { opened.wait(); });
    const auto start = std::chrono::steady_clock::now();
    const auto cancelled = clock.after(20ms, queue, [&] { cancelledRan = true; });
    clock.after(50ms, queue, [&] { fired.set_value(std::chrono::steady_clock::now()); });
    cancelled->cancel();
    release.set_value();
    auto future = fired.get_future();
    ASSERT_TRUE(platform::testing::readyWhileWorking(future)) << "the timer never fired";
    EXPECT_GE(future.get() - start, 50ms);
    EXPECT_FALSE(cancelledRan);
    EXPECT_GT(clock.uptime(), 0s);
}

// An executor that notes a hand-over reaching it after it was destroyed.
class WatchedExecutor final : public Executor {
public:
    // Every live instance is listed by address in one set shared by all instances, under one
    // mutex.
    WatchedExecutor() {
        std::lock_guard lock(mutex());
        live().insert(this);
    }
    ~WatchedExecutor() override {
        std::lock_guard lock(mutex());
        live().erase(this);
    }
    // A hand-over to an address no longer listed counts as late; the work itself is dropped either
    // way.
    void async(Work) override {
        std::lock_guard lock(mutex());
        if (!live().contains(this)) {
            ++lateHandOvers();
        }
    }
    static int late() {
        std::lock_guard lock(mutex());
        return lateHandOvers();
    }

private:
    static std::mutex& mutex() {
        static std::mutex shared;
        return shared;
    }
    static std::set<const Executor*>& live() {
        static std::set<const Executor*> shared;  // guarded by mutex()
        return shared;
    }
    static int& lateHandOvers() {
        static int shared = 0;  // guarded by mutex()
        return shared;
    }
};

// Once cancel() has returned, the executor may go at once, even while its
// timer is falling due on the clock's thread.
TEST(SystemSchedulingClockTest, AnExecutorMayGoAsSoonAsItsTimerIsCancelled) {
    SystemSchedulingClock clock;
    const int before = WatchedExecutor::late();
    for (int round = 0; round < 3000; ++round) {
        auto executor = std::make_unique<WatchedExecutor>();
        // A zero delay makes the clock's thread hand the work over right away, racing the cancel
        // below.
        const auto timer = clock.after(Duration::zero(), *executor, [] {});
        // A varying wait, so the cancel lands anywhere around the hand-over.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 50);
        // Spins rather than sleeping, so waits of 0 to 49 microseconds stay that short.
        while (std::chrono::steady_clock::now() < until) {
        }
        timer->cancel();
        executor.reset();
    }
    EXPECT_EQ(WatchedExecutor::late(), before);
}

}  // namespace
}  // namespace platform
