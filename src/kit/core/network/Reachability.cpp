/*
 * Watches one host's reachability through a replaceable table of platform functions (api_) and
 * reports status changes to a weakly held delegate. A checker is built only by
 * initWithReachabilityDelegate, which makes it shared so that start can hand the platform callback
 * a weak pointer to it. start creates, hooks up and schedules a handle; each report then runs
 * through statusForFlags and reachabilityFlagsChanged, which records the new status and tells the
 * delegate outside the lock. mutex_ guards the handle, status, delegate and function table, which
 * can be swapped only while stopped. stop, also run by the destructor, unschedules and releases
 * the handle outside the lock.
 */
#include "kit/core/network/Reachability.h"

#include "ReachabilityLines.h"

#include "kit/core/Logger.h"

#include <array>
#include <utility>

namespace kit {

namespace {

constexpr std::array<std::string_view, 4> kStatusTexts = {
    "Reachability Unknown",
    "Not reachable",
    "Reachable via Wifi",
    "Reachable via Cellular Data",
};

}  // namespace

// Indexes the text table for 0 to 3, so 2 gives "Reachable via Wifi"; -1 or 4 falls through to the
// formatted invalid-status text.
std::string LMUReachabilityStatusString(int status) {
    if (status >= 0 && status < static_cast<int>(kStatusTexts.size())) {
        return std::string(kStatusTexts[static_cast<std::size_t>(status)]);
    }
    return platform::formatMessage("Invalid reachability status %d", {status});
}

// The function table starts as the rtnetlink one; setReachabilityApi may replace it before start.
LMUReachabilityChecker::LMUReachabilityChecker(Token, std::weak_ptr<LMUReachabilityDelegate> delegate, std::string host)
    : host_(std::move(host)), delegate_(std::move(delegate)), api_(LMUNetlinkReachabilityApi()) {}

std::shared_ptr<LMUReachabilityChecker> LMUReachabilityChecker::initWithReachabilityDelegate(
    std::weak_ptr<LMUReachabilityDelegate> delegate, std::string_view host) {
    // An empty host is refused with a log line and no checker.
    if (host.empty()) {
        reachability_lines::log(reachability_lines::kInvalidHost);
        return nullptr;
    }
    return std::make_shared<LMUReachabilityChecker>(Token{}, std::move(delegate), std::string(host));
}

// Harmless when never started, since stop returns at once without a handle.
LMUReachabilityChecker::~LMUReachabilityChecker() { stop(); }

// When already running, this only logs again and returns true.
bool LMUReachabilityChecker::start() {
    std::unique_lock lock(mutex_);
    if (!reachability_) {
        LMUReachabilityRef handle = api_.createWithNameFn ? api_.createWithNameFn(host_) : nullptr;
        const std::weak_ptr<LMUReachabilityChecker> weakSelf = weak_from_this();
        // The callback holds only a weak pointer, so a report arriving after the checker is gone
        // is dropped. A missing setter, or one returning false, counts as failure.
        bool started = handle != nullptr && api_.setCallbackFn && api_.setCallbackFn(handle, [weakSelf](auto flags) {
            if (const auto self = weakSelf.lock()) {
                self->reachabilityFlagsChanged(flags);
            }
        });
        // Reports may come as soon as it is scheduled: the handle is kept first.
        reachability_ = handle;
        if (started) {
            // The lock is dropped while scheduling because a report may arrive during it, and
            // reachabilityFlagsChanged takes mutex_ itself.
            lock.unlock();
            started = api_.scheduleWithRunLoopFn && api_.scheduleWithRunLoopFn(handle);
            lock.lock();
        }
        // A handle that was created is released on any failure and the slot emptied, so a later
        // start can try again.
        if (!started) {
            if (handle && api_.releaseFn) {
                api_.releaseFn(handle);
            }
            reachability_.reset();
            lock.unlock();
            reachability_lines::log(reachability_lines::kNotStarted);
            return false;
        }
    }
    lock.unlock();
    reachability_lines::log(reachability_lines::kMonitoring);
    return true;
}

void LMUReachabilityChecker::stop() {
    LMUReachabilityRef handle;
    LMUReachabilityApi api;
    {
        std::lock_guard lock(mutex_);
        if (!reachability_) {
            return;
        }
        // Clearing the handle under the lock makes any report still in flight see no handle and
        // return without touching status or the delegate.
        status_ = kLMUReachabilityUnknown;
        handle = std::move(reachability_);
        reachability_.reset();
        // The table is copied, so a setReachabilityApi that succeeds once the handle is cleared
        // cannot change the functions used for this teardown.
        api = api_;
    }
    // Outside the lock: unscheduling waits for the watcher, whose last
    // report may be on its way in.
    if (api.unscheduleFromRunLoopFn) {
        api.unscheduleFromRunLoopFn(handle);
    }
    if (api.releaseFn) {
        api.releaseFn(handle);
    }
}

bool LMUReachabilityChecker::isActive() const {
    std::lock_guard lock(mutex_);
    return reachability_ != nullptr;
}

LMUReachabilityStatus LMUReachabilityChecker::reachabilityStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// Refused while a handle exists, as it would otherwise be released through functions other than
// those that made it.
void LMUReachabilityChecker::setReachabilityApi(LMUReachabilityApi api) {
    std::unique_lock lock(mutex_);
    if (reachability_) {
        lock.unlock();
        reachability_lines::log(reachability_lines::kCannotChangeApi);
        return;
    }
    api_ = std::move(api);
}

void LMUReachabilityChecker::setReachabilityDelegate(std::weak_ptr<LMUReachabilityDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Reachable and needing no connection, or needing one that opens automatically without user
// intervention, counts as Wifi. For example, Reachable with ConnectionRequired and
// ConnectionOnDemand is Wifi, while Reachable with ConnectionRequired alone is not reachable.
// Cellular and Unknown are never produced here.
LMUReachabilityStatus LMUReachabilityChecker::statusForFlags(LMUReachabilityFlags flags) {
    const bool reachable = (flags & kLMUReachabilityFlagsReachable) != 0;
    const bool connectionRequired = (flags & kLMUReachabilityFlagsConnectionRequired) != 0;
    const bool interventionRequired = (flags & kLMUReachabilityFlagsInterventionRequired) != 0;
    const bool automatic =
        (flags & (kLMUReachabilityFlagsConnectionOnTraffic | kLMUReachabilityFlagsConnectionOnDemand)) != 0;
    if (reachable && (!connectionRequired || (!interventionRequired && automatic))) {
        return kLMUReachabilityViaWifi;
    }
    return kLMUReachabilityNotReachable;
}

void LMUReachabilityChecker::reachabilityFlagsChanged(LMUReachabilityFlags flags) {
    const LMUReachabilityStatus status = statusForFlags(flags);
    std::shared_ptr<LMUReachabilityDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Reports after stop and repeats of the current status are dropped, so the delegate hears
        // only changes.
        if (!reachability_ || status == status_) {
            return;
        }
        status_ = status;
        delegate = delegate_.lock();
    }
    const std::string_view text = status == kLMUReachabilityUnknown        ? "Unknown"
                                  : status == kLMUReachabilityNotReachable ? "Disconnected"
                                                                           : "Connected";
    reachability_lines::log(reachability_lines::kStatusChanged, static_cast<int>(status), text);
    // The delegate is called outside the lock, so it may call back into this checker without
    // deadlocking.
    if (delegate) {
        delegate->reachability(*this, status);
    }
}

}  // namespace kit
