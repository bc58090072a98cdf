/*
 * OperationQueue runs Work items one at a time, in the order they were added, on top of a
 * SerialQueue. It keeps its own pending_ deque so it can be suspended, counted and waited on,
 * while running_ marks the single item in flight. startNextLocked is always called with mutex_
 * held and hands at most one item to queue_. When an item ends, runOperation starts the next one.
 * Group counts enter and leave calls, wakes waiters at zero and then dispatches the queued notify
 * blocks.
 */
#include "platform/concurrency/OperationQueue.h"

#include "platform/ProgrammerError.h"

namespace platform {

OperationQueue::OperationQueue(std::string label, LogSink& log) : log_(log), queue_(std::move(label), log) {}

OperationQueue::~OperationQueue() {
    std::lock_guard lock(mutex_);
    pending_.clear();  // what has not started never runs; queue_ finishes the running one
}

void OperationQueue::addOperation(Work work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    startNextLocked();
}

void OperationQueue::addShortOperation(Work work) {
    {
        std::lock_guard lock(mutex_);
        // Runs inline on the caller only when nothing is suspended, running or waiting, so order
        // is kept. Otherwise the item is queued like addOperation.
        if (suspended_ || running_ || !pending_.empty()) {
            pending_.push_back(std::move(work));
            startNextLocked();
            return;
        }
        running_ = true;  // the next operation is this one, run here
    }
    runOperation(work);
}

void OperationQueue::runOperation(const Work& work) {
    runGuarded(work, queue_.label(), log_);
    std::lock_guard lock(mutex_);
    running_ = false;
    startNextLocked();
    // Waiters wake only when nothing is left pending or running.
    if (pending_.empty() && !running_) {
        idle_.notify_all();
    }
}

void OperationQueue::suspend() {
    std::lock_guard lock(mutex_);
    suspended_ = true;
}

void OperationQueue::resume() {
    std::lock_guard lock(mutex_);
    suspended_ = false;
    startNextLocked();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size() + (running_ ? 1 : 0);
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !running_; });
}

void OperationQueue::startNextLocked() {
    if (suspended_ || running_ || pending_.empty()) {
        return;
    }
    running_ = true;
    Work work = std::move(pending_.front());
    pending_.pop_front();
    queue_.async([this, work = std::move(work)] { runOperation(work); });
}

void Group::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void Group::leave() {
    std::vector<std::pair<Executor*, Work>> due;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            throw ProgrammerError("Group", "leave() without a matching enter()");
        }
        if (--count_ > 0) {
            return;
        }
        due.swap(notifiers_);
        // Under the lock: a waiter may destroy the group as soon as it sees zero.
        zero_.notify_all();
    }
    // Notify blocks are handed to their executors outside the lock, in the order they were
    // registered.
    for (auto& [executor, work] : due) {
        executor->async(std::move(work));
    }
}

bool Group::wait(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns false when the timeout passes with the count still above zero.
    return zero_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

void Group::wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
}

void Group::notify(Executor& executor, Work work) {
    {
        std::lock_guard lock(mutex_);
        // When the count is already zero, the block is dispatched at once instead of waiting for a
        // later leave.
        if (count_ > 0) {
            notifiers_.emplace_back(&executor, std::move(work));
            return;
        }
    }
    executor.async(std::move(work));
}

}  // namespace platform
