/*
 * Keeps the measurement consent state: the settings in force, defaults, delegations, regional
 * defaults, the source that last set them, a version and per-type diagnostic codes. All of it sits
 * in a ConsentState service of the current KitContext and is touched only in tasks on a serial
 * queue from another service. Getters run synchronously through read, and setters are queued
 * without waiting through write, so a read sees every write queued before it. Text values are
 * compared after lowering. For ad user data and ad personalization, the regional policy text
 * resolves to the regional default, or to denied when there is none.
 */
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"

#include "kit/core/KitContext.h"
#include "kit/core/MainBundle.h"

#include "platform/Bundle.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace kit::measurement {

namespace {

using platform::Value;

// The order fixes the type numbers 1–4 used by MSRConsentTypeName and MSRConsentTypeFromName, and
// the digit order of consentDiagnostics.
constexpr std::array<std::string_view, 4> kOrderedTypes = {kMSRConsentTypeAdStorage, kMSRConsentTypeAnalyticsStorage,
                                                           kMSRConsentTypeAdUserData, kMSRConsentTypeAdPersonalization};

struct PlistDefault {
    std::string_view key;
    std::string_view type;
};

// Pairs each bundle info key with the consent type it sets, for consentSettingsFromPlist.
constexpr std::array<PlistDefault, 4> kPlistDefaults = {{
    {kMSRPlistDefaultAllowAdStorage, kMSRConsentTypeAdStorage},
    {kMSRPlistDefaultAllowAnalyticsStorage, kMSRConsentTypeAnalyticsStorage},
    {kMSRPlistDefaultAllowAdUserData, kMSRConsentTypeAdUserData},
    {kMSRPlistDefaultAllowAdPersonalization, kMSRConsentTypeAdPersonalization},
}};

// The module's whole state; confined to the serial queue.
struct ConsentState {
    std::optional<MSRConsentDictionary> consentSettings;
    std::optional<MSRConsentDictionary> defaultSettings;
    std::optional<MSRConsentDictionary> delegatedSettings;
    std::optional<MSRConsentDictionary> regionalDefaults;
    // Starts as none; set by setConsentSource and the two-argument updateSettings, and reset to
    // none when the settings are cleared.
    std::int64_t consentSource = kMSRConsentSourceNone;
    // setVersion accepts only 1 or 2.
    std::int64_t version = 1;
    // Made on first need with every type at 0.
    std::optional<std::map<std::string, std::int64_t, std::less<>>> diagnostics;
};

// Has no lock of its own; call it only from a task on the serial queue.
ConsentState& moduleState() { return KitContext::current().service<ConsentState>(); }

// Runs `work` on the queue with the state and answers its result.
template <typename Function>
auto read(Function&& function) {
    // Captures `function` by reference, relying on syncResult finishing the task before read
    // returns.
    return MSRConsentSettingsUtil::serialQueue().syncResult([&] { return function(moduleState()); });
}

template <typename Function>
void write(Function function) {
    // The task runs later and the caller doesn't wait; a following getter sees the change only
    // because it queues behind it.
    MSRConsentSettingsUtil::serialQueue().async([function = std::move(function)] { function(moduleState()); });
}

// Lowers byte by byte through unsigned char, so bytes above 127 don't reach tolower as negative
// values.
std::string lowerCased(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return lowered;
}

// Only text is ever granted, denied or the regional policy.
bool holdsText(const Value* value, std::string_view expected) {
    // Absent and non-text values never match; the stored text is lowered first, so only a
    // lowercase `expected` can match.
    const std::string* text = value != nullptr ? value->asString() : nullptr;
    return text != nullptr && lowerCased(*text) == expected;
}

// Null for an absent dictionary or key; otherwise the pointer aims into the dictionary.
const Value* member(const std::optional<MSRConsentDictionary>& dictionary, std::string_view key) {
    if (!dictionary) {
        return nullptr;
    }
    const auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

// Only these two types may hold the regional policy.
bool isResolvable(std::string_view type) {
    return type == kMSRConsentTypeAdUserData || type == kMSRConsentTypeAdPersonalization;
}

bool isRegionalPolicy(std::string_view type, const Value* value) {
    return isResolvable(type) && holdsText(value, kMSRConsentEUPolicy);
}

// The regional default stands in for "eu_consent_policy"; without one the
// type is denied.
std::optional<Value> resolvedValue(const ConsentState& state, std::string_view type, const Value* value) {
    // No value stays no value; a regional-policy text on a storage type is returned unchanged.
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!isRegionalPolicy(type, value)) {
        return *value;
    }
    if (const Value* regional = member(state.regionalDefaults, type)) {
        return *regional;
    }
    return Value(kMSRConsentDenied);
}

// Replaces any existing map and puts every ordered type back at 0.
void resetDiagnostics(ConsentState& state) {
    state.diagnostics.emplace();
    for (const auto type : kOrderedTypes) {
        state.diagnostics->emplace(std::string(type), 0);
    }
}

// Accepts any type name; entries outside the four ordered types never appear in
// consentDiagnostics.
void storeDiagnostic(ConsentState& state, std::int64_t code, std::string_view type) {
    if (!state.diagnostics) {
        resetDiagnostics(state);
    }
    (*state.diagnostics)[std::string(type)] = code;
}

std::int64_t storedDiagnostic(const ConsentState& state, std::string_view type) {
    if (!state.diagnostics) {
        return 0;
    }
    const auto found = state.diagnostics->find(type);
    return found == state.diagnostics->end() ? 0 : found->second;
}

// For each type, in turn: a value in force keeps its stored code, takes the source's code when
// applySource is set, and becomes 8 if it holds the regional policy. Otherwise delegated ad user
// data gives 2, a default for a non-storage type gives 1, and anything else gives 9. E.g. ad
// storage set with the TCF source and applySource set gives 7.
void refreshDiagnostics(ConsentState& state, bool applySource) {
    if (!state.diagnostics) {
        resetDiagnostics(state);
    }
    for (const auto type : kOrderedTypes) {
        std::int64_t code = storedDiagnostic(state, type);
        if (const Value* value = member(state.consentSettings, type)) {
            if (applySource) {
                code = MSRConsentDiagnosticFromSource(state.consentSource);
            }
            if (isRegionalPolicy(type, value)) {
                code = 8;
            }
        } else if (type == kMSRConsentTypeAdUserData && member(state.delegatedSettings, type) != nullptr) {
            code = 2;
        } else if (member(state.defaultSettings, type) != nullptr && !type.ends_with("_storage")) {
            code = 1;
        } else {
            code = 9;
        }
        storeDiagnostic(state, code, type);
    }
}

// Checks the value in force first (with the regional policy resolved), then the value in force of
// the type it is delegated to, then the default; a delegation to an unset type falls through to
// the default.
bool adUserDataDenied(const ConsentState& state) {
    if (const auto value =
            resolvedValue(state, kMSRConsentTypeAdUserData, member(state.consentSettings, kMSRConsentTypeAdUserData))) {
        return holdsText(&*value, kMSRConsentDenied);
    }
    if (const Value* delegate = member(state.delegatedSettings, kMSRConsentTypeAdUserData)) {
        if (const std::string* delegateType = delegate->asString()) {
            if (const Value* delegated = member(state.consentSettings, *delegateType)) {
                return holdsText(delegated, kMSRConsentDenied);
            }
        }
    }
    return holdsText(member(state.defaultSettings, kMSRConsentTypeAdUserData), kMSRConsentDenied);
}

// One character per type: '0' for denied, '1' for granted, '-' for unset or any other value.
char signalOf(const Value* value) {
    if (holdsText(value, kMSRConsentDenied)) {
        return '0';
    }
    return holdsText(value, kMSRConsentGranted) ? '1' : '-';
}

// Unset types are described as granted; regional-policy values show the resolved value followed by
// the policy name in parentheses.
std::string describedValue(const ConsentState& state, std::string_view type, const Value* value) {
    if (value == nullptr) {
        return std::string(kMSRConsentGranted);
    }
    if (isRegionalPolicy(type, value)) {
        return resolvedValue(state, type, value)->descriptionText() + " (" + std::string(kMSRConsentEUPolicy) + ")";
    }
    return value->descriptionText();
}

}  // namespace

