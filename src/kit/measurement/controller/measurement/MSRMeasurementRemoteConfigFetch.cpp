/*
 * Handles the controller's resets and app-lifecycle hooks. A data reset runs on the worker queue:
 * it wipes persisted values, monitor data, consent, the database (or its file) and identity, then
 * restores the app instance ID and load timestamp and reports first open. Purchase transactions
 * are filtered against stored fingerprints before they reach the in-app purchase reporter. Launch,
 * become-active and resign-active notifications drive deep-link handling, a weekly remote-config
 * refresh and an upload. Network-library log calls are mapped onto the measurement monitor's
 * levels.
 */
#include "MSRConfigurationFetch.h"
#include "MSRLifecycleReports.h"
#include "MSRMeasurementUploader.h"
#include "MSROnDeviceConversion.h"
#include "RemoteConfigFetchLines.h"
#include "kit/core/CoreTexts.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/controller/MSRDeepLinks.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRInAppPurchaseTransactionReporter.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/controller/MSRScreenViewReporter.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/controller/MSRTCFClient.h"
#include "kit/measurement/messages/InternalNames.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/script/ScriptRuntime.h"
#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

// Reset and wipe, the application's lifecycle notifications, the purchase
// filter and the network log lines.
namespace kit::measurement {

using namespace remote_config_fetch_lines;

namespace {

constexpr double kConfigurationRefreshAge = 604800;  // a week

}  // namespace

bool MSRMeasurement::resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("resetAnalyticsData");
    // An absent or empty ID is refused unless analytics storage is denied; in that case the reset
    // goes ahead and the empty value is stored.
    const bool emptyID = !appInstanceID || appInstanceID->empty();
    if (emptyID) {
        if (!MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
            log(kEmptyAppInstanceID);
            return false;
        }
        log(kResettingWithEmptyAppInstanceID);
    }
    // Read before the synchronous block and used there as the new initTimestamp_, which marks the
    // start of this run for later backfill checks.
    const double loadTimestamp = MSRAnalytics::loadTimestamp();
    bool wiped = false;
    // dispatchSync waits for the block, so wiped holds its result on return. The wipe comes first
    // because its clearValues erases the persisted config that the following lines refill.
    scheduler_->dispatchSyncOnWorkerQueueBlockID("MSRMeasurement:3783", [&] {
        wiped = wipeoutAnalyticsDataAndResetComponents();
        if (!wiped) {
            return;
        }
        persistedConfig_->setAppInstanceID(appInstanceID);
        updatePersistedAppIDFromLMP();
        log(kDataReset);
        // Whether collection is on now, not the switch the controller was
        // made with: the facade or the stored state may have changed it.
        const bool collecting = enabled_.load();
        // Written only when collection isn't deactivated and deferredAnalyticsCollection() tests
        // false: 0 while collecting, 1 otherwise.
        if (!isAnalyticsCollectionDeactivated_ && !MSRAnalytics::deferredAnalyticsCollection()) {
            MSRAnalytics::setDeferredAnalyticsCollection(platform::Value(std::int64_t{collecting ? 0 : 1}));
        }
        initTimestamp_ = loadTimestamp;
        persistedConfig_->setLoadTimestampValue(platform::Value(loadTimestamp));
        // First open is reported again after a reset, only while collecting, with the
        // personalized-ads property set just before it.
        if (collecting) {
            lifecycleReports_->setPersonalizedAdsUserPropertyOnWorkerQueue();
            lifecycleReports_->reportFirstOpenOnWorkerQueue();
        }
    });
    return wiped;
}

bool MSRMeasurement::wipeoutAnalyticsDataAndResetComponents() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("wipeoutAnalyticsDataAndResetComponents");
    log(kResetting);
    // The LMP app ID is saved into previousLMPAppID_ before clearValues erases it, so the
    // lifecycle reports can still read it through their getter.
    onDeviceConversion_->resetPSMCounts();
    previousLMPAppID_ = persistedConfig_->appIDFromLMP();
    persistedConfig_->clearValues();
    MSRMeasurementMonitor().clearMonitoringData();
    // Consent settings are cleared only when ad personalization is set; otherwise default and
    // delegated settings stay.
    if (MSRConsentSettingsUtil::adPersonalization()) {
        MSRConsentSettingsUtil::unsetAdPersonalization();
        MSRConsentSettingsUtil::setDefaultSettings(std::nullopt);
        MSRConsentSettingsUtil::setDelegatedSettings(std::nullopt);
    }
    // What waited for a batch of the old data is gone with it.
    uploader_->forgetBundlesInFlight();
    if (database_ != nullptr) {
        // On a failed reset the method returns false at once, after the steps above have run and
        // before remote config, session reporter and identity are touched.
        if (const auto reset = database_->reset(); !reset) {
            log(kDatabaseNotReset, reset.error());
            return false;
        }
        if (remoteConfig_ != nullptr) {
            remoteConfig_->reset();
        }
        // Other threads read the reporter through its accessor.
        auto reporter = MSRSessionReporter::initWithPersistedConfig(persistedConfig_, *clock_);
        // The new reporter takes the current enabled_ value. A null reporter is stored as null,
        // which later calls such as setSessionTimeoutInterval check for.
        if (reporter != nullptr) {
            reporter->setReportingEnabled(enabled_);
        }
        // The lock covers only the swap; the reporter is built outside it.
        std::lock_guard lock(componentsMutex_);
        sessionReporter_ = std::move(reporter);
    } else {
        // Without an open database the file is deleted by path instead. A missing file makes
        // remove return false with no error code, so only other failures are logged, and the
        // method still returns true.
        const std::filesystem::path path = MSRMeasurementFilePath(databaseName_);
        std::error_code error;
        if (!path.empty() && !std::filesystem::remove(path, error) && error) {
            log(kOldDatabaseNotDeleted, error.message());
        }
    }
    // Identifiers are refreshed and waited for before the ephemeral app instance ID and session
    // stitching token are reset.
    if (identity_ != nullptr) {
        identity_->updateIdentifiersAndWait();
        identity_->resetEphemeralAppInstanceID();
        identity_->resetSessionStitchingToken();
    }
    return true;
}

