/*
 * Stores, removes and reads user properties, and answers the personalised-ads, ad-network
 * registration and session-ID questions for the measurement controller. Public calls copy their
 * arguments into blocks that run on the worker queue only while the controller lives. Results go
 * back on the global queue, except for the session ID, which is completed on the worker queue.
 * Storing checks whether collection is enabled, handles a change of user ID, forwards the
 * non-personalised-ads value and enforces per-origin and public limits for new names. The
 * ad-personalisation decision consults persisted config, consent settings, the plist flag and
 * default consent, in that order.
 */
#include "MSRUserProperties.h"

#include "UserPropertiesLines.h"
#include "UserPropertyNames.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRLogDescriptions.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/Bundle.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

// User properties, the personalised-ads decision, the session ID and user
// data.
namespace kit::measurement {

using namespace user_properties_lines;

namespace {

// Info-dictionary key read by shouldAllowAdNetworkRegistration. If it is absent or not a number,
// registration is allowed.
constexpr std::string_view kAllowAdNetworkRegistrationKey = "LUMEN_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED";
// An internal property of one origin is refused once its origin has this
// many; the same number the public query reports.
constexpr std::int64_t kMaxUserPropertiesPerOrigin = 25;
// The code passed to MSRLogErrorEvent when a property limit refuses a new name.
constexpr std::int64_t kUserPropertyLimitErrorCode = 9;

// Substituted whenever the database getter returns null, so a missing store follows the same
// logging path as a failed query.
platform::Error noStoreError() {
    return msr_errorWithCode(MSRErrorCode::invalidArgument, "The measurement store is not open");
}

// A stored value read as a 64-bit number: doubles cut toward zero, within range.
std::int64_t int64FromValue(const MSRValue& value) {
    // For example, int64 42 gives 42, double 3.9 gives 3 and -3.9 gives -3. NaN, infinities,
    // values beyond ±9.2e18 and every non-numeric value give 0.
    if (value.isInt64()) {
        return value.int64Value();
    }
    if (value.isDouble()) {
        const double number = value.doubleValue();
        if (std::isfinite(number) && number >= -9.2e18 && number <= 9.2e18) {
            return static_cast<std::int64_t>(number);
        }
    }
    return 0;
}

// Plist numbers and booleans are both numbers to the settings read here.
bool isPlistNumber(const platform::Value& value) { return value.isNumber() || value.isBool(); }

// Each character is passed to tolower as an unsigned char, so bytes above 127 are never given as
// negative values.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return text;
}

}  // namespace

MSRUserProperties::MSRUserProperties(MSRUserPropertiesCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

// Wraps the block in a guard on the controller's lifetime. A block that runs after the controller
// is gone does nothing, and the work flag is passed on unchanged.
void MSRUserProperties::schedule(std::string_view blockID, std::function<void()> block, MSRBlockWork work) {
    collaborators_.scheduler.scheduleOnWorkerQueueBlockID(
        blockID,
        [lifetime = collaborators_.lifetime(), block = std::move(block)] {
            if (const auto alive = lifetime.lock()) {
                block();
            }
        },
        work);
}

double MSRUserProperties::nowSince1970() const { return platform::secondsSince1970(collaborators_.clock.now()); }

// --- Setting and removing

void MSRUserProperties::setUserAttribute(const MSRUserAttribute& attribute) {
    // The attribute is copied into the block. Storing happens later on the worker queue, so the
    // caller gets no result.
    schedule(
        "MSRMeasurement:2894", [this, attribute] { setUserAttributeOnWorkerQueue(attribute); },
        MSRBlockWork::handedOver);
}

void MSRUserProperties::setUserAttributeOnWorkerQueue(const MSRUserAttribute& attribute) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("setUserAttributeOnWorkerQueue");
    // While collection is disabled, the change is logged and dropped, and nothing in the store
    // changes.
    if (!collaborators_.isEnabled()) {
        log(kDisabledNotSet);
        return;
    }
    storeUserPropertyOnWorkerQueue(attribute);
}

