/*
 * Wraps a platform defaults suite with typed getters and setters. An empty key, a value a property
 * list cannot hold, or a write that throws is logged as a warning instead of being passed to the
 * caller. Every getter reads through objectForKey and converts loosely: booleans, doubles and the
 * leading number of a string all count as numbers, and a missing or unconvertible value reads as
 * 0, false or nothing. Every setter goes through setObject, where an absent or null value removes
 * the key.
 */
#include "kit/core/UserDefaults.h"

#include "UserDefaultsLines.h"

#include "kit/core/KitContext.h"
#include "kit/core/MainBundle.h"
#include "kit/core/PlistCheck.h"
#include "kit/core/Logger.h"

#include <clocale>
#include <cstdlib>
#include <exception>

#include <locale.h>

namespace kit {

namespace {

constexpr std::string_view kReadService = "<LumenUtilities>";
constexpr std::string_view kWriteService = "[LumenUtilities/UserDefaults]";

template <typename... Arguments>
void warn(std::string_view service, const log_lines::Line& line, const Arguments&... arguments) {
    LMULogLine(kLMULoggerSubsystem, service, false, user_defaults_lines::kCodePrefix, line, arguments...);
}

// The number a text begins with, as strtod reads it (0 when none), in the
// "C" locale: "1.5" is 1.5 whatever the C library's locale, where strtod
// itself stops at a point the host's locale does not write.
double leadingNumber(const std::string& text) {
    // Created once on the first call and kept for the rest of the program.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, cLocale);
}

std::optional<double> numberOf(const platform::Value& value) {
    // Checked first, so a boolean reads as exactly 1 or 0.
    if (auto flag = value.asBool()) {
        return *flag ? 1.0 : 0.0;
    }
    if (auto number = value.asDouble()) {
        return number;
    }
    // A string gives its leading number, so "12abc" reads 12 and "abc" reads 0.
    if (const auto* text = value.asString()) {
        return leadingNumber(*text);
    }
    return std::nullopt;
}

}  // namespace

LMUUserDefaults& LMUUserDefaults::standardUserDefaults() {
    // One per kit context, over the context's standard suite.
    struct Standard {
        LMUUserDefaults defaults;
    };
    return KitContext::current().service<Standard>().defaults;
}

LMUUserDefaults::LMUUserDefaults() : LMUUserDefaults(std::nullopt) {}

LMUUserDefaults::LMUUserDefaults(std::optional<std::string> suiteName) {
    // An empty suite name counts as none. It falls back to the context's shared standard suite,
    // which this object does not own.
    if (suiteName && !suiteName->empty()) {
        // ownSuite_ keeps a named suite alive as long as this object; userDefaults_ points at
        // whichever suite is in use.
        ownSuite_ = std::make_unique<platform::UserDefaults>(std::move(*suiteName));
        userDefaults_ = ownSuite_.get();
    } else {
        userDefaults_ = &kit::standardDefaults();
    }
}

std::optional<platform::Value> LMUUserDefaults::objectForKey(std::string_view key) const {
    if (key.empty()) {
        warn(kReadService, user_defaults_lines::kInvalidKeyToGet);
        return std::nullopt;
    }
    return userDefaults_->object(key);
}

void LMUUserDefaults::setObject(std::optional<platform::Value> value, std::string_view key) {
    if (key.empty()) {
        warn(kWriteService, user_defaults_lines::kInvalidKeyToSet);
        return;
    }
    try {
        // An absent or null value deletes the key rather than storing a null.
        if (!value || value->isNull()) {
            userDefaults_->removeObject(key);
            return;
        }
        if (!plistCanHold(*value)) {
            warn(kWriteService, user_defaults_lines::kInvalidObject, value->toJson());
            return;
        }
        userDefaults_->set(key, std::move(*value));
    } catch (const std::exception& error) {
        // The failure is only logged; the caller gets no sign that the value was not saved.
        warn(kWriteService, user_defaults_lines::kNotSaved, std::string(error.what()));
    }
}

// Goes through setObject, so removal gets the same empty-key check and warnings.
void LMUUserDefaults::removeObjectForKey(std::string_view key) { setObject(std::nullopt, key); }

std::int64_t LMUUserDefaults::integerForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) {
        return 0;
    }
    // A value that has an integer view and is not a double is returned as is. Anything else goes
    // through numberOf and is truncated toward zero, so 2.9 and "2.9" read 2 and -2.9 reads -2.
    if (auto integer = value->asInteger(); integer && !value->isDouble()) {
        return *integer;
    }
    return static_cast<std::int64_t>(numberOf(*value).value_or(0.0));
}

float LMUUserDefaults::floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }

double LMUUserDefaults::doubleForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? numberOf(*value).value_or(0.0) : 0.0;
}

bool LMUUserDefaults::boolForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) {
        return false;
    }
    if (const auto* text = value->asString()) {
        // "YES", "yes" and "true" are true; otherwise the leading integer decides. So "2" is true,
        // while "0", "0.5", "no" and "TRUE" are false.
        return *text == "YES" || *text == "yes" || *text == "true" || std::strtol(text->c_str(), nullptr, 10) != 0;
    }
    // Any other value is true when its number is nonzero; a value with no number reads false.
    return numberOf(*value).value_or(0.0) != 0.0;
}

std::optional<std::string> LMUUserDefaults::stringForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    // Only a stored string is returned; a number is not turned into text.
    if (value && value->isString()) {
        return *value->asString();
    }
    return std::nullopt;
}

std::optional<platform::Value::Array> LMUUserDefaults::arrayForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (value && value->isArray()) {
        return *value->asArray();
    }
    return std::nullopt;
}

std::optional<platform::Value::Dictionary> LMUUserDefaults::dictionaryForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (value && value->isDictionary()) {
        return *value->asDictionary();
    }
    return std::nullopt;
}

void LMUUserDefaults::setInteger(std::int64_t value, std::string_view key) { setObject(platform::Value(value), key); }

// Stored widened to double; floatForKey narrows it back, so the float returns unchanged.
void LMUUserDefaults::setFloat(float value, std::string_view key) {
    setObject(platform::Value(static_cast<double>(value)), key);
}

void LMUUserDefaults::setDouble(double value, std::string_view key) { setObject(platform::Value(value), key); }

void LMUUserDefaults::setBool(bool value, std::string_view key) { setObject(platform::Value(value), key); }

}  // namespace kit
