// Platform values to script values and back: event parameters, module
// objects and created events cross here.

#include "kit/measurement/script/MSRPArrayValue.h"
#include "kit/measurement/script/MSRPRuntimeEntityConverter.h"
#include "kit/measurement/script/ScriptRoutines.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kit::measurement::script {
namespace {

// One conversion of script values: the run it is charged to, the depth it
// counts on (the run's, else its own) and the containers being converted, so
// that one met again holds itself.
struct ConversionPath {
    // When a run is given, depth refers to the run's own depth counter, so nesting inside a
    // conversion adds to the script's depth. Otherwise it counts on ownDepth.
    explicit ConversionPath(ExecutionState* state) : run(state), depth(state != nullptr ? state->depth : ownDepth) {}
    ExecutionState* run;
    int ownDepth = 0;
    int& depth;
    // Holds the containers on the path from the root, not every container met: each one is popped
    // when its conversion ends.
    std::vector<const MSRPRuntimeValue*> containers;
};

std::optional<platform::Value> objectFrom(const MSRPRuntimeValue& value, ConversionPath& path, ScriptError& error);

// Each entry costs one unit plus its name's length. Entries that convert to nothing, such as a
// null value, are left out. On error the dictionary built so far is returned, and the caller must
// check error.
platform::Value::Dictionary dictionaryFrom(const MSRPMapValue& map, ConversionPath& path, ScriptError& error) {
    platform::Value::Dictionary dictionary;
    const MSRPPropertyMap* properties = map.propertyMap();
    if (properties == nullptr) {
        return dictionary;
    }
    // Names first: a conversion may not change the map, but a copy keeps the
    // walk independent of it anyway.
    std::vector<std::pair<std::u16string, ValueRef>> entries;
    entries.reserve(properties->count());
    properties->forEach(
        [&entries](const std::u16string& name, const ValueRef& entry) { entries.emplace_back(name, entry); });
    for (const auto& [name, entry] : entries) {
        if (!chargeWork(path.run, 1 + name.size(), error)) {
            return dictionary;
        }
        std::optional<platform::Value> converted = objectFrom(*entry, path, error);
        if (error) {
            return dictionary;
        }
        if (converted) {
            dictionary.insert_or_assign(utf8FromUtf16(name), std::move(*converted));
        }
    }
    return dictionary;
}

// Every value costs one unit of work. Null gives no value, which drops it from an enclosing map or
// list; undefined and array holes become an empty string.
std::optional<platform::Value> objectFrom(const MSRPRuntimeValue& value, ConversionPath& path, ScriptError& error) {
    if (!chargeWork(path.run, 1, error)) {
        return std::nullopt;
    }
    switch (value.kind()) {
    case MSRPRuntimeValue::Kind::nullValue:
        return std::nullopt;
    case MSRPRuntimeValue::Kind::undefinedValue:
    case MSRPRuntimeValue::Kind::plain:  // an array hole reads as undefined
        return platform::Value(std::string());
    case MSRPRuntimeValue::Kind::mapValue:
    case MSRPRuntimeValue::Kind::arrayValue: {
        DepthGuard depth(path.depth);
        // Over-deep nesting ends the conversion, and so does a container already on the path: an
        // array holding itself gives wrongArgumentKind instead of recursing. A map reached twice
        // through separate branches is off the path the second time, so it converts both times.
        if (!depth.ok() || std::find(path.containers.begin(), path.containers.end(), &value) != path.containers.end()) {
            setScriptError(error, ScriptErrorCode::wrongArgumentKind);
            return std::nullopt;
        }
        path.containers.push_back(&value);
        std::optional<platform::Value> result;
        if (const auto* map = valueAs<MSRPMapValue>(&value)) {
            result = platform::Value(dictionaryFrom(*map, path, error));
        } else {
            // Elements that give nothing have no place in a platform list.
            platform::Value::Array list;
            ValueList elements = static_cast<const MSRPArrayValue&>(value).slots();
            for (const ValueRef& element : elements) {
                std::optional<platform::Value> converted = objectFrom(*element, path, error);
                if (error) {
                    break;
                }
                // A list with null elements comes out shorter: [1, null, 2] gives a two-element
                // list.
                if (converted) {
                    list.push_back(std::move(*converted));
                }
            }
            result = platform::Value(std::move(list));
        }
        path.containers.pop_back();
        return result;
    }
    default:
        break;
    }
    // Anything else that reads as a number other than NaN becomes a platform number. The number
    // attempt has its own error, so its failure does not stop the text attempt.
    ScriptError numberError;
    double number = value.doubleValueOrError(numberError);
    if (!numberError && !std::isnan(number)) {
        return platform::Value(number);
    }
    std::u16string text = value.stringValueOrError(error);
    // The text is charged by its length in UTF-16 units before it is turned into UTF-8.
    if (error || !chargeWork(path.run, text.size(), error)) {
        return std::nullopt;
    }
    return platform::Value(utf8FromUtf16(text));
}

ValueRef valueFrom(const platform::Value& object, MSRPScope& scope, int& depth, ScriptError& error) {
    ExecutionState* run = scope.executionState();
    // depth is shared across the whole recursion, so the guard limits how deep the platform value
    // nests; every node costs one unit of work.
    DepthGuard guard(depth);
    if (!guard.check(error) || !chargeWork(run, 1, error)) {
        return undefinedValue();
    }
    if (object.isNull()) {
        return nullValue();
    }
    if (object.isBool()) {
        return booleanValue(*object.asBool());
    }
    if (object.isNumber()) {
        return numberValue(*object.asDouble(), run);
    }
    if (const std::string* text = object.asString()) {
        return makeStringValue(utf16FromUtf8(*text), run, error);
    }
    if (const auto* dictionary = object.asDictionary()) {
        // Map keys come in the dictionary's iteration order, and one failing entry ends the whole
        // conversion with undefined.
        Ref<MSRPMapValue> map = MSRPObjectManager::mapValueWithScope(scope);
        for (const auto& [key, entry] : *dictionary) {
            ValueRef converted = valueFrom(entry, scope, depth, error);
            if (error) {
                return undefinedValue();
            }
            map->setValue(std::move(converted), utf16FromUtf8(key));
        }
        return map;
    }
    if (const auto* list = object.asArray()) {
        // An over-long list fails at the size limit before any element is converted or charged.
        if (list->size() > limits::maximumArrayLength) {
            failAtSizeLimit(run, ScriptErrorCode::limitReached, error);
            return undefinedValue();
        }
        ValueList elements;
        elements.reserve(list->size());
        for (const platform::Value& entry : *list) {
            elements.push_back(valueFrom(entry, scope, depth, error));
            if (error) {
                return undefinedValue();
            }
        }
        return MSRPObjectManager::arrayValueWithArray(std::move(elements), scope);
    }
    setScriptError(error, ScriptErrorCode::platformObjectWithoutScriptForm);
    return undefinedValue();
}

}  // namespace

std::optional<platform::Value> MSRPRuntimeEntityConverter::objectFromRuntimeValue(const MSRPRuntimeValue& value,
                                                                                  ExecutionState* run,
                                                                                  ScriptError& error) {
    // Starts a fresh path with no containers, taking depth from the run when one is given.
    ConversionPath path(run);
    return objectFrom(value, path, error);
}

platform::Value::Dictionary MSRPRuntimeEntityConverter::dictionaryFromMapValue(const MSRPMapValue& map,
                                                                               ExecutionState* run,
                                                                               ScriptError& error) {
    ConversionPath path(run);
    // The map is on the path from the start, so a map holding itself fails at its first
    // self-reference instead of converting once more.
    path.containers.push_back(&map);
    return dictionaryFrom(map, path, error);
}

ValueRef MSRPRuntimeEntityConverter::runtimeValueFromNSObject(const platform::Value& object, MSRPScope& scope,
                                                              ScriptError& error) {
    ExecutionState* run = scope.executionState();
    // Without a run, depth counts on a local that starts at zero.
    int ownDepth = 0;
    return valueFrom(object, scope, run != nullptr ? run->depth : ownDepth, error);
}

}  // namespace kit::measurement::script
