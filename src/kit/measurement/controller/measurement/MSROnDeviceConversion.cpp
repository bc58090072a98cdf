/*
 * Runs on-device conversion measurement for one piece of user data through whatever
 * membership-client class is registered at run time. setUserDataOnWorkerQueue tries each kind of
 * user data in a fixed order, runs the start checks and builds a client for the first kind that
 * passes. retrievePSMResponse builds the request URL and either sends it or marks it postponed
 * until retrievePostponedPSMResponseOnWorkerQueue. handlePSMResponse counts every answer, stores a
 * match together with a consent event, or schedules a retry after a doubling delay that calls
 * retrievePSMResponse again. The flags and counters in the object (client_, the in-progress and
 * postponed flags, the start and retry counts) tie these steps together, and stored matches expire
 * after 90 days.
 */
#include "MSROnDeviceConversion.h"

#include "kit/measurement/messages/InternalNames.h"

#include "EventTexts.h"
#include "OnDeviceConversionLines.h"
#include "UserPropertiesLines.h"
#include "UserPropertyNames.h"
#include "kit/core/LaunchArguments.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRPrivateSetMembershipClient.h"
#include "kit/measurement/messages/MSRQueryString.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRLogDescriptions.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/SerialQueue.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace kit::measurement {

using namespace on_device_conversion_lines;

namespace {

// A launch argument that requestURL requires, along with debug or verbose logging, before it adds
// the client's debug key to the query.
constexpr std::string_view kDebugArgument = "-DebugOnDeviceConversionMeasurement";
constexpr std::string_view kDebugKeyQueryName = "debug_psm_key";
// The query value is in whole seconds and is rounded forward to the start of the minute after
// first open, as computed in requestURL.
constexpr std::string_view kFirstOpenQueryName = "timestamp_first_open";
// A match is dropped at the first start this long after it was stored.
constexpr double kPSMValueLifetimeSeconds = 7'776'000;  // 90 days

// The user-data entries, in the order they are tried.
constexpr std::string_view kEmailAddressKey = "email_address";
constexpr std::string_view kPhoneNumberKey = "phone_number";
constexpr std::string_view kHashedEmailAddressKey = "hashed_email_address";
constexpr std::string_view kHashedPhoneNumberKey = "hashed_phone_number";

// The stored counter of a client's kind and the query name that carries it.
struct PSMCounter {
    std::string_view propertyName;
    std::string_view queryName;
};

// Picks the stored counter and the query name for a client's input type. The two email kinds share
// "psm_count" and the two phone kinds share "psm_phone_count", but each kind keeps its own stored
// property. For example, a hashedPhoneNumber client reads kPSMHashedPhoneCountProperty and sends
// it as psm_phone_count.
PSMCounter counterForInputType(std::int64_t inputType) {
    switch (static_cast<MSRPSMInputType>(inputType)) {
    case MSRPSMInputType::phoneNumber:
        return {kPSMPhoneCountProperty, "psm_phone_count"};
    case MSRPSMInputType::hashedEmailAddress:
        return {kPSMHashedEmailCountProperty, "psm_count"};
    case MSRPSMInputType::hashedPhoneNumber:
        return {kPSMHashedPhoneCountProperty, "psm_phone_count"};
    // Covers the email-address kind and also any value outside the enumeration, so an unknown
    // input type is counted as email.
    default:
        return {kPSMEmailCountProperty, "psm_count"};
    }
}

// Hands the network's completions to the controller's worker queue until
// detached; afterwards they are dropped.
class WorkerQueueExecutor final : public platform::Executor {
public:
    // Keeps a raw pointer to the scheduler. That is acceptable only because detach clears it
    // before the controller, which owns the scheduler, goes away.
    explicit WorkerQueueExecutor(MSRScheduler& scheduler) : scheduler_(&scheduler) {}
    // The lock means a completion never reaches the scheduler once detach has returned. Work that
    // arrives after that is simply destroyed.
    void async(platform::Work work) override {
        std::lock_guard lock(mutex_);
        if (scheduler_ != nullptr) {
            scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:PSMResponse", std::move(work));
        }
    }
    // Called only from the deleter of responseQueueDetacher_, which runs when this object is
    // destroyed.
    void detach() {
        std::lock_guard lock(mutex_);
        scheduler_ = nullptr;
    }

private:
    std::mutex mutex_;
    MSRScheduler* scheduler_;  // guarded by mutex_; null once detached
};

// Before the start there may be no identity, and then clients are built with an empty app ID.
std::string clientAppID(const std::shared_ptr<MSRIdentity>& identity) {
    return identity != nullptr ? identity->appID() : std::string();
}

}  // namespace

