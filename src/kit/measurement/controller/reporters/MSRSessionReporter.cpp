/*
 * Tracks app sessions and user engagement time. A session expires when the persisted last-activity
 * clock time lies further from now than the timeout. A new session bumps the persisted session
 * number and is logged as a session-start event through MeasurementServices. Engagement is
 * measured on uptime from two start points: one reset by every engagement log, and a freeride
 * start reset only by non-redundant logs or by cutFreerideEngagementTimeMillis. An alarm on the
 * main queue logs engagement at a remote-configured interval and is re-armed after each log; all
 * alarm work goes through onMainQueue. State is guarded by mutex_, and events are logged after the
 * lock is released.
 */
#include "kit/measurement/controller/MSRSessionReporter.h"

#include "kit/measurement/messages/InternalNames.h"

#include "ReporterLines.h"
#include "kit/measurement/controller/MSRReportersController.h"
#include "kit/measurement/controller/MSRScreenViewReporter.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

namespace kit::measurement {

struct MSRSessionReporter::Private {};

namespace {

// Cap for one engagement event: 5400 s incurred is reported as 3600000 ms.
constexpr double kMaximumEngagementSeconds = 3600.0;

// Set while this thread runs one of the reporter's blocks on the main queue.
thread_local int mainQueueDepth = 0;

// While an instance lives, isOnQueue treats this thread as on the main queue. This covers blocks
// run by executors that are not SerialQueues.
struct OnMainQueue {
    OnMainQueue() { ++mainQueueDepth; }
    ~OnMainQueue() { --mainQueueDepth; }
    OnMainQueue(const OnMainQueue&) = delete;
    OnMainQueue& operator=(const OnMainQueue&) = delete;
};

// Any executor that is not a SerialQueue reads as off the queue unless the thread is inside a
// marked block, so work for it is posted async.
bool isOnQueue(const platform::Executor& queue) {
    if (mainQueueDepth > 0) {
        return true;
    }
    const auto* serial = dynamic_cast<const platform::SerialQueue*>(&queue);
    return serial != nullptr && serial->isCurrent();
}

// Seconds truncated toward zero; what no 64-bit integer holds is clamped.
std::int64_t truncatedToInt64(double seconds) {
    if (std::isnan(seconds)) {
        return 0;
    }
    // NaN gives 0. Values are clamped to ±9.2e18, just inside the int64 range of about 9.22e18, so
    // the cast cannot overflow; for example, 1e19 becomes 9200000000000000000.
    return static_cast<std::int64_t>(std::clamp(seconds, -9.2e18, 9.2e18));
}

bool isAppActive() { return MSRScreenViewReporter::sharedInstance()->isAppActive(); }

double sessionDefaultTimeoutInterval() { return MSRReportersRemoteConfig()->sessionDefaultTimeoutInterval(); }

}  // namespace

// A persisted numeric session timeout is used once and then cleared, so later launches fall back
// to the remote-config default. Both engagement start points begin at the uptime of construction.
MSRSessionReporter::MSRSessionReporter(Private, std::shared_ptr<MSRPersistedConfig> persistedConfig,
                                       platform::SchedulingClock& clock, std::shared_ptr<platform::Executor> mainQueue)
    : persistedConfig_(std::move(persistedConfig)),
      clock_(clock),
      mainQueue_(mainQueue ? std::move(mainQueue) : platform::MainQueue::get()),
      userEngagementTimer_(std::make_shared<MSRAlarm>(*mainQueue_, "Engagement timer", clock)) {
    std::optional<platform::Value> persistedTimeout = persistedConfig_->sessionTimeoutValue();
    if (const std::optional<double> seconds = persistedTimeout ? persistedTimeout->asDouble() : std::nullopt) {
        timeoutSessionInterval_ = *seconds;
        persistedConfig_->setSessionTimeoutValue(std::nullopt);
    } else {
        timeoutSessionInterval_ = sessionDefaultTimeoutInterval();
    }
    engagementStartUptime_ = currentUptime();
    freerideEngagementStartUptime_ = engagementStartUptime_;
}

MSRSessionReporter::~MSRSessionReporter() {
    // The alarm belongs to the main queue: it is cancelled and let go there.
    if (isOnQueue(*mainQueue_)) {
        userEngagementTimer_->cancel();
        return;
    }
    // Off the main queue, the alarm is moved into the block, which keeps it alive until it is
    // cancelled there.
    mainQueue_->async([alarm = std::move(userEngagementTimer_)] {
        const OnMainQueue onMain;
        alarm->cancel();
    });
}

// Returns nullptr without a config; a null mainQueue selects the platform main queue.
std::shared_ptr<MSRSessionReporter> MSRSessionReporter::initWithPersistedConfig(
    std::shared_ptr<MSRPersistedConfig> persistedConfig, platform::SchedulingClock& clock,
    std::shared_ptr<platform::Executor> mainQueue) {
    if (!persistedConfig) {
        return nullptr;
    }
    return std::make_shared<MSRSessionReporter>(Private{}, std::move(persistedConfig), clock, std::move(mainQueue));
}

// Runs inline when already on the main queue, so calls made from alarm callbacks act at once.
// Otherwise the work is posted and skipped if the reporter is gone by the time it runs.
void MSRSessionReporter::onMainQueue(std::function<void(MSRAlarm& alarm)> work) {
    if (isOnQueue(*mainQueue_)) {
        work(*userEngagementTimer_);
        return;
    }
    mainQueue_->async([weakSelf = weak_from_this(), work = std::move(work)] {
        if (const auto self = weakSelf.lock()) {
            const OnMainQueue onMain;
            work(*self->userEngagementTimer_);
        }
    });
}

// --- Enablement and timeout.

bool MSRSessionReporter::isReportingEnabled() const {
    std::lock_guard lock(mutex_);
    return reportingEnabled_;
}

// Disabling cancels the alarm. Enabling arms it only while the app is active and nothing is
// pending, so a running schedule is not restarted.
void MSRSessionReporter::setReportingEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        reportingEnabled_ = enabled;
    }
    if (!enabled) {
        onMainQueue([](MSRAlarm& alarm) { alarm.cancel(); });
        return;
    }
    if (isAppActive()) {
        onMainQueue([weakSelf = weak_from_this()](MSRAlarm& alarm) {
            const auto self = weakSelf.lock();
            if (self && !alarm.scheduledTimestamp()) {
                self->rescheduleUserEngagementTimer();
            }
        });
    }
}

