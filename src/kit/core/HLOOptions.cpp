/*
 * Loads and serves the app's options. They come either from a property list in the main bundle,
 * read once per kit context and cached until resetDefaultOptions, or from a file the caller names.
 * HLOOptions wraps the resulting dictionary with typed accessors and with setters that throw once
 * the owning app has locked editing. Analytics flags are resolved from the Info.plist first and
 * the options dictionary second, falling back to the default app's data collection setting.
 * HLOBundleUtil supplies the bundles to search, their URL schemes and the bundle identifier check
 * used during app configuration.
 */
#include "kit/core/HLOOptions.h"

#include "CoreLines.h"

#include "kit/core/MainBundle.h"
#include "kit/core/CoreTexts.h"
#include "kit/core/Environment.h"
#include "kit/core/HLOApp.h"
#include "kit/core/KitContext.h"
#include "kit/core/Logger.h"

#include "platform/ProgrammerError.h"
#include "platform/concurrency/OperationQueue.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace kit {
namespace texts = core_texts;
using platform::Value;

namespace {

// Returns nullopt when the file cannot be opened or the read fails other than at end of file.
// Otherwise the bytes are parsed as a property list, which can itself fail.
std::optional<Value> readPlistFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (!file && !file.eof()) {
        return std::nullopt;
    }
    return Value::fromPlist(bytes.str());
}

// The cached options file of the current kit context; each value under its
// own once-guard.
struct DefaultOptionsCache {
    platform::ResettableOnce dictionaryOnce;
    platform::ResettableOnce optionsOnce;
    std::mutex mutex;
    std::optional<Value::Dictionary> dictionary;  // guarded by mutex
    std::shared_ptr<const HLOOptions> options;    // guarded by mutex
};

DefaultOptionsCache& defaultOptionsCache() { return KitContext::current().service<DefaultOptionsCache>(); }

const Value* infoPlistValue(std::string_view key) { return kit::mainBundle().infoDictionary().find(key); }

bool isBooleanNumber(const Value* value) { return value != nullptr && (value->isBool() || value->isNumber()); }

// A missing key, or a value with no boolean reading, counts as false.
bool boolValue(const Value::Dictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    return found != dictionary.end() && found->second.asBool().value_or(false);
}

}  // namespace

// --- HLOBundleUtil

std::vector<const platform::Bundle*> HLOBundleUtil::relevantBundles() { return {&kit::mainBundle()}; }

// Bundles are searched in order, and the first one holding the resource wins.
std::optional<std::filesystem::path> HLOBundleUtil::optionsDictionaryPathWithResourceName(
    std::string_view resourceName, std::string_view fileType, const std::vector<const platform::Bundle*>& bundles) {
    for (const platform::Bundle* bundle : bundles) {
        if (auto path = bundle->pathForResource(resourceName, fileType)) {
            return path;
        }
    }
    return std::nullopt;
}

// Collects every string scheme from each URL type's scheme array in the Info.plist. Entries that
// are not arrays or strings are skipped, and duplicates are kept.
std::vector<std::string> HLOBundleUtil::relevantURLSchemes() {
    std::vector<std::string> schemes;
    for (const platform::Bundle* bundle : relevantBundles()) {
        const Value* types = bundle->infoDictionary().find(texts::kURLTypesKey);
        if (types == nullptr || types->asArray() == nullptr) {
            continue;
        }
        for (const Value& type : *types->asArray()) {
            const Value* list = type.find(texts::kURLSchemesKey);
            if (list == nullptr || list->asArray() == nullptr) {
                continue;
            }
            for (const Value& scheme : *list->asArray()) {
                if (const std::string* text = scheme.asString()) {
                    schemes.push_back(*text);
                }
            }
        }
    }
    return schemes;
}

// True on an exact match. Inside an app extension it is also true when the bundle's identifier,
// minus its last dot part, matches; so an extension "a.b.widget" accepts the expected "a.b".
bool HLOBundleUtil::hasBundleIdentifierPrefix(std::string_view bundleIdentifier,
                                              const std::vector<const platform::Bundle*>& bundles) {
    for (const platform::Bundle* bundle : bundles) {
        const std::string identifier = bundle->bundleIdentifier();
        if (identifier == bundleIdentifier) {
            return true;
        }
        if (LMUAppEnvironmentUtil::isAppExtension() &&
            bundleIdentifierByRemovingLastPartFrom(identifier) == bundleIdentifier) {
            return true;
        }
    }
    return false;
}

// An identifier without a dot yields an empty string.
std::string HLOBundleUtil::bundleIdentifierByRemovingLastPartFrom(std::string_view bundleIdentifier) {
    const auto dot = bundleIdentifier.rfind('.');
    return std::string(dot == std::string_view::npos ? bundleIdentifier.substr(0, 0) : bundleIdentifier.substr(0, dot));
}

// --- HLOOptions

