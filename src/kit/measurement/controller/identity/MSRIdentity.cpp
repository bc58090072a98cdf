/*
 * Keeps the identifiers the measurement engine attaches to its data: a persisted app instance ID
 * and hashed resettable device ID, the cached device ID, limited-ad-tracking flag and tracking
 * consent status, plus a session stitching token, diversion key, ephemeral ID and installation ID.
 * One instance per KitContext is built lazily through sharedInstance and create, and the
 * constructor fills the app's name and version fields from the info dictionary and service file.
 * Nearly all mutable state belongs to a serial worker queue: each getter refreshes through
 * refreshIdentifiersOnQueue and reads in one synchronous turn, and setters are queued
 * asynchronously, so they apply in call order. The installation ID alone uses its own mutex.
 */
#include "kit/measurement/controller/MSRIdentity.h"

#include "kit/core/KitContext.h"
#include "kit/core/MainBundle.h"

#include "IdentityTexts.h"
#include "kit/measurement/support/MSRLumenServiceFileUtil.h"
#include "kit/measurement/controller/MSRAEU.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/controller/MSRIdentitySupport.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRDigests.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/Bundle.h"
#include "platform/MessageFormat.h"
#include "platform/Random.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace kit::measurement {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLumenAppIDKey = "LUMEN_APP_ID";
constexpr std::string_view kIDFVCollectionKey = "LUMEN_ANALYTICS_IDFV_COLLECTION_ENABLED";
// Lifetime of a session stitching token made without a user ID: 86400 s, or 24 hours.
constexpr auto kTokenLifetime = std::chrono::seconds(86400);
// Seconds used when no cache-time setting is given or the setting is not finite.
constexpr double kDefaultAdIDCacheTime = 1.0;
constexpr double kMaximumAdIDCacheTime = 86400.0;
// A persisted diversion key of any other length is replaced.
constexpr std::size_t kDiversionKeyLength = 5;

// made becomes true only once create returns an instance, so a failed create is retried on the
// next call to sharedInstance.
struct SharedIdentity {
    std::mutex mutex;
    bool made = false;                      // guarded by mutex
    std::shared_ptr<MSRIdentity> instance;  // guarded by mutex
};

// The holder is looked up on the current KitContext rather than kept in a global static.
SharedIdentity& sharedIdentity() { return KitContext::current().service<SharedIdentity>(); }

// Absent, empty and zero device IDs are all refused.
bool isUsableDeviceID(const std::optional<std::string>& deviceID) {
    return deviceID && !deviceID->empty() && *deviceID != kMSRZeroDeviceID;
}

}  // namespace

// Empty tag passed through make_shared in create.
struct MSRIdentity::Private {};

std::shared_ptr<MSRIdentity> MSRIdentity::sharedInstance() {
    SharedIdentity& shared = sharedIdentity();
    std::lock_guard lock(shared.mutex);
    if (!shared.made) {
        // The advertising-ID settings are the shared controller's remote
        // settings, read at each refresh.
        MSRIdentityEnvironment environment;
        environment.adIDCacheTime = [] { return MSRMeasurement::remoteConfig()->adIDCacheTime(); };
        environment.gateIDFAOnATTMASEnabled = [] { return MSRMeasurement::remoteConfig()->gateIDFAOnATTMASEnabled(); };
        // Environment fields left unset fall back in the constructor to the default identity
        // support, the system random source, the system clock, the main bundle and the service
        // file on disk.
        shared.instance = create(MSRPersistedConfig::sharedInstance(), std::move(environment));
        shared.made = shared.instance != nullptr;
    }
    // Logs on every call that still yields no instance.
    if (!shared.instance) {
        identity_texts::log(identity_texts::kSharedIdentityNil);
    }
    return shared.instance;
}

std::int64_t MSRIdentity::appMeasurementLibraryVersion() {
    // The last three characters are dropped and the rest parsed: a six-digit string such as
    // "123456" gives 123. Strings shorter than 4 give 0, as does anything the parse rejects.
    if (kMSRLibraryVersionString.size() < 4) {
        return 0;
    }
    const std::string_view digits = kMSRLibraryVersionString.substr(0, kMSRLibraryVersionString.size() - 3);
    return platform::Value(digits).integerValue().value_or(0);
}

