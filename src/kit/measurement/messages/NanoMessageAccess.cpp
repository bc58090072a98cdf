/*
 * Typed get and set access to the slots of a NanoMessageInfo record held by a NanoMessage wrapper.
 * Each accessor first goes through checkedRecord, which writes one error line and gives null when
 * the wrapper is uninitialized, the field index is out of range, or the field's flags fail the
 * accessor's test. Scalars live in a slot as a uint64_t word, with floats and doubles stored as
 * their bit patterns. Strings and bytes are stored as std::string, embedded messages as
 * unique_ptr, and repeated fields as number, string or message lists. The detail functions convert
 * whole repeated fields to and from loose values, and can also move message records in and out
 * without copying.
 */
#include "kit/measurement/messages/NanoMessageAccess.h"

#include "kit/measurement/messages/MessageCodec.h"
#include "kit/measurement/messages/MessageTexts.h"
#include "kit/measurement/messages/MessagesLog.h"
#include "kit/measurement/messages/Utf8Check.h"
#include "platform/MessageFormat.h"

#include <array>
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace kit::measurement {
namespace {

namespace text = message_text;

void logLine(std::string_view line) {
    messagesLog().log(messagesLogSubsystem, messagesLogCategory, platform::LogType::error, line);
}

// The flag tests, one per accessor family.
enum class FlagTest { none, boolean, int32, int64, floatingPoint, doublePrecision, string, bytes, message, repeated };

// A repeated field passes only the none and repeated tests. For example, flags boolean|repeated
// fail the boolean test because the masked value differs from boolean alone. The int32 test
// accepts enumeration, int32 or uint32 bits.
bool passes(FlagTest test, NanoFieldFlags flags) {
    using namespace field_flag;
    switch (test) {
    case FlagTest::none:
        return true;
    case FlagTest::boolean:
        return (flags & (boolean | repeated)) == boolean;
    case FlagTest::int32:
        return (flags & (enumeration | int32 | uint32)) != 0 && (flags & repeated) == 0;
    case FlagTest::int64:
        return (flags & (int64 | uint64)) != 0 && (flags & repeated) == 0;
    case FlagTest::floatingPoint:
        return (flags & (floatingPoint | repeated)) == floatingPoint;
    case FlagTest::doublePrecision:
        return (flags & (doublePrecision | repeated)) == doublePrecision;
    case FlagTest::string:
        return (flags & (string | repeated)) == string;
    case FlagTest::bytes:
        return (flags & (bytes | repeated)) == bytes;
    case FlagTest::message:
        return (flags & (message | repeated)) == message;
    case FlagTest::repeated:
        return (flags & repeated) != 0;
    }
    return false;
}

std::string_view scalarName(FlagTest test) {
    switch (test) {
    case FlagTest::boolean:
        return text::scalarBool;
    case FlagTest::int32:
        return text::scalarInt32;
    case FlagTest::int64:
        return text::scalarInt64;
    case FlagTest::floatingPoint:
        return text::scalarFloat;
    case FlagTest::doublePrecision:
        return text::scalarDouble;
    case FlagTest::string:
        return text::scalarString;
    case FlagTest::bytes:
        return text::scalarBytes;
    // Only the message test reaches here, because none always passes and a failed repeated test
    // uses its own line.
    default:
        return text::scalarMessage;
    }
}

// The record when the wrapper holds one, the slot exists and its flags pass;
// otherwise null after one log line.
NanoMessageInfo* checkedRecord(const NanoMessage& message, int field, std::string_view operation, FlagTest test) {
    // The accessors that write take the wrapper non-const; the readers never write.
    auto* record = const_cast<NanoMessageInfo*>(message.messageInfo());
    if (record == nullptr) {
        logLine(platform::formatMessage(text::notInitialized, {operation}));
        return nullptr;
    }
    // The index has to fit both the slots and the flags, since later code indexes both with it.
    if (field < 0 || static_cast<std::size_t>(field) >= record->slots.size() ||
        static_cast<std::size_t>(field) >= record->flags().size()) {
        logLine(platform::formatMessage(text::fieldOutOfRange, {record->name(), field}));
        return nullptr;
    }
    const NanoFieldFlags flags = record->flags()[static_cast<std::size_t>(field)];
    if (!passes(test, flags)) {
        if (test == FlagTest::repeated) {
            logLine(platform::formatMessage(text::notRepeated, {record->name(), field}));
        } else {
            logLine(platform::formatMessage(text::notScalar, {scalarName(test), record->name(), field}));
        }
        return nullptr;
    }
    return record;
}

NanoCell* checkedCell(const NanoMessage& message, int field, std::string_view operation, FlagTest test) {
    NanoMessageInfo* record = checkedRecord(message, field, operation, test);
    return record != nullptr ? &record->slots[static_cast<std::size_t>(field)] : nullptr;
}

// As checkedCell, for reading: an absent field gets no cell made for it.
const NanoCell* readCell(const NanoMessage& message, int field, std::string_view operation, FlagTest test) {
    const NanoMessageInfo* record = checkedRecord(message, field, operation, test);
    return record != nullptr ? &record->slots[static_cast<std::size_t>(field)] : nullptr;
}

// An unset slot (monostate) or a slot holding something other than a word reads as 0. Getters on
// an absent field therefore give false, 0 or 0.0.
std::uint64_t numberIn(const NanoCell* cell) {
    if (cell == nullptr) {
        return 0;
    }
    const auto* value = std::get_if<std::uint64_t>(cell);
    return value != nullptr ? *value : 0;
}

void setNumber(NanoMessage& message, int field, std::string_view operation, FlagTest test, std::uint64_t value) {
    if (NanoCell* cell = checkedCell(message, field, operation, test)) {
        *cell = value;
    }
}

// The slot's list of the given kind, or null.
template <class List>
List* listIn(NanoCell& cell) {
    return std::get_if<List>(&cell);
}

template <class List>
const List* listIn(const NanoCell& cell) {
    return std::get_if<List>(&cell);
}

// Saturating, as a number conversion from a double should be; NaN gives 0.
std::int64_t int64FromDouble(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exact as a double, so it and anything above saturate. -2^63 itself still converts
    // exactly. Values in range truncate toward zero, so -1.9 gives -1.
    if (value >= 9223372036854775808.0) {
        return INT64_MAX;
    }
    if (value < -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(value);
}

float floatFromDouble(double value) {
    // Finite values beyond float range become an infinity of the same sign. Infinities and NaN
    // pass through the cast.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// Numbers of the setter's input as the three conversions the flags ask for.
struct InputNumber {
    std::int64_t signedValue;
    double floatingValue;
    bool booleanValue;
};

std::optional<InputNumber> inputNumber(const detail::NanoArrayInputValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) {
        return InputNumber{*flag ? 1 : 0, *flag ? 1.0 : 0.0, *flag};
    }
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return InputNumber{*number, static_cast<double>(*number), *number != 0};
    }
    if (const auto* number = std::get_if<std::uint64_t>(&value)) {
        // Values above INT64_MAX wrap to negative; 2^64−1 becomes -1. Casting back to uint64 when
        // appending restores the original bits.
        return InputNumber{static_cast<std::int64_t>(*number), static_cast<double>(*number), *number != 0};
    }
    if (const auto* number = std::get_if<double>(&value)) {
        return InputNumber{int64FromDouble(*number), *number, *number != 0};
    }
    // Strings, bytes and messages have no number form.
    return std::nullopt;
}

// The type bits in the order both array conversions test them.
constexpr std::array<NanoFieldFlags, 11> arrayTypeOrder{
    field_flag::boolean, field_flag::int32,         field_flag::uint32,          field_flag::int64,
    field_flag::uint64,  field_flag::floatingPoint, field_flag::doublePrecision, field_flag::enumeration,
    field_flag::string,  field_flag::bytes,         field_flag::message};

// With several type bits set, the earliest in arrayTypeOrder wins; int32|enumeration gives int32.
// No type bit gives 0.
NanoFieldFlags firstTypeBit(NanoFieldFlags flags) {
    for (const NanoFieldFlags bit : arrayTypeOrder) {
        if ((flags & bit) != 0) {
            return bit;
        }
    }
    return 0;
}

// Whether the repeated slot holds the list its flags call for.
bool holdsListFor(const NanoCell& cell, NanoFieldFlags kind) {
    switch (kind) {
    case field_flag::string:
    case field_flag::bytes:
        return std::holds_alternative<NanoStringList>(cell);
    case field_flag::message:
        return std::holds_alternative<NanoMessageList>(cell);
    case 0:
        return true;  // reported per element
    default:
        // Every numeric kind, including enumeration, uses the word list.
        return std::holds_alternative<NanoNumberList>(cell);
    }
}

}  // namespace

bool NanoMessageHasField(const NanoMessage& message, int field) {
    const NanoMessageInfo* record = message.messageInfo();
    // An uninitialized wrapper gets its own line naming the message ID, not checkedRecord's line.
    if (record == nullptr) {
        logLine(platform::formatMessage(text::hasFieldNotInitialized, {message.messageID()}));
        return false;
    }
    if (checkedRecord(message, field, "HasField", FlagTest::none) == nullptr) {
        return false;
    }
    const auto slot = static_cast<std::size_t>(field);
    // A repeated field always counts as present, whatever its list holds.
    if ((record->flags()[slot] & field_flag::repeated) != 0) {
        return true;
    }
    return !std::holds_alternative<std::monostate>(record->slots[slot]);
}

bool NanoMessageArrayHasString(const NanoMessage& message, int field, int elementField, std::string_view value) {
    const NanoCell* cell = readCell(message, field, "GetArray", FlagTest::repeated);
    // Only message lists are searched; a string or number list yields false without a line.
    const auto* elements = cell != nullptr ? listIn<NanoMessageList>(*cell) : nullptr;
    if (elements == nullptr) {
        return false;
    }
    return std::ranges::any_of(*elements, [&](const NanoMessageInfo& element) {
        // An element whose field is out of range, not a string, or repeated never matches, and
        // writes no line.
        if (elementField < 0 || static_cast<std::size_t>(elementField) >= element.flags().size() ||
            (element.flags()[static_cast<std::size_t>(elementField)] & field_flag::string) == 0 ||
            (element.flags()[static_cast<std::size_t>(elementField)] & field_flag::repeated) != 0) {
            return false;
        }
        const auto* text = std::get_if<std::string>(&element.slots[static_cast<std::size_t>(elementField)]);
        return text != nullptr && *text == value;
    });
}

void NanoMessageClearField(NanoMessage& message, int field) {
    if (NanoMessageInfo* record = checkedRecord(message, field, "ClearField", FlagTest::none)) {
        // Clearing is left to releaseField for every field kind, repeated ones included.
        releaseField(*record, field, messagesLog());
    }
}

bool NanoMessageGetBool(const NanoMessage& message, int field) {
    // Only the low byte counts, so a stored word of 0x100 reads false.
    return (numberIn(readCell(message, field, "GetBool", FlagTest::boolean)) & 0xFF) != 0;
}

void NanoMessageSetBool(NanoMessage& message, int field, bool value) {
    setNumber(message, field, "SetBool", FlagTest::boolean, value ? 1 : 0);
}

std::int32_t NanoMessageGetInt32(const NanoMessage& message, int field) {
    // The low 32 bits are reinterpreted as signed, so a stored 0xFFFFFFFF reads -1.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(numberIn(readCell(message, field, "GetInt32", FlagTest::int32))));
}

void NanoMessageSetInt32(NanoMessage& message, int field, std::int32_t value) {
    // -1 is stored zero-extended as 0x00000000FFFFFFFF, which GetInt32 turns back into -1.
    setNumber(message, field, "SetInt32", FlagTest::int32, static_cast<std::uint32_t>(value));
}

std::int64_t NanoMessageGetInt64(const NanoMessage& message, int field) {
    return static_cast<std::int64_t>(numberIn(readCell(message, field, "GetInt64", FlagTest::int64)));
}

void NanoMessageSetInt64(NanoMessage& message, int field, std::int64_t value) {
    setNumber(message, field, "SetInt64", FlagTest::int64, static_cast<std::uint64_t>(value));
}

float NanoMessageGetFloat(const NanoMessage& message, int field) {
    return std::bit_cast<float>(
        static_cast<std::uint32_t>(numberIn(readCell(message, field, "GetFloat", FlagTest::floatingPoint))));
}

void NanoMessageSetFloat(NanoMessage& message, int field, float value) {
    setNumber(message, field, "SetFloat", FlagTest::floatingPoint, std::bit_cast<std::uint32_t>(value));
}

double NanoMessageGetDouble(const NanoMessage& message, int field) {
    return std::bit_cast<double>(numberIn(readCell(message, field, "GetDouble", FlagTest::doublePrecision)));
}

void NanoMessageSetDouble(NanoMessage& message, int field, double value) {
    setNumber(message, field, "SetDouble", FlagTest::doublePrecision, std::bit_cast<std::uint64_t>(value));
}

std::optional<std::string> NanoMessageGetString(const NanoMessage& message, int field) {
    const NanoCell* cell = readCell(message, field, "GetString", FlagTest::string);
    const auto* value = cell != nullptr ? std::get_if<std::string>(cell) : nullptr;
    // Stored bytes that are not valid UTF-8 read as absent, the same as an unset field.
    if (value == nullptr || !isValidUtf8(*value)) {
        return std::nullopt;
    }
    return *value;
}

void NanoMessageSetString(NanoMessage& message, int field, std::optional<std::string_view> value) {
    NanoCell* cell = checkedCell(message, field, "SetString", FlagTest::string);
    if (cell == nullptr) {
        return;
    }
    if (!value) {
        // Clearing runs the checks again; they pass a second time and write no extra line.
        NanoMessageClearField(message, field);
        return;
    }
    *cell = std::string(*value);
}

std::optional<NanoBytes> NanoMessageGetBytes(const NanoMessage& message, int field) {
    const NanoCell* cell = readCell(message, field, "GetBytes", FlagTest::bytes);
    const auto* value = cell != nullptr ? std::get_if<std::string>(cell) : nullptr;
    if (value == nullptr) {
        return std::nullopt;
    }
    // Unlike GetString, the bytes are not checked for UTF-8.
    return NanoBytes(value->begin(), value->end());
}

void NanoMessageSetBytes(NanoMessage& message, int field, std::optional<std::span<const std::uint8_t>> value) {
    NanoCell* cell = checkedCell(message, field, "SetBytes", FlagTest::bytes);
    if (cell == nullptr) {
        return;
    }
    if (!value) {
        NanoMessageClearField(message, field);
        return;
    }
    *cell = std::string(value->begin(), value->end());
}

void NanoMessageSetMessage(NanoMessage& message, int field, const NanoMessage& value) {
    NanoMessageInfo* record = checkedRecord(message, field, "SetMessage", FlagTest::message);
    if (record == nullptr) {
        return;
    }
    // A record of another type in the slot would be encoded by the slot type's
    // table and read outside its own slots.
    if (record->description().fields[static_cast<std::size_t>(field)].messageType != value.messageType()) {
        logLine(platform::formatMessage(text::messageTypeMismatch, {record->name(), field}));
        return;
    }
    const NanoMessageInfo* source = value.messageInfo();
    // An uninitialized source clears the field instead of copying.
    if (source == nullptr) {
        releaseField(*record, field, messagesLog());
        return;
    }
    // Copied first: `value` may be `message` itself.
    auto copy = std::make_unique<NanoMessageInfo>(copyMessage(*source));
    record->slots[static_cast<std::size_t>(field)] = std::move(copy);
}

void NanoMessageSetMessage(NanoMessage& message, int field, std::nullopt_t) {
    if (NanoMessageInfo* record = checkedRecord(message, field, "SetMessage", FlagTest::message)) {
        releaseField(*record, field, messagesLog());
    }
}

void NanoMessageSetArray(NanoMessage& message, int field, std::nullopt_t) {
    // An empty input clears the field once its list kind has been checked.
    detail::setArrayValues(message, field, {});
}

namespace detail {

std::string_view valueClassName(const platform::Value& value) {
    if (value.isNull()) {
        return "Null";
    }
    if (value.isBool()) {
        return "Boolean";
    }
    if (value.isInteger()) {
        return "Integer";
    }
    if (value.isDouble()) {
        return "Double";
    }
    if (value.isString()) {
        return "String";
    }
    if (value.isData()) {
        return "Data";
    }
    if (value.isDate()) {
        return "Date";
    }
    if (value.isArray()) {
        return "Array";
    }
    // The order of tests decides the name; any value that matches none of them is called
    // "Dictionary".
    return "Dictionary";
}

std::optional<NanoMessageInfo> embeddedRecord(const NanoMessage& message, int field) {
    const NanoCell* cell = readCell(message, field, "GetMessage", FlagTest::message);
    const auto* embedded = cell != nullptr ? std::get_if<std::unique_ptr<NanoMessageInfo>>(cell) : nullptr;
    if (embedded == nullptr || *embedded == nullptr) {
        return std::nullopt;
    }
    // The caller gets a copy, so changes to it never reach the parent record.
    return copyMessage(**embedded);
}

std::optional<std::vector<NanoArrayValue>> arrayValues(const NanoMessage& message, int field) {
    // The const message is read through the non-const record, but this path never writes it.
    NanoMessageInfo* record = checkedRecord(message, field, "GetArray", FlagTest::repeated);
    if (record == nullptr) {
        return std::nullopt;
    }
    const NanoFieldFlags flags = record->flags()[static_cast<std::size_t>(field)];
    const NanoFieldFlags kind = firstTypeBit(flags);
    const NanoCell& cell = std::as_const(record->slots)[static_cast<std::size_t>(field)];
    if (!holdsListFor(cell, kind)) {
        logLine(text::repeatedNotAllocated);
        return std::nullopt;
    }
    std::vector<NanoArrayValue> values;
    if (kind == 0) {
        // No type bit: nothing can be converted, one line per element.
        const std::size_t count = std::visit(
            [](const auto& list) -> std::size_t {
                using List = std::decay_t<decltype(list)>;
                if constexpr (std::is_same_v<List, NanoNumberList> || std::is_same_v<List, NanoStringList> ||
                              std::is_same_v<List, NanoMessageList>) {
                    return list.size();
                } else {
                    return 0;
                }
            },
            cell);
        for (std::size_t index = 0; index < count; ++index) {
            logLine(platform::formatMessage(text::unknownTypeToObject, {flags}));
        }
        // In this case the result is an empty list, not nullopt.
        return values;
    }
    if (const auto* numbers = listIn<NanoNumberList>(cell)) {
        values.reserve(numbers->size());
        for (const std::uint64_t word : *numbers) {
            switch (kind) {
            case field_flag::boolean:
                values.emplace_back((word & 0xFF) != 0);
                break;
            case field_flag::int32:
            case field_flag::enumeration:
                // int32 and enumeration sign-extend the low 32 bits; uint32 zero-extends them.
                values.emplace_back(
                    static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(word))));
                break;
            case field_flag::uint32:
                values.emplace_back(static_cast<std::uint64_t>(static_cast<std::uint32_t>(word)));
                break;
            case field_flag::int64:
                values.emplace_back(static_cast<std::int64_t>(word));
                break;
            case field_flag::uint64:
                values.emplace_back(word);
                break;
            case field_flag::floatingPoint:
                values.emplace_back(std::bit_cast<float>(static_cast<std::uint32_t>(word)));
                break;
            // Only doublePrecision reaches here, since holdsListFor keeps string, bytes and
            // message kinds off the word list.
            default:
                values.emplace_back(std::bit_cast<double>(word));
                break;
            }
        }
    } else if (const auto* strings = listIn<NanoStringList>(cell)) {
        values.reserve(strings->size());
        for (const std::string_view element : *strings) {
            if (kind == field_flag::bytes) {
                values.emplace_back(NanoBytes(element.begin(), element.end()));
            } else if (isValidUtf8(element)) {
                values.emplace_back(std::string(element));
            }
        }
    } else if (const auto* messages = listIn<NanoMessageList>(cell)) {
        values.reserve(messages->size());
        for (const NanoMessageInfo& element : *messages) {
            values.emplace_back(copyMessage(element));
        }
    }
    return values;
}

