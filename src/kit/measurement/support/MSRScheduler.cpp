/*
 * Runs blocks on one serial worker queue, logging nil blocks and thrown exceptions through the
 * measurement monitor instead of letting them escape. Each asynchronous block is wrapped in a
 * PendingBlock, which holds the shared pending counter, and the handed-over counter when the work
 * is handed over, from the moment it is queued until the queue frees it. expectBlock hands out a
 * token that counts a block promised but not yet queued, and waitForExpectedBlocks sleeps until
 * every token is gone. isIdle is true only when both kinds of count are zero.
 */
#include "kit/measurement/support/MSRScheduler.h"

#include "MainThread.h"
#include "SchedulingLines.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/MessageFormat.h"
#include "platform/concurrency/SerialQueue.h"

#include <condition_variable>
#include <mutex>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kit::measurement {

namespace {

// Named in the line when the caller gave no method name.
constexpr std::string_view kEmptyMethodName = "<empty method name>";

// Fills the line's format text with its single argument, the block ID or method name.
std::string fill(std::string_view format, std::string_view argument) {
    return platform::formatMessage(format, {platform::MessageArgument(argument)});
}

// A scheduled block, counted in the pending blocks (and in the handed-over
// ones, when given them) until it is freed. Its counts go before the block
// itself, and so before a drain marker the block holds: the order of a
// class's destructor, where a lambda's captures are freed in an order the
// language leaves open.
class PendingBlock {
public:
    PendingBlock(MSRBlock block, std::shared_ptr<std::atomic<std::int64_t>> pending,
                 std::shared_ptr<std::atomic<std::int64_t>> handedOver)
        : block_(std::move(block)), pending_(std::move(pending)), handedOver_(std::move(handedOver)) {
        // Counted at wrapping, before the queue sees the block, so isIdle cannot report idle while
        // it is queued.
        ++*pending_;
        if (handedOver_) {
            ++*handedOver_;
        }
    }
    // handedOver is lowered before pending, so a reader that sees pending at zero also sees this
    // block gone from handedOver.
    ~PendingBlock() {
        if (handedOver_) {
            --*handedOver_;
        }
        --*pending_;
    }
    PendingBlock(const PendingBlock&) = delete;
    PendingBlock& operator=(const PendingBlock&) = delete;

    void run() { block_(); }

private:
    MSRBlock block_;
    const std::shared_ptr<std::atomic<std::int64_t>> pending_;
    // Shared with the scheduler, so a wrapper freed late on the worker thread still has live
    // counters.
    const std::shared_ptr<std::atomic<std::int64_t>> handedOver_;  // null for housekeeping
};

}  // namespace

// The blocks promised to the worker queue and not yet run or dropped.
struct MSRScheduler::ExpectedBlocks {
    mutable std::mutex mutex;
    mutable std::condition_variable none;
    // Incremented by expectBlock and decremented by its token's deleter; the condition variable is
    // notified at each decrement.
    std::int64_t count = 0;  // guarded by mutex
};

MSRScheduler::MSRScheduler(std::string_view workerQueueLabel)
    : expected_(std::make_shared<ExpectedBlocks>()),
      workerQueue_(std::make_unique<platform::SerialQueue>(std::string(workerQueueLabel))) {
    // Background priority: the worker thread runs at a raised nice value.
    workerQueue_->async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10); });
}

MSRScheduler::~MSRScheduler() = default;

bool MSRScheduler::isIdle() const {
    // pending is read without the mutex; only the expected count needs the lock.
    if (pending_->load() != 0) {
        return false;
    }
    std::lock_guard lock(expected_->mutex);
    return expected_->count == 0;
}