// Returns true only when the attribute was written. Every refusal and failure is logged and
// returns false.
bool MSRUserProperties::storeUserPropertyOnWorkerQueue(const MSRUserAttribute& attribute) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("setUserPropertyInDatabaseOnWorkerQueue");
    const std::string nameDescription = MSRUserPropertyNameDescription(attribute.name());
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        log(kExistenceQueryFailed, nameDescription, noStoreError());
        return false;
    }
    // A failed existence query refuses the write, because the limit check below needs to know
    // whether the name is new.
    const auto exists = database->containsUserAttributeWithName(attribute.name());
    if (!exists) {
        log(kExistenceQueryFailed, nameDescription, exists.error());
        return false;
    }
    // This applies only when a user ID is already stored. Values are compared by their
    // descriptions, so setting the same ID again keeps both the stitching token and the reset
    // marker.
    if (attribute.name() == kUserIDProperty && *exists) {
        // A new user: the stitching token and the reset marker belonged to the old one.
        const auto stored = database->userAttributeWithName(kUserIDProperty);
        if (stored && stored->has_value() && (*stored)->value().description() != attribute.value().description()) {
            if (const auto identity = collaborators_.identity()) {
                identity->resetSessionStitchingToken();
            }
            if (const auto deleted = database->deleteUserAttributeWithName(kLastAdvertisingIDResetProperty); !deleted) {
                log(kPropertyNotRemoved, MSRUserPropertyNameDescription(kLastAdvertisingIDResetProperty),
                    deleted.error());
            }
        }
    }
    // The non-personalised-ads value is forwarded as a 64-bit integer before storing. For example,
    // 1.0 becomes 1 and a string becomes 0.
    if (attribute.name() == kNonPersonalizedAdsProperty) {
        collaborators_.updateAdPersonalizationConsentFromNPAValue(
            MSRValue::initWithInt64(int64FromValue(attribute.value())));
    }
    // Limits apply only to new names. Overwriting an existing property is never refused for count.
    if (!*exists) {
        const bool isPublic = attribute.isPublic();
        const auto count =
            isPublic ? database->publicUserAttributeCount() : database->userAttributeCountForOrigin(attribute.origin());
        if (!count) {
            log(kCountQueryFailed, attribute.origin(), count.error());
            return false;
        }
        const auto settings = collaborators_.remoteConfig();
        // Public properties use the settings' limit, or the default settings' limit when no
        // settings exist. Internal ones are capped at 25 per origin.
        const std::int64_t limit =
            isPublic ? std::int64_t{settings != nullptr ? settings->maxPublicUserProperties()
                                                        : MSRRemoteConfig::defaultInstance()->maxPublicUserProperties()}
                     : kMaxUserPropertiesPerOrigin;
        // For example, with 25 internal properties already stored for an origin, a 26th new name
        // is refused and the error event is logged. With 24 stored, it is accepted.
        if (*count >= limit) {
            log(kOriginLimitReached, attribute.origin(), nameDescription, attribute.value().description());
            MSRLogErrorEvent(kUserPropertyLimitErrorCode);
            return false;
        }
    }
    if (const auto stored = database->updateUserAttribute(attribute); !stored) {
        log(kPropertyNotSet, nameDescription, attribute.value().description(), stored.error());
        return false;
    }
    log(kPropertySet, nameDescription, attribute.value().description());
    return true;
}

void MSRUserProperties::removeUserAttribute(const MSRUserAttribute& attribute) {
    schedule(
        "MSRMeasurement:2849", [this, attribute] { removeUserAttributeOnWorkerQueue(attribute); },
        MSRBlockWork::handedOver);
}

void MSRUserProperties::removeUserAttributeOnWorkerQueue(const MSRUserAttribute& attribute) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("removeUserAttributeOnWorkerQueue");
    if (!collaborators_.isEnabled()) {
        log(kDisabledNotRemoved);
        return;
    }
    const std::string nameDescription = MSRUserPropertyNameDescription(attribute.name());
    // For a user ID, the stitching token is reset before the delete is attempted, so it is reset
    // even when the delete fails.
    if (const auto identity = collaborators_.identity(); attribute.name() == kUserIDProperty && identity != nullptr) {
        identity->resetSessionStitchingToken();
    }
    MSRDatabase* database = collaborators_.database();
    // A missing store becomes an error value, so both cases share the single failure log below.
    const auto deleted = database != nullptr ? database->deleteUserAttributeWithName(attribute.name())
                                             : platform::Expected<void>(platform::unexpected(noStoreError()));
    if (!deleted) {
        log(kPropertyNotRemoved, nameDescription, deleted.error());
        return;
    }
    log(kPropertyRemoved, nameDescription);
}

