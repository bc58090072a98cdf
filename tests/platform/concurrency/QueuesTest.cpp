#include "ProgressWait.h"
#include "platform/concurrency/OperationQueue.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/WorkStop.h"

#include "platform/ProgrammerError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsEveryBlockOnceInOrderPerThread) {
    constexpr int kThreads = 8;
    constexpr int kBlocks = 10'000;
    std::vector<std::vector<int>> seen(kThreads);  // written only on the queue
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    {
        SerialQueue queue("test.order");
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([&, thread] {
                for (int block = 0; block < kBlocks; ++block) {
                    queue.async([&, thread, block] {
                        overlapped = overlapped || concurrent.fetch_add(1) != 0;
                        seen[thread].push_back(block);
                        concurrent.fetch_sub(1);
                    });
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        queue.sync([] {});
    }
    EXPECT_FALSE(overlapped);
    for (int thread = 0; thread < kThreads; ++thread) {
        ASSERT_EQ(seen[thread].size(), static_cast<std::size_t>(kBlocks));
        for (int block = 0; block < kBlocks; ++block) {
            ASSERT_EQ(seen[thread][block], block) << "thread " << thread;
        }
    }
}

TEST(SerialQueueTest, SyncFromTheQueueItselfRunsInline) {
    SerialQueue queue("test.inline");
    std::vector<int> order;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        EXPECT_EQ(SerialQueue::current(), &queue);
        queue.sync([&] { order.push_back(1); });
        order.push_back(2);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.syncResult([] { return 42; }), 42);
}

// sync on an idle queue runs on the caller's thread, as the queue: its own
// thread holds back what is queued meanwhile until the block is done.
TEST(SerialQueueTest, SyncOnAnIdleQueueRunsOnTheCallersThreadAndKeepsTheOrder) {
    SerialQueue queue("test.lent");
    queue.async([] {});
    queue.sync([] {});  // the thread is up and idle
    std::atomic<bool> inSync{false};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // written only as the queue
    std::promise<void> ranEarly;
    queue.sync([&] {
        EXPECT_EQ(SerialQueue::current(), &queue);
        inSync = true;
        std::thread poster([&] {
            queue.async([&] {
                overlapped = overlapped || inSync;
                if (inSync) {
                    ranEarly.set_value();
                }
                order.push_back(2);
            });
        });
        poster.join();
        // A window for the queue's thread to run it too early in: a slower
        // machine can only miss that, never make this fail.
        EXPECT_EQ(ranEarly.get_future().wait_for(20ms), std::future_status::timeout);
        order.push_back(1);
        inSync = false;
    });
    EXPECT_FALSE(queue.isCurrent());
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // A busy queue makes sync wait its turn: a block that queues itself
    // again until the sync's block has run keeps the queue busy throughout,
    // so the sync's block runs on the queue's thread, between two of them.
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> fourRan{false};
    std::atomic<bool> busyBlockRunning{false};
    std::atomic<int> busyBlockRuns{0};
    std::function<void()> busyBlock = [&] {
        busyBlockRunning = true;
        if (++busyBlockRuns == 1) {
            order.push_back(3);
        }
        if (!fourRan) {
            queue.async(busyBlock);
        }
        busyBlockRunning = false;
    };
    queue.async(busyBlock);
    std::thread::id ranOn;
    queue.sync([&] {
        overlapped = overlapped || busyBlockRunning;
        ranOn = std::this_thread::get_id();
        order.push_back(4);
        fourRan = true;
    });
    queue.sync([] {});
    EXPECT_NE(ranOn, caller);
    EXPECT_FALSE(overlapped);
    EXPECT_GE(busyBlockRuns, 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// The last owner may end the queue from a block that sync runs on its own thread.
TEST(SerialQueueTest, AQueueEndedFromALentSyncEndsItsThreadAfterwards) {
    auto queue = std::make_shared<SerialQueue>("test.lent-end");
    std::atomic<int> ran{0};
    queue->async([&] { ++ran; });
    queue->sync([] {});
    SerialQueue* raw = queue.get();
    raw->sync([&] {
        raw->async([&] { ++ran; });  // still runs, after this block
        queue.reset();
    });
    EXPECT_TRUE(platform::testing::eventuallyWhileWorking([&] { return ran == 2; }))
        << "the block queued from the lent sync never ran";
    EXPECT_EQ(ran, 2);
}

TEST(SerialQueueTest, AThrowingBlockIsLoggedAndTheNextOneRuns) {
    CaptureLogSink log;
    SerialQueue queue("test.throwing", log);
    std::atomic<bool> ran{false};
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([] { throw 7; });
    queue.async([&] { ran = true; });
    queue.sync([] {});
    EXPECT_TRUE(ran);
    const auto lines = log.drainLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Uncaught exception on queue test.throwing: boom");
    EXPECT_EQ(lines[1], "Uncaught exception on queue test.throwing");
    // sync passes its block's exception to the caller, and the queue goes on.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("to caller"); }), std::runtime_error);
    EXPECT_EQ(queue.syncResult([] { return 1; }), 1);
}

TEST(SerialQueueTest, DestructionRunsWhatIsQueued) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("test.drain");
        for (int i = 0; i < 100; ++i) {
            queue.async([&] {
                std::this_thread::sleep_for(10us);
                ++count;
            });
        }
    }
    EXPECT_EQ(count, 100);
}

// A block that holds the last reference to its own queue ends it from the
// queue's thread; what was queued behind it still runs, off the queue.
TEST(SerialQueueTest, AQueueEndedByItsOwnBlockFinishesItsWork) {
    std::atomic<int> later{0};
    std::atomic<bool> sawQueueAfterEnd{true};
    std::promise<void> finished;
    std::promise<void> released;
    auto queue = std::make_shared<SerialQueue>("test.self-ending");
    const SerialQueue* address = queue.get();
    queue->async([keep = queue, go = released.get_future().share()] { go.wait(); });
    for (int i = 0; i < 10; ++i) {
        queue->async([&] { ++later; });
    }
    queue->async([&, address] {
        sawQueueAfterEnd = SerialQueue::current() == address;
        finished.set_value();
    });
    queue.reset();  // the first block now holds the only reference
    released.set_value();
    ASSERT_TRUE(platform::testing::readyWhileWorking(finished.get_future())) << "the last block never ran";
    EXPECT_EQ(later, 10);
    EXPECT_FALSE(sawQueueAfterEnd);
}

// A block may let go of the last reference to its queue while a stop (a kit
// context ending) is joining the queue's thread: the queue ends on that
// thread and the stop still finishes.
TEST(SerialQueueTest, AQueueEndedByItsOwnBlockDuringAStopLetsTheStopFinish) {
    struct LetGoDuringTheStop {
        std::shared_ptr<SerialQueue> queue;
        ~LetGoDuringTheStop() {
            (void)platform::testing::eventuallyWhileWorking([] { return workStopped(); });
            // Time for the stop to reach the join; a stop slower to get there
            // only lets the test pass.
            std::this_thread::sleep_for(50ms);
            queue.reset();
        }
    };
    auto queue = std::make_shared<SerialQueue>("test.ended-during-stop");
    auto holder = std::make_shared<LetGoDuringTheStop>();
    holder->queue = queue;
    std::promise<void> ran;
    queue->async([holder = std::move(holder), &ran] { ran.set_value(); });  // released after it ran
    queue.reset();
    ASSERT_TRUE(platform::testing::readyWhileWorking(ran.get_future())) << "the block never ran";
    stopAllWork();  // hung here when the ending queue waited for the stop's join lock
    resumeAllWork();
}

// A stop handler runs once, when the quit begins or at once after it,
// and never once it has gone.
TEST(StopHandlerTest, RunsOnceAtTheQuitOrAtOnceAfterIt) {
    struct Resume {
        ~Resume() { resumeAllWork(); }
    } resume;
    int before = 0;
    int gone = 0;
    {
        ScopedStopHandler early([&] { ++before; });
        {
            ScopedStopHandler ended([&] { ++gone; });
        }
        EXPECT_EQ(before, 0);
        requestStop();
        EXPECT_EQ(before, 1);
        int after = 0;
        ScopedStopHandler late([&] { ++after; });
        EXPECT_EQ(after, 1);
        requestStop();
        stopAllWork();
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
    }
    EXPECT_EQ(gone, 0);
    resumeAllWork();
    int fromStop = 0;
    ScopedStopHandler fromStopAll([&] { ++fromStop; });
    stopAllWork();
    EXPECT_EQ(fromStop, 1);
}

// Two blocks on `queue` that each wait for the other: both meet only when
// the queue runs them at once. How many met the other.
template <typename Queue>
int blocksThatRanTogether(Queue& queue) {
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    Group group;
    for (int i = 0; i < 2; ++i) {
        group.enter();
        queue.async([&] {
            ++arrived;
            // The other block arrives while the process gets on; a queue
            // that runs one block at a time never lets it.
            if (platform::testing::eventuallyWhileWorking([&] { return arrived == 2; })) {
                ++met;
            }
            group.leave();
        });
    }
    EXPECT_TRUE(platform::testing::eventuallyWhileWorking([&] { return group.wait(0s); }));
    return met;
}

TEST(GlobalQueueTest, RunsBlocksConcurrently) { EXPECT_EQ(blocksThatRanTogether(globalQueue()), 2); }

TEST(ConcurrentQueueTest, RunsBlocksConcurrentlyAndNamesItselfWhenOneThrows) {
    CaptureLogSink log;
    ConcurrentQueue queue("test.concurrent", log);
    EXPECT_EQ(queue.label(), "test.concurrent");
    EXPECT_EQ(blocksThatRanTogether(queue), 2);

    Group group;
    group.enter();
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([&] { group.leave(); });
    EXPECT_TRUE(platform::testing::eventuallyWhileWorking([&] { return group.wait(0s); }))
        << "the block after the throwing one never ran";
    // The throwing block may still be logging while the other one ran.
    std::vector<std::string> lines;
    EXPECT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        lines = log.drainLines();
        return !lines.empty();
    })) << "the throwing block was never logged";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Uncaught exception on queue test.concurrent: boom");
}

