/*
 * Turns measurement names, parameter dictionaries and arrays into readable text for logs. Name
 * lookups search a name map in reverse, so an internal name that starts with '_' is shown next to
 * its readable key, but only while debug mode is on and HLOAnalyticsStarting is registered. In
 * debug mode a dictionary prints one "key = value;" line per entry, sorted without regard to case.
 * Array values go through arrayDescription, which calls back into MSRDictionaryDescription for
 * each element, so nested structures indent level by level. Outside debug mode every description
 * falls back to a bare string or JSON.
 */
#include "kit/measurement/support/MSRLogDescriptions.h"

#include "kit/measurement/messages/InternalNames.h"

#include "kit/core/HLOApp.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "kit/core/ClassRegistry.h"

#include <algorithm>
#include <strings.h>
#include <vector>

namespace kit::measurement {
namespace {

constexpr std::string_view kHaloPrefix = "halo_";
constexpr std::string_view kArrayIndent = "    ";

// Debug mode is read from the monitor on every call, so each description follows the setting in
// force at that moment.
bool isDebugMode() { return MSRMeasurementMonitor().isDebugModeEnabled(); }

// Name translation needs debug mode and the HLOAnalyticsStarting class to be registered; without
// either, names come back unchanged.
bool describesNames() { return isDebugMode() && kit::classRegistry().contains(kit::HLOAnalyticsStarting::kClassName); }

// Strings are returned as they are, without JSON quotes; every other kind, dictionaries included,
// is rendered as JSON.
std::string plainDescription(const platform::Value& value) {
    if (const auto* text = value.asString()) {
        return *text;
    }
    return value.toJson();
}

// Each MSRValue is turned into its plain platform value so that toJson can render the whole
// parameter set in one pass.
platform::Value plainDictionary(const MSRParameters& parameters) {
    platform::Value::Dictionary dictionary;
    for (const auto& [key, value] : parameters) {
        dictionary.emplace(key, value.plainValue());
    }
    return platform::Value(std::move(dictionary));
}

// Each element is described with a four-space indent, so dictionary elements become indented
// blocks and other values fall back to plain text; two elements give "[\n", first, ",\n", second,
// "\n    ]".
std::string arrayDescription(const platform::Value::Array& elements) {
    std::string description = "[\n";
    for (std::size_t index = 0; index < elements.size(); ++index) {
        if (index > 0) {
            description += ",\n";
        }
        description += MSRDictionaryDescription(elements[index], kArrayIndent);
    }
    description += "\n";
    description += kArrayIndent;
    description += "]";
    return description;
}

std::string valueText(std::string_view key, const MSRValue& value) {
    if (const auto* array = value.arrayValue()) {
        return arrayDescription(*array);
    }
    // A known failure code prints as its name followed by the number, as in "NAME (7)"; a code
    // missing from the map prints as the bare number.
    if (key == internal_names::kErrorParameter && value.isInt64()) {
        const auto& names = MSRFailureCodeNameMap();
        if (const auto found = names.find(value.int64Value()); found != names.end()) {
            return found->second + " (" + std::to_string(value.int64Value()) + ")";
        }
        return std::to_string(value.int64Value());
    }
    return value.description();
}

std::string valueText(std::string_view key, const platform::Value& value) {
    if (const auto* array = value.asArray()) {
        return arrayDescription(*array);
    }
    if (key == internal_names::kErrorParameter && value.isInteger()) {
        // This reuses the MSRValue overload so both value kinds share the failure-code naming;
        // isInteger was already checked, so value_or(0) only unwraps the optional.
        return valueText(key, MSRValue::initWithInt64(value.asInteger().value_or(0)));
    }
    return plainDescription(value);
}

// Each entry is prefixed with the caller's indent plus four spaces, and its key goes through
// MSRParameterNameDescription. Every line starts with the same indent, so sorting the lines
// case-insensitively orders them by key, and the stable sort keeps iteration order for keys that
// compare equal. The braces sit at the caller's indent.
template <class Dictionary>
std::string debugDescription(const Dictionary& dictionary, std::string_view indent) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : dictionary) {
        lines.push_back(std::string(indent) + "    " + MSRParameterNameDescription(key) + " = " +
                        valueText(key, value) + ";\n");
    }
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& left, const std::string& right) {
        return ::strcasecmp(left.c_str(), right.c_str()) < 0;
    });
    std::string description = std::string(indent) + "{\n";
    for (const std::string& line : lines) {
        description += line;
    }
    description += indent;
    description += "}";
    return description;
}

}  // namespace

// The name comes back unchanged unless it is non-empty, starts with '_', the map has entries and
// translation is on. The first matching key without the "halo_" prefix wins at once, and a "halo_"
// key is used only when no other key matches; with {"halo_x": "_a", "x": "_a"}, "_a" gives "x
// (_a)".
std::string MSRNameDescription(std::string_view name, const MSRNameMap& map) {
    if (name.empty() || map.empty() || name.front() != '_' || !describesNames()) {
        return std::string(name);
    }
    const std::string* haloKey = nullptr;
    for (const auto& [key, value] : map) {
        if (value != name) {
            continue;
        }
        if (!std::string_view(key).starts_with(kHaloPrefix)) {
            return key + " (" + std::string(name) + ")";
        }
        if (haloKey == nullptr) {
            haloKey = &key;
        }
    }
    return haloKey != nullptr ? *haloKey + " (" + std::string(name) + ")" : std::string(name);
}

std::string MSREventNameDescription(std::string_view name) {
    return MSRNameDescription(name, MSRInternalEventNameMap());
}

std::string MSRParameterNameDescription(std::string_view name) {
    return MSRNameDescription(name, MSRInternalParameterNameMap());
}

std::string MSRUserPropertyNameDescription(std::string_view name) {
    // Every name with the experiment prefix is shown as experiment_id followed by the real name,
    // without consulting the map or the debug setting.
    if (name.starts_with(internal_names::kExperimentPrefix)) {
        return "experiment_id (" + std::string(name) + ")";
    }
    return MSRNameDescription(name, MSRInternalUserPropertyNameMap());
}

// Outside debug mode the parameters are rendered as JSON of their plain values, and the indent is
// ignored.
std::string MSRDictionaryDescription(const MSRParameters& parameters, std::string_view indent) {
    if (!isDebugMode()) {
        return plainDescription(plainDictionary(parameters));
    }
    return debugDescription(parameters, indent);
}

std::string MSRDictionaryDescription(const platform::Value& object, std::string_view indent) {
    const auto* dictionary = object.asDictionary();
    // Values that are not dictionaries are always printed plainly, even in debug mode.
    if (dictionary == nullptr || !isDebugMode()) {
        return plainDescription(object);
    }
    return debugDescription(*dictionary, indent);
}

std::string MSRParametersDescription(const MSRParameters& parameters) {
    // Top-level parameters start with no indent; nested levels add four spaces each.
    return MSRDictionaryDescription(parameters, "");
}

std::string MSRArrayDescription(const platform::Value& object) {
    // An array gets the multi-line nested layout only in debug mode; anything else prints plainly.
    const auto* array = object.asArray();
    if (array == nullptr || !isDebugMode()) {
        return plainDescription(object);
    }
    return arrayDescription(*array);
}

}  // namespace kit::measurement
