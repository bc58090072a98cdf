#pragma once

#include "kit/core/network/Network.h"
#include "kit/measurement/controller/MSRAnalyticsSeams.h"
#include "kit/measurement/controller/MSRMeasurementEnvironment.h"
#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRRecords.h"
#include "platform/Value.h"
#include "platform/concurrency/Timers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The measurement engine's controller: one per process. It owns the worker
// queue, the store, the remote settings, the identity and the reporters,
// makes the concern objects over them and starts the engine. The public
// operations may be called from any thread and only hand a block to the
// worker queue; the operations named "...OnWorkerQueue" (and every other
// one not marked "any thread") run on that queue.
//
// Its own sources under controller/measurement/ are construction and start,
// event entry, user properties, and the configuration fetch with the app
// notifications. The write pipeline, the lifecycle reports, on-device
// conversion, the uploader and the bundler are objects of their own: each
// holds its state, reaches what it needs through a collaborators struct the
// controller fills, and declares its operations in its own header.
namespace kit::measurement {

class MSRAudience;
class MSRDatabase;
class MSRDeepLinks;
class MSREventWritePipeline;
class MSRIdentity;
class MSRLifecycleReports;
class MSRMeasurementBundler;
class MSRMeasurementUploader;
class MSROnDeviceConversion;
class MSRRemoteConfig;
class MSRScheduler;
class MSRSearchAdReporter;
class MSRSessionReporter;
class MSRTCFClient;

class MSRMeasurement final : public MSRMeasurementController,
                             public LMUNetworkLoggerDelegate,
                             public LMUNetworkReachabilityDelegate,
                             public std::enable_shared_from_this<MSRMeasurement> {
public:
    // ===== Shared instance, construction, enablement, start, accessors

    // The one controller of the process. The first call with a non-empty
    // app ID makes it; an empty app ID logs and makes none, and later calls
    // do nothing. Any thread.
    static std::shared_ptr<MSRMeasurement> initializeSharedInstance(const MSRMeasurementStartOptions& options,
                                                                    MSRMeasurementEnvironment environment = {});
    static bool hasSharedInstance();
    static std::shared_ptr<MSRMeasurement> sharedInstance();
    // The shared controller's remote settings, else the defaults. Any thread.
    static std::shared_ptr<MSRRemoteConfig> remoteConfig();
    // Puts the shared controller's answers into the seams the lower
    // libraries and the facade read (see the kit's notes). Done when the
    // shared instance is made; tests call it themselves.
    static void installControllerServices();
    // The factory the facade calls; installs the controller's services.
    static std::shared_ptr<MSRMeasurementControllerFactory> makeFactory(MSRMeasurementEnvironment environment = {});

    // Null for an empty app ID (logged).
    static std::shared_ptr<MSRMeasurement> initWithAppID(const MSRMeasurementStartOptions& options,
                                                         MSRMeasurementEnvironment environment = {});
    ~MSRMeasurement() override;
    MSRMeasurement(const MSRMeasurement&) = delete;
    MSRMeasurement& operator=(const MSRMeasurement&) = delete;

    bool shouldEnableMeasurement() const;
    void setEnabled(bool enabled) override;  // any thread
    void setEnabledOnWorkerQueue(bool enabled);
    bool startMeasurementOnWorkerQueue();
    bool shouldWipeDataWithAppID(std::string_view appID, const std::optional<std::string>& appIDFromLMP,
                                 const std::optional<std::string>& persistedAppIDFromLMP) const;
    void setProspectiveConsentSettings();
    void updatePersistedAppIDFromLMP();
    bool didInitializeComponents() const { return didInitializeComponents_.load(); }
    void setDidInitializeComponents(bool value) { didInitializeComponents_.store(value); }
    void reachabilityDidChange() override;                    // any thread
    void setSessionTimeoutInterval(double seconds) override;  // any thread
    // The deep links' way to the uploader and the write pipeline.
    void updateSchedule() override;
    void setIsNetworkRequestPending(bool pending) override;  // any thread
    void handleInternalEventOnWorkerQueue(const MSREvent& event) override;
    void tcfClientSetConsentFromData();

    MSRDatabase* database();
    std::shared_ptr<MSRIdentity> identity();
    std::shared_ptr<LMUNetwork> network();
    std::shared_ptr<MSRPersistedConfig> persistedConfig();
    std::shared_ptr<MSRRemoteConfig> remoteConfigInstance();
    MSRScheduler& scheduler();
    std::shared_ptr<MSRSessionReporter> sessionReporter();
    std::shared_ptr<MSRSearchAdReporter> searchAdReporter();
    std::shared_ptr<MSRTCFClient> tcfClient();
    platform::SchedulingClock& clock() { return *clock_; }
    bool isEnabled() const;
    bool wasEnabledDuringInitialization() override;
    bool hasInitializedComponents() override { return didInitializeComponents(); }
    bool isAnalyticsCollectionEnabled() const;
    bool isAnalyticsCollectionDeactivated() const;
    const std::string& appID() const { return appID_; }
    // The concern objects, each owning its concern's state. Worker queue.
    MSROnDeviceConversion& onDeviceConversion() { return *onDeviceConversion_; }
    MSRLifecycleReports& lifecycleReports() { return *lifecycleReports_; }
    MSREventWritePipeline& writePipeline() { return *writePipeline_; }
    MSRMeasurementUploader& uploader() { return *uploader_; }
    MSRMeasurementBundler& bundler() { return *bundler_; }

    // ===== Event entry, default parameters and backfill

    void logEventWithOrigin(const MSREventRequest& request) override;  // any thread
    void logEventOnWorkerQueueWithOrigin(const MSREventRequest& request);
    void logEventOnWorkerQueue(const MSREvent& event, bool notifyEventListeners);
    void logEvent(const std::optional<MSREvent>& event);  // any thread
    void setDefaultEventParameters(const std::optional<platform::Value::Dictionary>& parameters) override;  // any
    void handleSetDefaultEventParametersOnWorkerQueue(const std::optional<platform::Value::Dictionary>& parameters,
                                                      bool backfillEvents);
    bool shouldBackfillEvents();
    // `eventFilter` empty: every stored event.
    void backfillEventsWithParameters(const MSRObjectDictionary& parameters, bool isPublic,
                                      const std::function<bool(const MSRRawEventData&)>& eventFilter);
    platform::Value::Dictionary parametersWithAddedDefaultEventParameters(
        const platform::Value::Dictionary& parameters);
    double backfillStartTimestampForSessionID(std::int64_t sessionID);
    // Whether a stored row belongs to the session that starts at
    // `backfillStartTimestamp` and has none yet.
    bool shouldBackfillSessionID(double backfillStartTimestamp, const MSRRawEventData& row);
    void backfillSessionID(std::int64_t sessionID, std::int64_t sessionNumber);
    std::optional<std::string> previousFirstOpenCount();
    void setPreviousFirstOpenCount(const std::optional<std::string>& count);

    // ===== User properties and user data

    void setUserAttribute(const MSRUserAttribute& attribute) override;  // any thread
    void setUserAttributeOnWorkerQueue(const MSRUserAttribute& attribute);
    void setUserPropertyInDatabaseOnWorkerQueue(const MSRUserAttribute& attribute) override;
    // The same, answering whether the property was stored.
    bool storeUserPropertyOnWorkerQueue(const MSRUserAttribute& attribute);
    void removeUserAttribute(const MSRUserAttribute& attribute) override;  // any thread
    void removeUserAttributeOnWorkerQueue(const MSRUserAttribute& attribute);
    // The callbacks of these readers run on the global queue, never on the
    // worker queue; nothing is called once the controller is gone.
    void userAttributeWithName(std::string_view name,
                               std::function<void(std::optional<MSRUserAttribute>)> callback);  // any thread
    void userPropertiesIncludingInternal(bool includingInternal,
                                         std::function<void(platform::Value::Dictionary)> callback) override;
    void maxUserPropertiesForOrigin(std::string_view origin, std::function<void(std::int64_t)> callback) override;
    // True: disable, false: allow; nothing when no source decides.
    std::optional<bool> shouldDisableAdPersonalization() override;  // any thread
    bool shouldAllowAdNetworkRegistration() const;                  // any thread
    void setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    bool hasUserPropertyUserIDOnWorkerQueue();
    // The completion runs once, on the worker queue.
    void sessionIDWithCompletion(MSRSessionIDCompletion completion) override;  // any thread
    void setUserData(const platform::Value::Dictionary& userData) override;    // any thread

    // ===== Configuration fetch, reset and wipe, app notifications

    void fetchRemoteConfig();
    void networkRemoteConfigFetchCompletionHandler(const std::optional<HTTPURLResponse>& response,
                                                   const std::optional<std::vector<std::uint8_t>>& data,
                                                   const std::optional<platform::Error>& error);
    bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) override;
    bool wipeoutAnalyticsDataAndResetComponents();
    void paymentQueueUpdatedTransactions(const std::vector<platform::PaymentTransaction>& transactions) override;
    void filterPurchaseTransactions(const std::vector<platform::PaymentTransaction>& transactions,
                                    std::function<void(std::vector<platform::PaymentTransaction>)> callback);
    // Subscribes once per process.
    static void subscribeForAppDidFinishLaunchingNotifications();
    static void handleAppDidFinishLaunching(const platform::Value& userInfo);
    void subscribeForAppForegroundBackgroundNotifications();
    void handleAppDidBecomeActiveEvent();
    void handleAppWillResignActiveEvent();
    static bool isHaloRemoteConfigSDKPresent();
    void handleNonFirstOpenEventURL(const std::string& url, double eventTimestamp) override;  // any thread
    void LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                 const LMUNetworkLogContexts& contexts) override;
    void LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                 const std::optional<std::string>& context) override;
    void LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message) override;

