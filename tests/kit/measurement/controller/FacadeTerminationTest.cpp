// The quit drain: what is queued before it passes the operation queue, the
// serial queue and one worker-queue turn, within a bound.
#include "FacadeTestSupport.h"

#include "kit/core/Logger.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>

namespace kit::measurement {
namespace {

using namespace std::chrono_literals;
using testing::FacadeTest;

// The test's services with a worker queue, as the controller's have.
class WorkerServices final : public MeasurementServices {
public:
    explicit WorkerServices(MeasurementServices& inner) : inner_(inner) {}
    MSRMonitor& monitor() override { return inner_.monitor(); }
    bool isFAS() override { return false; }
    std::int64_t appMeasurementLibraryVersion() override { return inner_.appMeasurementLibraryVersion(); }
    MSRScheduler* scheduler() override { return &scheduler_; }

private:
    MeasurementServices& inner_;
    MSRScheduler scheduler_{"test.worker"};
};

enum class Held { nothing, serialQueue, workerQueue, serialQueueThroughStart };

struct DrainRow {
    std::string_view label;
    bool started;
    Held held;
    bool drained;
};

void PrintTo(const DrainRow& row, std::ostream* out) { *out << row.label; }

class DrainTest : public FacadeTest, public ::testing::WithParamInterface<DrainRow> {
protected:
    DrainTest() { MeasurementServices::install(services_); }

    std::shared_ptr<WorkerServices> services_ = std::make_shared<WorkerServices>(services());
};

TEST_P(DrainTest, WaitsForEveryQueueWithinTheBound) {
    const auto& row = GetParam();
    std::promise<void> release;
    const auto hold = [opened = release.get_future().share()] { opened.wait(); };
    if (row.held == Held::serialQueueThroughStart) {
        // The controller is still being made when the quit comes.
        MSRAnalytics::queue().async(hold);
        MSRAnalytics::startWithAppID("1:123:ios:ab", "fa", startOptions());
    } else if (row.started) {
        start();
    }
    if (row.held == Held::serialQueue) {
        MSRAnalytics::queue().async(hold);
    } else if (row.held == Held::workerQueue) {
        services_->scheduler()->scheduleOnWorkerQueueBlockID("hold", hold);
    }
    // Shared: an operation held until a start may run at the facade's reset,
    // after this body.
    auto operationRan = std::make_shared<std::atomic<bool>>(false);
    auto workerRan = std::make_shared<std::atomic<bool>>(false);
    MSRAnalytics::queueOperationWithBlock([operationRan, workerRan, services = services_] {
        *operationRan = true;
        services->scheduler()->scheduleOnWorkerQueueBlockID("queued", [workerRan] { *workerRan = true; });
    });

    // A held queue never passes before the release below, so its short
    // bound runs out on any machine. Free queues pass however slowly a busy
    // machine runs them: the drain is asked again, a minute each, while the
    // kit's threads get on.
    const bool drained =
        row.held == Held::nothing
            ? platform::testing::eventuallyWhileWorking([] { return MSRAnalytics::drainForTermination(60s); })
            : MSRAnalytics::drainForTermination(100ms);
    EXPECT_EQ(drained, row.drained);
    if (row.started && row.held == Held::nothing) {
        EXPECT_TRUE(*operationRan);
        EXPECT_TRUE(*workerRan);
    }
    if (!row.drained) {
        EXPECT_TRUE(contains(codes(), 25061));
    }
    release.set_value();
    settle();
    services_->scheduler()->dispatchSyncOnWorkerQueueBlockID("settle", [] {});
    EXPECT_EQ(*operationRan, row.started);
}

INSTANTIATE_TEST_SUITE_P(Rows, DrainTest,
                         ::testing::Values(DrainRow{"started", true, Held::nothing, true},
                                           DrainRow{"serialQueueHeld", true, Held::serialQueue, false},
                                           DrainRow{"workerQueueHeld", true, Held::workerQueue, false},
                                           // Started, no controller yet: what is queued still counts.
                                           DrainRow{"controllerStillStarting", true, Held::serialQueueThroughStart,
                                                    false},
                                           // Held until a start that never comes: nothing to wait for.
                                           DrainRow{"notStarted", false, Held::serialQueue, true}),
                         [](const auto& test) { return std::string(test.param.label); });

class IdleDrainTest : public FacadeTest {
protected:
    IdleDrainTest() { MeasurementServices::install(services_); }

