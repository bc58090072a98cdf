/*
 * Records the screen views the application reports and keeps the current screen for the other
 * reporters. trackScreenWithParameters checks the name and class and swaps the current screen
 * synchronously on queue_. Then, on the same queue, it tells the session and ad exposure reporters
 * about the change and logs a screen_view event carrying the new and previous screens' parameters.
 * screenParameters and getScreenName read the current screen on queue_ for other code. Lifecycle
 * notifications set the active flags and forward to the session and ad exposure reporters.
 */
#include "kit/measurement/controller/MSRScreenViewReporter.h"

#include "kit/measurement/messages/InternalNames.h"

#include "kit/core/KitContext.h"

#include "ReporterLines.h"
#include "kit/measurement/controller/MSRAdExposureReporter.h"
#include "kit/measurement/controller/MSRReportersController.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRDataTypeValidator.h"
#include "kit/measurement/support/MSREventParameters.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <chrono>
#include <mutex>

namespace kit::measurement {

struct MSRScreenViewReporter::Private {};

namespace {

struct Shared {
    std::mutex mutex;
    std::shared_ptr<MSRScreenViewReporter> instance;                        // guarded by mutex
    platform::SchedulingClock* clock = &platform::systemSchedulingClock();  // guarded by mutex
    // Used once, to seed the first screen instance ID.
    platform::RandomSource* random = &platform::systemRandom();             // guarded by mutex
};

Shared& shared() { return KitContext::current().service<Shared>(); }

// The controller's session reporter once it has made its components.
std::shared_ptr<MSRSessionReporter> initializedSessionReporter() {
    const auto controller = MSRReportersController::current();
    // Null while there is no controller or it has not made its components, so callers skip the
    // session reporter then.
    if (!controller || !controller->didInitializeComponents()) {
        return nullptr;
    }
    return controller->sessionReporter();
}

// A screen name or class the application handed in: text of the allowed length.
bool isValidScreenObject(const platform::Value& value) {
    return value.isString() && MSRDataTypeValidator::isValidScreenParameterValue(*value.asString());
}

std::optional<std::string> stringEntry(const platform::Value::Dictionary& parameters, std::string_view key) {
    const auto found = parameters.find(key);
    // A missing key and a non-string value both read as no value.
    if (found == parameters.end() || !found->second.isString()) {
        return std::nullopt;
    }
    return *found->second.asString();
}

}  // namespace

MSRScreenViewReporter::MSRScreenViewReporter(Private, platform::SchedulingClock& clock, platform::RandomSource& random)
    : clock_(clock), currentScreenInstanceID_(MSRNumericUtil::randomInt64(random)) {}

MSRScreenViewReporter::~MSRScreenViewReporter() {
    for (const auto token : observers_) {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

std::shared_ptr<MSRScreenViewReporter> MSRScreenViewReporter::sharedInstance() {
    Shared& state = shared();
    std::lock_guard lock(state.mutex);
    if (!state.instance) {
        state.instance = std::make_shared<MSRScreenViewReporter>(Private{}, *state.clock, *state.random);
        // Called after make_shared, because weak_from_this is empty until a shared_ptr owns the
        // object.
        state.instance->observeNotifications();
    }
    return state.instance;
}

void MSRScreenViewReporter::setSharedInstanceSources(platform::SchedulingClock& clock, platform::RandomSource& random) {
    Shared& state = shared();
    std::lock_guard lock(state.mutex);
    state.clock = &clock;
    state.random = &random;
}

void MSRScreenViewReporter::observeNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::weak_ptr<MSRScreenViewReporter> weakSelf = weak_from_this();
    // Each observer holds the reporter weakly and calls its handler only while the reporter is
    // alive; the tokens are kept so the destructor can remove them.
    const auto observe = [&](std::string_view name, void (MSRScreenViewReporter::*handler)()) {
        observers_.push_back(center.addObserver(std::string(name), nullptr, [weakSelf, handler](const auto&) {
            if (const auto self = weakSelf.lock()) {
                ((*self).*handler)();
            }
        }));
    };
    observe(MSRWindowDidResignKeyNotification(), &MSRScreenViewReporter::handleWindowDidResign);
    observe(MSRApplicationDidBecomeActiveNotification(), &MSRScreenViewReporter::handleApplicationDidBecomeActive);
    observe(MSRApplicationWillResignActiveNotification(), &MSRScreenViewReporter::handleApplicationWillResignActive);
}

void MSRScreenViewReporter::trackScreenWithParameters(const platform::Value::Dictionary& parameters, double timestamp) {
    MSRMonitor& monitor = MSRMeasurementMonitor();
    // Before the first becomes-active notification, every view is accepted; after it, views are
    // refused while the app is inactive.
    if (!isAppActive_.load() && appHasBeenInitialized_.load()) {
        reporter_lines::log(monitor, reporter_lines::kCannotLogScreenViewEventWhen);
        return;
    }
    const auto name = parameters.find("screen_name");
    // Name and class may be absent, but if present they must be valid strings, or the whole view
    // is refused.
    if (name != parameters.end() && !isValidScreenObject(name->second)) {
        reporter_lines::log(monitor, reporter_lines::kReceivedInvalidNameScreen, name->second);
        return;
    }
    const auto screenClass = parameters.find("screen_class");
    if (screenClass != parameters.end() && !isValidScreenObject(screenClass->second)) {
        reporter_lines::log(monitor, reporter_lines::kReceivedInvalidClassScreen, screenClass->second);
        return;
    }
    // An instance ID is used up even if later checks on the queue drop the view.
    MSRScreen next(stringEntry(parameters, "screen_name"), stringEntry(parameters, "screen_class"),
                   incrementScreenInstanceID());
    next.setManuallyTracked(true);
    next.setEventTimestamp(timestamp);
    reporter_lines::log(monitor, reporter_lines::kLoggingScreenViewScreenNameScreen,
                        next.name().value_or(std::string()), next.className().value_or(std::string()));

    // Reading the previous screen and setting the new one is one step, so two
    // screen views from two threads each see the other's screen or none.
    std::optional<MSRScreen> previous;
    queue_.sync([&] {
        previous = currentScreen_;
        currentScreen_ = next;
    });

    // Copy of the raw parameters, validated later on the queue.
    MSRObjectDictionary objects;
    for (const auto& [key, value] : parameters) {
        objects.emplace(key, value);
    }
    // Runs after the swap above on the same serial queue, so notifications and events come out in
    // the order the screens were set.
    queue_.async([weakSelf = weak_from_this(), previous = std::move(previous), next = std::move(next),
                  objects = std::move(objects)] {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // The change is posted before this screen's event is logged.
        self->postScreenDidChangeNotificationWithPreviousScreen(previous, next);
        std::optional<MSRParameters> validated = MSRValidatedEventParameters(objects, "screen_view", true);
        if (validated) {
            // Name and class are removed because the screen parameters merged in later carry them
            // under the internal names.
            validated->erase("screen_name");
            validated->erase("screen_class");
        }
        self->logViewScreenEventWithPreviousScreen(previous, next, validated);
    });
}

MSRParameters MSRScreenViewReporter::screenParameters() {
    MSRParameters parameters;
    // Empty when the app is inactive after first becoming active, when there is no current screen,
    // or when screen parameters are not allowed.
    if (!isAppActive_.load() && appHasBeenInitialized_.load()) {
        return parameters;
    }
    queue_.sync([&] {
        if (!currentScreen_ || !allowScreenParameters_.load()) {
            return;
        }
        parameters.emplace(std::string(internal_names::kScreenIDParameter),
                           MSRValue::initWithInt64(currentScreen_->instanceID()));
        // An empty class or name is left out rather than sent as empty text.
        if (const auto& className = currentScreen_->className(); className && !className->empty()) {
            parameters.emplace(std::string(internal_names::kScreenClassParameter),
                               MSRValue::initWithString(*className));
        }
        if (const auto& name = currentScreen_->name(); name && !name->empty()) {
            parameters.emplace(std::string(internal_names::kScreenNameParameter), MSRValue::initWithString(*name));
        }
    });
    return parameters;
}

void MSRScreenViewReporter::getScreenName(std::optional<std::string>* name, std::optional<std::string>* screenClass) {
    // Either pointer may be null, and that output is then skipped.
    if (name == nullptr && screenClass == nullptr) {
        return;
    }
    queue_.sync([&] {
        if (name != nullptr) {
            *name = currentScreen_ ? currentScreen_->name() : std::nullopt;
        }
        if (screenClass != nullptr) {
            *screenClass = currentScreen_ ? currentScreen_->className() : std::nullopt;
        }
    });
}

void MSRScreenViewReporter::setScreenName(const std::optional<std::string>& /*name*/,
                                          const std::optional<std::string>& /*screenClass*/) {
    // Ignores its arguments; screens change only through trackScreenWithParameters.
    reporter_lines::log(reporter_lines::kIgnoringCallSetScreenNameScreenClass);
}

void MSRScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(const std::optional<MSRScreen>& previous,
                                                                              const std::optional<MSRScreen>& next) {
    // Nothing is posted while the app is inactive or while posting is switched off.
    if (!isAppActive_.load() || !allowPostScreenDidChangeNotification_.load()) {
        return;
    }
    // The session reporter is told only when there was a previous screen; the ad exposure reporter
    // is always told and ignores a change that has none.
    if (previous) {
        if (const auto sessionReporter = initializedSessionReporter()) {
            sessionReporter->handleScreenDidChangeFromScreen(previous, next);
        }
    }
    MSRAdExposureReporter::sharedInstance()->handleScreenDidChangeFromScreen(previous, next);
}

void MSRScreenViewReporter::logViewScreenEventWithPreviousScreen(const std::optional<MSRScreen>& previous,
                                                                 const std::optional<MSRScreen>& next,
                                                                 const std::optional<MSRParameters>& parameters) {
    // Nothing is logged when there is no screen or when screen_view events are switched off.
    if (!next || !allowScreenViewEvent_.load()) {
        return;
    }
    if (!isAppActive_.load() && appHasBeenInitialized_.load()) {
        reporter_lines::log(reporter_lines::kScreenViewEventNotLogged);
        return;
    }
    // Validated parameters go in first, so the screen and previous-screen values overwrite any
    // keys they share.
    MSRParameters event = parameters.value_or(MSRParameters{});
    for (auto& [key, value] : MSRScreenParametersForScreen(*next)) {
        event.insert_or_assign(key, value);
    }
    if (previous) {
        for (auto& [key, value] : MSRPreviousScreenParametersForScreen(*previous)) {
            event.insert_or_assign(key, value);
        }
        const auto sessionReporter = initializedSessionReporter();
        // Engagement time is added only with a previous screen, an initialized session reporter
        // and the remote switch on; a cut of under 1 ms is left out.
        if (sessionReporter && MSRReportersRemoteConfig()->efficientEngagementReportingEnabled()) {
            if (const std::int64_t millis = sessionReporter->cutFreerideEngagementTimeMillis(); millis >= 1) {
                event.insert_or_assign(std::string(internal_names::kEngagementTimeParameter),
                                       MSRValue::initWithInt64(millis));
            }
        }
    }
    event.insert_or_assign(std::string(internal_names::kManualScreenTrackingParameter), MSRValue::initWithInt64(1));
    // The event is dropped if, after all merges, it lacks the screen parameters that
    // MSRHasScreenParameters looks for.
    if (!MSRHasScreenParameters(event)) {
        reporter_lines::log(reporter_lines::kScreenViewEventNotLoggedScreen);
        return;
    }
    // Set only when the event goes out, so a dropped view never becomes the previous screen.
    previousScreen_ = next;
    MeasurementServices& services = MeasurementServices::current();
    // Manual views keep the timestamp passed to trackScreenWithParameters; others are logged
    // without one.
    if (next->isManuallyTracked()) {
        services.logInternalEventWithOrigin("app", internal_names::kScreenViewEvent, next->eventTimestamp(), event);
    } else {
        services.logInternalEventWithOrigin("auto", internal_names::kScreenViewEvent, event);
    }
}

void MSRScreenViewReporter::handleApplicationDidBecomeActive() {
    isAppActive_.store(true);
    // Once this is set, views are refused whenever the app is later inactive.
    appHasBeenInitialized_.store(true);
    if (const auto sessionReporter = initializedSessionReporter()) {
        sessionReporter->handleAppDidBecomeActive();
    }
    MSRAdExposureReporter::sharedInstance()->handleAppDidBecomeActive();
}

void MSRScreenViewReporter::handleApplicationWillResignActive() {
    // Passes no screen, so the ad exposure reporter falls back to the current screen's parameters.
    if (const auto sessionReporter = initializedSessionReporter()) {
        sessionReporter->handleAppWillResignActiveWithScreen(std::nullopt);
    }
    MSRAdExposureReporter::sharedInstance()->handleAppWillResignActiveWithScreen(std::nullopt);
}

// The only place isAppActive_ becomes false; resigning active does not clear it.
void MSRScreenViewReporter::handleApplicationDidEnterBackground() { isAppActive_.store(false); }

// Returns the new value, one above the value fetch_add read. Example: a stored INT64_MAX yields
// INT64_MIN.
std::int64_t MSRScreenViewReporter::incrementScreenInstanceID() {
    // Wraps like the two's-complement counter it is rather than overflowing.
    return static_cast<std::int64_t>(
        static_cast<std::uint64_t>(currentScreenInstanceID_.fetch_add(1, std::memory_order_relaxed)) + 1);
}

void MSRScreenViewReporter::waitUntilIdleForTesting() {
    // Returns only after all work queued before it has run.
    queue_.sync([] {});
}

}  // namespace kit::measurement