// Type numbers are 1-based positions in kOrderedTypes; 0, negatives and 5 or more give nullopt.
std::optional<std::string_view> MSRConsentTypeName(std::int64_t type) {
    if (type < 1 || type > static_cast<std::int64_t>(kOrderedTypes.size())) {
        return std::nullopt;
    }
    return kOrderedTypes[static_cast<std::size_t>(type - 1)];
}

// The inverse of MSRConsentTypeName, with 0 for unknown names; e.g. the analytics storage type
// gives 2.
std::int64_t MSRConsentTypeFromName(std::string_view name) {
    const auto found = std::find(kOrderedTypes.begin(), kOrderedTypes.end(), name);
    return found == kOrderedTypes.end() ? 0 : static_cast<std::int64_t>(found - kOrderedTypes.begin()) + 1;
}

// Only 1 and 2 have names, granted and denied.
std::optional<std::string_view> MSRConsentStatusName(std::int64_t status) {
    switch (status) {
    case 1:
        return kMSRConsentGranted;
    case 2:
        return kMSRConsentDenied;
    default:
        return std::nullopt;
    }
}

// An exact, case-sensitive match, unlike holdsText; anything else gives 0.
std::int64_t MSRConsentStatusFromName(std::string_view name) {
    if (name == kMSRConsentGranted) {
        return 1;
    }
    return name == kMSRConsentDenied ? 2 : 0;
}

