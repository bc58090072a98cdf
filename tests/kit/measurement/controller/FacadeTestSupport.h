/*
 * Test support for facade tests: fakes for the measurement controller, its factory, the identity
 * and the event entry points, each recording what reaches it under its own mutex, so a test thread
 * can read what the facade's queues did. FacadeTest installs its own main queue, a TestClock and
 * these fakes as the facade's seams, all before the library is registered. start() calls
 * startWithAppID and then settle(), which advances the clock and drains the facade's queues and
 * then the main queue. The controller and the factory write to one shared Journal, so its entries
 * give the order of calls across both fakes. The destructor drains the queues twice before the
 * main queue is reset.
 */
#pragma once

#include "../support/MeasurementTestSupport.h"
#include "kit/core/HLOApp.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/HLOAnalyticsConnector.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/Timers.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kit::measurement::testing {

// What happened to the fakes, in order, across threads.
class Journal {
public:
    // Appends under the lock, so entries from different threads keep the order in which each took
    // the lock.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy, so a test can inspect the entries while fakes on other threads keep adding
    // to them.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    // Mutable so that the const entries() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Calls whose order matters go into the shared journal as short strings such as "setEnabled:1";
// events, attributes and internal events go into typed vectors of its own. The public
// configuration fields are read without a lock, so tests set them before start.
class FakeController final : public MSRMeasurementController {
public:
    explicit FakeController(Journal& journal) : journal_(journal) {}

    bool wasEnabledDuringInitialization() override { return enabledAtStart; }
    bool hasInitializedComponents() override { return true; }
    void setEnabled(bool enabled) override { journal_.add(enabled ? "setEnabled:1" : "setEnabled:0"); }
    void setSessionTimeoutInterval(double) override { journal_.add("setSessionTimeoutInterval"); }
    // Answers at once, on the caller's thread, with session ID 42 and an empty second argument.
    void sessionIDWithCompletion(MSRSessionIDCompletion completion) override { completion(42, std::nullopt); }
    bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& identifier) override {
        // An empty identifier is written as "(none)", so reset with no ID journals "reset:(none)".
        journal_.add("reset:" + identifier.value_or("(none)"));
        return resetSucceeds;
    }
    void setUserData(const platform::Value::Dictionary& userData) override {
        std::lock_guard lock(mutex_);
        userData_.push_back(userData);
        journal_.add("setUserData");
    }
    // Answers synchronously with the configured userProperties and ignores the flag.
    void userPropertiesIncludingInternal(bool, std::function<void(platform::Value::Dictionary)> callback) override {
        callback(userProperties);
    }
    void maxUserPropertiesForOrigin(std::string_view, std::function<void(std::int64_t)> callback) override {
        // With maxUserProperties empty the callback is never invoked, so anything waiting on this
        // answer keeps waiting.
        if (maxUserProperties) {
            callback(*maxUserProperties);
        }
    }
    std::vector<platform::Value::Dictionary> userData() const {
        std::lock_guard lock(mutex_);
        return userData_;
    }

    // Events, user properties and links as they reach the controller.
    void logEventWithOrigin(const MSREventRequest& request) override {
        std::lock_guard lock(mutex_);
        events_.push_back(request);
    }
    void setDefaultEventParameters(const std::optional<platform::Value::Dictionary>&) override {
        journal_.add("setDefaultEventParameters");
    }
    void setUserAttribute(const MSRUserAttribute& attribute) override {
        std::lock_guard lock(mutex_);
        // Set, remove and database writes share one vector, tagged "set", "remove" and "database",
        // so a test sees their relative order.
        attributes_.emplace_back("set", attribute);
    }
    void removeUserAttribute(const MSRUserAttribute& attribute) override {
        std::lock_guard lock(mutex_);
        attributes_.emplace_back("remove", attribute);
    }
    std::optional<bool> shouldDisableAdPersonalization() override { return disableAdPersonalization; }
    void handleNonFirstOpenEventURL(const std::string& url, double) override { journal_.add("url:" + url); }
    void handleInternalEventOnWorkerQueue(const MSREvent& event) override {
        std::lock_guard lock(mutex_);
        internalEvents_.push_back(event);
    }
    void setUserPropertyInDatabaseOnWorkerQueue(const MSRUserAttribute& attribute) override {
        std::lock_guard lock(mutex_);
        attributes_.emplace_back("database", attribute);
    }
    void updateSchedule() override { journal_.add("updateSchedule"); }
    void setIsNetworkRequestPending(bool pending) override { journal_.add(pending ? "pending:1" : "pending:0"); }

    // Each accessor returns a copy taken under mutex_.
    std::vector<MSREventRequest> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::pair<std::string, MSRUserAttribute>> attributes() const {
        std::lock_guard lock(mutex_);
        return attributes_;
    }
    std::vector<MSREvent> internalEvents() const {
        std::lock_guard lock(mutex_);
        return internalEvents_;
    }

