/*
 * Converts Value trees to and from property lists through libplist and to and from JSON through
 * nlohmann, and implements Value's typed getters and loose coercions. Before libplist sees
 * anything, a Value is checked by checkStorableInPlist and raw input is screened by a NUL search,
 * xmlNestingDepth or binaryPlistIsSafe. This keeps libplist within what its recursive builder, its
 * C strings and its 32-bit dates can hold. The recursive converters cap nesting at kMaxNesting by
 * throwing TooDeep, which fromPlist and fromJson turn into std::nullopt. Dates move between the
 * Date's microsecond count and the plist epoch through kPlistEpochOffsetSeconds.
 */
#include "platform/Value.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/ErrorCodes.h"
#include "platform/Format.h"

#include <plist/plist.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

using Json = nlohmann::json;

// Plist dates count from 2001-01-01T00:00:00Z.
constexpr std::int64_t kPlistEpochOffsetSeconds = 978307200;

// Arrays and dictionaries nest at most this deep; deeper input is refused
// before our recursive converters (or libplist's) could run out of stack.
constexpr int kMaxNesting = 512;

constexpr const char* kDateOutOfRange = "cannot be stored in a property list: dates run from 1932-12-13 to 2069-01-19";
constexpr const char* kTextWithNul = "Text containing a NUL character cannot be stored in a property list";
constexpr const char* kTooDeep = "Arrays and dictionaries nested too deeply for a property list";

// Thrown by the converters below when the input nests deeper than kMaxNesting.
struct TooDeep {};

// Whole seconds since the plist epoch (rounded down) and the microseconds left.
std::pair<std::int64_t, std::int64_t> plistSeconds(const Value::Date& date) {
    // Integer division truncates toward zero, so a negative remainder is folded back to give floor
    // seconds and rest in [0, 1000000). For example, half a second before the plist epoch gives
    // micros = -500000, first seconds 0 and rest -500000, and finally {-1, 500000}.
    const auto micros = date.time_since_epoch().count() - kPlistEpochOffsetSeconds * 1000000;
    auto seconds = micros / 1000000;
    auto rest = micros % 1000000;
    if (rest < 0) {
        rest += 1000000;
        seconds -= 1;
    }
    return {seconds, rest};
}

// libplist keeps dates in 32-bit seconds and texts as C strings: a value it
// would silently wrap or cut is refused before anything is built.
void checkStorableInPlist(const Value& value, int depth) {
    // The root is checked at depth 1 and only containers are limited, so up to kMaxNesting levels
    // of arrays and dictionaries pass. A scalar sitting one level below the deepest allowed
    // container is still accepted.
    if ((value.isArray() || value.isDictionary()) && depth > kMaxNesting) {
        throw Error(ValueError::nestedTooDeeply, kTooDeep);
    }
    // toPlistNode passes text as a C string, so everything after an embedded NUL would be lost;
    // such text is refused here instead.
    if (const auto* text = value.asString()) {
        if (text->find('\0') != std::string::npos) {
            throw Error(ValueError::textWithNul, kTextWithNul);
        }
    } else if (const auto* date = value.asDate()) {
        // plist_new_date takes int32 seconds, so any date whose floor seconds fall outside the
        // int32 range is refused rather than wrapped.
        const std::int64_t seconds = plistSeconds(*date).first;
        if (seconds < INT32_MIN || seconds > INT32_MAX) {
            throw Error(ValueError::dateOutOfRange,
                        "The date " + iso8601(*date, IsoFraction::microsecondsWhenPresent) + " " + kDateOutOfRange);
        }
    } else if (const auto* array = value.asArray()) {
        for (const auto& item : *array) {
            checkStorableInPlist(item, depth + 1);
        }
    } else if (const auto* dictionary = value.asDictionary()) {
        for (const auto& [key, item] : *dictionary) {
            // This matches toPlistNode, which omits null dictionary entries, so their keys are not
            // checked either. A null inside an array is not skipped and is later written as an
            // empty string.
            if (item.isNull()) {
                continue;  // left out of the file
            }
            if (key.find('\0') != std::string::npos) {
                throw Error(ValueError::textWithNul, kTextWithNul);
            }
            checkStorableInPlist(item, depth + 1);
        }
    }
}