TEST(OperationQueueTest, RunsNothingUntilResumedThenOneAtATime) {
    OperationQueue queue("test.operations");
    EXPECT_TRUE(queue.isSuspended());
    // The serial queue the operations run on: once a block of ours has run
    // there, an operation started before it has run too.
    const SerialQueue* runsOn = nullptr;
    queue.addOperation([&] { runsOn = SerialQueue::current(); });
    EXPECT_EQ(queue.operationCount(), 1u);
    queue.resume();
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_NE(runsOn, nullptr);
    auto* operationsQueue = const_cast<SerialQueue*>(runsOn);

    queue.suspend();
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // written by one operation at a time
    for (int i = 0; i < 20; ++i) {
        queue.addOperation([&, i] {
            overlapped = overlapped || running.fetch_add(1) != 0;
            std::this_thread::sleep_for(100us);
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    operationsQueue->sync([] {});
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.operationCount(), 20u);
    queue.resume();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(order[i], i);
    }

    // Suspended while one runs: the one running ends, the next waits.
    std::promise<void> started;
    std::promise<void> release;
    queue.addOperation([&, go = release.get_future().share()] {
        started.set_value();
        go.wait();
    });
    ASSERT_TRUE(platform::testing::readyWhileWorking(started.get_future())) << "the held block never started";
    queue.suspend();
    std::atomic<bool> ranWhileSuspended{false};
    queue.addOperation([&] { ranWhileSuspended = true; });
    release.set_value();
    // The first block runs once the running operation's block has ended,
    // the second behind whatever that block would have started.
    operationsQueue->sync([] {});
    operationsQueue->sync([] {});
    EXPECT_FALSE(ranWhileSuspended);
    EXPECT_EQ(queue.operationCount(), 1u);
    queue.resume();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ranWhileSuspended);
}

