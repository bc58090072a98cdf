/*
 * A one-shot delayed runner. runAfterDelay cancels any pending run, records when the new one is
 * due, keeps the block and asks the clock for a timer on the executor. When that timer fires, fire
 * runs the block once, but only while that timer is still the current one. cancel drops the timer,
 * the block and the due time together. Timer callbacks reach the alarm through a weak pointer to
 * self_, which the destructor nulls, and each step is logged with the alarm's name.
 */
#include "kit/measurement/support/MSRAlarm.h"

#include "SchedulingLines.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <cmath>

namespace kit::measurement {

// An empty name becomes "Timer", since the name prefixes every log text.
MSRAlarm::MSRAlarm(platform::Executor& executor, std::string_view name, platform::SchedulingClock& clock)
    : executor_(executor), clock_(clock), name_(name.empty() ? std::string("Timer") : std::string(name)) {}

// cancel runs before self_ is nulled; a callback that arrives afterwards finds null and does
// nothing.
MSRAlarm::~MSRAlarm() {
    cancel();
    *self_ = nullptr;
}

// For example, 1.5 gives 1,500,000,000 ns, while -3 or NaN give zero, and anything at or past
// kMaximumDelay gives that maximum.
platform::Duration MSRAlarm::delayFromSeconds(double seconds) {
    // Seconds times 1e9 is no integer for NaN or a huge delay: those are
    // settled before converting.
    if (std::isnan(seconds) || seconds <= 0) {
        return platform::Duration::zero();
    }
    const auto maximum = std::chrono::duration_cast<platform::Duration>(kMaximumDelay);
    if (seconds >= std::chrono::duration<double>(maximum).count()) {
        return maximum;
    }
    return platform::Duration(static_cast<platform::Duration::rep>(seconds * 1e9));
}

void MSRAlarm::runAfterDelay(double delaySeconds, std::function<void()> block) {
    // An empty block is logged and refused without touching the run already scheduled.
    if (!block) {
        MSRMeasurementMonitor().logWithLevel(scheduling_lines::kTriedScheduleEmptyBlock.level,
                                             scheduling_lines::kTriedScheduleEmptyBlock.code,
                                             name_ + std::string(scheduling_lines::kTriedScheduleEmptyBlock.text));
        return;
    }
    cancel();
    const platform::Duration delay = delayFromSeconds(delaySeconds);
    scheduledTimestamp_ = clock_.now() + std::chrono::duration_cast<platform::TimePoint::duration>(delay);
    block_ = std::move(block);
    // The timer lives in a shared holder so the callback can hand fire its own timer to compare
    // with timer_. Resetting the holder after the run breaks the cycle from holder to timer to
    // callback and back.
    auto timer = std::make_shared<std::shared_ptr<platform::Timer>>();
    *timer = clock_.after(delay, executor_, [self = std::weak_ptr<MSRAlarm*>(self_), timer] {
        const auto alarm = self.lock();
        if (alarm && *alarm != nullptr) {
            (*alarm)->fire(*timer);
        }
        timer->reset();
    });
    timer_ = *timer;
    // A NaN delay is logged as 0.
    MSRMeasurementMonitor().logWithLevel(scheduling_lines::kScheduledFireApprox.level,
                                         scheduling_lines::kScheduledFireApprox.code,
                                         name_ + std::string(scheduling_lines::kScheduledFireApprox.text),
                                         std::isnan(delaySeconds) ? 0.0 : delaySeconds);
}

void MSRAlarm::fire(const std::shared_ptr<platform::Timer>& timer) {
    // Guards against a callback whose timer was replaced by a later schedule or cancelled after
    // being queued.
    if (timer == nullptr || timer != timer_ || timer->isCancelled()) {
        return;  // replaced or cancelled meanwhile
    }
    MSRMeasurementMonitor().logWithLevel(scheduling_lines::kFired.level, scheduling_lines::kFired.code,
                                         name_ + std::string(scheduling_lines::kFired.text));
    // A run cancels its own schedule, as any cancel does, before its block
    // may schedule again. Its timer has fired already: only the line is left
    // to give, and the timer is not cancelled from its own run.
    MSRMeasurementMonitor().logWithLevel(scheduling_lines::kCanceled.level, scheduling_lines::kCanceled.code,
                                         name_ + std::string(scheduling_lines::kCanceled.text));
    timer_.reset();
    scheduledTimestamp_.reset();
    // The block is moved out and all state cleared before it runs, so the block can call
    // runAfterDelay or cancel on this alarm without destroying the function that is running.
    const std::function<void()> block = std::move(block_);
    block_ = nullptr;
    block();
}

void MSRAlarm::cancel() {
    // With nothing scheduled, there is nothing to log or cancel.
    if (!scheduledTimestamp_) {
        return;
    }
    MSRMeasurementMonitor().logWithLevel(scheduling_lines::kCanceled.level, scheduling_lines::kCanceled.code,
                                         name_ + std::string(scheduling_lines::kCanceled.text));
    if (hasActiveTimer()) {
        timer_->cancel();
    } else {
        MSRMeasurementMonitor().logWithLevel(scheduling_lines::kNotActive.level, scheduling_lines::kNotActive.code,
                                             name_ + std::string(scheduling_lines::kNotActive.text));
    }
    timer_.reset();
    block_ = nullptr;
    scheduledTimestamp_.reset();
}

bool MSRAlarm::hasActiveTimer() const { return timer_ != nullptr && !timer_->isCancelled(); }

}  // namespace kit::measurement