std::shared_ptr<void> MSRScheduler::expectBlock() {
    {
        std::lock_guard lock(expected_->mutex);
        ++expected_->count;
    }
    // The token holds no object, only a deleter. The count drops when the last copy is destroyed,
    // whether the block ran or was dropped. The deleter captures expected_ by value, so it still
    // works after the scheduler is gone.
    return std::shared_ptr<void>(nullptr, [expected = expected_](void*) {
        {
            std::lock_guard lock(expected->mutex);
            --expected->count;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        expected->none.notify_all();
    });
}

bool MSRScheduler::waitForExpectedBlocks(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(expected_->mutex);
    // The predicate is checked again on every wakeup. False means the deadline passed with
    // promised blocks still outstanding.
    return expected_->none.wait_until(lock, deadline, [this] { return expected_->count == 0; });
}

void MSRScheduler::scheduleOnWorkerQueueBlockID(std::string_view blockID, MSRBlock block, MSRBlockWork work) {
    if (!block) {
        MSRMeasurementMonitor().logWithLevel(
            scheduling_lines::kNilBlockDispatchedAsynchronouslyWorkerQueue.level,
            scheduling_lines::kNilBlockDispatchedAsynchronouslyWorkerQueue.code,
            fill(scheduling_lines::kNilBlockDispatchedAsynchronouslyWorkerQueue.text, blockID));
        // A nil block is logged and never wrapped, so it is not counted.
        return;
    }
    // Counted from now until the block is freed, run or dropped.
    auto pending = std::make_shared<PendingBlock>(std::move(block), pending_,
                                                  work == MSRBlockWork::handedOver ? handedOver_ : nullptr);
    // The ID is copied because the caller's string_view may not outlive the call. The counts drop
    // when the queue destroys this lambda.
    workerQueue_->async([id = std::string(blockID), pending = std::move(pending)] {
        try {
            pending->run();
        } catch (...) {
            MSRMeasurementMonitor().logWithLevel(scheduling_lines::kExceptionWorkerQueueBlockID.level,
                                                 scheduling_lines::kExceptionWorkerQueueBlockID.code,
                                                 fill(scheduling_lines::kExceptionWorkerQueueBlockID.text, id),
                                                 MSRExceptionFromCurrentException());
        }
    });
}

void MSRScheduler::dispatchSyncOnWorkerQueueBlockID(std::string_view blockID, const MSRBlock& block) {
    if (!block) {
        MSRMeasurementMonitor().logWithLevel(
            scheduling_lines::kNilBlockDispatchedSynchronouslyWorkerQueue.level,
            scheduling_lines::kNilBlockDispatchedSynchronouslyWorkerQueue.code,
            fill(scheduling_lines::kNilBlockDispatchedSynchronouslyWorkerQueue.text, blockID));
        return;
    }
    bool completed = false;
    // Captures by reference because sync returns only after the block has run. These blocks are
    // never counted as pending.
    workerQueue_->sync([&] {
        try {
            block();
            completed = true;
        } catch (...) {
            MSRMeasurementMonitor().logWithLevel(
                scheduling_lines::kExceptionWorkerQueueWhenProcessingSync.level,
                scheduling_lines::kExceptionWorkerQueueWhenProcessingSync.code,
                fill(scheduling_lines::kExceptionWorkerQueueWhenProcessingSync.text, blockID),
                MSRExceptionFromCurrentException());
        }
    });
    // The sync failure line is logged in addition to the exception's own line.
    if (!completed) {
        MSRMeasurementMonitor().logWithLevel(scheduling_lines::kSynchronousTaskFailed.level,
                                             scheduling_lines::kSynchronousTaskFailed.code,
                                             fill(scheduling_lines::kSynchronousTaskFailed.text, blockID));
    }
}

bool MSRScheduler::checkOnBackgroundThreadWithMethodName(std::string_view methodName) {
    if (!MSRIsMainThread()) {
        return true;
    }
    // An empty name is replaced so that the line still names something.
    const std::string_view name = methodName.empty() ? kEmptyMethodName : methodName;
    MSRMeasurementMonitor().logWithLevel(scheduling_lines::kMethodShouldRunOnBackgroundThread.level,
                                         scheduling_lines::kMethodShouldRunOnBackgroundThread.code,
                                         fill(scheduling_lines::kMethodShouldRunOnBackgroundThread.text, name));
    return false;
}

}  // namespace kit::measurement