namespace {

std::string_view invalidElementLine(NanoFieldFlags kind) {
    switch (kind) {
    case field_flag::boolean:
        return text::invalidBooleanElement;
    case field_flag::int32:
    case field_flag::uint32:
        return text::invalidInt32Element;
    case field_flag::int64:
    case field_flag::uint64:
        return text::invalidInt64Element;
    case field_flag::floatingPoint:
        return text::invalidFloatElement;
    case field_flag::doublePrecision:
        return text::invalidDoubleElement;
    case field_flag::enumeration:
        return text::invalidEnumElement;
    case field_flag::string:
        return text::invalidStringElement;
    case field_flag::bytes:
        return text::invalidBytesElement;
    default:
        return text::invalidMessageElement;
    }
}

// Appends `input` to `list` as the slot's flags ask; false when it doesn't fit.
bool appendNumber(NanoNumberList& list, NanoFieldFlags kind, const NanoArrayInputValue& input) {
    const auto number = inputNumber(input);
    if (!number) {
        return false;
    }
    // For example, a double 3.7 in an int32 field gives signedValue 3 and stores 3. A true in a
    // double field stores the bits of 1.0.
    switch (kind) {
    case field_flag::boolean:
        list.push_back(number->booleanValue ? 1 : 0);
        return true;
    case field_flag::int32:
    case field_flag::uint32:
    case field_flag::enumeration:
        list.push_back(static_cast<std::uint32_t>(number->signedValue));
        return true;
    case field_flag::int64:
    case field_flag::uint64:
        list.push_back(static_cast<std::uint64_t>(number->signedValue));
        return true;
    case field_flag::floatingPoint:
        list.push_back(std::bit_cast<std::uint32_t>(floatFromDouble(number->floatingValue)));
        return true;
    case field_flag::doublePrecision:
        list.push_back(std::bit_cast<std::uint64_t>(number->floatingValue));
        return true;
    // String, bytes and message kinds have no word form.
    default:
        return false;
    }
}

// The list built from `inputs`, or nothing after a failure line.
std::optional<NanoCell> builtList(const NanoMessageInfo& record, int field, NanoFieldFlags flags,
                                  std::span<const NanoArrayInput> inputs) {
    const NanoFieldFlags kind = firstTypeBit(flags);
    // The first element that does not fit stops the build, with one line naming that input's
    // className.
    const auto fail = [](std::string_view line, const NanoArrayInput& input) {
        logLine(platform::formatMessage(line, {input.className}));
        return std::nullopt;
    };
    if (kind == 0) {
        logLine(platform::formatMessage(text::unknownTypeFromObject, {flags}));
        return std::nullopt;
    }
    if (kind == field_flag::string || kind == field_flag::bytes) {
        NanoStringList list;
        for (const NanoArrayInput& input : inputs) {
            if (kind == field_flag::string) {
                // A byte span in a string field is refused, and a string in a bytes field too.
                const auto* value = std::get_if<std::string_view>(&input.value);
                if (value == nullptr) {
                    return fail(text::invalidStringElement, input);
                }
                list.push_back(*value);
            } else {
                const auto* value = std::get_if<std::span<const std::uint8_t>>(&input.value);
                if (value == nullptr) {
                    return fail(text::invalidBytesElement, input);
                }
                list.push_back(std::string_view(reinterpret_cast<const char*>(value->data()), value->size()));
            }
        }
        return list;
    }
    if (kind == field_flag::message) {
        const MessageType elementType = record.description().fields[static_cast<std::size_t>(field)].messageType;
        NanoMessageList list;
        list.reserve(inputs.size());
        for (const NanoArrayInput& input : inputs) {
            const auto* value = std::get_if<const NanoMessage*>(&input.value);
            // An element of another type would be encoded by this slot's table.
            if (value == nullptr || *value == nullptr || (*value)->messageType() != elementType ||
                (*value)->messageInfo() == nullptr) {
                return fail(text::invalidMessageElement, input);
            }
            list.push_back(copyMessage(*(*value)->messageInfo()));
        }
        return list;
    }
    NanoNumberList list;
    list.reserve(inputs.size());
    for (const NanoArrayInput& input : inputs) {
        if (!appendNumber(list, kind, input.value)) {
            return fail(invalidElementLine(kind), input);
        }
    }
    return list;
}

}  // namespace