// Third-party and API sources share code 5; sources not listed give 0.
std::int64_t MSRConsentDiagnosticFromSource(std::int64_t source) {
    switch (source) {
    case kMSRConsentSourceTCF:
        return 7;
    case kMSRConsentSourceThirdParty:
    case kMSRConsentSourceAPI:
        return 5;
    case kMSRConsentSourcePlist:
        return 3;
    case kMSRConsentSourceOnStart:
        return 4;
    default:
        return 0;
    }
}

namespace {

struct ConsentQueue {
    platform::SerialQueue queue{"MSRConsentSettingsUtilQueue"};
};

}  // namespace

// Each context has its own queue, looked up on every call.
platform::SerialQueue& MSRConsentSettingsUtil::serialQueue() {
    return KitContext::current().service<ConsentQueue>().queue;
}

std::optional<MSRConsentDictionary> MSRConsentSettingsUtil::consentSettings() {
    return read([](const ConsentState& state) { return state.consentSettings; });
}

std::optional<MSRConsentDictionary> MSRConsentSettingsUtil::defaultSettings() {
    return read([](const ConsentState& state) { return state.defaultSettings; });
}

std::optional<MSRConsentDictionary> MSRConsentSettingsUtil::delegatedSettings() {
    return read([](const ConsentState& state) { return state.delegatedSettings; });
}

std::optional<MSRConsentDictionary> MSRConsentSettingsUtil::regionalDefaults() {
    return read([](const ConsentState& state) { return state.regionalDefaults; });
}

std::int64_t MSRConsentSettingsUtil::consentSource() {
    return read([](const ConsentState& state) { return state.consentSource; });
}

// Besides recording the source, recomputes diagnostics so every type with a value in force takes
// the new source's code.
void MSRConsentSettingsUtil::setConsentSource(std::int64_t source) {
    write([source](ConsentState& state) {
        state.consentSource = source;
        refreshDiagnostics(state, true);
    });
}

std::int64_t MSRConsentSettingsUtil::version() {
    return read([](const ConsentState& state) { return state.version; });
}

void MSRConsentSettingsUtil::setVersion(std::int64_t version) {
    // Other versions are ignored without error.
    if (version != 1 && version != 2) {
        return;
    }
    write([version](ConsentState& state) { state.version = version; });
}

// New settings leave the source and diagnostics as they are; clearing them with nullopt also
// resets the source to none and recomputes diagnostics.
void MSRConsentSettingsUtil::setConsentSettings(std::optional<MSRConsentDictionary> settings) {
    write([settings = std::move(settings)](ConsentState& state) {
        state.consentSettings = settings;
        if (!settings) {
            state.consentSource = kMSRConsentSourceNone;
            refreshDiagnostics(state, true);
        }
    });
}

void MSRConsentSettingsUtil::setDefaultSettings(std::optional<MSRConsentDictionary> settings) {
    write([settings = std::move(settings)](ConsentState& state) { state.defaultSettings = settings; });
}

void MSRConsentSettingsUtil::setDelegatedSettings(std::optional<MSRConsentDictionary> settings) {
    write([settings = std::move(settings)](ConsentState& state) { state.delegatedSettings = settings; });
}