std::shared_ptr<const HLOOptions> HLOOptions::defaultOptions() {
    auto& cache = defaultOptionsCache();
    // Built once from the cached dictionary. When the file is missing or its root is not a
    // dictionary, the cached result is null and stays null until resetDefaultOptions.
    cache.optionsOnce.call([&] {
        auto dictionary = defaultOptionsDictionary();
        std::lock_guard lock(cache.mutex);
        cache.options = dictionary ? std::make_shared<const HLOOptions>(std::move(*dictionary)) : nullptr;
    });
    std::lock_guard lock(cache.mutex);
    return cache.options;
}

std::optional<Value::Dictionary> HLOOptions::defaultOptionsDictionary() {
    auto& cache = defaultOptionsCache();
    cache.dictionaryOnce.call([&] {
        std::optional<Value::Dictionary> dictionary;
        // A missing file, an unreadable file and a root that is not a dictionary all end in the
        // same log and a cached nullopt.
        if (const auto path = plistFilePathWithName(texts::kOptionsFileName)) {
            if (auto value = readPlistFile(*path); value && value->asDictionary() != nullptr) {
                dictionary = std::move(*value->asDictionary());
            }
        }
        if (!dictionary) {
            core_lines::log(core_lines::kOptionsNotDictionary, texts::kOptionsFileName, texts::kOptionsFileType);
        }
        std::lock_guard lock(cache.mutex);
        cache.dictionary = std::move(dictionary);
    });
    std::lock_guard lock(cache.mutex);
    return cache.dictionary;
}

std::optional<std::filesystem::path> HLOOptions::plistFilePathWithName(std::string_view fileName) {
    auto path = HLOBundleUtil::optionsDictionaryPathWithResourceName(fileName, texts::kOptionsFileType,
                                                                     HLOBundleUtil::relevantBundles());
    if (!path) {
        core_lines::log(core_lines::kOptionsNotFound, fileName, texts::kOptionsFileType);
    }
    return path;
}

void HLOOptions::resetDefaultOptions() {
    // The values are cleared and the once-guards reset, so the next defaultOptions or
    // defaultOptionsDictionary call reads the file again.
    auto& cache = defaultOptionsCache();
    {
        std::lock_guard lock(cache.mutex);
        cache.dictionary.reset();
        cache.options.reset();
    }
    cache.dictionaryOnce.reset();
    cache.optionsOnce.reset();
}

std::shared_ptr<HLOOptions> HLOOptions::initWithContentsOfFile(const std::optional<std::filesystem::path>& path) {
    // Returns null with a log for a missing path, or for a file whose root is not a dictionary.
    if (!path) {
        core_lines::log(core_lines::kNilPath);
        return nullptr;
    }
    auto value = readPlistFile(*path);
    if (!value || value->asDictionary() == nullptr) {
        core_lines::log(core_lines::kBadOptionsFile, path->string());
        return nullptr;
    }
    auto options = std::make_shared<HLOOptions>(std::move(*value->asDictionary()));
    // Options of a file the caller chose are the caller's, not the default file's.
    options->usingOptionsFromDefaultPlist_ = false;
    return options;
}

// Builds options in code from the app ID and sender ID, and adds the main bundle's identifier as
// BUNDLE_ID.
HLOOptions::HLOOptions(std::string_view lumenAppID, std::string_view LCMSenderID)
    : optionsDictionary_{{"LUMEN_APP_ID", Value(lumenAppID)},
                         {"LCM_SENDER_ID", Value(LCMSenderID)},
                         {"BUNDLE_ID", Value(kit::mainBundle().bundleIdentifier())}} {}

HLOOptions::HLOOptions(Value::Dictionary optionsDictionary)
    : optionsDictionary_(std::move(optionsDictionary)), usingOptionsFromDefaultPlist_(true) {}

std::optional<std::string> HLOOptions::stringFor(std::string_view key) const {
    // A missing key and a non-string value both give nullopt.
    const auto found = optionsDictionary_.find(key);
    if (found == optionsDictionary_.end()) {
        return std::nullopt;
    }
    if (const std::string* text = found->second.asString()) {
        return *text;
    }
    return std::nullopt;
}

void HLOOptions::checkEditingLocked() const {
    if (editingLocked_) {
        throw platform::ProgrammerError(std::string(texts::kExceptionName), std::string(texts::kOptionsLocked));
    }
}

void HLOOptions::setString(std::string_view key, std::optional<std::string> value) {
    // A nullopt value removes the key. The call throws once the owning app has locked editing.
    checkEditingLocked();
    if (value) {
        optionsDictionary_[std::string(key)] = Value(std::move(*value));
    } else if (const auto found = optionsDictionary_.find(key); found != optionsDictionary_.end()) {
        optionsDictionary_.erase(found);
    }
}

void HLOOptions::setDeepLinkURLScheme(std::optional<std::string> value) {
    checkEditingLocked();
    deepLinkURLScheme_ = std::move(value);
}