double MSRMeasurement::firstOpenTimestamp() {
    // Before the start opened the store there are no properties to read.
    auto attributes = database_ != nullptr
                          ? database_->userAttributesIncludingInternal(true)
                          : platform::Expected<std::vector<MSRUserAttribute>>(std::vector<MSRUserAttribute>{});
    if (!attributes) {
        log(kUserPropertiesQueryFailed, attributes.error());
        return 0;
    }
    if (attributes->empty()) {
        log(kNoUserProperties);
        return 0;
    }
    // Returns the first-open property's last-set time as soon as it is found; otherwise the
    // earliest last-set time of any property. Example: properties set at 50 and 30 with no
    // first-open property give 30. A failed query or no properties give 0.
    double earliest = std::numeric_limits<double>::max();
    for (const MSRUserAttribute& attribute : *attributes) {
        if (attribute.name() == internal_names::kFirstOpenTimeProperty) {
            return attribute.lastSetTimestamp();
        }
        earliest = std::min(earliest, attribute.lastSetTimestamp());
    }
    return earliest;
}

void MSRMeasurement::paymentQueueUpdatedTransactions(const std::vector<platform::PaymentTransaction>& transactions) {
    filterPurchaseTransactions(transactions, [](std::vector<platform::PaymentTransaction> filtered) {
        MSRInAppPurchaseTransactionReporter::sharedInstance().paymentQueueUpdatedFilteredTransactions(filtered);
    });
}

void MSRMeasurement::filterPurchaseTransactions(
    const std::vector<platform::PaymentTransaction>& transactions,
    std::function<void(std::vector<platform::PaymentTransaction>)> callback) {
    // Only purchased transactions pass. A transaction is kept when it has no fingerprint, when
    // there is no database, or when its fingerprint couldn't be stored; it is also kept when its
    // fingerprint is newly inserted. A fingerprint already stored drops it as a duplicate.
    // Example: the same purchased transaction in two calls is delivered the first time only.
    scheduleWeakBlock("MSRMeasurement:4209", [transactions, callback = std::move(callback)](MSRMeasurement& self) {
        std::vector<platform::PaymentTransaction> result;
        for (const platform::PaymentTransaction& transaction : transactions) {
            if (transaction.state != platform::PaymentTransactionState::purchased) {
                continue;
            }
            const std::string fingerprint =
                MSRInAppPurchaseTransactionReporter::transactionFingerprint(&transaction).value_or("");
            if (fingerprint.empty()) {
                log(kNoPurchaseFingerprint, transaction.productIdentifier);
                result.push_back(transaction);
                continue;
            }
            if (self.database_ == nullptr) {
                result.push_back(transaction);
                continue;
            }
            const auto inserted = self.database_->insertIfNotDuplicatePurchaseFingerprint(fingerprint);
            if (!inserted) {
                log(kPurchaseFingerprintNotSaved, transaction.productIdentifier, inserted.error());
                result.push_back(transaction);
            } else if (*inserted) {
                result.push_back(transaction);
            } else {
                log(kDuplicatePurchase, transaction.productIdentifier);
            }
        }
        // Delivered off the worker queue, as the reporter expects.
        platform::globalQueue().async(
            [callback, result = std::move(result)]() mutable { callback(std::move(result)); });
    });
}

void MSRMeasurement::subscribeForAppDidFinishLaunchingNotifications() {
    // The function-local static runs its initializer once per process, so the launch observer is
    // added once however many controllers subscribe. Its handler is static and holds no
    // controller.
    static const bool subscribed = [] {
        platform::NotificationCenter::defaultCenter().addObserver(
            std::string(core_texts::kApplicationDidFinishLaunchingNotification), nullptr,
            [](const platform::Notification& notification) { handleAppDidFinishLaunching(notification.userInfo); });
        return true;
    }();
    (void)subscribed;
    // The screen-view reporter keeps the app-active flag that lets a session
    // start: it observes from now on, so an activation that comes before the
    // end of launching (or without it) still counts.
    MSRScreenViewReporter::sharedInstance();
}