MSROnDeviceConversion::MSROnDeviceConversion(MSROnDeviceConversionCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

MSROnDeviceConversion::~MSROnDeviceConversion() = default;

// Before remote settings exist, every limit, prefix length and interval comes from the built-in
// defaults.
std::shared_ptr<MSRRemoteConfig> MSROnDeviceConversion::currentSettings() const {
    const auto settings = collaborators_.remoteConfig();
    return settings != nullptr ? settings : MSRRemoteConfig::defaultInstance();
}

// Every timestamp in this class comes from the collaborators' clock: the first-open window,
// attribute times and match expiry.
double MSROnDeviceConversion::nowSince1970() const { return platform::secondsSince1970(collaborators_.clock.now()); }

// The registry is queried on every call rather than cached, so each check sees the class that is
// registered at that moment.
std::shared_ptr<MSRPrivateSetMembershipClientClass> MSROnDeviceConversion::PSMClientClass() const {
    return kit::classRegistry().lookup<MSRPrivateSetMembershipClientClass>(
        MSRPrivateSetMembershipClientClass::kClassName);
}

// With a client class linked, this only logs that fact. Without one, it warns only when the store
// shows email or phone request counters, which means requests were made in an earlier run. The
// hashed counters are not consulted here.
void MSROnDeviceConversion::checkPSMDependencyOnWorkerQueue() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("checkPSMDependencyOnWorkerQueue");
    if (PSMClientClass() != nullptr) {
        log(kDependencyLinked);
        return;
    }
    // With no store open yet there is no evidence of earlier use, so nothing is logged.
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return;
    }
    if (database->containsUserAttributeWithName(kPSMEmailCountProperty).valueOr(false) ||
        database->containsUserAttributeWithName(kPSMPhoneCountProperty).valueOr(false)) {
        log(kDependencyMissing);
    }
}

// --- Checks before a start