double MSRSessionReporter::timeoutSessionInterval() const {
    std::lock_guard lock(mutex_);
    return timeoutSessionInterval_;
}

void MSRSessionReporter::setTimeoutSessionInterval(double seconds) {
    // NaN is no timeout either.
    if (!(seconds >= 0)) {
        reporter_lines::log(reporter_lines::kReceivedNegativeTimeoutSessionDurationSetting);
        seconds = 0.0;
    }
    std::lock_guard lock(mutex_);
    timeoutSessionInterval_ = seconds;
}

// --- Sessions.

bool MSRSessionReporter::isSessionExpiredLocked(double clockTime) const {
    // Caller holds mutex_. The difference is absolute, so a last activity time ahead of now can
    // also expire the session. For example, with a timeout of 1800 s, activity 2000 s ago means
    // expired.
    return std::abs(clockTime - persistedConfig_->lastSessionActivityClockTime()) > timeoutSessionInterval_;
}

bool MSRSessionReporter::isSessionExpired() const {
    std::lock_guard lock(mutex_);
    return isSessionExpiredLocked(currentClockTime());
}

// Refreshes activity only while the session is live; an expired session is left for a session
// start to renew.
bool MSRSessionReporter::extendSession() {
    std::lock_guard lock(mutex_);
    const double now = currentClockTime();
    if (isSessionExpiredLocked(now)) {
        return false;
    }
    persistedConfig_->setLastSessionActivityClockTime(now);
    return true;
}

// Caller holds mutex_. The ID is the clock time truncated to whole seconds and the number is one
// above the stored one. The number and activity time are persisted before returning.
MSRSessionStart MSRSessionReporter::startSessionLocked(double clockTime) {
    const std::int64_t number = persistedConfig_->sessionNumber() + 1;
    persistedConfig_->setSessionNumber(number);
    persistedConfig_->setLastSessionActivityClockTime(clockTime);
    return MSRSessionStart{truncatedToInt64(clockTime), number};
}

// Starts a session unconditionally, without logging an event or setting user properties.
void MSRSessionReporter::updatePropertiesForNewSessionStart() {
    std::lock_guard lock(mutex_);
    startSessionLocked(currentClockTime());
}

// The test and the start are one locked step, so two callers cannot both start the same expired
// session. nullopt means the session is still live.
std::optional<MSRSessionStart> MSRSessionReporter::startNewSessionIfExpired() {
    std::lock_guard lock(mutex_);
    const double now = currentClockTime();
    if (!isSessionExpiredLocked(now)) {
        return std::nullopt;
    }
    return startSessionLocked(now);
}

bool MSRSessionReporter::shouldStartNewSession() const { return isAppActive() && isSessionExpired(); }

// The timestamp truncated to seconds is the property value, and the raw timestamp is the
// attribute's time.
std::optional<MSRUserAttribute> MSRSessionReporter::sessionIDPropertyWithTimestamp(double seconds) const {
    return MSRUserAttribute::initWithOrigin("auto", internal_names::kSessionIDProperty,
                                            MSRValue::initWithInt64(truncatedToInt64(seconds)), seconds);
}