std::shared_ptr<MSRIdentity> MSRIdentity::create(std::shared_ptr<MSRPersistedConfig> persistedConfig,
                                                 MSRIdentityEnvironment environment) {
    // Without persisted config no instance is made, and sharedInstance will try again later.
    if (!persistedConfig) {
        identity_texts::log(identity_texts::kNoPersistedConfig);
        return nullptr;
    }
    return std::make_shared<MSRIdentity>(Private{}, std::move(persistedConfig), std::move(environment));
}

MSRIdentity::MSRIdentity(Private, std::shared_ptr<MSRPersistedConfig> persistedConfig,
                         MSRIdentityEnvironment environment)
    : persistedConfig_(std::move(persistedConfig)),
      identitySupport_(environment.identitySupport ? std::move(environment.identitySupport)
                                                   : MSRDefaultIdentitySupport::sharedInstance()),
      random_(std::move(environment.random)),
      clock_(environment.clock),
      adIDCacheTimeSetting_(std::move(environment.adIDCacheTime)),
      gateIDFAOnATTMASEnabled_(std::move(environment.gateIDFAOnATTMASEnabled)),
      queue_(std::make_unique<platform::SerialQueue>("MSRIdentityWorkerQueue")) {
    // Values passed in the environment win over the main bundle and the service file on disk.
    const platform::Value info =
        environment.infoDictionary ? std::move(*environment.infoDictionary) : kit::mainBundle().infoDictionary();
    auto serviceFile = std::move(environment.serviceFileDictionary);
    if (!serviceFile) {
        if (auto read = MSRLumenServiceFileUtil::dictionaryFromLumenServiceInfoPlist()) {
            serviceFile = std::move(*read->asDictionary());
        }
    }
    if (serviceFile && !serviceFile->empty()) {
        const auto found = serviceFile->find(kLumenAppIDKey);
        if (found != serviceFile->end() && found->second.isString()) {
            appIDFromLMP_ = *found->second.asString();
        }
        // Logs when the "HLOAnalytics" class is registered but the service file's app ID is
        // missing, not a string or empty.
        if (kit::classRegistry().contains("HLOAnalytics") && appIDFromLMP_.value_or("").empty()) {
            identity_texts::log(identity_texts::kServiceFileAppIDEmpty);
        }
    }
    if (const platform::Value* idfv = info.find(kIDFVCollectionKey); idfv != nullptr && idfv->isNumber()) {
        // Only a numeric flag is stored; any other type is ignored without logging.
        isIDFVCollectionEnabledNumber_ = *idfv;
        MSRMeasurementMonitor().logWithLevel(
            identity_texts::kInfoPlistFlag.level, identity_texts::kInfoPlistFlag.code,
            platform::formatMessage(identity_texts::kInfoPlistFlag.text,
                                    {platform::MessageArgument(kIDFVCollectionKey),
                                     platform::MessageArgument(idfv->boolValue().value_or(false) ? "YES" : "NO")}));
    }
    if (const platform::Value* identifier = info.find("CFBundleIdentifier"); identifier && identifier->isString()) {
        appID_ = *identifier->asString();
    }
    if (const platform::Value* version = info.find("CFBundleShortVersionString"); version && version->isString()) {
        appVersion_ = *version->asString();
    }
    // Major, minor and release come from CFBundleVersion, not the short version string; fields
    // past the third are ignored, and missing ones leave those members untouched.
    if (const platform::Value* build = info.find("CFBundleVersion"); build && build->isString()) {
        const auto fields = numericFieldsFromAppVersionNumeric(*build->asString());
        if (!fields.empty()) {
            appVersionMajor_ = fields[0];
        }
        if (fields.size() > 1) {
            appVersionMinor_ = fields[1];
        }
        if (fields.size() > 2) {
            appVersionRelease_ = fields[2];
        }
    }
    // The first app instance ID is made here unless analytics storage is denied; the first refresh
    // then makes one if this step was skipped.
    if (!persistedConfig_->appInstanceID() && !MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
        persistedConfig_->setAppInstanceID(randomAppInstanceID());
    }
}

// Dropped in the body, so the queue goes before any other member is destroyed; queued work
// captures this.
MSRIdentity::~MSRIdentity() { queue_.reset(); }

platform::TimePoint MSRIdentity::now() const {
    return clock_ != nullptr ? clock_->now() : std::chrono::system_clock::now();
}

