/*
 * Measures how long ad units are shown and logs one event per ad unit, plus one for all ad
 * exposure together. Begin and end calls keep a count per ID, so nested begins of one ID need as
 * many ends. The last end logs that unit, and when no unit is left it also logs the overall event.
 * Screen changes, the engagement timer and leaving the active state log events for every open unit
 * and restart all timers, leaving the units open. Counts and start times are read and written on
 * queue_, and one instance lives per KitContext.
 */
#include "kit/measurement/controller/MSRAdExposureReporter.h"

#include "kit/measurement/messages/InternalNames.h"

#include "ReporterLines.h"
#include "kit/core/KitContext.h"

#include "kit/measurement/controller/MSRScreenViewReporter.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace kit::measurement {

// Empty tag type that only this file can name, so only sharedInstance can call the public
// constructor that make_shared needs.
struct MSRAdExposureReporter::Private {};

namespace {

struct Shared {
    std::mutex mutex;
    std::shared_ptr<MSRAdExposureReporter> instance;                        // guarded by mutex
    // Read only when the instance is created; setSharedInstanceClock does not affect an instance
    // that already exists.
    platform::SchedulingClock* clock = &platform::systemSchedulingClock();  // guarded by mutex
};

// One Shared, and so one reporter, per KitContext.
Shared& shared() { return KitContext::current().service<Shared>(); }

// Whole milliseconds between two uptimes, truncated toward zero.
std::int64_t exposureMillis(double start, double end) {
    const double millis = (end - start) * 1000.0;
    if (!std::isfinite(millis)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(millis, -9.2e18, 9.2e18));
}

bool isAppActive() { return MSRScreenViewReporter::sharedInstance()->isAppActive(); }

}  // namespace

// The overall exposure start begins at creation time and is reset when the first unit opens.
MSRAdExposureReporter::MSRAdExposureReporter(Private, platform::SchedulingClock& clock)
    : clock_(clock), adExposureStartTime_(platform::uptimeSeconds(clock)) {}

MSRAdExposureReporter::~MSRAdExposureReporter() {
    // Zero means no observer was added.
    if (observer_ != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    }
}

std::shared_ptr<MSRAdExposureReporter> MSRAdExposureReporter::sharedInstance() {
    Shared& state = shared();
    // Creating the instance and adding its observer happen under one lock, so two first callers
    // cannot create two observers.
    std::lock_guard lock(state.mutex);
    if (!state.instance) {
        state.instance = std::make_shared<MSRAdExposureReporter>(Private{}, *state.clock);
        state.instance->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(kMSRSessionReporterEngagementTimerDidFire), nullptr,
            [weakSelf = std::weak_ptr<MSRAdExposureReporter>(state.instance)](const auto&) {
                if (const auto self = weakSelf.lock()) {
                    self->handleEngagementTimer();
                }
            });
    }
    return state.instance;
}

// Takes effect only if called before the first sharedInstance.
void MSRAdExposureReporter::setSharedInstanceClock(platform::SchedulingClock& clock) {
    Shared& state = shared();
    std::lock_guard lock(state.mutex);
    state.clock = &clock;
}

double MSRAdExposureReporter::currentTime() const { return platform::uptimeSeconds(clock_); }

void MSRAdExposureReporter::beginAdUnitExposure(std::string_view adUnitID) {
    if (adUnitID.empty()) {
        reporter_lines::log(reporter_lines::kIgnoringCallBeginAdUnitExposure);
        return;
    }
    // The time is taken on the caller's thread, so a start reflects when begin was called, not
    // when the queue runs it.
    const double time = currentTime();
    queue_.async([weakSelf = weak_from_this(), identifier = std::string(adUnitID), time] {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // Once kMaximumAdUnits IDs are open, every begin is dropped before counting, including one
        // for an ID that is already open.
        if (self->adUnitCounts_.size() >= kMaximumAdUnits) {
            reporter_lines::log(reporter_lines::kReachedLimitAdUnitsIgnoringAd, identifier);
            return;
        }
        // The first open unit starts the overall exposure clock.
        if (self->adUnitCounts_.empty()) {
            self->adExposureStartTime_ = time;
        }
        // Only the first begin of an ID sets its start time; later begins only raise the count.
        auto [count, inserted] = self->adUnitCounts_.try_emplace(identifier, 0);
        if (inserted) {
            self->adUnitStartTimes_.insert_or_assign(identifier, time);
        }
        ++count->second;
    });
}