    // Set before start.
    bool enabledAtStart = true;
    bool resetSucceeds = true;
    platform::Value::Dictionary userProperties;
    std::optional<std::int64_t> maxUserProperties;  // none: never answers
    std::optional<bool> disableAdPersonalization;

private:
    // A reference: the journal must outlive the controller, which FacadeTest ensures by declaring
    // journal_ before the fakes.
    Journal& journal_;
    mutable std::mutex mutex_;
    std::vector<platform::Value::Dictionary> userData_;                 // guarded by mutex_
    std::vector<MSREventRequest> events_;                               // guarded by mutex_
    std::vector<std::pair<std::string, MSRUserAttribute>> attributes_;  // guarded by mutex_
    std::vector<MSREvent> internalEvents_;                              // guarded by mutex_
};

// Each call journals "created", records its options and returns the same controller, so repeated
// starts share one fake controller.
class FakeFactory final : public MSRMeasurementControllerFactory {
public:
    FakeFactory(Journal& journal, std::shared_ptr<FakeController> controller)
        : journal_(journal), controller_(std::move(controller)) {}
    std::shared_ptr<MSRMeasurementController> initializeSharedInstance(
        const MSRMeasurementStartOptions& options) override {
        // The journal has its own mutex, so this entry is added before this factory's lock is
        // taken.
        journal_.add("created");
        std::lock_guard lock(mutex_);
        starts_.push_back(options);
        return controller_;
    }
    std::vector<MSRMeasurementStartOptions> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    Journal& journal_;
    std::shared_ptr<FakeController> controller_;
    mutable std::mutex mutex_;
    std::vector<MSRMeasurementStartOptions> starts_;
};

class FakeIdentity final : public MSRAnalyticsIdentity {
public:
    // A fixed app instance ID, whatever has been stored or reset.
    std::optional<std::string> appInstanceID() override { return "IDENTITYID"; }
    // Returns nextRandomID on every call, so two calls give the same ID unless the test changes
    // the field in between.
    std::string randomAppInstanceID() override { return nextRandomID; }
    void setIdentifiersOrigin(std::string_view) override {}
    void setHaloInstallationID(const std::optional<std::string>& identifier) override {
        std::lock_guard lock(mutex_);
        installationIDs_.push_back(identifier);
    }
    std::vector<std::optional<std::string>> installationIDs() const {
        std::lock_guard lock(mutex_);
        return installationIDs_;
    }
    // Returns whichever was set last: through setAppIDFromLMP or through setServiceFileAppID.
    std::optional<std::string> appIDFromLMP() override {
        std::lock_guard lock(mutex_);
        return appIDFromLMP_;
    }
    void setAppIDFromLMP(std::string_view appID) override {
        std::lock_guard lock(mutex_);
        // Each call is recorded in storedAppIDs_, so a test can tell a value the facade stored
        // from one preset by setServiceFileAppID, which storedAppIDs never shows.
        storedAppIDs_.emplace_back(appID);
        appIDFromLMP_ = std::string(appID);
    }
    // What the service file gave, before the start.
    void setServiceFileAppID(std::optional<std::string> appID) {
        std::lock_guard lock(mutex_);
        appIDFromLMP_ = std::move(appID);
    }
    std::vector<std::string> storedAppIDs() const {
        std::lock_guard lock(mutex_);
        return storedAppIDs_;
    }
    std::string nextRandomID = "0123456789ABCDEF0123456789ABCDEF";

private:
    mutable std::mutex mutex_;
    std::optional<std::string> appIDFromLMP_;                  // guarded by mutex_
    std::vector<std::string> storedAppIDs_;                    // guarded by mutex_
    std::vector<std::optional<std::string>> installationIDs_;  // guarded by mutex_
};

// The event entry points: records what arrives and keeps the listeners.
class FakeEntryPoints final : public MSRAnalyticsEntryPoints {
public:
    // kind is "event", "internal", "property" or "internalProperty", matching the override that
    // recorded it.
    struct Call {
        std::string kind;
        std::string origin;
        std::string name;
        Parameters parameters;
    };