void MSRConsentSettingsUtil::setRegionalDefaults(std::optional<MSRConsentDictionary> settings) {
    write([settings = std::move(settings)](ConsentState& state) { state.regionalDefaults = settings; });
}

// Merges: each given type overwrites its entry, and the others stay; the source and diagnostics
// are untouched.
void MSRConsentSettingsUtil::updateSettings(const MSRConsentDictionary& settings) {
    write([settings](ConsentState& state) {
        if (!state.consentSettings) {
            state.consentSettings.emplace();
        }
        for (const auto& [type, value] : settings) {
            (*state.consentSettings)[type] = value;
        }
    });
}

// Like the one-argument merge, but stores the source's code for each known type given and then
// records the source; unknown type names are still stored as settings.
void MSRConsentSettingsUtil::updateSettings(const MSRConsentDictionary& settings, std::int64_t consentSource) {
    write([settings, consentSource](ConsentState& state) {
        if (!state.consentSettings) {
            state.consentSettings.emplace();
        }
        const std::int64_t code = MSRConsentDiagnosticFromSource(consentSource);
        for (const auto& [type, value] : settings) {
            (*state.consentSettings)[type] = value;
            if (MSRConsentTypeFromName(type) != 0) {
                storeDiagnostic(state, code, type);
            }
        }
        state.consentSource = consentSource;
    });
}

// Only an explicit denied value in force counts; unset is not denied.
bool MSRConsentSettingsUtil::isAdStorageDenied() {
    return read([](const ConsentState& state) {
        return holdsText(member(state.consentSettings, kMSRConsentTypeAdStorage), kMSRConsentDenied);
    });
}

bool MSRConsentSettingsUtil::isAnalyticsStorageDenied() {
    return read([](const ConsentState& state) {
        return holdsText(member(state.consentSettings, kMSRConsentTypeAnalyticsStorage), kMSRConsentDenied);
    });
}

bool MSRConsentSettingsUtil::isAdUserDataDenied() {
    return read([](const ConsentState& state) { return adUserDataDenied(state); });
}

// Answers 0 for denied and 1 for granted, checking the value in force (with the regional policy
// resolved) and then the default; unset, or other text, gives nullopt.
std::optional<std::int64_t> MSRConsentSettingsUtil::adPersonalization() {
    return read([](const ConsentState& state) -> std::optional<std::int64_t> {
        auto value = resolvedValue(state, kMSRConsentTypeAdPersonalization,
                                   member(state.consentSettings, kMSRConsentTypeAdPersonalization));
        if (!value) {
            if (const Value* fallback = member(state.defaultSettings, kMSRConsentTypeAdPersonalization)) {
                value = *fallback;
            }
        }
        if (!value) {
            return std::nullopt;
        }
        if (holdsText(&*value, kMSRConsentDenied)) {
            return 0;
        }
        if (holdsText(&*value, kMSRConsentGranted)) {
            return 1;
        }
        return std::nullopt;
    });
}

// Compares a fresh read with the caller's earlier answer; true means it flipped.
bool MSRConsentSettingsUtil::didAdUserDataConsentChange(bool previouslyDenied) {
    return isAdUserDataDenied() != previouslyDenied;
}

// The min/max test relies on TCF's constant being smaller than the third-party one.
bool MSRConsentSettingsUtil::isConsentSourceEqualPriority(std::int64_t source) {
    const std::int64_t current = consentSource();
    if (source == current) {
        return true;
    }
    // The transparency-and-consent data and the third-party settings stand
    // side by side.
    return std::min(source, current) == kMSRConsentSourceTCF &&
           std::max(source, current) == kMSRConsentSourceThirdParty;
}

// True when the sources are equal in priority or the stored source's constant is at least
// `source`; the two parts read the source in separate queue tasks.
bool MSRConsentSettingsUtil::isConsentSourceHigherPriority(std::int64_t source) {
    return isConsentSourceEqualPriority(source) || consentSource() >= source;
}

// Keeps only the four consent types and drops every other key.
MSRConsentDictionary MSRConsentSettingsUtil::consentSettingsFromDictionary(const MSRConsentDictionary& dictionary) {
    MSRConsentDictionary settings;
    for (const auto type : kOrderedTypes) {
        if (const auto found = dictionary.find(type); found != dictionary.end()) {
            settings.emplace(found->first, found->second);
        }
    }
    return settings;
}