std::chrono::duration<double> MSRIdentity::adIDCacheTime() const {
    // A non-finite setting falls back to 1 s, then the value is clamped to 0..86400: 100000 gives
    // 86400 and -5 gives 0. At 0 the cache never holds, and every call refreshes.
    double seconds = adIDCacheTimeSetting_ ? adIDCacheTimeSetting_() : kDefaultAdIDCacheTime;
    if (!std::isfinite(seconds)) {
        seconds = kDefaultAdIDCacheTime;
    }
    return std::chrono::duration<double>(std::clamp(seconds, 0.0, kMaximumAdIDCacheTime));
}

void MSRIdentity::refreshIdentifiersOnQueue() {
    const platform::TimePoint current = now();
    std::optional<std::string> appInstanceID = persistedConfig_->appInstanceID();
    // Skips the refresh only while an app instance ID exists and the last refresh is within the
    // cache time. A timestamp later than now, as after the clock moves back, forces a refresh.
    if (appInstanceID && lastAppInstanceIDUpdateTimestamp_ && *lastAppInstanceIDUpdateTimestamp_ <= current &&
        current - *lastAppInstanceIDUpdateTimestamp_ < adIDCacheTime()) {
        return;
    }
    // A missing app instance ID alone forces the writes at the end.
    bool changed = !appInstanceID;
    std::optional<std::string> hash = persistedConfig_->hashedResettableDeviceID();
    std::optional<std::string> deviceID = resettableDeviceID_;

    std::int64_t status = kMSRTrackingUnsupported;
    // Without platform identity or limited-ad-tracking support the status stays unsupported. A
    // platform status of 0 becomes not-determined, 1 to 3 pass through unchanged, and any other
    // value leaves it unknown.
    if (identitySupport_->hasPlatformIdentitySupport() && identitySupport_->hasLimitedAdTracking()) {
        status = kMSRTrackingUnknown;
        if (identitySupport_->hasAppDataConsentStatus()) {
            const std::int64_t platformStatus = identitySupport_->appDataConsentStatus();
            if (platformStatus == 0) {
                status = kMSRTrackingNotDetermined;
            } else if (platformStatus >= 1 && platformStatus <= 3) {
                status = platformStatus;
            }
        }
    }
    const bool gateOpen = status == kMSRTrackingAuthorized;

    const bool adStorageDenied = MSRConsentSettingsUtil::isAdStorageDenied();
    std::optional<std::string> candidate;
    // With ad storage denied the cached device ID is dropped and none is fetched.
    if (adStorageDenied) {
        deviceID.reset();
    } else if (gateOpen || !(gateIDFAOnATTMASEnabled_ && gateIDFAOnATTMASEnabled_())) {
        candidate = identitySupport_->resettableDeviceID();
    }

    if (isUsableDeviceID(candidate)) {
        const std::optional<std::string> candidateHash = msr_MD5String(*candidate);
        // A new hash replaces the stored one. If there was a stored hash, the device changed and a
        // fresh app instance ID is made, with the reset user property flagged; a first hash keeps
        // the current ID.
        if (candidateHash && candidateHash != hash) {
            if (hash) {
                // Another device ID: the app instance starts over.
                appInstanceID = randomAppInstanceID();
                persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(true);
            }
            hash = candidateHash;
            changed = true;
        }
        deviceID = candidate;
    } else if (candidate && *candidate == kMSRZeroDeviceID) {
        deviceID.reset();
    }

    if (changed) {
        // Each write is withheld while its kind of storage is denied; the hash written may be the
        // one already stored.
        if (!MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
            persistedConfig_->setAppInstanceID(appInstanceID ? *appInstanceID : randomAppInstanceID());
        }
        if (!adStorageDenied) {
            persistedConfig_->setHashedResettableDeviceID(hash);
        }
    }
    // Stamped only after a full refresh; a refresh skipped by the cache keeps the older stamp.
    lastAppInstanceIDUpdateTimestamp_ = current;
    // After the fetch: the answer follows the ID just read, not the one before.
    limitedAdTracking_ = identitySupport_->limitedAdTracking();
    resettableDeviceID_ = deviceID;
    appleConsentStatus_ = status;
}

void MSRIdentity::updateIdentifiers() {
    // Asked before every stored event: an idle queue refreshes in the
    // caller's turn rather than wake its thread for a cached answer.
    queue_->asyncOrRunIfIdle([this] { refreshIdentifiersOnQueue(); });
}

// Each read below refreshes first, in the same turn of the queue: the same
// order as a queued refresh followed by the read, without a second turn.
void MSRIdentity::updateIdentifiersAndWait() {
    queue_->sync([this] { refreshIdentifiersOnQueue(); });
}