// The deepest nesting of <array> and <dict> elements in XML text, counted
// until it passes `limit`. Comments, CDATA, declarations and processing
// instructions are skipped; self-closing elements do not nest.
int xmlNestingDepth(std::string_view xml, int limit) {
    // The order matters, because "<!--" and "<![CDATA[" also start with "<!" and must be tried
    // before the generic declaration. An unterminated skipped construct consumes the rest of the
    // text.
    constexpr std::pair<std::string_view, std::string_view> kSkipped[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        bool skipped = false;
        for (const auto& [open, close] : kSkipped) {
            if (xml.substr(i).starts_with(open)) {
                const std::size_t end = xml.find(close, i + open.size());
                i = end == std::string_view::npos ? xml.size() : end + close.size();
                skipped = true;
                break;
            }
        }
        if (skipped) {
            continue;
        }
        // A '<' with no closing '>' ends the scan with the depth found so far.
        const std::size_t end = xml.find('>', i);
        if (end == std::string_view::npos) {
            break;
        }
        std::string_view tag = xml.substr(i + 1, end - i - 1);
        i = end + 1;
        const bool closing = tag.starts_with('/');
        const bool selfClosing = !closing && tag.ends_with('/');
        if (closing) {
            tag.remove_prefix(1);
        }
        // The name ends at whitespace or '/', so "<array/>" yields "array" marked self-closing and
        // "<dict >" yields "dict". For example, "<plist><dict><array/></dict></plist>" gives a
        // depth of 1.
        const std::size_t nameEnd = tag.find_first_of(" \t\r\n/");
        const std::string_view name = tag.substr(0, nameEnd);
        if (name != "array" && name != "dict") {
            continue;
        }
        if (closing) {
            // The depth is clamped at 0, so stray closing tags cannot push it negative and hide
            // later nesting.
            depth = std::max(0, depth - 1);
        } else if (!selfClosing) {
            deepest = std::max(deepest, ++depth);
            // The scan stops as soon as the depth reaches limit + 1, which is all the caller needs
            // to compare against kMaxNesting.
            if (deepest > limit) {
                break;
            }
        }
    }
    return deepest;
}

// plist_free releases a node and its whole subtree, so a PlistPtr on the root owns the entire
// tree.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

bool isBinaryPlist(std::string_view bytes) { return bytes.starts_with("bplist00"); }