void MSRAdExposureReporter::endAdUnitExposure(std::string_view adUnitID) {
    if (adUnitID.empty()) {
        reporter_lines::log(reporter_lines::kIgnoringCallEndAdUnitExposure);
        return;
    }
    const std::string identifier(adUnitID);
    const double time = currentTime();
    const MSRParameters screenParameters = MSRScreenViewReporter::sharedInstance()->screenParameters();
    // Runs synchronously, so events are logged before endAdUnitExposure returns; the time and
    // screen parameters were already taken on the caller's thread.
    queue_.sync([&] {
        const auto count = adUnitCounts_.find(identifier);
        if (count == adUnitCounts_.end()) {
            reporter_lines::log(reporter_lines::kUnknownAdUnitIgnoringAdUnit, identifier);
            return;
        }
        // Example: two begins leave a count of 2; the first end brings it to 1 and logs nothing,
        // and the second logs the unit.
        if (count->second >= 2) {
            --count->second;
            return;
        }
        // Logged before the erase, because the unit's start time is read from adUnitStartTimes_.
        logAdUnitExposureEventOnSerialQueue(identifier, time, screenParameters);
        adUnitCounts_.erase(count);
        adUnitStartTimes_.erase(identifier);
        if (adUnitCounts_.empty()) {
            // When the last open unit closes, overall exposure is logged and its clock restarts.
            logAdExposureEventOnSerialQueue(time, screenParameters);
            adExposureStartTime_ = time;
        }
    });
}

void MSRAdExposureReporter::logExposureEventsWithScreenParameters(const MSRParameters& screenParameters) {
    const double time = currentTime();
    queue_.sync([&] { logExposureEventsOnSerialQueue(time, screenParameters); });
}

void MSRAdExposureReporter::handleScreenDidChangeFromScreen(const std::optional<MSRScreen>& previous,
                                                            const std::optional<MSRScreen>& /*next*/) {
    // The exposure so far belonged to the screen being left, so its parameters go with the events;
    // with no previous screen, nothing is logged.
    if (previous) {
        logExposureEventsWithScreenParameters(MSRScreenParametersForScreen(*previous));
    }
}

void MSRAdExposureReporter::handleEngagementTimer() {
    logExposureEventsWithScreenParameters(MSRScreenViewReporter::sharedInstance()->screenParameters());
}

void MSRAdExposureReporter::handleAppDidBecomeActive() {
    const double time = currentTime();
    // Posted on the window's thread, which does not wait for the queue; a
    // later resign is queued behind it.
    queue_.async([weakSelf = weak_from_this(), time] {
        if (const auto self = weakSelf.lock()) {
            self->updateStartTimesOnSerialQueue(time);
        }
    });
}

void MSRAdExposureReporter::handleAppWillResignActiveWithScreen(const std::optional<MSRScreen>& screen) {
    MSRParameters screenParameters;
    // Uses the given screen's parameters, and falls back to the current screen's when no screen is
    // given or its parameters come out empty.
    if (screen) {
        screenParameters = MSRScreenParametersForScreen(*screen);
    }
    if (screenParameters.empty()) {
        screenParameters = MSRScreenViewReporter::sharedInstance()->screenParameters();
    }
    const double time = currentTime();
    queue_.sync([&] { logExposureEventsOnSerialQueue(time, screenParameters); });
}

void MSRAdExposureReporter::waitUntilIdleForTesting() {
    // An empty synchronous block returns only after all work queued before it has run.
    queue_.sync([] {});
}