// The list kind is checked before anything is released, so a slot holding the wrong list is left
// as it was.
void setArrayValues(NanoMessage& message, int field, std::span<const NanoArrayInput> values) {
    NanoMessageInfo* record = checkedRecord(message, field, "SetArray", FlagTest::repeated);
    if (record == nullptr) {
        return;
    }
    const NanoFieldFlags flags = record->flags()[static_cast<std::size_t>(field)];
    NanoCell& cell = record->slots[static_cast<std::size_t>(field)];
    if (!holdsListFor(cell, firstTypeBit(flags))) {
        logLine(text::repeatedNotAllocated);
        return;
    }
    // An empty span stops right after this release, which is how SetArray(nullopt) clears.
    releaseField(*record, field, messagesLog());
    if (values.empty()) {
        return;
    }
    // Built aside, so a failure leaves the field empty, never half-filled.
    if (auto list = builtList(*record, field, flags, values)) {
        cell = std::move(*list);
    }
}

std::optional<NanoMessageList> takeArrayMessages(NanoMessage& message, int field) {
    NanoMessageInfo* record = checkedRecord(message, field, "GetArray", FlagTest::repeated);
    if (record == nullptr) {
        return std::nullopt;
    }
    auto* list = listIn<NanoMessageList>(record->slots[static_cast<std::size_t>(field)]);
    if (list == nullptr) {
        logLine(text::repeatedNotAllocated);
        return std::nullopt;
    }
    NanoMessageList taken = std::move(*list);
    // The slot keeps a valid empty message list, so holdsListFor still passes on later calls.
    list->clear();
    return taken;
}