// A short hand-over on an idle queue runs at once on the caller's thread,
// as the queue; behind a running or waiting block it takes its turn.
TEST(SerialQueueTest, AsyncOrRunIfIdleRunsHereOnlyWhenNothingElseIsQueued) {
    SerialQueue queue("test.run-if-idle");
    std::thread::id ranOn;
    bool asTheQueue = false;
    queue.asyncOrRunIfIdle([&] {
        ranOn = std::this_thread::get_id();
        asTheQueue = queue.isCurrent();
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(asTheQueue);

    std::promise<void> started;
    std::promise<void> release;
    std::vector<int> order;  // written only on the queue
    queue.async([&, go = release.get_future().share()] {
        started.set_value();
        go.wait();
        order.push_back(0);
    });
    ASSERT_TRUE(platform::testing::readyWhileWorking(started.get_future())) << "the held block never started";
    queue.asyncOrRunIfIdle([&] { order.push_back(1); });
    queue.async([&] { order.push_back(2); });
    queue.asyncOrRunIfIdle([&] { order.push_back(3); });
    release.set_value();
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(OperationQueueTest, ShortOperationsKeepTheirTurn) {
    OperationQueue queue("test.short-operations");
    std::vector<std::string> order;  // written by one operation at a time
    const std::thread::id caller = std::this_thread::get_id();
    // Suspended: a short operation waits like any other.
    queue.addShortOperation([&] { order.push_back("suspended"); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.operationCount(), 1u);
    queue.resume();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<std::string>{"suspended"}));

    // Running and empty: it is the next operation, run here and now.
    std::thread::id ranOn;
    queue.addShortOperation([&] {
        ranOn = std::this_thread::get_id();
        order.push_back("idle");
    });
    EXPECT_EQ(ranOn, caller);
    EXPECT_EQ(order.back(), "idle");

    // Behind a running operation: it waits its turn, in order.
    std::promise<void> started;
    std::promise<void> release;
    queue.addOperation([&, go = release.get_future().share()] {
        started.set_value();
        go.wait();
        order.push_back("long");
    });
    ASSERT_TRUE(platform::testing::readyWhileWorking(started.get_future())) << "the held block never started";
    queue.addShortOperation([&] { order.push_back("behind"); });
    queue.addOperation([&] { order.push_back("last"); });
    release.set_value();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<std::string>{"suspended", "idle", "long", "behind", "last"}));
}

