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
// makes the concern objects over them, starts the engine, and resets and
// wipes it. The public operations marked "any thread" only hand a block to
// the worker queue; the others run on that queue.
//
// Event entry, user properties, the configuration fetch, the write
// pipeline, the lifecycle reports, on-device conversion, the uploader and
// the bundler are objects of their own: each holds its state, reaches what
// it needs through a collaborators struct the controller fills, and
// declares its operations in its own header. The facade's calls they carry
// out are handed to them here.
namespace kit::measurement {

class MSRAudience;
class MSRConfigurationFetch;
class MSRDatabase;
class MSRDeepLinks;
class MSREventEntry;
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
class MSRUserProperties;

class MSRMeasurement final : public MSRMeasurementController,
                             public LMUNetworkLoggerDelegate,
                             public LMUNetworkReachabilityDelegate,
                             public std::enable_shared_from_this<MSRMeasurement> {
public:
    // ===== Shared instance and construction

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

    // ===== The facade's and the deep links' calls

    void setEnabled(bool enabled) override;                   // any thread
    void reachabilityDidChange() override;                    // any thread
    void setSessionTimeoutInterval(double seconds) override;  // any thread
    bool wasEnabledDuringInitialization() override;
    bool hasInitializedComponents() override { return didInitializeComponents(); }
    bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) override;
    void paymentQueueUpdatedTransactions(const std::vector<platform::PaymentTransaction>& transactions) override;
    void handleNonFirstOpenEventURL(const std::string& url, double eventTimestamp) override;  // any thread
    void logEventWithOrigin(const MSREventRequest& request) override;                         // any thread
    void setDefaultEventParameters(const std::optional<platform::Value::Dictionary>& parameters) override;  // any
    void handleInternalEventOnWorkerQueue(const MSREvent& event) override;
    void setUserAttribute(const MSRUserAttribute& attribute) override;     // any thread
    void removeUserAttribute(const MSRUserAttribute& attribute) override;  // any thread
    void setUserPropertyInDatabaseOnWorkerQueue(const MSRUserAttribute& attribute) override;
    void userPropertiesIncludingInternal(bool includingInternal,
                                         std::function<void(platform::Value::Dictionary)> callback) override;
    void maxUserPropertiesForOrigin(std::string_view origin, std::function<void(std::int64_t)> callback) override;
    std::optional<bool> shouldDisableAdPersonalization() override;             // any thread
    void sessionIDWithCompletion(MSRSessionIDCompletion completion) override;  // any thread
    void setUserData(const platform::Value::Dictionary& userData) override;    // any thread
    void updateSchedule() override;
    void setIsNetworkRequestPending(bool pending) override;  // any thread
    void LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                 const LMUNetworkLogContexts& contexts) override;
    void LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                 const std::optional<std::string>& context) override;
    void LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message) override;

    // The purchased transactions not seen before, handed to `callback` off
    // the worker queue. Any thread.
    void filterPurchaseTransactions(const std::vector<platform::PaymentTransaction>& transactions,
                                    std::function<void(std::vector<platform::PaymentTransaction>)> callback);
    // Seconds since 1970: when "_fot" was set, else the earliest time any
    // user property was set; 0 (logged) when the properties cannot be read
    // or there are none. Worker queue.
    double firstOpenTimestamp();
    // Subscribes once per process. Any thread.
    static void subscribeForAppDidFinishLaunchingNotifications();
    void handleAppWillResignActiveEvent();  // any thread

    // ===== Components and concern objects

    bool didInitializeComponents() const { return didInitializeComponents_.load(); }
    bool isEnabled() const;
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
    // Each owns its concern's state. Worker queue.
    MSREventEntry& eventEntry() { return *eventEntry_; }
    MSRUserProperties& userProperties() { return *userProperties_; }
    MSRConfigurationFetch& configurationFetch() { return *configurationFetch_; }
    MSREventWritePipeline& writePipeline() { return *writePipeline_; }
    MSRLifecycleReports& lifecycleReports() { return *lifecycleReports_; }
    MSROnDeviceConversion& onDeviceConversion() { return *onDeviceConversion_; }
    MSRMeasurementUploader& uploader() { return *uploader_; }
    MSRMeasurementBundler& bundler() { return *bundler_; }

private:
    struct Private {};

public:
    MSRMeasurement(Private, const MSRMeasurementStartOptions& options, MSRMeasurementEnvironment environment);

private:
    // Makes the concern objects over the controller's components.
    void makeConcerns(std::optional<std::vector<std::string>> safelistedEvents);
    // Hands `block` to the worker queue under `blockID`; the block runs with
    // the controller when it still exists, and does nothing otherwise.
    void scheduleWeakBlock(std::string_view blockID, std::function<void(MSRMeasurement&)> block);
    double nowSince1970() const;  // on the controller's clock
    // The remote settings, or the defaults before the start made them.
    std::shared_ptr<MSRRemoteConfig> remoteConfigOrDefault();
    // The Info.plist the deep links and the user properties read.
    const platform::Value& infoDictionary() const;

    // Enablement and the one-time start, in its order.
    bool shouldEnableMeasurement() const;
    void setEnabledOnWorkerQueue(bool enabled);
    bool startMeasurementOnWorkerQueue();
    bool initializeComponentsOnWorkerQueue();
    bool takeSharedIdentity();
    void applyStartConsentAndPendingWipe();
    void refreshIdentifiers();
    bool openStoreAndSettings();
    void prepareStore();
    void runStartReports();
    void startReportersAndObservers();
    bool shouldWipeDataWithAppID(std::string_view appID, const std::optional<std::string>& appIDFromLMP,
                                 const std::optional<std::string>& persistedAppIDFromLMP) const;
    void setProspectiveConsentSettings();
    void updatePersistedAppIDFromLMP();
    void tcfClientSetConsentFromData();
    bool wipeoutAnalyticsDataAndResetComponents();
    // The application's notifications and the network's reachability.
    static void handleAppDidFinishLaunching(const platform::Value& userInfo);
    static bool isHaloRemoteConfigSDKPresent();
    void subscribeForAppForegroundBackgroundNotifications();
    void handleAppDidBecomeActiveEvent();
    void setReachabilityDelegateToSelf(bool observe);
    std::shared_ptr<platform::Executor> workerQueueExecutor();

    // Confined to the worker queue unless noted.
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
    // The configured app ID before the last wipe, reported with first open.
    std::optional<std::string> previousLMPAppID_;

    // The concern objects, made with the controller; they go with it.
    std::unique_ptr<MSREventWritePipeline> writePipeline_;
    std::unique_ptr<MSRLifecycleReports> lifecycleReports_;
    std::unique_ptr<MSROnDeviceConversion> onDeviceConversion_;
    std::unique_ptr<MSREventEntry> eventEntry_;
    std::unique_ptr<MSRUserProperties> userProperties_;
    std::unique_ptr<MSRConfigurationFetch> configurationFetch_;
    std::unique_ptr<MSRMeasurementUploader> uploader_;
    std::unique_ptr<MSRMeasurementBundler> bundler_;
    std::shared_ptr<platform::Executor> workerQueueExecutor_;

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