    std::shared_ptr<WorkerServices> services_ = std::make_shared<WorkerServices>(services());
};

// Nothing handed over since the queues went idle: the quit does not wait,
// not even behind the worker's own turns (a timer's), which carry no event.
TEST_F(IdleDrainTest, WithNothingHandedOverTheQuitDoesNotWait) {
    start();
    settle();
    services_->scheduler()->dispatchSyncOnWorkerQueueBlockID("settle", [] {});
    std::promise<void> release;
    services_->scheduler()->workerQueue().async([opened = release.get_future().share()] { opened.wait(); });

    // A drain that waited would time out behind the held turn.
    EXPECT_TRUE(MSRAnalytics::drainForTermination(60s));
    EXPECT_FALSE(contains(codes(), 25061));
    release.set_value();
    services_->scheduler()->dispatchSyncOnWorkerQueueBlockID("settle", [] {});
}

// Line 25070 names only work still undone as the process ends whose loss
// loses data, counted without the drain's own markers: work held past the
// drain's bound that ends before the process (a write behind another
// connection's lock) is not lost, the drain's own marker is never counted,
// and neither is the worker's housekeeping (a timer's turn, a cleanup),
// which the next launch does again. An event handed over and not yet
// written is lost, and so is an answer still awaited (an accepted
// upload's, which deletes the batch it answers): the next launch would
// post the batch again.
TEST_F(IdleDrainTest, OnlyWorkUndoneAtTheEndIsNamedLost) {
    struct Case {
        const char* name;
        std::optional<MSRBlockWork> held;    // a scheduled block holds the worker
        std::optional<MSRBlockWork> queued;  // and one is queued behind it
        bool answerAwaited;
        bool releasedBeforeEnd;
        bool bothLines;  // 25061 at the drain's bound, and 25070 at the end
        const char* counted;
    };
    constexpr auto handedOver = MSRBlockWork::handedOver;
    constexpr auto housekeeping = MSRBlockWork::housekeeping;
    const Case cases[] = {
        {"events that are written before the process ends", handedOver, handedOver, false, true, false, ""},
        {"events undone at the end", handedOver, handedOver, false, false, true, ": 0, 2"},
        {"an event queued behind housekeeping at the end", housekeeping, handedOver, false, false, true, ": 0, 1"},
        {"an event's write cut off, housekeeping behind it", handedOver, housekeeping, false, false, true, ": 0, 1"},
        {"only housekeeping at the end", housekeeping, housekeeping, false, false, false, ""},
        {"an answer awaited at the end", std::nullopt, std::nullopt, true, false, true, ": 0, 1"},
    };
    start();
    settle();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MSRScheduler& worker = *services_->scheduler();
        worker.dispatchSyncOnWorkerQueueBlockID("settle", [] {});
        codes();
        std::promise<void> release;
        const auto hold = [opened = release.get_future().share()] { opened.wait(); };
        bool released = false;
        const auto letGo = [&] {
            if (!released) {
                released = true;
                release.set_value();
            }
        };
        // Let go however the case ends, or the worker would wait for good.
        struct LetGo {
            const std::function<void()> letGo;
            ~LetGo() { letGo(); }
        } guard{letGo};
        std::shared_ptr<void> expected;
        if (testCase.held) {
            worker.scheduleOnWorkerQueueBlockID("hold", hold, *testCase.held);
            worker.scheduleOnWorkerQueueBlockID(
                "queued", [] {}, *testCase.queued);
        } else {
            // A turn of the worker's own holds it, and an answer is
            // awaited: the drain waits, and its marker is left beside the
            // answer.
            worker.workerQueue().async(hold);
            if (testCase.answerAwaited) {
                expected = worker.expectBlock();
            }
        }
        EXPECT_FALSE(MSRAnalytics::drainForTermination(100ms));
        services().monitor().waitUntilIdle();
        std::vector<testing::ConsoleLine> lines = services().drainConsole();
        // The drain's bound passed with blocks left in every case.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const testing::ConsoleLine& line) { return line.code == 25061; }),
                  1);
        if (testCase.releasedBeforeEnd) {
            letGo();
            // However long the worker takes, it ends that work first.
            MSRAnalytics::logWorkLeftAtTermination(std::chrono::steady_clock::now() + 3600s);
        } else {
            MSRAnalytics::logWorkLeftAtTermination(std::chrono::steady_clock::now());
        }
        services().monitor().waitUntilIdle();
        const std::vector<testing::ConsoleLine> atEnd = services().drainConsole();
        lines.insert(lines.end(), atEnd.begin(), atEnd.end());
        std::erase_if(lines, [](const testing::ConsoleLine& line) { return line.code != 25070; });
        EXPECT_EQ(lines.size(), testCase.bothLines ? 1u : 0u);
        if (testCase.bothLines && lines.size() == 1) {
            // The events held and queued, or the awaited answer; not the
            // drain's marker, nor housekeeping.
            EXPECT_NE(lines[0].message.find(testCase.counted), std::string::npos) << lines[0].message;
        }
        letGo();
        expected.reset();
        worker.dispatchSyncOnWorkerQueueBlockID("settle", [] {});
    }
}

}  // namespace
}  // namespace kit::measurement

namespace kit::measurement {
namespace {

// Holds every line at the door until opened, as a slow terminal would.
class GatedSink final : public platform::LogSink {
public:
    void write(const platform::LogEntry& entry) override {
        opened_.wait();
        std::lock_guard lock(mutex_);
        lines_.push_back(entry.line);
    }
    void open() { gate_.set_value(); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::promise<void> gate_;
    std::shared_future<void> opened_ = gate_.get_future().share();
    std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

class DrainLogTest : public testing::FacadeTest {};

TEST_F(DrainLogTest, TheQuitDrainReturnsOnlyOnceTheKitsLinesAreWritten) {
    const auto sink = std::make_shared<GatedSink>();
    LMULoggerInstallSink(sink);
    LMULogMessageWithLevel(LMULoggerLevelError, "MSRTest", "[HaloAnalytics]", false, "I-ACS099999",
                           "The last line before quitting");
    start();
    // What the sink holds as the drain returns. The sink stays shut for a
    // while first: a drain that returns then has not waited for the log. A
    // slower machine can only miss such a drain, never fail a sound one.
    auto drained = std::async(std::launch::async, [&sink] {
        MSRAnalytics::drainForTermination(std::chrono::seconds(60));
        return sink->lines();
    });
    (void)drained.wait_for(200ms);
    sink->open();
    ASSERT_TRUE(platform::testing::readyWhileWorking(drained)) << "the drain never returned";
    const auto written = drained.get();
    EXPECT_TRUE(std::any_of(
        written.begin(), written.end(),
        [](const std::string& line) { return line.find("The last line before quitting") != std::string::npos; }))
        << written.size() << " lines written";
}

}  // namespace
}  // namespace kit::measurement