TEST(GroupTest, WaitsNotifiesAndRefusesAnUnmatchedLeave) {
    Group group;
    EXPECT_TRUE(group.wait(0ms));
    group.enter();
    group.enter();
    EXPECT_FALSE(group.wait(10ms));  // never left: no clock makes this pass
    SerialQueue queue("test.group");
    std::atomic<bool> notified{false};
    group.notify(queue, [&] { notified = true; });
    group.leave();
    queue.sync([] {});
    EXPECT_FALSE(notified);
    group.leave();
    EXPECT_TRUE(platform::testing::eventuallyWhileWorking([&] { return group.wait(10ms); }))
        << "the group never reached zero";
    queue.sync([] {});
    EXPECT_TRUE(notified);
    EXPECT_THROW(group.leave(), ProgrammerError);
}

TEST(ResettableOnceTest, RunsOnceUntilReset) {
    ResettableOnce once;
    int calls = 0;
    once.call([&] { ++calls; });
    once.call([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    once.reset();
    once.call([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(MainQueueTest, UsesTheInstalledExecutor) {
    struct Recording final : Executor {
        void async(Work work) override {
            ++count;
            work();
        }
        int count = 0;
    };
    auto recording = std::make_shared<Recording>();
    MainQueue::install(recording);
    bool ran = false;
    MainQueue::get()->async([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(recording->count, 1);
    MainQueue::reset();
    EXPECT_NE(MainQueue::get(), recording);
}

}  // namespace
}  // namespace platform