bool MSROnDeviceConversion::shouldRetrievePSMResponse() {
    // The checks run in a fixed order and the first one that fails decides which reason is logged.
    if (PSMClientClass() == nullptr) {
        log(kNotLinked);
        return false;
    }
    const auto settings = currentSettings();
    // The persisted first open is in milliseconds. For example, 1,700,000,000,000 becomes
    // 1,700,000,000 seconds. When it is 0, the load time of this run is used instead.
    const std::int64_t firstOpenMillis = collaborators_.persistedConfig->firstOpenTimestampMilliseconds();
    const double firstOpen =
        firstOpenMillis != 0 ? static_cast<double>(firstOpenMillis) / 1000 : collaborators_.initTimestamp();
    // In 64 bits: a setting read from the cache is not bounded here.
    const double window = static_cast<double>(std::int64_t{settings->maxSignInDelayInDays()} * 86'400);
    // fabs lets the window work in both directions, so a clock set before first open still passes
    // if it is within the window. The negated <= also refuses a NaN difference. For example, with
    // 7 days the window is 604,800 seconds.
    if (!(std::fabs(nowSince1970() - firstOpen) <= window)) {
        log(kOutsideFirstOpenWindow);
        return false;
    }
    // Only one request runs at a time. The flag is set in send and cleared in handlePSMResponse.
    if (isRequestInProgress_) {
        log(kAlreadyInProgress);
        return false;
    }
    // startCount_ counts the starts in this run. Only resetPSMCounts returns it to 0.
    if (startCount_ >= settings->maxPSMStartCount()) {
        log(kStartLimit);
        return false;
    }
    // A stored match stops any further lookups until maybeDeleteExpiredPSMValueOnWorkerQueue
    // removes it.
    if (MSRDatabase* database = collaborators_.database();
        database != nullptr && database->containsUserAttributeWithName(kPSMValueProperty).valueOr(false)) {
        log(kExistingMatch);
        return false;
    }
    // This check runs before setUserDataOnWorkerQueue resets retryCount_. A start whose retries
    // ran out therefore blocks every later start until resetPSMCounts.
    if (retryCount_ >= settings->maxPSMRetryCount()) {
        log(kRetryLimit);
        return false;
    }
    return true;
}

// The empty test comes first so that empty input logs its own reason instead of a general one.
bool MSROnDeviceConversion::shouldRetrievePSMResponseWithEmailAddress(std::string_view emailAddress) {
    if (emailAddress.empty()) {
        log(kEmptyEmailAddress);
        return false;
    }
    return shouldRetrievePSMResponse();
}

bool MSROnDeviceConversion::shouldRetrievePSMResponseWithPhoneNumber(std::string_view phoneNumber) {
    if (phoneNumber.empty()) {
        log(kEmptyPhoneNumber);
        return false;
    }
    // Without any client class the general check below says so. A class
    // offering only the prefixed initialiser does not count as supporting
    // phone numbers.
    if (const auto clientClass = PSMClientClass(); clientClass != nullptr && !clientClass->initWithPhoneNumber) {
        log(kPhoneNumbersUnsupported);
        return false;
    }
    return shouldRetrievePSMResponse();
}

bool MSROnDeviceConversion::shouldRetrievePSMResponseWithHashedIdentifier(
    std::span<const std::uint8_t> hashedIdentifier) {
    if (hashedIdentifier.empty()) {
        log(kEmptyHashedIdentifier);
        return false;
    }
    // This refuses only when neither hashed initialiser exists. A class with just one of them
    // passes here, and the matching PSMClientWithHashed method returns null for the other kind.
    if (const auto clientClass = PSMClientClass();
        clientClass != nullptr && !clientClass->initWithHashedEmailAddress && !clientClass->initWithHashedPhoneNumber) {
        log(kHashedIdentifiersUnsupported);
        return false;
    }
    return shouldRetrievePSMResponse();
}

// --- Clients

std::shared_ptr<MSRPrivateSetMembershipClient> MSROnDeviceConversion::PSMClientWithEmailAddress(
    std::string_view emailAddress) {
    // The prefixed initialiser is preferred and is given the settings' email prefix bit length.
    // The plain initialiser is the fallback. The result is null when the class offers neither.
    const auto clientClass = PSMClientClass();
    if (clientClass == nullptr) {
        return nullptr;
    }
    const std::string appID = clientAppID(collaborators_.identity());
    if (clientClass->initWithEmailAddressPrefixBitLength) {
        return clientClass->initWithEmailAddressPrefixBitLength(emailAddress, appID,
                                                                currentSettings()->hashPrefixBitLengthEmail());
    }
    return clientClass->initWithEmailAddress ? clientClass->initWithEmailAddress(emailAddress, appID) : nullptr;
}

std::shared_ptr<MSRPrivateSetMembershipClient> MSROnDeviceConversion::PSMClientWithPhoneNumber(
    std::string_view phoneNumber) {
    // Works the same way as the email version, but uses the phone prefix bit length.
    const auto clientClass = PSMClientClass();
    if (clientClass == nullptr) {
        return nullptr;
    }
    const std::string appID = clientAppID(collaborators_.identity());
    if (clientClass->initWithPhoneNumberPrefixBitLength) {
        return clientClass->initWithPhoneNumberPrefixBitLength(phoneNumber, appID,
                                                               currentSettings()->hashPrefixBitLengthPhone());
    }
    return clientClass->initWithPhoneNumber ? clientClass->initWithPhoneNumber(phoneNumber, appID) : nullptr;
}

std::shared_ptr<MSRPrivateSetMembershipClient> MSROnDeviceConversion::PSMClientWithHashedEmailAddress(
    std::span<const std::uint8_t> hashedEmailAddress) {
    const auto clientClass = PSMClientClass();
    // Hashed input has no unprefixed fallback. Without the hashed initialiser there is no client.
    if (clientClass == nullptr || !clientClass->initWithHashedEmailAddress) {
        return nullptr;
    }
    return clientClass->initWithHashedEmailAddress(hashedEmailAddress, clientAppID(collaborators_.identity()),
                                                   currentSettings()->hashPrefixBitLengthEmail());
}

std::shared_ptr<MSRPrivateSetMembershipClient> MSROnDeviceConversion::PSMClientWithHashedPhoneNumber(
    std::span<const std::uint8_t> hashedPhoneNumber) {
    const auto clientClass = PSMClientClass();
    if (clientClass == nullptr || !clientClass->initWithHashedPhoneNumber) {
        return nullptr;
    }
    return clientClass->initWithHashedPhoneNumber(hashedPhoneNumber, clientAppID(collaborators_.identity()),
                                                  currentSettings()->hashPrefixBitLengthPhone());
}

// --- The request

void MSROnDeviceConversion::setUserDataOnWorkerQueue(const platform::Value::Dictionary& userData) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("setUserDataOnWorkerQueue");
    // A value that is not a string reads as empty, so the email and phone checks refuse it as
    // empty input.
    const auto text = [](const platform::Value& value) -> std::string_view {
        const std::string* string = value.asString();
        return string != nullptr ? std::string_view(*string) : std::string_view();
    };
    // A value that is not data reads as an empty span, which the hashed check refuses.
    const auto bytes = [](const platform::Value& value) -> std::span<const std::uint8_t> {
        const auto* data = value.asData();
        return data != nullptr ? std::span<const std::uint8_t>(*data) : std::span<const std::uint8_t>();
    };
    // client stays null until one kind both passes its checks and yields a client. The !client
    // test in each later block skips the remaining kinds once that happens.
    std::shared_ptr<MSRPrivateSetMembershipClient> client;
    // The kinds are tried as email, phone, hashed email, then hashed phone. Each present kind
    // reruns shouldRetrievePSMResponse, so a general refusal can be logged once per key.
    if (const auto entry = userData.find(kEmailAddressKey); !client && entry != userData.end()) {
        if (shouldRetrievePSMResponseWithEmailAddress(text(entry->second))) {
            client = PSMClientWithEmailAddress(text(entry->second));
        }
    }
    if (const auto entry = userData.find(kPhoneNumberKey); !client && entry != userData.end()) {
        if (shouldRetrievePSMResponseWithPhoneNumber(text(entry->second))) {
            client = PSMClientWithPhoneNumber(text(entry->second));
        }
    }
    if (const auto entry = userData.find(kHashedEmailAddressKey); !client && entry != userData.end()) {
        if (shouldRetrievePSMResponseWithHashedIdentifier(bytes(entry->second))) {
            client = PSMClientWithHashedEmailAddress(bytes(entry->second));
        }
    }
    if (const auto entry = userData.find(kHashedPhoneNumberKey); !client && entry != userData.end()) {
        if (shouldRetrievePSMResponseWithHashedIdentifier(bytes(entry->second))) {
            client = PSMClientWithHashedPhoneNumber(bytes(entry->second));
        }
    }
    // With no client, neither counter changes and nothing is sent.
    if (client == nullptr) {
        return;
    }
    // The start is counted as soon as a client exists, even if the URL later proves invalid or the
    // request is postponed.
    ++startCount_;
    // Each start begins its own retry sequence, which also sets the exponent of the first retry
    // delay back to 0.
    retryCount_ = 0;
    client_ = std::move(client);
    retrievePSMResponse();
    log(kInitiated);
}