// A big-endian unsigned number of `size` bytes at `at`; false when it does
// not fit in the bytes.
bool readBigEndian(std::string_view bytes, std::uint64_t at, unsigned size, std::uint64_t& out) {
    // `at > bytes.size()` is tested before the subtraction so the unsigned difference cannot wrap.
    // Sizes outside 1..8 cannot fit in the 64-bit result.
    if (size == 0 || size > 8 || at > bytes.size() || bytes.size() - at < size) {
        return false;
    }
    out = 0;
    for (unsigned i = 0; i < size; ++i) {
        // For example, the bytes 0x01 0x02 with size 2 give 0x0102 = 258.
        out = (out << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return true;
}

// Guards libplist 2.2, which crashes on binary input nesting deep, re-expanding shared objects or holding NUL text.
bool binaryPlistIsSafe(std::string_view bytes, int limit) {
    constexpr std::size_t kTrailer = 32;
    // The input must hold the 8-byte header and the 32-byte trailer. The trailer's byte 6 gives
    // offsetSize and byte 7 gives refSize. Its three 64-bit fields give the object count, the top
    // object's index and where the offset table starts.
    if (bytes.size() < 8 + kTrailer) {
        return false;
    }
    const std::uint64_t trailer = bytes.size() - kTrailer;
    const unsigned offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    const unsigned refSize = static_cast<unsigned char>(bytes[trailer + 7]);
    std::uint64_t count = 0, top = 0, table = 0;
    if (!readBigEndian(bytes, trailer + 8, 8, count) || !readBigEndian(bytes, trailer + 16, 8, top) ||
        !readBigEndian(bytes, trailer + 24, 8, table) || offsetSize == 0 || offsetSize > 8 || refSize == 0 ||
        refSize > 8 || count == 0 || top >= count || table > trailer || (trailer - table) / offsetSize < count) {
        return false;
    }
    // Object `index`: its marker's type, and where its contents start and
    // how many items (references, characters or UTF-16 units) they hold.
    struct Contents {
        unsigned type = 0;
        std::uint64_t first = 0, number = 0;
    };
    auto contents = [&](std::uint64_t index, Contents& out) {
        std::uint64_t offset = 0;
        // Every object must start before the trailer, so the marker byte read next is always
        // inside the input.
        if (!readBigEndian(bytes, table + index * offsetSize, offsetSize, offset) || offset >= trailer) {
            return false;
        }
        const unsigned marker = static_cast<unsigned char>(bytes[offset]);
        out.type = marker >> 4;
        out.first = offset + 1;
        out.number = 0;
        // Only types 0x5 and 0x6 (text counted in bytes or 2-byte units) and 0xA, 0xC and 0xD
        // (lists of references) carry a count. Every other type is treated as a leaf with number
        // 0.
        if (out.type != 0x5 && out.type != 0x6 && out.type != 0xA && out.type != 0xC && out.type != 0xD) {
            return true;
        }
        out.number = marker & 0xF;
        if (out.number == 0xF) {
            std::uint64_t sizeMarker = 0;
            // A low nibble of 0xF means the count follows as an integer object: its marker must
            // have high nibble 0x1 and a low nibble p <= 3, giving a count of 2^p bytes. For
            // example, 0x11 means a 2-byte count follows, so first advances by 1 + 2 = 3.
            if (!readBigEndian(bytes, out.first, 1, sizeMarker) || (sizeMarker >> 4) != 0x1 || (sizeMarker & 0xF) > 3 ||
                !readBigEndian(bytes, out.first + 1, 1u << (sizeMarker & 0xF), out.number)) {
                return false;
            }
            out.first += 1 + (1u << (sizeMarker & 0xF));
        }
        if (out.type == 0x5 || out.type == 0x6) {
            const std::uint64_t unit = out.type == 0x5 ? 1 : 2;
            // The text must fit before the trailer. This bound also keeps `at + 1` inside the
            // input when 2-byte units are checked.
            if (out.number > (trailer - out.first) / unit) {
                return false;
            }
            for (std::uint64_t i = 0; i < out.number; ++i) {
                const std::size_t at = static_cast<std::size_t>(out.first + i * unit);
                // In 2-byte text, a NUL is a unit whose two bytes are both zero. A single zero
                // byte inside a unit is allowed.
                if (bytes[at] == '\0' && (unit == 1 || bytes[at + 1] == '\0')) {
                    return false;
                }
            }
            out.number = 0;  // no children
            return true;
        }
        if (out.type == 0xD) {
            // A dictionary stores its key references first and its value references after them, so
            // n entries take 2n references.
            out.number *= 2;  // keys, then values
        }
        return out.number <= (trailer - out.first) / refSize;
    };
    // Per object: the depth below it once finished (-1 unvisited, -2 on the
    // current path) and how many values it expands to.
    std::vector<int> below(count, -1);
    // expanded counts an object once for every place it is reached, so a shared subtree is paid
    // for at each reference. Capping the total at the input's byte count stops small files that
    // expand exponentially, such as arrays that each reference the next one twice.
    std::vector<std::uint64_t> expanded(count, 0);
    const std::uint64_t maxValues = bytes.size();
    struct Frame {
        std::uint64_t index, first, number, next, values;
        int deepest;
    };
    std::vector<Frame> path;
    // A leaf or an empty container is finished at once and gets no frame. A container gets a frame
    // whose values count starts at 1 for the container itself.
    auto enter = [&](std::uint64_t index) {
        Contents found;
        if (!contents(index, found)) {
            return false;
        }
        if (found.number == 0) {
            below[index] = 0;  // a leaf or an empty container: checked by the caller
            expanded[index] = 1;
            return true;
        }
        below[index] = -2;
        path.push_back(Frame{index, found.first, found.number, 0, 1, 0});
        return true;
    };
    if (!enter(top)) {
        return false;
    }
    while (!path.empty()) {
        // The path holds one frame per open container, so its length is the current nesting depth.
        if (static_cast<int>(path.size()) > limit) {
            return false;
        }
        Frame& frame = path.back();
        // Once every reference is read, the container's depth and expansion are recorded and
        // folded into its parent.
        if (frame.next == frame.number) {
            below[frame.index] = frame.deepest + 1;
            expanded[frame.index] = frame.values;
            const std::uint64_t finished = frame.index;
            path.pop_back();
            if (!path.empty()) {
                path.back().deepest = std::max(path.back().deepest, below[finished]);
                path.back().values += expanded[finished];
                if (path.back().values > maxValues) {
                    return false;
                }
            }
            continue;
        }
        std::uint64_t child = 0;
        if (!readBigEndian(bytes, frame.first + frame.next * refSize, refSize, child) || child >= count) {
            return false;
        }
        ++frame.next;
        // A child still marked as on the current path is one of its own ancestors, so the
        // references form a cycle.
        if (below[child] == -2) {
            return false;  // a loop
        }
        if (below[child] == -1) {
            const std::size_t before = path.size();
            if (!enter(child)) {
                return false;
            }
            // A newly pushed container is walked before the parent continues. A leaf falls through
            // and is folded into the parent right away.
            if (path.size() > before) {
                continue;
            }
        }
        Frame& parent = path.back();
        // This line is reached for leaves and for objects finished earlier under another parent.
        // Their recorded depth below is added to the current depth, so a shared deep subtree
        // cannot exceed the limit by being reached again from deeper down.
        if (static_cast<int>(path.size()) + below[child] > limit) {
            return false;
        }
        parent.deepest = std::max(parent.deepest, below[child]);
        parent.values += expanded[child];
        if (parent.values > maxValues) {
            return false;
        }
    }
    // This also covers a top object that is a leaf, which never gets a frame.
    return below[top] <= limit && expanded[top] <= maxValues;
}

// The value must have passed checkStorableInPlist.
plist_t toPlistNode(const Value& value) {
    if (auto flag = value.isBool() ? value.asBool() : std::nullopt) {
        return plist_new_bool(*flag ? 1 : 0);
    }
    if (value.isInteger()) {
        const std::int64_t number = *value.asInteger();
        // libplist keeps integers as uint64; negative values round-trip
        // through the two's-complement bits, which its writer prints signed.
        return plist_new_uint(static_cast<std::uint64_t>(number));
    }
    if (value.isDouble()) {
        return plist_new_real(*value.asDouble());
    }
    if (const auto* text = value.asString()) {
        return plist_new_string(text->c_str());
    }
    if (const auto* data = value.asData()) {
        return plist_new_data(reinterpret_cast<const char*>(data->data()), data->size());
    }
    if (const auto* date = value.asDate()) {
        const auto [seconds, rest] = plistSeconds(*date);
        // Both casts keep the value because checkStorableInPlist bounded the seconds and rest
        // always lies in [0, 1000000).
        return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(rest));
    }
    if (const auto* array = value.asArray()) {
        plist_t node = plist_new_array();
        for (const auto& item : *array) {
            plist_array_append_item(node, toPlistNode(item));
        }
        return node;
    }
    if (const auto* dictionary = value.asDictionary()) {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : *dictionary) {
            if (!item.isNull()) {
                // Null entries are omitted, because a property list has no null value.
                plist_dict_set_item(node, key.c_str(), toPlistNode(item));
            }
        }
        return node;
    }
    // This fallback is reached by null array items and by any other kind not matched above, and
    // writes an empty string.
    return plist_new_string("");
}