// --- Reading back

void MSRUserProperties::userAttributeWithName(std::string_view name,
                                              std::function<void(std::optional<MSRUserAttribute>)> callback) {
    // Without a callback, nothing is scheduled and no read happens.
    if (!callback) {
        log(kNoNameCallback);
        return;
    }
    // The name is copied into a std::string because the view may not outlive the call.
    schedule("MSRMeasurement:3035", [this, name = std::string(name), callback = std::move(callback)] {
        std::optional<MSRUserAttribute> attribute;
        if (MSRDatabase* database = collaborators_.database()) {
            if (auto read = database->userAttributeWithName(name)) {
                attribute = std::move(*read);
            } else {
                log(kReadByNameFailed, MSRUserPropertyNameDescription(name), read.error());
            }
        } else {
            log(kReadByNameFailed, MSRUserPropertyNameDescription(name), noStoreError());
        }
        // The callback always runs on the global queue. It receives no attribute when the store is
        // missing or the read fails.
        platform::globalQueue().async([callback, attribute = std::move(attribute)] { callback(attribute); });
    });
}

void MSRUserProperties::userPropertiesIncludingInternal(bool includingInternal,
                                                        std::function<void(platform::Value::Dictionary)> callback) {
    if (!callback) {
        log(kNoPropertiesCallback);
        return;
    }
    schedule("MSRMeasurement:3090", [this, includingInternal, callback = std::move(callback)] {
        platform::Value::Dictionary properties;
        MSRDatabase* database = collaborators_.database();
        auto read = database != nullptr
                        ? database->userAttributesIncludingInternal(includingInternal)
                        : platform::Expected<std::vector<MSRUserAttribute>>(platform::unexpected(noStoreError()));
        if (!read) {
            log(kReadAllFailed, read.error());
        } else {
            for (const auto& attribute : *read) {
                const MSRValue& value = attribute.value();
                // Empty names are logged and skipped. Values that are neither string, double nor
                // int64 are skipped silently. A failed read hands over an empty dictionary.
                if (attribute.name().empty()) {
                    log(kInvalidPublicProperty);
                } else if (const std::string* text = value.stringValue()) {
                    properties[attribute.name()] = platform::Value(*text);
                } else if (value.isDouble()) {
                    properties[attribute.name()] = platform::Value(value.doubleValue());
                } else if (value.isInt64()) {
                    properties[attribute.name()] = platform::Value(value.int64Value());
                }
            }
        }
        platform::globalQueue().async([callback, properties = std::move(properties)] { callback(properties); });
    });
}

void MSRUserProperties::maxUserPropertiesForOrigin(std::string_view origin,
                                                   std::function<void(std::int64_t)> callback) {
    // The answer is the fixed per-origin limit of 25, whatever the origin and however many
    // properties are stored.
    if (origin.empty()) {
        log(kNoMaxOrigin);
        return;
    }
    if (!callback) {
        log(kNoMaxCallback, origin);
        return;
    }
    platform::globalQueue().async([callback = std::move(callback)] { callback(kMaxUserPropertiesPerOrigin); });
}

// --- Personalised ads

std::optional<bool> MSRUserProperties::shouldDisableAdPersonalization() {
    // Returns true to disable personalisation, false to allow it and no value when no source
    // decides. A persisted setting wins first. A value that is not a boolean counts as false, so
    // for example a stored number leads to disabling.
    if (const auto allowed = collaborators_.persistedConfig->allowPersonalizedAds(); allowed && !allowed->isNull()) {
        return !allowed->boolValue().value_or(false);
    }
    if (const auto settings = MSRConsentSettingsUtil::consentSettings();
        settings && settings->find(kMSRConsentTypeAdPersonalization) != settings->end()) {
        // An entry that is neither granted nor denied allows nothing.
        return MSRConsentSettingsUtil::adPersonalization().value_or(0) == 0;
    }
    // A plist flag that is present but not a number returns false at once, and the default consent
    // settings are never consulted.
    if (const platform::Value* flag = collaborators_.infoDictionary().find(kMSRPlistDefaultAllowAdPersonalization)) {
        if (isPlistNumber(*flag)) {
            // Records that the plist flag decided, before returning its negation. For example, a
            // flag of 0 returns true.
            collaborators_.noteAdPersonalizationPlistFlag();
            return !flag->boolValue().value_or(false);
        }
        return false;
    }
    if (const auto defaults = MSRConsentSettingsUtil::defaultSettings()) {
        if (const auto entry = defaults->find(kMSRConsentTypeAdPersonalization);
            entry != defaults->end() && entry->second.isString()) {
            // The default setting is lowercased before it is compared with the consent constants.
            // Any other text falls through to no decision.
            const std::string setting = lowerCased(*entry->second.asString());
            if (setting == kMSRConsentDenied) {
                return true;
            }
            if (setting == kMSRConsentGranted) {
                return false;
            }
        }
    }
    return std::nullopt;
}