// Returns 0 when there is no store, no stored attribute or a failed read. Otherwise it returns the
// stored value's 64-bit integer.
std::int64_t MSROnDeviceConversion::storedCount(std::string_view propertyName) {
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return 0;
    }
    if (const auto stored = database->userAttributeWithName(propertyName); stored && stored->has_value()) {
        return (*stored)->value().int64Value();
    }
    return 0;
}

std::optional<std::string> MSROnDeviceConversion::requestURL(MSRPrivateSetMembershipClient& client) {
    // The number of failed attempts so far in this start goes to the client with each request.
    const auto base = client.PSMRequestURLWithRetryCount(retryCount_);
    if (!base || base->empty()) {
        log(kInvalidURL);
        return std::nullopt;
    }
    // The counter carries the number of answers already received for this kind, because
    // handlePSMResponse increments it on every answer. For example, after two answered email
    // requests, the query has psm_count=2.
    const PSMCounter counter = counterForInputType(client.inputType());
    std::vector<std::pair<std::string, std::string>> query{
        {std::string(counter.queryName), std::to_string(storedCount(counter.propertyName))}};
    // A missing or zero first open leaves the parameter out. Any division remainder below one
    // second is dropped first.
    if (const std::int64_t firstOpenSeconds = collaborators_.persistedConfig->firstOpenTimestampMilliseconds() / 1000;
        firstOpenSeconds > 0) {
        // The minute after the first open's minute: the service never sees the exact time.
        query.emplace_back(std::string(kFirstOpenQueryName), std::to_string(firstOpenSeconds / 60 * 60 + 60));
    }
    const auto& isFromAppStoreProbe = collaborators_.isFromAppStore;
    // An installed probe decides the App Store question. Otherwise the current measurement
    // services answer it.
    const bool isFromAppStore = isFromAppStoreProbe ? isFromAppStoreProbe() : MeasurementServices::current().isFAS();
    // The debug key is added only when all of these hold: debug or verbose logging is on, the app
    // did not come from the App Store, the client has a key and the launch argument is present.
    if ((MSRMeasurementMonitor().isDebugModeEnabled() || MSRMeasurementMonitor().isVerboseLoggingEnabled()) &&
        !isFromAppStore) {
        if (const auto debugKey = client.debugKey(); debugKey && kit::launchArgumentsContain(kDebugArgument)) {
            query.emplace_back(std::string(kDebugKeyQueryName), *debugKey);
        }
    }
    // The client's URL may or may not carry a query of its own.
    return *base + (base->find('?') == std::string::npos ? "?" : "&") + msr_queryString(query);
}