Value fromPlistNode(plist_t node, int depth) {
    // The root is read at depth 0 and a container at depth kMaxNesting or deeper throws, so at
    // most kMaxNesting container levels are accepted, the same as checkStorableInPlist.
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return Value(flag != 0);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        // Unsigned values above INT64_MAX come back negative, mirroring how toPlistNode stores
        // negative integers.
        return Value(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return Value(number);
    }
    case PLIST_STRING: {
        // Read with its length: plist_get_string_val asserts on a NUL inside.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return Value(text != nullptr ? std::string(text, length) : std::string());
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        Value::Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
        // The bytes are copied into the vector before libplist's buffer is freed.
        std::free(bytes);
        return Value(std::move(data));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        // For example, seconds 0 and micros 500000 give (0 + 978307200) × 1000000 + 500000, which
        // is half a second after the plist epoch.
        const std::int64_t total = (static_cast<std::int64_t>(seconds) + kPlistEpochOffsetSeconds) * 1000000 + micros;
        return Value(Value::Date(std::chrono::microseconds(total)));
    }
    case PLIST_ARRAY: {
        if (depth >= kMaxNesting) {
            throw TooDeep{};
        }
        Value::Array array;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            array.push_back(fromPlistNode(plist_array_get_item(node, i), depth + 1));
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        if (depth >= kMaxNesting) {
            throw TooDeep{};
        }
        Value::Dictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // The owner frees the iterator on every way out, including a TooDeep thrown from a nested
        // item.
        std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
        while (true) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (key == nullptr) {
                break;
            }
            // The key is copied into the dictionary by emplace and then freed.
            std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
            dictionary.emplace(key, fromPlistNode(item, depth + 1));
        }
        return Value(std::move(dictionary));
    }
    default:
        // Any other node type becomes a null Value.
        return Value();
    }
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Uses standard base64 with '=' padding. For example, the bytes 'M' 'a' form chunk 0x4D6100, whose
// 6-bit groups 19, 22 and 4 give "TWE" followed by one '='. The reserve is (2 + 2) / 3 × 4 = 4
// characters.
std::string base64(const Value::Data& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::uint32_t chunk =
            (data[i] << 16) | (i + 1 < data.size() ? data[i + 1] << 8 : 0) | (i + 2 < data.size() ? data[i + 2] : 0);
        out += kBase64Alphabet[(chunk >> 18) & 63];
        out += kBase64Alphabet[(chunk >> 12) & 63];
        out += i + 1 < data.size() ? kBase64Alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kBase64Alphabet[chunk & 63] : '=';
    }
    return out;
}