void MSRMeasurement::handleAppDidFinishLaunching(const platform::Value& userInfo) {
    MSRScreenViewReporter::sharedInstance();
    // Deep-link handling runs only when the user info is a non-empty dictionary; the screen-view
    // reporter is touched first either way.
    if (const auto* dictionary = userInfo.asDictionary(); dictionary != nullptr && !dictionary->empty()) {
        MSRDeepLinks::handleStoredURLAfterAppLaunchWithNotification(*dictionary,
                                                                    *MSRUserDefaults::sharedUserDefaults());
    }
}

void MSRMeasurement::subscribeForAppForegroundBackgroundNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Observers hold only a weak pointer, so they don't keep the controller alive, and they do
    // nothing once it is gone.
    const std::weak_ptr<MSRMeasurement> weak = weak_from_this();
    // Replacing notificationSubscription_ destroys the previous holder, whose destructor removes
    // its observers, so subscribing again doesn't register twice.
    notificationSubscription_ = std::make_unique<NotificationSubscription>();
    notificationSubscription_->tokens = {
        center.addObserver(std::string(core_texts::kApplicationDidBecomeActiveNotification), nullptr,
                           [weak](const platform::Notification&) {
                               if (const auto self = weak.lock()) {
                                   self->handleAppDidBecomeActiveEvent();
                               }
                           }),
        center.addObserver(std::string(core_texts::kApplicationWillResignActiveNotification), nullptr,
                           [weak](const platform::Notification&) {
                               if (const auto self = weak.lock()) {
                                   self->handleAppWillResignActiveEvent();
                               }
                           }),
    };
}

// Each token returned by addObserver is removed from the default center when the holder is
// destroyed.
MSRMeasurement::NotificationSubscription::~NotificationSubscription() {
    for (const auto token : tokens) {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

void MSRMeasurement::handleAppDidBecomeActiveEvent() {
    // The settings belong to the worker queue: the gate is read there.
    scheduleWeakBlock("MSRMeasurement:4343", [](MSRMeasurement& self) {
        // A fetch needs remote config, blocklistInternal() true, and a last update at least a week
        // from now in either direction. Example: an update 100 s ago returns here. One 8 days ago
        // fetches if the network is ready, else logs and skips.
        if (self.remoteConfig_ == nullptr || !self.remoteConfig_->blocklistInternal()) {
            return;
        }
        if (std::fabs(self.nowSince1970() - self.remoteConfig_->lastRemoteConfigUpdateTimestamp()) <
            kConfigurationRefreshAge) {
            return;
        }
        if (self.uploader_->isNetworkReadyForRequest()) {
            self.configurationFetch_->fetchRemoteConfig();
        } else {
            log(kFetchIgnoredWhilePending);
        }
    });
}

void MSRMeasurement::handleAppWillResignActiveEvent() {
    // The persisted config is synced to disk right away. The upload is queued through MSRAnalytics
    // and then scheduled on the controller, and is skipped if the controller is gone by then.
    persistedConfig_->synchronizeToDisk();
    log(kResigningActive);
    MSRAnalytics::queueOperationWithBlock([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->scheduleWeakBlock("MSRMeasurement:4396",
                                    [](MSRMeasurement& controller) { controller.uploader_->uploadData(); });
        }
    });
}

void MSRMeasurement::handleNonFirstOpenEventURL(const std::string& url, double eventTimestamp) {
    // No-op when the controller has no deep-links object.
    if (deepLinks_ != nullptr) {
        deepLinks_->handleNonFirstOpenEventURL(url, eventTimestamp);
    }
}

bool MSRMeasurement::isHaloRemoteConfigSDKPresent() { return kit::classRegistry().contains("HLORemoteConfig"); }

void MSRMeasurement::LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                             const LMUNetworkLogContexts& contexts) {
    // Network levels map to monitor levels 3→1, 4→4, 5→3, 6→6, 7→7; any other level goes to 3.
    int monitorLevel = 3;
    switch (level) {
    case 3:
        monitorLevel = 1;
        break;
    case 4:
        monitorLevel = 4;
        break;
    case 5:
        monitorLevel = 3;
        break;
    case 6:
        monitorLevel = 6;
        break;
    case 7:
        monitorLevel = 7;
        break;
    default:
        break;
    }
    MSRLogContexts converted;
    converted.reserve(contexts.size());
    // Absent contexts become default MSRLogContext entries, so each context keeps its position.
    for (const auto& context : contexts) {
        converted.push_back(context ? MSRLogContext(*context) : MSRLogContext());
    }
    MSRMeasurementMonitor().logWithLevel(monitorLevel, static_cast<std::uint64_t>(messageCode), message, converted);
}

void MSRMeasurement::LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                             const std::optional<std::string>& context) {
    // A single context becomes a one-element list; none gives an empty list, the same as the
    // three-argument overload.
    LMUNetwork_logWithLevel(level, messageCode, message,
                            context ? LMUNetworkLogContexts{context} : LMUNetworkLogContexts{});
}

void MSRMeasurement::LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message) {
    LMUNetwork_logWithLevel(level, messageCode, message, LMUNetworkLogContexts{});
}

}  // namespace kit::measurement