void MSROnDeviceConversion::retrievePSMResponse() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("retrievePSMResponse");
    // Works on a local copy of the shared pointer, so the client stays alive for the whole call.
    const auto client = client_;
    if (client == nullptr) {
        return;
    }
    const auto url = requestURL(*client);
    // When the URL is invalid, the attempt stops after logging. No flag changes and no retry is
    // scheduled.
    if (!url) {
        return;
    }
    // A postponed request keeps client_ and waits for retrievePostponedPSMResponseOnWorkerQueue to
    // try again.
    if (collaborators_.network == nullptr || !collaborators_.isNetworkReadyForRequest()) {
        // Without a network client (no collection host) the request waits for good.
        log(kRequestPostponed);
        isRequestPostponed_ = true;
        return;
    }
    send(client, *url);
}

void MSROnDeviceConversion::send(const std::shared_ptr<MSRPrivateSetMembershipClient>& client, const std::string& url) {
    // Cancelling first means a pending retry timer cannot fire a second request while this one is
    // running.
    if (retryAlarm_ != nullptr) {
        retryAlarm_->cancel();
    }
    isRequestInProgress_ = true;
    isRequestPostponed_ = false;
    // Cleared again at the top of handlePSMResponse, so other concerns see a pending request for
    // exactly as long as one is in flight.
    collaborators_.setIsNetworkRequestPending(true);
    const auto& network = collaborators_.network;
    network->setTimeoutInterval(currentSettings()->networkTimeout());
    // The executor is made once and reused by every later send.
    if (responseQueue_ == nullptr) {
        auto queue = std::make_shared<WorkerQueueExecutor>(collaborators_.scheduler);
        // The shared pointer owns nothing but carries a deleter. When this object is destroyed,
        // the deleter runs and detaches the executor that the network may still hold.
        responseQueueDetacher_ = std::shared_ptr<void>(nullptr, [queue](void*) { queue->detach(); });
        responseQueue_ = std::move(queue);
    }
    // This object lives as long as its controller, so the controller's
    // weak reference guards both.
    network->getURL(url, {}, responseQueue_, false,
                    [lifetime = collaborators_.lifetime(), this, client](std::optional<HTTPURLResponse> response,
                                                                         std::vector<std::uint8_t> body,
                                                                         std::optional<platform::Error> error) {
                        // The controller's lifetime is locked before this object is touched. If
                        // the controller is gone, the answer is dropped.
                        if (const auto alive = lifetime.lock()) {
                            handlePSMResponse(client, response, body, error);
                        }
                    });
}