std::optional<MSRUserAttribute> MSRSessionReporter::sessionNumberProperty() const {
    return MSRUserAttribute::initWithOrigin("auto", internal_names::kSessionNumberProperty,
                                            MSRValue::initWithInt64(persistedConfig_->sessionNumber()),
                                            currentClockTime());
}

// --- Events.

void MSRSessionReporter::logStartedSession(const MSRSessionStart& start) {
    // User properties are updated first; the event then carries the same ID and number as
    // parameters.
    setSessionID(start.sessionID, start.sessionNumber);
    MSRParameters parameters;
    parameters.emplace(std::string(internal_names::kSessionIDParameter), MSRValue::initWithInt64(start.sessionID));
    parameters.emplace(std::string(internal_names::kSessionNumberParameter),
                       MSRValue::initWithInt64(start.sessionNumber));
    MeasurementServices::current().logInternalEventWithOrigin("auto", internal_names::kSessionStartEvent, parameters);
}

// Starts a session regardless of expiry (while active and enabled), unlike the expiry-gated start
// in handleAppDidBecomeActive.
void MSRSessionReporter::logSessionStartEvent() { logSessionStart(false); }

// The expiry test (when asked for) and the new session are one step under
// the lock, so the controller's session start on its worker cannot start
// the same one.
void MSRSessionReporter::logSessionStart(bool onlyWhenExpired) {
    if (!isAppActive()) {
        reporter_lines::log(reporter_lines::kSessionStartEventNotLogged);
        return;
    }
    std::optional<MSRSessionStart> start;
    {
        std::lock_guard lock(mutex_);
        // Disabled reporting returns with no log line and no change to session state.
        if (!reportingEnabled_) {
            return;
        }
        const double now = currentClockTime();
        if (onlyWhenExpired && !isSessionExpiredLocked(now)) {
            return;
        }
        start = startSessionLocked(now);
    }
    // An expiry-gated start clears both session properties before logStartedSession sets them
    // again.
    if (onlyWhenExpired) {
        setSessionID(std::nullopt, std::nullopt);
    }
    logStartedSession(*start);
}

void MSRSessionReporter::logUserEngagementEvent() { logEngagementEventAndReturnTimeWithScreen(std::nullopt, false); }

// Returns the reported milliseconds, or 0 when the app is inactive or reporting is disabled. The
// start points and activity time are reset even while disabled, so time spent disabled is never
// reported later.
std::int64_t MSRSessionReporter::logEngagementEventAndReturnTimeWithScreen(const std::optional<MSRScreen>& screen,
                                                                           bool isRedundant) {
    if (!isAppActive()) {
        reporter_lines::log(reporter_lines::kUserEngagementEventNotLogged);
        return 0;
    }
    const bool efficient = MSRReportersRemoteConfig()->efficientEngagementReportingEnabled();
    bool reporting = false;
    std::int64_t millis = 0;
    {
        std::lock_guard lock(mutex_);
        const double uptime = currentUptime();
        reporting = reportingEnabled_;
        if (reporting) {
            // Efficient mode measures from the freeride start. For example, 90.5 s gives 90500 ms
            // and two hours give 3600000 ms.
            const double incurred = incurredEngagementTimeLocked(uptime, efficient);
            millis = truncatedToInt64(std::min(incurred, kMaximumEngagementSeconds) * 1000.0);
        }
        engagementStartUptime_ = uptime;
        // A redundant log leaves the freeride start in place, so its time is still counted by the
        // next non-redundant log or cut.
        if (efficient && !isRedundant) {
            freerideEngagementStartUptime_ = uptime;
        }
        persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
    }
    if (reporting) {
        MSRParameters parameters;
        parameters.emplace(std::string(internal_names::kEngagementTimeParameter), MSRValue::initWithInt64(millis));
        if (screen) {
            for (auto& [key, value] : MSRScreenParametersForScreen(*screen)) {
                parameters.insert_or_assign(key, value);
            }
        }
        if (efficient && isRedundant) {
            parameters.insert_or_assign(std::string(internal_names::kFirstRunParameter), MSRValue::initWithInt64(1));
        }
        MeasurementServices::current().logInternalEventWithOrigin("auto", internal_names::kUserEngagementEvent,
                                                                  parameters);
    }
    // Re-armed even when nothing was logged, so periodic logging continues while the app is
    // active; handleAppWillResignActiveWithScreen cancels it right after.
    rescheduleUserEngagementTimer();
    return millis;
}