    void logEventWithOrigin(std::string_view origin, std::string_view name, const Parameters& parameters) override {
        record({"event", std::string(origin), std::string(name), parameters});
    }
    void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                    const Parameters& parameters) override {
        record({"internal", std::string(origin), std::string(name), parameters});
    }
    void setUserPropertyString(const std::optional<std::string>& value, std::string_view name) override {
        // App user properties are recorded with origin "app" and one "value" parameter; an empty
        // value becomes "(none)".
        record({"property", "app", std::string(name), {{"value", platform::Value(value.value_or("(none)"))}}});
    }
    void setInternalUserProperty(const std::optional<platform::Value>& value, std::string_view name,
                                 std::string_view origin) override {
        // An empty value is recorded as a default-constructed Value.
        record({"internalProperty",
                std::string(origin),
                std::string(name),
                {{"value", value.value_or(platform::Value())}}});
    }
    ListenerToken addLogEventListener(LogEventListener listener) override {
        // A fresh allocation per listener: removal compares pointers, so a token removes only the
        // listener it was returned for.
        auto token = std::make_shared<int>(0);
        std::lock_guard lock(mutex_);
        listeners_.emplace_back(token, std::move(listener));
        return token;
    }
    void removeLogEventListener(const ListenerToken& token) override {
        std::lock_guard lock(mutex_);
        // Removes every entry with this token; an unknown or already removed token leaves the list
        // unchanged.
        std::erase_if(listeners_, [&](const auto& entry) { return entry.first == token; });
    }

    // Hands one logged event to the listeners, as the facade does on its queue.
    void notifyListeners(std::string_view origin, std::string_view name, const Parameters& parameters) {
        // The listeners are copied under the lock and called after it is released, so a listener
        // that adds or removes listeners does not deadlock on the non-recursive mutex_.
        std::vector<LogEventListener> listeners;
        {
            std::lock_guard lock(mutex_);
            for (const auto& entry : listeners_) {
                listeners.push_back(entry.second);
            }
        }
        for (const auto& listener : listeners) {
            listener(origin, name, parameters);
        }
    }
    std::size_t listenerCount() const {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Every recording override funnels through here, so calls_ keeps arrival order across threads.
    void record(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::pair<ListenerToken, LogEventListener>> listeners_;
};

// A facade test: fakes behind every seam, a TestClock and a main queue of
// its own, in a kit context of its own.
class FacadeTest : public MeasurementTest {
protected:
    FacadeTest() {
        // The main queue, clock and seams are all in place before registerLibrary, and before any
        // test calls start.
        platform::MainQueue::install(mainQueue_);
        MSRAnalytics::setClock(clock_);
        // Two of the five seams are left empty.
        MSRAnalytics::installSeams({factory_, identity_, nullptr, entryPoints_, nullptr});
        HLOAnalytics::registerLibrary();
    }
    ~FacadeTest() override {
        // Blocks the start left on the facade's queues post to the main
        // queue, and those still reach the facade: let both run dry first.
        for (int round = 0; round < 2; ++round) {
            MSRAnalytics::waitUntilIdleForTesting();
            mainQueue_->sync([] {});
        }
        // The facade's state ends with the test's kit context.
        mainQueue_->sync([] {});
        // Runs only after the queues are empty, so no block can still post to the queue being
        // reset.
        platform::MainQueue::reset();
    }

    // Enabled and not deactivated by default, with a fixed log tag; tests pass other flags for
    // disabled or deactivated starts.
    static platform::Value::Dictionary startOptions(bool enabled = true, bool deactivated = false) {
        return {{std::string(kMSRStartOptionEnabled), platform::Value(enabled)},
                {std::string(kMSRStartOptionDeactivated), platform::Value(deactivated)},
                {std::string(kMSRStartOptionLogTag), platform::Value("[HaloAnalytics]")}};
    }
    // Uses a fixed app ID and settles, so the start's queued work has finished when this returns.
    void start(const platform::Value::Dictionary& options = startOptions()) {
        MSRAnalytics::startWithAppID("1:123:ios:ab", "fa", options);
        settle();
    }
    // Everything queued so far has run, through any half-second pause.
    void settle() {
        // One second on the TestClock passes any pause of up to half a second before the queues
        // are drained; the main-queue sync afterwards runs whatever the facade posted there while
        // draining.
        clock_.advance(std::chrono::seconds(1));
        MSRAnalytics::waitUntilIdleForTesting();
        mainQueue_->sync([] {});
    }
    // Draining empties the list, so each call returns only the codes logged since the previous
    // drain.
    std::vector<std::int64_t> codes() { return services().drainCodes(); }
    static bool contains(const std::vector<std::int64_t>& codes, std::int64_t code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    // Declared before the fakes: members are built in declaration order and destroyed in reverse,
    // so the journal references held by controller_ and factory_ stay valid throughout.
    Journal journal_;
    std::shared_ptr<FakeController> controller_ = std::make_shared<FakeController>(journal_);
    std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>(journal_, controller_);
    std::shared_ptr<FakeIdentity> identity_ = std::make_shared<FakeIdentity>();
    std::shared_ptr<FakeEntryPoints> entryPoints_ = std::make_shared<FakeEntryPoints>();
    std::shared_ptr<platform::SerialQueue> mainQueue_ = std::make_shared<platform::SerialQueue>("TestMainQueue");
    // Starts 50 years of 365 days after the clock's epoch.
    platform::TestClock clock_{platform::TimePoint{} + std::chrono::hours(24 * 365 * 50)};
};

}  // namespace kit::measurement::testing