// JSON has no binary, date or non-finite number, so data becomes a base64 string, a date becomes
// an ISO 8601 string and NaN or infinity becomes null. fromJsonNode reads all three back as other
// kinds.
Json toJsonNode(const Value& value) {
    if (value.isNull()) {
        return nullptr;
    }
    if (value.isBool()) {
        return *value.asBool();
    }
    if (value.isInteger()) {
        return *value.asInteger();
    }
    if (value.isDouble()) {
        const double number = *value.asDouble();
        return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    if (const auto* text = value.asString()) {
        return *text;
    }
    if (const auto* data = value.asData()) {
        return base64(*data);
    }
    if (const auto* date = value.asDate()) {
        return iso8601(*date, IsoFraction::microsecondsWhenPresent);
    }
    if (const auto* array = value.asArray()) {
        Json node = Json::array();
        for (const auto& item : *array) {
            node.push_back(toJsonNode(item));
        }
        return node;
    }
    // Anything not matched above is taken to be a dictionary.
    Json node = Json::object();
    for (const auto& [key, item] : *value.asDictionary()) {
        node[key] = toJsonNode(item);
    }
    return node;
}

// Nesting is capped as in fromPlistNode. JSON null and any unmatched type give a null Value.
Value fromJsonNode(const Json& node, int depth) {
    switch (node.type()) {
    case Json::value_t::boolean:
        return Value(node.get<bool>());
    case Json::value_t::number_integer:
        return Value(node.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto number = node.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) {
            // Numbers above INT64_MAX are kept approximately as doubles rather than wrapped. For
            // example, 18446744073709551615 becomes 1.8446744073709552e19.
            return Value(static_cast<double>(number));
        }
        return Value(static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_float:
        return Value(node.get<double>());
    case Json::value_t::string:
        return Value(node.get<std::string>());
    case Json::value_t::array: {
        if (depth >= kMaxNesting) {
            throw TooDeep{};
        }
        Value::Array array;
        for (const auto& item : node) {
            array.push_back(fromJsonNode(item, depth + 1));
        }
        return Value(std::move(array));
    }
    case Json::value_t::object: {
        if (depth >= kMaxNesting) {
            throw TooDeep{};
        }
        Value::Dictionary dictionary;
        for (auto it = node.begin(); it != node.end(); ++it) {
            dictionary.emplace(it.key(), fromJsonNode(it.value(), depth + 1));
        }
        return Value(std::move(dictionary));
    }
    default:
        return Value();
    }
}

}  // namespace

// Returns a value only for a stored bool. There is no coercion here, unlike boolValue.
std::optional<bool> Value::asBool() const {
    if (const auto* flag = std::get_if<bool>(&storage_)) {
        return *flag;
    }
    return std::nullopt;
}

// A double counts as an integer only when it is finite and its magnitude is below 9.2e18, just
// inside the int64 range. It is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
std::optional<std::int64_t> Value::asInteger() const {
    if (const auto* number = std::get_if<std::int64_t>(&storage_)) {
        return *number;
    }
    if (const auto* number = std::get_if<double>(&storage_)) {
        if (std::isfinite(*number) && std::fabs(*number) < 9.2e18) {
            return static_cast<std::int64_t>(*number);
        }
    }
    return std::nullopt;
}

// An integer is converted to double, and magnitudes above 2^53 can lose their low digits.
std::optional<double> Value::asDouble() const {
    if (const auto* number = std::get_if<double>(&storage_)) {
        return *number;
    }
    if (const auto* number = std::get_if<std::int64_t>(&storage_)) {
        return static_cast<double>(*number);
    }
    return std::nullopt;
}

namespace {

// These are the six characters that isspace accepts in the C locale.
bool isBlank(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\f' ||
           character == '\v';
}

// Skips blanks, one sign and leading zeros, then looks at one character. For example, "  -007" is
// true through '7', "yes" and "True" are true, and "", "000", "no" and "0.5" are false.
bool textAsBool(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size() && isBlank(text[index])) {
        ++index;
    }
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
        ++index;
    }
    while (index < text.size() && text[index] == '0') {
        ++index;
    }
    if (index == text.size()) {
        return false;
    }
    const char first = text[index];
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

// Skips blanks and reads an optional sign and the digits up to the first non-digit, saturating at
// the int64 bounds. For example, " -12abc" gives -12, "" and "abc" give 0, and
// "99999999999999999999" gives INT64_MAX.
std::int64_t textAsInteger(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size() && isBlank(text[index])) {
        ++index;
    }
    bool negative = false;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
        negative = text[index] == '-';
        ++index;
    }
    // Accumulate toward the sign's bound so INT64_MIN reads whole.
    std::int64_t result = 0;
    constexpr std::int64_t upper = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t lower = std::numeric_limits<std::int64_t>::min();
    for (; index < text.size() && text[index] >= '0' && text[index] <= '9'; ++index) {
        const int digit = text[index] - '0';
        if (negative) {
            // The bound is tested before multiplying, so nothing overflows. For
            // "-9223372036854775808", the last step has result -922337203685477580 and digit 8,
            // and (lower + 8) / 10 is exactly that value. The step therefore proceeds and lands on
            // INT64_MIN.
            if (result < (lower + digit) / 10) {
                return lower;
            }
            result = result * 10 - digit;
        } else {
            if (result > (upper - digit) / 10) {
                return upper;
            }
            result = result * 10 + digit;
        }
    }
    return result;
}

}  // namespace

