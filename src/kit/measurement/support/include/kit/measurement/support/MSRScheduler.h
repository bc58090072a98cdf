#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class SerialQueue;
}

// The one serial worker queue of the measurement engine. A block that
// throws is caught at the block boundary and logged with its identifier;
// the queue goes on with the next block.
namespace kit::measurement {

using MSRBlock = std::function<void()>;

// What a scheduled block's loss at the quit would lose. `handedOver`: data
// handed to the engine that the block writes to the store (an event, a user
// property), gone should the block not end. `housekeeping`: work the next
// launch does again or no longer needs (a schedule's turn, a cleanup, a
// bundling run, a read).
enum class MSRBlockWork { housekeeping, handedOver };

class MSRScheduler {
public:
    explicit MSRScheduler(std::string_view workerQueueLabel);
    ~MSRScheduler();
    MSRScheduler(const MSRScheduler&) = delete;
    MSRScheduler& operator=(const MSRScheduler&) = delete;

    void scheduleOnWorkerQueueBlockID(std::string_view blockID, MSRBlock block,
                                      MSRBlockWork work = MSRBlockWork::housekeeping);
    // Waits for the block; called from the worker queue it runs inline.
    void dispatchSyncOnWorkerQueueBlockID(std::string_view blockID, const MSRBlock& block);

    platform::SerialQueue& workerQueue() noexcept { return *workerQueue_; }

    // True when no block scheduled above is waiting or running (a block
    // dropped unrun counts as done once it is freed), and none is expected.
    bool isIdle() const;
    // The blocks scheduled above and not yet run or dropped.
    std::int64_t pendingBlocks() const { return pending_->load(); }
    // Those of them scheduled as MSRBlockWork::handedOver.
    std::int64_t handedOverBlocks() const { return handedOver_->load(); }

    // Work outside the queue that will hand it a block when it ends (a
    // network request whose answer the queue handles) holds the token from
    // its start until that block has run, or until it is dropped unrun.
    [[nodiscard]] std::shared_ptr<void> expectBlock();
    // True when no expected block is outstanding, at once or before `deadline`.
    bool waitForExpectedBlocks(std::chrono::steady_clock::time_point deadline) const;

    // False, with a log line, on the main thread.
    static bool checkOnBackgroundThreadWithMethodName(std::string_view methodName);

private:
    struct ExpectedBlocks;
    // Shared with the blocks and tokens, which may be freed after the scheduler.
    const std::shared_ptr<ExpectedBlocks> expected_;
    std::shared_ptr<std::atomic<std::int64_t>> pending_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<std::int64_t>> handedOver_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::unique_ptr<platform::SerialQueue> workerQueue_;
};

inline constexpr std::string_view kMSRWorkerQueueLabel = "com.lumen.halo-analytics.worker";

}  // namespace kit::measurement