// Does nothing unless a request was postponed. The flag is cleared first, and retrievePSMResponse
// sets it again if the network is still not ready.
void MSROnDeviceConversion::retrievePostponedPSMResponseOnWorkerQueue() {
    if (!isRequestPostponed_) {
        return;
    }
    isRequestPostponed_ = false;
    retrievePSMResponse();
}

void MSROnDeviceConversion::handlePSMResponse(const std::shared_ptr<MSRPrivateSetMembershipClient>& client,
                                              const std::optional<HTTPURLResponse>& response,
                                              std::span<const std::uint8_t> body,
                                              const std::optional<platform::Error>& error) {
    // Runs before the status is examined, so the per-kind counter grows on every answer, whether
    // it succeeded or failed.
    collaborators_.setIsNetworkRequestPending(false);
    incrementPSMCountOnWorkerQueueWithName(counterForInputType(client->inputType()).propertyName);
    // A missing response is recorded as status 0 and handled as a failure.
    const int statusCode = response ? response->statusCode : 0;
    // Only 200, 204 and 304 without an error count as success. An empty parsed value on success
    // means no match.
    if (!error && (statusCode == 200 || statusCode == 204 || statusCode == 304)) {
        if (const std::string value = client->parsedPSMValueFromResponse(body); !value.empty()) {
            log(kMatchFound);
            handlePSMValueOnWorkerQueue(value);
        } else {
            log(kNoMatch);
        }
        isRequestInProgress_ = false;
        // client_ is cleared only on success. On failure it stays so that the retry can reuse it.
        client_ = nullptr;
        collaborators_.updateSchedule();
        return;
    }
    log(kRequestFailed, statusCode, error ? MSRLogContext(*error) : MSRLogContext(nullptr));
    // The in-progress flag is cleared before the retry is scheduled, so the retry's send is not
    // refused by the start checks.
    isRequestInProgress_ = false;
    maybeSchedulePSMRetry();
    collaborators_.updateSchedule();
}

void MSROnDeviceConversion::maybeSchedulePSMRetry() {
    // The count before incrementing gives the delay exponent. For example, with an interval of 60
    // s the first failure waits 60 s and the second waits 120 s.
    const std::int32_t previous = retryCount_;
    retryCount_ = previous + 1;
    // With a maximum of 3, failures one and two schedule retries and the third only logs.
    // retryCount_ stays at 3, which also blocks new starts.
    if (retryCount_ >= currentSettings()->maxPSMRetryCount()) {
        log(kRetriesExhausted);
        return;
    }
    if (retryAlarm_ == nullptr) {
        // The alarm runs on the worker queue and is made once. send cancels it before each
        // request.
        retryAlarm_ = std::make_unique<MSRAlarm>(collaborators_.scheduler.workerQueue(),
                                                 "On-device conversion measurement timer", collaborators_.clock);
    }
    // The exponent is taken modulo 32. For example, previous 3 gives factor 8, while previous 32
    // gives factor 1 again.
    const double factor = static_cast<double>(std::uint64_t{1} << (static_cast<std::uint32_t>(previous) % 32));
    retryAlarm_->runAfterDelay(currentSettings()->PSMRetryInterval() * factor,
                               [lifetime = collaborators_.lifetime(), this] {
                                   if (const auto alive = lifetime.lock()) {
                                       retrievePSMResponse();
                                   }
                               });
}

