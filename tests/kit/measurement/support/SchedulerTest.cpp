/*
 * Tests MSRScheduler, which runs blocks on a serial worker queue: asynchronous blocks are queued,
 * synchronous ones are waited for, and a static check refuses the main thread. Each test builds
 * its own scheduler under the fixture, whose services collect the console lines and health data
 * that the tests drain and compare. A synchronous dispatch of an empty block serves as a barrier,
 * because the serial queue runs it only after every block queued before it.
 */
#include "MeasurementTestSupport.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "platform/ProgrammerError.h"
#include "platform/concurrency/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace kit::measurement {
namespace {

using testing::MeasurementTest;

// Each of the thousand blocks raises a shared counter on entry and lowers it on exit, so a block
// that finds the counter above zero ran alongside another.
TEST_F(MeasurementTest, AsynchronousBlocksRunOneAtATimeInOrder) {
    MSRScheduler scheduler(kMSRWorkerQueueLabel);
    EXPECT_EQ(scheduler.workerQueue().label(), kMSRWorkerQueueLabel);
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int index = 0; index < 1000; ++index) {
        scheduler.scheduleOnWorkerQueueBlockID("append", [&, index] {
            // fetch_add returns the count before this block's own increment, so any value but zero
            // means another block is still inside.
            overlapped = overlapped || running.fetch_add(1) != 0;
            order.push_back(index);
            running.fetch_sub(1);
        });
    }
    // This returns only after the thousand blocks above have run, which makes the unsynchronised
    // vector and flag readable here.
    scheduler.dispatchSyncOnWorkerQueueBlockID("wait", [] {});
    ASSERT_EQ(order.size(), 1000u);
    for (int index = 0; index < 1000; ++index) {
        // Slot i must hold i, which shows the blocks ran in the order they were scheduled.
        ASSERT_EQ(order[static_cast<std::size_t>(index)], index);
    }
    EXPECT_FALSE(overlapped);
}

// A throwing synchronous block produces two console lines, the exception and then the failed task,
// both naming the block ID.
TEST_F(MeasurementTest, AThrowingBlockIsLoggedAndTheQueueGoesOn) {
    MSRScheduler scheduler(kMSRWorkerQueueLabel);
    scheduler.dispatchSyncOnWorkerQueueBlockID(
        "sync-block", [] { throw platform::ProgrammerError("NSInternalInconsistencyException", "broken"); });
    auto lines = services().drainConsole();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, 30003);
    EXPECT_EQ(lines[0].message,
              "Exception on worker queue when processing sync block. Block ID=sync-block. Exception: "
              "NSInternalInconsistencyException: broken");
    EXPECT_EQ(lines[1].code, 30004);
    EXPECT_EQ(lines[1].message, "Synchronous task failed. Block ID=sync-block");

    // An asynchronous throw produces one line, and the block dispatched after it still runs, so
    // the queue keeps going.
    scheduler.scheduleOnWorkerQueueBlockID("async-block", [] { throw std::runtime_error("lost"); });
    bool ran = false;
    scheduler.dispatchSyncOnWorkerQueueBlockID("after", [&] { ran = true; });
    EXPECT_TRUE(ran);
    lines = services().drainConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, 30000);
    // rfind at position 0 checks only that the message begins with this prefix; the exception's
    // own text follows it.
    EXPECT_EQ(lines[0].message.rfind("Exception on worker queue. Block ID=async-block. Exception", 0), 0u);

    // Health data keeps the exception's name only.
    const auto entry = services().monitor().sampledEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->population, 3);
}

// What a block holds (a drain's marker, which the quit's count of work
// left takes off the pending blocks) is freed after the block's own count:
// a count read in between is never one block too many.
TEST_F(MeasurementTest, ABlocksCountIsGoneBeforeWhatItHoldsIsFreed) {
    // The block's only capture is the last owner of Held, so Held's destructor runs at the moment
    // the scheduler frees the block.
    MSRScheduler scheduler(kMSRWorkerQueueLabel);
    std::atomic<std::int64_t> pendingWhenFreed{-1};
    struct Held {
        MSRScheduler* scheduler;
        std::atomic<std::int64_t>* seen;
        ~Held() {
            // The destructor reads the count only when it was given a scheduler.
            if (scheduler != nullptr) {
                *seen = scheduler->pendingBlocks();
            }
        }
    };
    auto held = std::make_shared<Held>(Held{&scheduler, &pendingWhenFreed});
    scheduler.scheduleOnWorkerQueueBlockID("holding", [held = std::move(held)] {});
    scheduler.dispatchSyncOnWorkerQueueBlockID("wait", [] {});
    // A result of 0 means the block's count was gone before its capture was freed; -1 would mean
    // the destructor never ran.
    EXPECT_EQ(pendingWhenFreed.load(), 0);
    EXPECT_EQ(scheduler.pendingBlocks(), 0);
}

TEST_F(MeasurementTest, EmptyBlocksAreLogged) {
    MSRScheduler scheduler(kMSRWorkerQueueLabel);
    // A null block, whether scheduled or dispatched, is logged instead of run, and the codes come
    // in the order of the calls.
    scheduler.scheduleOnWorkerQueueBlockID("a", nullptr);
    scheduler.dispatchSyncOnWorkerQueueBlockID("s", nullptr);
    EXPECT_EQ(services().drainCodes(), (std::vector<std::int64_t>{30005, 30002}));
}

TEST_F(MeasurementTest, ASynchronousCallFromTheWorkerQueueRunsInline) {
    MSRScheduler scheduler(kMSRWorkerQueueLabel);
    bool inner = false;
    // The inner synchronous call is made from a block already on the worker queue, so it runs in
    // place instead of waiting behind itself, and it logs nothing.
    scheduler.dispatchSyncOnWorkerQueueBlockID("outer", [&] {
        scheduler.dispatchSyncOnWorkerQueueBlockID("inner", [&] { inner = scheduler.workerQueue().isCurrent(); });
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(services().drainCodes().empty());
}

TEST_F(MeasurementTest, TheBackgroundCheckRefusesTheMainThread) {
    // The installed serial queue stands as the main queue, so a block it runs counts as running on
    // the main thread.
    auto main = std::make_shared<platform::SerialQueue>("main");
    platform::MainQueue::install(main);
    // The test thread is not the installed main queue, so the check passes and logs nothing.
    EXPECT_TRUE(MSRScheduler::checkOnBackgroundThreadWithMethodName("off the main thread"));
    bool onMain = true;
    bool named = true;
    main->sync([&] {
        // An empty method name is logged with a placeholder in its place, as the first console
        // line shows.
        onMain = MSRScheduler::checkOnBackgroundThreadWithMethodName("");
        named = MSRScheduler::checkOnBackgroundThreadWithMethodName("-[MSRDatabase open]");
    });
    // The main queue is reset before the expectations, so a failing check leaves no installed
    // queue to later tests.
    platform::MainQueue::reset();
    EXPECT_FALSE(onMain);
    EXPECT_FALSE(named);
    const auto lines = services().drainConsole();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, 30001);
    EXPECT_EQ(lines[0].message, "Method <empty method name> should execute on background thread");
    EXPECT_EQ(lines[1].message, "Method -[MSRDatabase open] should execute on background thread");
}

}  // namespace
}  // namespace kit::measurement