void HLOOptions::setAppGroupID(std::optional<std::string> value) {
    checkEditingLocked();
    appGroupID_ = std::move(value);
}

std::string HLOOptions::libraryVersionID() {
    // Encodes the first three dot parts of the SDK version as two-digit numbers followed by "000",
    // computed once per process. Each part reads its leading digits only, so "10.2.3" gives
    // "100203000" and "7.1" gives "070100000". A part over 99 takes more than two digits.
    static const std::string identifier = [] {
        std::string result;
        std::string_view version = HLOSDKVersionString();
        for (int part = 0; part < 3; ++part) {
            const auto dot = version.find('.');
            const std::string_view text = version.substr(0, dot);
            long number = 0;
            for (const char character : text) {
                if (character < '0' || character > '9') {
                    break;
                }
                number = number * 10 + (character - '0');
            }
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "%02ld", number);
            result += buffer;
            version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
        }
        return result + "000";
    }();
    return identifier;
}

Value::Dictionary HLOOptions::analyticsOptionsDictionary() const {
    Value::Dictionary result;
    // For each key, the Info.plist value wins over the options dictionary; keys found in neither
    // are left out.
    for (const std::string_view key : {texts::kIsMeasurementEnabledKey, texts::kAnalyticsCollectionEnabledKey,
                                       texts::kAnalyticsCollectionDeactivatedKey}) {
        if (const Value* value = infoPlistValue(key)) {
            result.emplace(key, *value);
        } else if (const auto found = optionsDictionary_.find(key); found != optionsDictionary_.end()) {
            result.emplace(key, found->second);
        }
    }
    return result;
}

bool HLOOptions::isAnalyticsCollectionDeactivated() const {
    return boolValue(analyticsOptionsDictionary(), texts::kAnalyticsCollectionDeactivatedKey);
}

bool HLOOptions::isMeasurementEnabled() const {
    // The deactivated flag overrides everything. Next, an explicit measurement key decides, and
    // then the default app's data collection default; with no default app the result is false.
    // isDefaultAppConfigured is checked first, so the usual case with no app skips defaultApp's
    // missing-app log.
    const auto analytics = analyticsOptionsDictionary();
    if (boolValue(analytics, texts::kAnalyticsCollectionDeactivatedKey)) {
        return false;
    }
    if (const auto found = analytics.find(texts::kIsMeasurementEnabledKey); found != analytics.end()) {
        return found->second.asBool().value_or(false);
    }
    if (HLOApp::isDefaultAppConfigured()) {
        if (const auto app = HLOApp::defaultApp()) {
            return app->isDataCollectionDefaultEnabled();
        }
    }
    return false;
}

bool HLOOptions::isAnalyticsCollectionEnabled() const {
    // Same precedence as isMeasurementEnabled, except that the collection-enabled key is checked
    // before falling back to it.
    const auto analytics = analyticsOptionsDictionary();
    if (boolValue(analytics, texts::kAnalyticsCollectionDeactivatedKey)) {
        return false;
    }
    if (const auto found = analytics.find(texts::kAnalyticsCollectionEnabledKey); found != analytics.end()) {
        return found->second.asBool().value_or(false);
    }
    return isMeasurementEnabled();
}

bool HLOOptions::isAnalyticsCollectionExplicitlySet() const {
    // Counts as explicit when deactivated is true, or when either enable key holds a number or
    // boolean, whatever its value.
    const auto analytics = analyticsOptionsDictionary();
    if (boolValue(analytics, texts::kAnalyticsCollectionDeactivatedKey)) {
        return true;
    }
    const auto isNumber = [&](std::string_view key) {
        const auto found = analytics.find(key);
        return found != analytics.end() && isBooleanNumber(&found->second);
    };
    return isNumber(texts::kAnalyticsCollectionEnabledKey) || isNumber(texts::kIsMeasurementEnabledKey);
}

bool HLOOptions::operator==(const HLOOptions& other) const {
    // appWasConfiguredTwice relies on this to decide whether a second configuration inside an app
    // extension can be ignored.
    return optionsDictionary_ == other.optionsDictionary_ && deepLinkURLScheme_ == other.deepLinkURLScheme_ &&
           appGroupID_ == other.appGroupID_ && analyticsOptionsDictionary() == other.analyticsOptionsDictionary();
}

std::size_t HLOOptions::hash() const {
    // Combines the JSON form of the dictionary and the two optional strings by XOR, with absent
    // strings hashed as empty. Every field hashed here is also compared by operator==, so equal
    // options hash equal.
    const std::hash<std::string> hashText;
    const std::size_t dictionaryHash = hashText(Value(optionsDictionary_).toJson());
    return dictionaryHash ^ hashText(deepLinkURLScheme_.value_or("")) ^ hashText(appGroupID_.value_or(""));
}

}  // namespace kit