// --- Matches and counters

void MSROnDeviceConversion::handlePSMValueOnWorkerQueue(const std::string& value) {
    // An empty value is ignored, which matches handlePSMResponse treating empty as no match.
    if (value.empty()) {
        return;
    }
    const double now = nowSince1970();
    // The match is stored as an automatic user attribute stamped with now. That stamp is what
    // maybeDeleteExpiredPSMValueOnWorkerQueue later compares against.
    if (const auto match = MSRUserAttribute::initWithOrigin(event_texts::kAutoOrigin, kPSMValueProperty,
                                                            MSRValue::initWithString(value), now)) {
        collaborators_.setUserAttribute(*match);
    } else {
        log(user_properties_lines::kPropertyNotSet, MSRUserPropertyNameDescription(kPSMValueProperty), value, nullptr);
    }
    // Each match also writes a first-open-consented event whose source parameter is "psm". The
    // event is marked realtime.
    if (auto event = MSREvent::initWithOrigin(
            event_texts::kAutoOrigin, false, event_texts::kFirstOpenConsentedEventName, now, 0,
            {{std::string(internal_names::kFirstOpenConsentSourceParameter), platform::Value("psm")}})) {
        event->setRealtime(true);
        collaborators_.writeEvent(*event);
    }
}

// Adding one saturates at the largest 64-bit value, so the stored counter never wraps around.
void MSROnDeviceConversion::incrementPSMCountOnWorkerQueueWithName(std::string_view propertyName) {
    std::int64_t count = storedCount(propertyName);
    if (count < std::numeric_limits<std::int64_t>::max()) {
        ++count;
    }
    if (const auto counter =
            MSRUserAttribute::initWithOrigin("auto", propertyName, MSRValue::initWithInt64(count), nowSince1970())) {
        collaborators_.setUserAttribute(*counter);
    }
}

// A stored match expires once 7,776,000 seconds (90 days) separate its last set time from now, in
// either direction because of fabs.
void MSROnDeviceConversion::maybeDeleteExpiredPSMValueOnWorkerQueue() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("maybeDeleteExpiredPSMValueOnWorkerQueue");
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return;
    }
    const auto match = database->userAttributeWithName(kPSMValueProperty);
    // If there is no match, the read fails, or the match is younger than the lifetime, nothing is
    // deleted and the counters stay.
    if (!match || !match->has_value() ||
        std::fabs(nowSince1970() - (*match)->lastSetTimestamp()) < kPSMValueLifetimeSeconds) {
        return;
    }
    // Expiry clears the match and all four counters. Later requests therefore start their counters
    // again from 0 through storedCount.
    for (const std::string_view name : {kPSMValueProperty, kPSMEmailCountProperty, kPSMPhoneCountProperty,
                                        kPSMHashedEmailCountProperty, kPSMHashedPhoneCountProperty}) {
        // Absent names, including those whose existence query failed, are skipped, so only real
        // deletions can log a failure.
        if (!database->containsUserAttributeWithName(name).valueOr(false)) {
            continue;
        }
        if (const auto deleted = database->deleteUserAttributeWithName(name); !deleted) {
            log(user_properties_lines::kPropertyNotRemoved, MSRUserPropertyNameDescription(name), deleted.error());
        }
    }
}

// Resets only the in-run counters that the start and retry limits read. Stored counters, the
// in-progress flag and client_ are left unchanged.
void MSROnDeviceConversion::resetPSMCounts() {
    startCount_ = 0;
    retryCount_ = 0;
}

}  // namespace kit::measurement
