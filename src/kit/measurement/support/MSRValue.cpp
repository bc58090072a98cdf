/*
 * Builds measurement values from platform values and reads them back. valueFromObject picks a
 * constructor by the object's kind, and the typed readers, description and hash each branch on the
 * type held in storage_. A typed reader asked for another type gives zero rather than failing.
 * MSRObjectClassName names an object by a platform class name, which log lines can use.
 */
#include "kit/measurement/support/MSRValue.h"

#include "EventLines.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <charconv>
#include <cstdio>
#include <functional>

namespace kit::measurement {

// Null and unsupported kinds are logged and give no value. A bool becomes the integer 1 or 0, so
// true and 1 build the same value. Arrays are taken only when allowArray is set; otherwise they
// are logged as unsupported.
std::optional<MSRValue> MSRValue::valueFromObject(const platform::Value& object, bool allowArray) {
    if (object.isNull()) {
        event_lines::log(event_lines::kCannotCreateValueTypeNilValue);
        return std::nullopt;
    }
    if (const std::string* text = object.asString()) {
        return initWithString(*text);
    }
    if (object.isBool()) {
        return initWithInt64(*object.asBool() ? 1 : 0);
    }
    if (object.isInteger()) {
        return initWithInt64(*object.asInteger());
    }
    if (object.isDouble()) {
        return initWithDouble(*object.asDouble());
    }
    if (allowArray && object.isArray()) {
        return initWithArray(*object.asArray());
    }
    event_lines::log(event_lines::kCannotCreateValueTypeUnsupportedValue, MSRLogContext(object));
    return std::nullopt;
}

double MSRValue::doubleValue() const {
    const double* value = std::get_if<double>(&storage_);
    return value ? *value : 0.0;
}

std::int64_t MSRValue::int64Value() const {
    const std::int64_t* value = std::get_if<std::int64_t>(&storage_);
    return value ? *value : 0;
}

platform::Value MSRValue::plainValue() const {
    return std::visit([](const auto& value) { return platform::Value(value); }, storage_);
}

std::string MSRValue::description() const {
    switch (valueType()) {
    case Type::Double: {
        // As "%.17g" writes it in the "C" locale, whatever the C library's.
        char text[32];
        // 17 significant digits are enough for any double to read back unchanged; for example, 0.1
        // is written as 0.10000000000000001. The 32-byte buffer is longer than the longest such
        // form, such as -1.2345678901234567e-308 at 24 characters.
        const auto written = std::to_chars(text, text + sizeof text, doubleValue(), std::chars_format::general, 17);
        return std::string(text, written.ptr);
    }
    case Type::Int64:
        return std::to_string(int64Value());
    case Type::String:
        return *stringValue();
    case Type::Array:
        return plainValue().toJson();
    }
    return {};
}

std::size_t MSRValue::hash() const {
    std::size_t objectHash = 0;
    switch (valueType()) {
    case Type::Double:
        objectHash = std::hash<double>{}(doubleValue());
        break;
    case Type::Int64:
        objectHash = std::hash<std::int64_t>{}(int64Value());
        break;
    case Type::String:
        objectHash = std::hash<std::string>{}(*stringValue());
        break;
    case Type::Array:
        // Arrays hash by their length alone, so arrays of equal length collide, while equal arrays
        // still hash equal.
        objectHash = arrayValue()->size();
        break;
    }
    // The type is mixed in so that values of different types whose own hashes match are unlikely
    // to hash the same.
    return objectHash ^ (31 * static_cast<std::size_t>(valueType()));
}

std::string_view MSRObjectClassName(const platform::Value& object) {
    if (object.isNull())
        return "NSNull";
    if (object.isString())
        return "NSString";
    if (object.isNumber() || object.isBool())
        return "NSNumber";
    if (object.isArray())
        return "NSArray";
    if (object.isDictionary())
        return "NSDictionary";
    if (object.isData())
        return "NSData";
    // Any kind not matched above is named NSDate.
    return "NSDate";
}

std::string_view MSRObjectClassName(const MSRObject& object) {
    if (const auto* plain = std::get_if<platform::Value>(&object)) {
        return MSRObjectClassName(*plain);
    }
    // Any MSRObject that does not hold a platform value is named MSRValue.
    return "MSRValue";
}

}  // namespace kit::measurement