// Coerces loosely: a number is true when it is nonzero, so NaN is true, and text goes through
// textAsBool. Data, dates, containers and null give nullopt.
std::optional<bool> Value::boolValue() const {
    if (const auto* flag = std::get_if<bool>(&storage_)) {
        return *flag;
    }
    if (const auto* number = std::get_if<std::int64_t>(&storage_)) {
        return *number != 0;
    }
    if (const auto* number = std::get_if<double>(&storage_)) {
        return *number != 0.0;
    }
    if (const auto* text = asString()) {
        return textAsBool(*text);
    }
    return std::nullopt;
}

std::optional<std::int64_t> Value::integerValue() const {
    if (const auto* flag = std::get_if<bool>(&storage_)) {
        return *flag ? 1 : 0;
    }
    if (const auto* number = std::get_if<std::int64_t>(&storage_)) {
        return *number;
    }
    if (const auto* number = std::get_if<double>(&storage_)) {
        if (std::isnan(*number)) {
            return 0;
        }
        // 9.2233720368547758e18 is 2^63, the first double beyond INT64_MAX. From here on the value
        // saturates instead of being converted out of range, and a NaN gives 0.
        if (*number >= 9.2233720368547758e18) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (*number <= -9.2233720368547758e18) {
            return std::numeric_limits<std::int64_t>::min();
        }
        // In-range doubles truncate toward zero, so -3.7 gives -3.
        return static_cast<std::int64_t>(*number);
    }
    if (const auto* text = asString()) {
        return textAsInteger(*text);
    }
    return std::nullopt;
}

