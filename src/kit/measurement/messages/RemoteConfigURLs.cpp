/*
 * Builds the remote configuration's fetch, upload and server-side-tagging (SST) addresses from the
 * kit's endpoints and the stored configuration message. It also holds the per-kit-context
 * overrides for the bundle, the clock and the load limit. Every URL built here is checked by
 * isValidHttpURL and comes back as nullopt when the check fails, so callers get a parseable http
 * or https address or nothing. The upload host and the SST address both depend on the controller's
 * app-data consent status. SST uploads need the remote setting, an Info.plist flag, an SST message
 * in the configuration and a rollout bucket hashed from the app instance ID.
 */
#include "RemoteConfigPrivate.h"
#include "kit/core/KitContext.h"
#include "kit/core/MainBundle.h"

#include "kit/core/Endpoints.h"
#include "kit/measurement/messages/MSRControllerFacts.h"
#include "kit/measurement/messages/MSRQueryString.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "platform/URL.h"

#include <memory>

// The fetch and upload addresses, server-side tagging, and the seams for the
// bundle and the clock.
namespace kit::measurement {
namespace {

// These are the configuration message's fields read by uploadSubdomain and by the SST methods.
constexpr int kConfigUploadSubdomain = 10;
constexpr int kConfigSST = 14;

// This appDataConsentStatus value switches uploadHost to the consent host and SSTUploadURL to the
// setting's consented URL.
constexpr std::int64_t kAppDataConsentGranted = 3;

// A host may carry its own scheme ("http://127.0.0.1:8080" in tests);
// otherwise it is reached over https. Splits it into scheme and the rest.
std::pair<std::string, std::string> schemeAndHost(const std::string& host) {
    for (std::string_view scheme : {"https://", "http://"}) {
        if (host.starts_with(scheme)) {
            return {std::string(scheme), host.substr(scheme.size())};
        }
    }
    return {"https://", host};
}

// Returns the URL only when it parses as an absolute http or https URL with a host, so an odd host
// or app ID yields no URL rather than a malformed one.
std::optional<std::string> checkedURL(std::string url) {
    if (!isValidHttpURL(url)) {
        return std::nullopt;
    }
    return url;
}

// Per-kit-context test seams. A null bundle or clock means the main bundle or the system clock.
struct Overrides {
    std::mutex mutex;
    std::shared_ptr<const platform::Bundle> bundle;            // guarded by mutex
    std::shared_ptr<const platform::Clock> clock;              // guarded by mutex
    std::size_t loadLimit = kMSRStoredConfigurationLoadLimit;  // guarded by mutex
};

// One per kit context.
Overrides& overrides() { return KitContext::current().service<Overrides>(); }

}  // namespace

// Starts from the 64-bit FNV offset basis and, for each byte, XORs it in and then multiplies by
// the FNV prime. Unsigned overflow wraps modulo 2^64, which is well defined. An empty input
// returns the offset basis unchanged.
std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // The cast through unsigned char makes bytes of 0x80 and above XOR in as 128 to 255. Where
        // char is signed, they would otherwise be sign-extended to 64 bits.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Walks the text once, counting the current label's length. "a.b-c" passes. ".a" and "a..b" fail
// at a dot that ends an empty label. "a." fails at the end with a label length of 0, and "a_b"
// fails on the underscore.
bool isValidSubdomain(std::string_view subdomain) {
    if (subdomain.empty() || subdomain.size() > 253) {
        return false;
    }
    std::size_t labelLength = 0;
    for (const char character : subdomain) {
        if (character == '.') {
            if (labelLength == 0) {
                return false;
            }
            labelLength = 0;
            continue;
        }
        const bool allowed = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                             (character >= '0' && character <= '9') || character == '-';
        if (!allowed) {
            return false;
        }
        ++labelLength;
    }
    return labelLength > 0;
}

// Leaves parsing to platform::parseURL, then also requires a non-empty host and a scheme of
// exactly "http" or "https".
bool isValidHttpURL(std::string_view text) {
    const auto parts = platform::parseURL(text);
    return parts.has_value() && !parts->host.empty() && (parts->scheme == "http" || parts->scheme == "https");
}

std::shared_ptr<const platform::Bundle> remoteConfigBundle() {
    Overrides& shared = overrides();
    std::lock_guard lock(shared.mutex);
    if (shared.bundle != nullptr) {
        // Returns a copy that shares ownership, so the bundle stays valid even if another thread
        // replaces the override.
        return shared.bundle;
    }
    // The main bundle lives as long as the kit context.
    return std::shared_ptr<const platform::Bundle>(&kit::mainBundle(), [](const platform::Bundle*) {});
}

void setRemoteConfigBundle(std::shared_ptr<const platform::Bundle> bundle) {
    Overrides& shared = overrides();
    std::lock_guard lock(shared.mutex);
    shared.bundle = std::move(bundle);
}

platform::TimePoint remoteConfigNow() {
    std::shared_ptr<const platform::Clock> clock;
    {
        Overrides& shared = overrides();
        std::lock_guard lock(shared.mutex);
        clock = shared.clock;
    }
    // The clock pointer was copied under the lock, so now() runs after the mutex is released. The
    // copy keeps the clock alive through the call even if it is replaced meanwhile.
    return clock != nullptr ? clock->now() : std::chrono::system_clock::now();
}

void setRemoteConfigClock(std::shared_ptr<const platform::Clock> clock) {
    Overrides& shared = overrides();
    std::lock_guard lock(shared.mutex);
    shared.clock = std::move(clock);
}

std::size_t storedConfigurationLoadLimit() {
    Overrides& shared = overrides();
    std::lock_guard lock(shared.mutex);
    return shared.loadLimit;
}

void setStoredConfigurationLoadLimit(std::size_t bytes) {
    Overrides& shared = overrides();
    std::lock_guard lock(shared.mutex);
    shared.loadLimit = bytes;
}

// A missing platform logs emptyPlatform and yields nullopt, while an empty configuration host
// yields nullopt without logging. Otherwise the URL is the scheme and host, then "/config/app/",
// the app ID, and a query carrying platform, runtime_version and lmp_version.
std::optional<std::string> MSRRemoteConfig::remoteConfigURLWithPlatform(std::optional<std::string_view> platform,
                                                                        std::int64_t SDKVersion,
                                                                        std::int64_t runtimeVersion) const {
    if (!platform) {
        logRemoteConfigLine(remote_config_line::emptyPlatform);
        return std::nullopt;
    }
    const std::string host = kit::Endpoints::current().configurationHost;
    if (host.empty()) {
        return std::nullopt;
    }
    const auto [scheme, hostName] = schemeAndHost(host);
    const MSRQueryDictionary query{{"platform", std::string(*platform)},
                                   {"runtime_version", std::to_string(runtimeVersion)},
                                   {"lmp_version", std::to_string(SDKVersion)}};
    return checkedURL(scheme + hostName + "/config/app/" + appID_ + "?" + msr_queryString(query));
}

std::string MSRRemoteConfig::uploadHost() const {
    const kit::Endpoints endpoints = kit::Endpoints::current();
    // The endpoints and the consent status are read on every call, so a consent change takes
    // effect on the next call.
    if (currentControllerFacts().appDataConsentStatus() == kAppDataConsentGranted) {
        return endpoints.measurementUploadConsentHost;
    }
    return endpoints.measurementUploadHost;
}

std::optional<std::string> MSRRemoteConfig::uploadURL() const {
    const std::string host = uploadHost();
    if (host.empty()) {
        return std::nullopt;
    }
    const auto [scheme, hostName] = schemeAndHost(host);
    // The subdomain is the configuration's, so it counts only as DNS labels:
    // anything else could move the uploads to another host.
    const std::string subdomain = uploadSubdomain().value_or("");
    if (isValidSubdomain(subdomain)) {
        return checkedURL(scheme + subdomain + "." + hostName + "/a");
    }
    return checkedURL(scheme + hostName + "/a");
}

// A null configuration means no subdomain. Otherwise the result is whatever the subdomain field
// holds, which may itself be absent.
std::optional<std::string> MSRRemoteConfig::uploadSubdomain() const {
    const auto config = remoteConfigProto();
    if (config == nullptr) {
        return std::nullopt;
    }
    return NanoMessageGetString(*config, kConfigUploadSubdomain);
}

// Checks run in order and return false at the first one that fails. They are the remote setting,
// the Info.plist flag, and a configuration holding an SST setting whose first string is non-empty.
// The last step is either the preview headers or the rollout bucket.
bool MSRRemoteConfig::SSTUploadEnabled() const {
    if (!SSTUploadSettingEnabled()) {
        return false;
    }
    const auto bundle = remoteConfigBundle();
    const platform::Value* infoFlag = bundle->infoDictionary().find(kSSTInfoKey);
    if (infoFlag == nullptr) {
        return false;
    }
    // A number counts as on when it is non-zero, so 0 and 0.0 are off while 1 and 0.5 are on. Any
    // other value type, such as a string, counts as off.
    const bool infoEnabled = infoFlag->isBool()     ? *infoFlag->asBool()
                             : infoFlag->isNumber() ? infoFlag->asDouble().value_or(0.0) != 0.0
                                                    : false;
    if (!infoEnabled) {
        return false;
    }
    const auto config = remoteConfigProto();
    if (config == nullptr) {
        return false;
    }
    const auto setting = NanoMessageGetMessage<MSRPBSstSetting>(*config, kConfigSST);
    if (!setting || NanoMessageGetString(*setting, 0).value_or("").empty()) {
        return false;
    }
    const MSRControllerFacts facts = currentControllerFacts();
    // Preview headers skip the rollout check, so the app is in even at a rollout of 0 percent.
    if (facts.SSTPreviewHeaders()) {
        return true;
    }
    const std::int32_t rolloutPercentage = NanoMessageGetInt32(*setting, 3);
    if (rolloutPercentage < 0) {
        return false;
    }
    const std::string appInstanceID = persistedConfig_ != nullptr ? persistedConfig_->appInstanceID() : "";
    // Without an instance ID, every install would hash the empty string into the same bucket. So
    // an empty ID only passes at a full rollout.
    if (appInstanceID.empty() && rolloutPercentage < 100) {
        return false;
    }
    // The hash modulo 100 gives a bucket from 0 to 99. At a rollout of 25, an ID landing in bucket
    // 17 passes and one in bucket 60 does not, and at 100 every ID passes. FNV-1a gives the same
    // bucket on every run and machine, so an install stays in or out while its ID and the
    // percentage are unchanged.
    return fnv1a64(appInstanceID) % 100 < static_cast<std::uint64_t>(rolloutPercentage);
}

// When consent is granted, the consented URL is used if it is present and valid. Otherwise, and
// always without consent, the plain URL is used under the same validity check.
std::optional<std::string> MSRRemoteConfig::SSTUploadURL() const {
    const auto config = remoteConfigProto();
    if (config == nullptr) {
        return std::nullopt;
    }
    const auto setting = NanoMessageGetMessage<MSRPBSstSetting>(*config, kConfigSST);
    if (!setting) {
        return std::nullopt;
    }
    if (currentControllerFacts().appDataConsentStatus() == kAppDataConsentGranted) {
        if (auto consented = NanoMessageGetString(*setting, 2); consented && isValidHttpURL(*consented)) {
            return consented;
        }
    }
    auto url = NanoMessageGetString(*setting, 0);
    if (!url || !isValidHttpURL(*url)) {
        return std::nullopt;
    }
    return url;
}

// Only a non-empty server-info string becomes the single x-sst-server-info header. A missing
// configuration, SST message or value gives nullopt rather than an empty dictionary.
std::optional<MSRRemoteConfig::Dictionary> MSRRemoteConfig::SSTUploadHTTPHeaders() const {
    const auto config = remoteConfigProto();
    if (config == nullptr) {
        return std::nullopt;
    }
    const auto setting = NanoMessageGetMessage<MSRPBSstSetting>(*config, kConfigSST);
    if (!setting) {
        return std::nullopt;
    }
    auto serverInfo = NanoMessageGetString(*setting, 1);
    if (!serverInfo || serverInfo->empty()) {
        return std::nullopt;
    }
    return Dictionary{{"x-sst-server-info", std::move(*serverInfo)}};
}

}  // namespace kit::measurement