void moveArrayMessages(NanoMessage& message, int field, std::span<NanoMessage* const> elements,
                       std::string_view className) {
    NanoMessageInfo* record = checkedRecord(message, field, "SetArray", FlagTest::repeated);
    if (record == nullptr) {
        return;
    }
    const NanoFieldFlags flags = record->flags()[static_cast<std::size_t>(field)];
    // Elements are wrapped as const pointers with the shared className, so setArrayValues refuses
    // them with the line for the field's kind.
    if (firstTypeBit(flags) != field_flag::message) {
        // Not a list of messages: the copying setter refuses the elements with its lines.
        std::vector<NanoArrayInput> inputs;
        inputs.reserve(elements.size());
        for (NanoMessage* element : elements) {
            inputs.push_back({static_cast<const NanoMessage*>(element), className});
        }
        setArrayValues(message, field, inputs);
        return;
    }
    NanoCell& cell = record->slots[static_cast<std::size_t>(field)];
    if (!holdsListFor(cell, field_flag::message)) {
        logLine(text::repeatedNotAllocated);
        return;
    }
    // The release comes before the element checks, so a refused list still leaves the field empty.
    releaseField(*record, field, messagesLog());
    const MessageType elementType = record->description().fields[static_cast<std::size_t>(field)].messageType;
    // Every element is checked before any is taken, so a refused list takes nothing.
    for (const NanoMessage* element : elements) {
        if (element == nullptr || element->messageType() != elementType || element->messageInfo() == nullptr ||
            element->messageInfo() == record) {
            logLine(platform::formatMessage(text::invalidMessageElement, {className}));
            return;
        }
    }
    NanoMessageList list;
    list.reserve(elements.size());
    for (NanoMessage* element : elements) {
        // Each source wrapper is left holding a fresh empty record of the element type, so it
        // stays initialized and usable.
        list.push_back(std::move(*element->messageInfo()));
        *element->messageInfo() = NanoMessageInfo(elementType);
    }
    cell = std::move(list);
}

}  // namespace detail

}  // namespace kit::measurement