// Text is returned as it is, a bool becomes "1" or "0", and a double uses the shortest form that
// reads back the same, so 0.1 gives "0.1". Every other kind becomes JSON through toJson().
std::string Value::descriptionText() const {
    if (const auto* text = asString()) {
        return *text;
    }
    if (const auto* flag = std::get_if<bool>(&storage_)) {
        return *flag ? "1" : "0";
    }
    if (const auto* number = std::get_if<std::int64_t>(&storage_)) {
        return std::to_string(*number);
    }
    if (const auto* number = std::get_if<double>(&storage_)) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
        return std::string(buffer, result.ptr);
    }
    return toJson();
}

// Returns null both when this is not a dictionary and when the key is absent. The pointer points
// into this Value's own dictionary.
const Value* Value::find(std::string_view key) const {
    const auto* dictionary = asDictionary();
    if (dictionary == nullptr) {
        return nullptr;
    }
    const auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

std::string Value::toXmlPlist() const {
    // The check throws before any node exists, so a refused value leaves nothing half built.
    checkStorableInPlist(*this, 1);
    PlistPtr root(toPlistNode(*this));
    char* xml = nullptr;
    uint32_t length = 0;
    {
        // libplist writes a <real> with printf, in the C library's locale.
        const format::CNumbersOnThisThread cNumbers;
        plist_to_xml(root.get(), &xml, &length);
    }
    // A null result from plist_to_xml yields an empty string.
    std::string text(xml != nullptr ? xml : "", length);
    plist_to_xml_free(xml);
    return text;
}

std::optional<Value> Value::fromPlist(std::string_view bytes) {
    // plist_from_memory takes a 32-bit length, so larger input is refused rather than truncated.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return std::nullopt;
    }
    // libplist builds (and frees) its tree recursively; it must not see
    // input deeper than we accept. Its XML reader passes a NUL character
    // into a string, where its getters assert; XML never holds one.
    if (!isBinaryPlist(bytes) && bytes.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (!isBinaryPlist(bytes) && xmlNestingDepth(bytes, kMaxNesting) > kMaxNesting) {
        return std::nullopt;
    }
    if (isBinaryPlist(bytes) && !binaryPlistIsSafe(bytes, kMaxNesting)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    {
        // libplist reads a <real> with atof: under a locale that writes a
        // decimal comma, "79378.619" would read as 79378 and "1.5e-05" as 1.
        const format::CNumbersOnThisThread cNumbers;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    // A parse failure leaves root null.
    if (root == nullptr) {
        return std::nullopt;
    }
    // The tree is freed after conversion, also when TooDeep ends it early.
    PlistPtr owner(root);
    try {
        return fromPlistNode(root, 0);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

std::string Value::toJson(int indent) const {
    // A negative indent gives compact output. Non-ASCII text is written as it is, and invalid
    // UTF-8 is replaced with U+FFFD instead of making dump throw.
    return toJsonNode(*this).dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::optional<Value> Value::fromJson(std::string_view text) {
    // Passing false for allow_exceptions makes a syntax error return a discarded value instead of
    // throwing.
    Json node = Json::parse(text, nullptr, false);
    if (node.is_discarded()) {
        return std::nullopt;
    }
    // nlohmann's parser and destructor do not recurse; our converter does.
    try {
        return fromJsonNode(node, 0);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

}  // namespace platform