bool MSRUserProperties::shouldAllowAdNetworkRegistration() const {
    if (const platform::Value* flag = collaborators_.infoDictionary().find(kAllowAdNetworkRegistrationKey);
        flag != nullptr && isPlistNumber(*flag)) {
        // A numeric flag decides directly, with booleans counted as numbers. For example, 0
        // refuses registration.
        return flag->boolValue().value_or(false);
    }
    return true;
}

// --- User ID and the advertising-ID reset marker

void MSRUserProperties::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
    // Sets the marker at most once per stored user ID. The marker is deleted again when
    // storeUserPropertyOnWorkerQueue sees the user ID change.
    MSRScheduler::checkOnBackgroundThreadWithMethodName("setLastAdvertisingIDResetUserPropertyOnWorkerQueue");
    if (!hasUserPropertyUserIDOnWorkerQueue()) {
        return;
    }
    const auto hasMarker = collaborators_.database()->containsUserAttributeWithName(kLastAdvertisingIDResetProperty);
    // If the query fails or the marker already exists, the method returns early and the identity's
    // request flag is left as it was.
    if (!hasMarker || *hasMarker) {
        return;
    }
    if (const auto marker = MSRUserAttribute::initWithOrigin("auto", kLastAdvertisingIDResetProperty,
                                                             MSRValue::initWithInt64(1), nowSince1970())) {
        // Goes through setUserAttributeOnWorkerQueue, so the enabled check and the limits in
        // storeUserPropertyOnWorkerQueue still apply.
        setUserAttributeOnWorkerQueue(*marker);
    }
    if (const auto identity = collaborators_.identity()) {
        // The identity's flag is cleared even if the marker could not be created or stored.
        identity->setShouldSetLastAdvertisingIDResetUserProperty(false);
    }
}

bool MSRUserProperties::hasUserPropertyUserIDOnWorkerQueue() {
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return false;
    }
    // A missing store or a failed query both count as having no user ID.
    return database->containsUserAttributeWithName(kUserIDProperty).valueOr(false);
}

// --- Session ID

void MSRUserProperties::sessionIDWithCompletion(MSRSessionIDCompletion completion) {
    // Without a completion, nothing is scheduled.
    if (!completion) {
        return;
    }
    collaborators_.scheduler.scheduleOnWorkerQueueBlockID(
        "MSRMeasurement:3242", [this, lifetime = collaborators_.lifetime(), completion = std::move(completion)] {
            const auto alive = lifetime.lock();
            if (alive == nullptr) {
                completion(0, msr_errorWithCode(MSRErrorCode::sessionIDUnavailable, "Analytics deallocated"));
                return;
            }
            if (!collaborators_.isEnabled()) {
                completion(0, msr_errorWithCode(MSRErrorCode::sessionIDUnavailable, "Analytics disabled"));
                return;
            }
            if (const auto reporter = collaborators_.sessionReporter();
                reporter == nullptr || reporter->isSessionExpired()) {
                completion(0, msr_errorWithCode(MSRErrorCode::sessionIDUnavailable, "Session expired"));
                return;
            }
            if (MSRDatabase* database = collaborators_.database()) {
                if (const auto stored = database->userAttributeWithName(kSessionIDProperty);
                    stored && stored->has_value() && !(*stored)->value().isString() && !(*stored)->value().isArray()) {
                    completion(int64FromValue((*stored)->value()), std::nullopt);
                    return;
                }
            }
            completion(0, msr_errorWithCode(MSRErrorCode::sessionIDUnavailable, "Session ID not found"));
        });
}

}  // namespace kit::measurement