MSRConsentDictionary MSRConsentSettingsUtil::consentSettingsFromPlist() {
    return consentSettingsFromPlist(kit::mainBundle());
}

// Missing keys are skipped. The regional policy on the two types that allow it is kept as the
// policy, other values become granted or denied by boolValue, and values boolValue can't read are
// skipped.
MSRConsentDictionary MSRConsentSettingsUtil::consentSettingsFromPlist(const platform::Bundle& bundle) {
    MSRConsentDictionary settings;
    const Value& info = bundle.infoDictionary();
    for (const auto& [key, type] : kPlistDefaults) {
        const Value* value = info.find(key);
        if (value == nullptr) {
            continue;
        }
        // Personalisation takes text only: a Boolean there is an old key's
        // leftover, not a choice.
        if (type == kMSRConsentTypeAdPersonalization && !value->isString()) {
            continue;
        }
        if (isRegionalPolicy(type, value)) {
            settings.emplace(std::string(type), Value(kMSRConsentEUPolicy));
        } else if (const auto flag = value->boolValue()) {
            settings.emplace(std::string(type), Value(*flag ? kMSRConsentGranted : kMSRConsentDenied));
        }
    }
    return settings;
}

std::string MSRConsentSettingsUtil::consentSignals() {
    return read([](const ConsentState& state) {
        // "G1" followed by the ad storage and then the analytics storage character; e.g. ad
        // storage denied with analytics unset gives "G10-".
        std::string signals = "G1";
        signals += signalOf(member(state.consentSettings, kMSRConsentTypeAdStorage));
        signals += signalOf(member(state.consentSettings, kMSRConsentTypeAnalyticsStorage));
        return signals;
    });
}

std::string MSRConsentSettingsUtil::consentDiagnostics() {
    // Changes state even though it runs through read: it refreshes the diagnostics without
    // applying the source.
    return read([](ConsentState& state) {
        refreshDiagnostics(state, false);
        // With neither delegations nor defaults, each type unset in force reports 9 whatever its
        // stored code; e.g. nothing set at all gives "19999".
        const bool nothingRemote = !state.delegatedSettings && !state.defaultSettings;
        std::string diagnostics = "1";
        for (const auto type : kOrderedTypes) {
            const bool unset = nothingRemote && member(state.consentSettings, type) == nullptr;
            diagnostics += std::to_string(unset ? 9 : storedDiagnostic(state, type));
        }
        return diagnostics;
    });
}

// Stores any code for any type name, with no range check.
void MSRConsentSettingsUtil::setDiagnosticSource(std::int64_t code, std::string_view consentType) {
    write([code, type = std::string(consentType)](ConsentState& state) { storeDiagnostic(state, code, type); });
}

void MSRConsentSettingsUtil::unsetAdPersonalization() {
    write([](ConsentState& state) {
        // The diagnostic goes back to 0 only when a value was actually removed.
        if (state.consentSettings && state.consentSettings->erase(std::string(kMSRConsentTypeAdPersonalization)) > 0) {
            storeDiagnostic(state, 0, kMSRConsentTypeAdPersonalization);
        }
    });
}

void MSRConsentSettingsUtil::clearAllSettings() {
    write([](ConsentState& state) {
        state.consentSource = kMSRConsentSourceNone;
        state.consentSettings.reset();
        state.defaultSettings.reset();
        state.delegatedSettings.reset();
        state.regionalDefaults.reset();
        // Every type goes back to 0, not to the codes refreshDiagnostics would work out.
        resetDiagnostics(state);
    });
}

// The two storage types are described on every call, as granted when unset; the other two appear
// only when they hold a value in force.
std::string MSRConsentSettingsUtil::description() {
    return read([](const ConsentState& state) {
        std::string text;
        for (const auto type : {kMSRConsentTypeAdStorage, kMSRConsentTypeAnalyticsStorage}) {
            text += (text.empty() ? "" : " ") + std::string(type) + " is " +
                    describedValue(state, type, member(state.consentSettings, type)) + ".";
        }
        for (const auto type : {kMSRConsentTypeAdUserData, kMSRConsentTypeAdPersonalization}) {
            if (const Value* value = member(state.consentSettings, type)) {
                text += " " + std::string(type) + " is " + describedValue(state, type, value) + ".";
            }
        }
        return text;
    });
}

}  // namespace kit::measurement