void MSRSessionReporter::setSessionID(std::optional<std::int64_t> sessionID,
                                      std::optional<std::int64_t> sessionNumber) {
    MeasurementServices& services = MeasurementServices::current();
    // A nullopt ID or number is passed through as an empty value for that property.
    const auto value = [](std::optional<std::int64_t> number) -> std::optional<MSRValue> {
        if (!number) {
            return std::nullopt;
        }
        return MSRValue::initWithInt64(*number);
    };
    services.setInternalUserProperty(value(sessionID), internal_names::kSessionIDProperty, "auto");
    services.setInternalUserProperty(value(sessionNumber), internal_names::kSessionNumberProperty, "auto");
}

// --- Application and screens.

void MSRSessionReporter::handleAppDidBecomeActive() {
    {
        // Resets both starts so that inactive time is never counted, then arms the alarm and
        // starts a session only if the old one expired.
        std::lock_guard lock(mutex_);
        engagementStartUptime_ = currentUptime();
        freerideEngagementStartUptime_ = engagementStartUptime_;
    }
    rescheduleUserEngagementTimer();
    logSessionStart(true);
}

void MSRSessionReporter::handleAppWillResignActiveWithScreen(const std::optional<MSRScreen>& screen) {
    logEngagementEventAndReturnTimeWithScreen(screen, false);
    onMainQueue([](MSRAlarm& alarm) { alarm.cancel(); });
}

void MSRSessionReporter::handleScreenDidChangeFromScreen(const std::optional<MSRScreen>& previous,
                                                         const std::optional<MSRScreen>& /*next*/) {
    // Nothing is logged without a previous screen, under one second of engagement, or when
    // efficient reporting and redundant removal are both on.
    if (!previous || incurredEngagementTime() < 1.0) {
        return;
    }
    const auto remoteConfig = MSRReportersRemoteConfig();
    const bool efficient = remoteConfig->efficientEngagementReportingEnabled();
    if (efficient && remoteConfig->redundantEngagementRemovalEnabled()) {
        return;
    }
    // In efficient mode the log is marked redundant, leaving the freeride start untouched.
    logEngagementEventAndReturnTimeWithScreen(previous, efficient);
}

// --- Engagement time.

void MSRSessionReporter::rescheduleUserEngagementTimer() {
    const double interval = MSRReportersRemoteConfig()->sessionEventUserEngagementInterval();
    onMainQueue([weakSelf = weak_from_this(), interval](MSRAlarm& alarm) {
        // The notification is posted even if the reporter is gone. The engagement log runs marked
        // as on the main queue, so its own reschedule runs inline on this alarm.
        alarm.runAfterDelay(interval, [weakSelf] {
            platform::NotificationCenter::defaultCenter().post(std::string(kMSRSessionReporterEngagementTimerDidFire));
            if (const auto self = weakSelf.lock()) {
                const OnMainQueue onMain;
                self->logUserEngagementEvent();
            }
        });
    });
}

double MSRSessionReporter::incurredEngagementTimeLocked(double uptime, bool efficient) const {
    const double incurred = uptime - (efficient ? freerideEngagementStartUptime_ : engagementStartUptime_);
    // Negative when uptime is behind the start point; that case is reported as zero.
    if (incurred < 0) {
        reporter_lines::log(reporter_lines::kIncurredEngagementTimeNegativeSetting0);
        return 0.0;
    }
    return incurred;
}

double MSRSessionReporter::incurredEngagementTime() const {
    const bool efficient = MSRReportersRemoteConfig()->efficientEngagementReportingEnabled();
    std::lock_guard lock(mutex_);
    return incurredEngagementTimeLocked(currentUptime(), efficient);
}

// Returns the freeride span and restarts it, without the one-hour cap used for events. Without
// efficient reporting it returns 0 and changes nothing.
std::int64_t MSRSessionReporter::cutFreerideEngagementTimeMillis() {
    if (!MSRReportersRemoteConfig()->efficientEngagementReportingEnabled()) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    const double uptime = currentUptime();
    const double incurred = incurredEngagementTimeLocked(uptime, true);
    freerideEngagementStartUptime_ = uptime;
    return truncatedToInt64(incurred * 1000.0);
}

// Uptime drives engagement spans; wall-clock time drives session expiry and IDs.
double MSRSessionReporter::currentUptime() const { return platform::uptimeSeconds(clock_); }

double MSRSessionReporter::currentClockTime() const { return platform::secondsSince1970(clock_.now()); }

bool MSRSessionReporter::hasScheduledEngagementTimer() const {
    if (isOnQueue(*mainQueue_)) {
        return userEngagementTimer_->scheduledTimestamp().has_value();
    }
    // Off the main queue, the caller blocks until the main queue answers. Capturing this and the
    // local promise by reference relies on that wait.
    std::promise<bool> answer;
    mainQueue_->async([this, &answer] {
        const OnMainQueue onMain;
        answer.set_value(userEngagementTimer_->scheduledTimestamp().has_value());
    });
    return answer.get_future().get();
}

}  // namespace kit::measurement