void MSRAdExposureReporter::logExposureEventsOnSerialQueue(double endTime, const MSRParameters& screenParameters) {
    // Every open unit is logged and then kept open; updateStartTimesOnSerialQueue restarts each
    // timer, so the next log counts only later time.
    for (const auto& [identifier, count] : adUnitCounts_) {
        logAdUnitExposureEventOnSerialQueue(identifier, endTime, screenParameters);
    }
    if (!adUnitCounts_.empty()) {
        logAdExposureEventOnSerialQueue(endTime, screenParameters);
    }
    updateStartTimesOnSerialQueue(endTime);
}

void MSRAdExposureReporter::updateStartTimesOnSerialQueue(double time) {
    // With no open unit, the overall start is left alone; it is reset when the first unit opens.
    if (adUnitCounts_.empty()) {
        return;
    }
    for (auto& [identifier, start] : adUnitStartTimes_) {
        start = time;
    }
    adExposureStartTime_ = time;
}

void MSRAdExposureReporter::logAdUnitExposureEventOnSerialQueue(const std::string& adUnitID, double endTime,
                                                                const MSRParameters& screenParameters) {
    MSRMonitor& monitor = MSRMeasurementMonitor();
    // Checks run in this order and each logs its own reason: reporting enabled, non-empty ID, app
    // active, then at least 1000 ms.
    if (!isReportingEnabled()) {
        reporter_lines::log(monitor, reporter_lines::kAdUnitExposureNotLogged);
        return;
    }
    if (adUnitID.empty()) {
        reporter_lines::log(monitor, reporter_lines::kAdUnitExposureNotLoggedReceived);
        return;
    }
    if (!isAppActive()) {
        reporter_lines::log(monitor, reporter_lines::kAdUnitExposureNotLoggedApp);
        return;
    }
    const auto start = adUnitStartTimes_.find(adUnitID);
    // A unit without a start time measures from endTime, giving 0 ms, so it is never logged.
    const std::int64_t millis = exposureMillis(start == adUnitStartTimes_.end() ? endTime : start->second, endTime);
    // Example: 0.8 s of exposure is 800 ms and is dropped, while 1.0 s logs 1000.
    if (millis < 1000) {
        reporter_lines::log(monitor, reporter_lines::kAdUnitExposureNotLoggedExposure);
        return;
    }
    MSRParameters parameters = screenParameters;
    parameters.insert_or_assign(std::string(internal_names::kAdUnitIDParameter), MSRValue::initWithString(adUnitID));
    parameters.insert_or_assign(std::string(internal_names::kExposureTimeParameter), MSRValue::initWithInt64(millis));
    MeasurementServices::current().logInternalEventWithOrigin("am", internal_names::kAdUnitExposureEvent, parameters);
}

void MSRAdExposureReporter::logAdExposureEventOnSerialQueue(double endTime, const MSRParameters& screenParameters) {
    MSRMonitor& monitor = MSRMeasurementMonitor();
    if (!isReportingEnabled()) {
        reporter_lines::log(monitor, reporter_lines::kAdExposureNotLogged);
        return;
    }
    if (!isAppActive()) {
        reporter_lines::log(monitor, reporter_lines::kAdExposureNotLoggedAppNot);
        return;
    }
    // Measured from when the first open unit began, or from the last restart of the timers.
    const std::int64_t millis = exposureMillis(adExposureStartTime_, endTime);
    if (millis < 1000) {
        reporter_lines::log(monitor, reporter_lines::kAdExposureNotLoggedExposureTime);
        return;
    }
    MSRParameters parameters = screenParameters;
    parameters.insert_or_assign(std::string(internal_names::kExposureTimeParameter), MSRValue::initWithInt64(millis));
    MeasurementServices::current().logInternalEventWithOrigin("am", internal_names::kAdExposureEvent, parameters);
}

}  // namespace kit::measurement