std::optional<std::string> MSRIdentity::appInstanceID() {
    // While analytics storage is denied, returns nothing at once without a queue turn or a
    // refresh.
    if (MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
        return std::nullopt;
    }
    return queue_->syncResult([this] {
        refreshIdentifiersOnQueue();
        return persistedConfig_->appInstanceID();
    });
}

void MSRIdentity::setAppInstanceID(std::optional<std::string> appInstanceID) {
    // Queued, so a later read through the queue sees the new value.
    queue_->async(
        [this, appInstanceID = std::move(appInstanceID)] { persistedConfig_->setAppInstanceID(appInstanceID); });
}

std::optional<std::string> MSRIdentity::hashedResettableDeviceID() {
    // While ad storage is denied, returns nothing at once without a queue turn or a refresh.
    if (MSRConsentSettingsUtil::isAdStorageDenied()) {
        return std::nullopt;
    }
    return queue_->syncResult([this] {
        refreshIdentifiersOnQueue();
        return persistedConfig_->hashedResettableDeviceID();
    });
}

// The cached device ID from the last full refresh, not read from persisted config.
std::optional<std::string> MSRIdentity::resettableDeviceID() {
    return queue_->syncResult([this] {
        refreshIdentifiersOnQueue();
        return resettableDeviceID_;
    });
}

bool MSRIdentity::limitedAdTracking() {
    return queue_->syncResult([this] {
        refreshIdentifiersOnQueue();
        return limitedAdTracking_;
    });
}

std::int64_t MSRIdentity::appleConsentStatus() {
    return queue_->syncResult([this] {
        refreshIdentifiersOnQueue();
        return appleConsentStatus_;
    });
}

bool MSRIdentity::hasLimitedAdTracking() {
    updateIdentifiersAndWait();
    // Asked of the identity support directly after the refresh, not taken from cached state.
    return identitySupport_->hasLimitedAdTracking();
}

bool MSRIdentity::isFromAppStore() const { return MSRAEU::isFAS(); }

std::optional<std::string> MSRIdentity::appIDFromLMP() {
    return queue_->syncResult([this] { return appIDFromLMP_; });
}

void MSRIdentity::setAppIDFromLMP(std::string_view appID) {
    // Empty IDs are logged and dropped before reaching the queue.
    if (appID.empty()) {
        identity_texts::log(identity_texts::kEmptyAppID);
        return;
    }
    queue_->async([this, appID = std::string(appID)] {
        // Only the first accepted call takes effect. The constructor sets the value from the
        // service file without setting this flag, so that first call still replaces it.
        if (appIDFromLMPTaken_) {
            return;
        }
        appIDFromLMPTaken_ = true;
        appIDFromLMP_ = appID;
    });
}

bool MSRIdentity::shouldSetLastAdvertisingIDResetUserProperty() {
    return queue_->syncResult([this] { return persistedConfig_->shouldSetLastAdvertisingIDResetUserProperty(); });
}

void MSRIdentity::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
    queue_->async([this, value] { persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(value); });
}