private:
    struct Private {};

public:
    MSRMeasurement(Private, const MSRMeasurementStartOptions& options, MSRMeasurementEnvironment environment);

private:
    // Hands `block` to the worker queue under `blockID`; the block runs with
    // the controller when it still exists, and does nothing otherwise.
    void scheduleWeakBlock(std::string_view blockID, std::function<void(MSRMeasurement&)> block);
    // Seconds since 1970, on the controller's clock.
    double nowSince1970() const;
    bool initializeComponentsOnWorkerQueue();
    // The steps of the start, in order.
    bool takeSharedIdentity();
    void applyStartConsentAndPendingWipe();
    void refreshIdentifiers();
    bool openStoreAndSettings();
    void prepareStore();
    void runStartReports();
    void startReportersAndObservers();

    // ----- Construction and start. Confined to the worker queue unless noted.
    platform::SchedulingClock* clock_;
    MSRMeasurementEnvironment environment_;
    const std::string databaseName_;
    const std::string appID_;
    std::atomic<bool> didInitializeComponents_{false};
    std::mutex initializeComponentsLock_;
    std::shared_ptr<MSRPersistedConfig> persistedConfig_;
    std::shared_ptr<LMUNetwork> network_;
    std::shared_ptr<MSRScheduler> scheduler_;
    std::shared_ptr<MSREManager> experimentManager_;
    std::shared_ptr<MSRIdentity> identity_;
    std::shared_ptr<MSRDatabase> database_;
    // The components other threads reach through the installed services
    // (identity provider, reporters, settings): written by the start on the
    // worker queue under componentsMutex_, read elsewhere under it.
    mutable std::mutex componentsMutex_;
    std::shared_ptr<MSRRemoteConfig> remoteConfig_;
    std::unique_ptr<MSRAudience> audience_;
    std::shared_ptr<MSRSessionReporter> sessionReporter_;
    std::shared_ptr<MSRSearchAdReporter> searchAdReporter_;
    std::shared_ptr<MSRTCFClient> tcfClient_;
    std::shared_ptr<MSRDeepLinks> deepLinks_;  // made with the controller, then read-only
    double initTimestamp_ = 0;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> wasEnabledDuringInitialization_{false};
    // The switches given at construction.
    const bool isAnalyticsCollectionEnabled_;
    const bool isAnalyticsCollectionDeactivated_;

    // ----- Event entry.
    // The remote settings, or the defaults before the start made them.
    std::shared_ptr<MSRRemoteConfig> remoteConfigOrDefault();
    std::int64_t storedFirstOpenCount();

    // ----- User properties.
    // The Info.plist the personalised-ads and ad-network settings come from.
    const platform::Value& infoDictionary() const;

    // ----- The concern objects, made with the controller and confined to
    // the worker queue; each owns its concern's state.
    std::unique_ptr<MSREventWritePipeline> writePipeline_;
    std::unique_ptr<MSRLifecycleReports> lifecycleReports_;
    std::unique_ptr<MSROnDeviceConversion> onDeviceConversion_;
    std::unique_ptr<MSROnDeviceConversion> makeOnDeviceConversion();
    std::unique_ptr<MSRLifecycleReports> makeLifecycleReports();
    std::unique_ptr<MSREventWritePipeline> makeWritePipeline(std::optional<std::vector<std::string>> safelistedEvents);

    // ----- Upload, bundling and sampling. The uploader (the upload timer,
    // the batch in flight, the suspension) and the bundler own their state
    // and reach the controller only through the collaborators it makes them
    // with; both live on the worker queue and go with the controller.
    std::unique_ptr<MSRMeasurementUploader> makeUploader();
    std::unique_ptr<MSRMeasurementBundler> makeBundler();
    std::unique_ptr<MSRMeasurementUploader> uploader_;
    std::unique_ptr<MSRMeasurementBundler> bundler_;
    void setReachabilityDelegateToSelf(bool observe);
    std::shared_ptr<platform::Executor> workerQueueExecutor();
    std::shared_ptr<platform::Executor> workerQueueExecutor_;

    // ----- Configuration fetch, reset and wipe, notifications.
    // The steps of a configuration fetch's answer.
    void recordFailedConfigurationFetch(int status, const std::optional<platform::Error>& error, double now);
    bool recordUnchangedConfiguration(int status, double now);
    bool applyFetchedConfiguration(const HTTPURLResponse& response,
                                   const std::optional<std::vector<std::uint8_t>>& data, double now);
    void finishConfigurationFetch(bool timestampUpdated);
    std::optional<std::string> previousLMPAppID_;
    bool shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
    // Removes the controller's lifecycle observers when it goes.
    struct NotificationSubscription {
        NotificationSubscription() = default;
        NotificationSubscription(const NotificationSubscription&) = delete;
        NotificationSubscription& operator=(const NotificationSubscription&) = delete;
        ~NotificationSubscription();
        std::vector<std::uint64_t> tokens;
    };
    std::unique_ptr<NotificationSubscription> notificationSubscription_;
};

}  // namespace kit::measurement