std::string MSRIdentity::randomAppInstanceID() {
    // An injected random source wins over the system one.
    platform::RandomSource& source = random_ ? *random_ : platform::systemRandom();
    std::uint64_t high = source.next();
    std::uint64_t low = source.next();
    // Version 4, variant 10.
    high = (high & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};
    // Sets nibble 3 of high to 4 and the top two bits of low to 10, so the 13th character is '4'
    // and the 17th is one of 8, 9, A or B.
    low = (low & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // 32 uppercase hexadecimal characters with no dashes: high's nibbles fill characters 0 to 15,
    // most significant first, and low's fill 16 to 31.
    std::string text(32, '0');
    for (int index = 0; index < 16; ++index) {
        text[static_cast<std::size_t>(15 - index)] = kHex[(high >> (4 * index)) & 0xF];
        text[static_cast<std::size_t>(31 - index)] = kHex[(low >> (4 * index)) & 0xF];
    }
    return text;
}

std::optional<std::string> MSRIdentity::sessionStitchingTokenWithSessionNumber(std::int64_t sessionNumber,
                                                                               bool sessionExpired,
                                                                               bool userIDAvailable) {
    if (MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
        return std::nullopt;
    }
    return queue_->syncResult([&]() -> std::optional<std::string> {
        // The token survives an identical call, or a move from an expired session n to session n+1
        // that is live. Last (5, expired) then (6, live) keeps it, but (6, expired) or (7, live)
        // resets it.
        const bool sameSession = sessionNumber == lastSessionNumber_ && sessionExpired == lastIsSessionExpired_;
        const bool resumedAfterExpiry =
            sessionNumber == lastSessionNumber_ + 1 && lastIsSessionExpired_ && !sessionExpired;
        if (!sameSession && !resumedAfterExpiry) {
            resetSessionStitchingTokenOnWorkerQueue();
        }
        lastSessionNumber_ = sessionNumber;
        lastIsSessionExpired_ = sessionExpired;
        const platform::TimePoint current = now();
        // Expiry applies only without a user ID; with one, an existing token is kept whatever its
        // expiration time.
        if (!userIDAvailable && sessionStitchingTokenExpirationTime_ &&
            *sessionStitchingTokenExpirationTime_ <= current) {
            resetSessionStitchingTokenOnWorkerQueue();
        }
        if (!sessionStitchingToken_) {
            sessionStitchingToken_ = randomAppInstanceID();
            // A token made with a user ID has no expiration time, so it lasts until the next
            // session-based reset.
            if (!userIDAvailable) {
                sessionStitchingTokenExpirationTime_ =
                    current + std::chrono::duration_cast<platform::TimePoint::duration>(kTokenLifetime);
            }
        }
        return sessionStitchingToken_;
    });
}

void MSRIdentity::resetSessionStitchingToken() {
    queue_->async([this] { resetSessionStitchingTokenOnWorkerQueue(); });
}

void MSRIdentity::resetSessionStitchingTokenOnWorkerQueue() {
    sessionStitchingToken_.reset();
    sessionStitchingTokenExpirationTime_.reset();
}

std::string MSRIdentity::diversionKey() {
    return queue_->syncResult([this] {
        std::optional<std::string> key = persistedConfig_->diversionKey();
        // A missing or wrong-length key becomes the first 5 characters of a new random ID, which
        // are high's top nibbles, and is persisted at once.
        if (!key || key->size() != kDiversionKeyLength) {
            key = randomAppInstanceID().substr(0, kDiversionKeyLength);
            persistedConfig_->setDiversionKey(key);
        }
        return *key;
    });
}

std::string MSRIdentity::ephemeralAppInstanceID() {
    return queue_->syncResult([this] {
        // Made lazily and kept only in memory until resetEphemeralAppInstanceID clears it.
        if (!ephemeralAppInstanceID_) {
            ephemeralAppInstanceID_ = randomAppInstanceID();
        }
        return *ephemeralAppInstanceID_;
    });
}

void MSRIdentity::resetEphemeralAppInstanceID() {
    queue_->async([this] { resetEphemeralAppInstanceIDOnWorkerQueue(); });
}

void MSRIdentity::resetEphemeralAppInstanceIDOnWorkerQueue() { ephemeralAppInstanceID_.reset(); }

std::optional<std::string> MSRIdentity::haloInstallationID() const {
    // Guarded by its own mutex rather than the worker queue, so reads and writes never wait for
    // queued identity work.
    std::lock_guard lock(installationMutex_);
    return haloInstallationID_;
}

void MSRIdentity::setHaloInstallationID(std::optional<std::string> installationID) {
    std::lock_guard lock(installationMutex_);
    haloInstallationID_ = std::move(installationID);
}

std::vector<std::int64_t> MSRIdentity::numericFieldsFromAppVersionNumeric(std::string_view version) {
    std::vector<std::int64_t> fields;
    std::size_t start = 0;
    // Splitting runs while start <= size so the last part is read, and empty parts are skipped.
    // "1..4." gives [1, 4], and "" gives no fields.
    while (start <= version.size()) {
        const std::size_t end = std::min(version.find('.', start), version.size());
        const std::string_view part = version.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            continue;
        }
        std::string digits;
        std::copy_if(part.begin(), part.end(), std::back_inserter(digits),
                     [](char character) { return character >= '0' && character <= '9'; });
        // Non-digit characters are dropped with a log: "1.2b.3" gives [1, 2, 3] and logs once for
        // "2b".
        if (digits.size() != part.size()) {
            identity_texts::log(identity_texts::kVersionNotNumeric);
        }
        // Saturates rather than overflows on a long run of digits.
        fields.push_back(platform::Value(digits).integerValue().value_or(0));
    }
    return fields;
}

}  // namespace kit::measurement
