/*
 * Models heartbeats (an agent, a date, a version and time periods) and the bundle that keeps them
 * in a ring sized by its capacity. A bundle is stored as JSON through toJson and fromJson, with
 * dates as whole seconds from the reference date. fromJson rejects any malformed part rather than
 * repairing it. makePayload groups the ring's heartbeats by agent. headerValue turns that payload
 * into unpadded URL-safe Base64 of gzipped JSON with dates as YYYY-MM-DD, and jsonOfHeaderValue
 * reverses it back to the JSON. append also keeps lastAddedHeartbeatDates, the last date recorded
 * for each time period.
 */
#include "kit/core/heartbeat/Heartbeat.h"

#include "kit/core/Gzip.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kit::heartbeat {
namespace {

using Json = nlohmann::json;

// Encodes bytes as URL-safe Base64 without padding: each three bytes give four characters, and a
// trailing one or two bytes give two or three. Bytes 0x01 0x02 form the group 0x010200, whose
// sextets 0, 16, 8 give "AQI".
std::string base64URL(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // Reserves the padded length, which is at least what the unpadded text needs.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 2 < bytes.size(); index += 3) {
        const std::uint32_t group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        std::uint32_t group = bytes[index] << 16;
        if (rest == 2) {
            group |= bytes[index + 1] << 8;
        }
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        if (rest == 2) {
            text += kAlphabet[(group >> 6) & 63];
        }
    }
    return text;
}

// The bytes of standard Base64 text ("=" padded to a multiple of four);
// nothing for a character outside its alphabet, a length that is not a
// multiple of four, or padding anywhere but at the end.
std::optional<std::vector<std::uint8_t>> base64Bytes(std::string_view text) {
    // Checked first so every group below can read four characters without going past the end.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    const auto sextet = [](char character) -> int {
        if (character >= 'A' && character <= 'Z') {
            return character - 'A';
        }
        if (character >= 'a' && character <= 'z') {
            return character - 'a' + 26;
        }
        if (character >= '0' && character <= '9') {
            return character - '0' + 52;
        }
        return character == '+' ? 62 : character == '/' ? 63 : -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        // Only the final group may carry padding: "=" in the fourth place drops one byte and "=="
        // drops two. An "=" anywhere else reaches sextet and fails.
        const std::size_t padding = !last ? 0 : text[index + 3] != '=' ? 0 : text[index + 2] != '=' ? 1 : 2;
        std::uint32_t group = 0;
        for (std::size_t offset = 0; offset < 4; ++offset) {
            // Padded places add zero bits so the group keeps its 24-bit layout. For example,
            // "QQ==" gives the single byte 0x41.
            const int value = offset < 4 - padding ? sextet(text[index + offset]) : 0;
            if (value < 0) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return bytes;
}

// Whole seconds as an integer, so that a day reads 731462400, not 731462400.0.
Json storedDate(Date date) { return date.time_since_epoch().count() - kReferenceDateOffset; }

// Accepts any JSON number, integral or not, and floors it to whole seconds before adding back the
// reference offset. So 12.7 reads 12 and -0.5 reads -1.
std::optional<Date> readStoredDate(const Json& json) {
    if (!json.is_number()) {
        return std::nullopt;
    }
    const double seconds = json.get<double>();
    // Beyond a few hundred thousand years either way a date means nothing.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13) {
        return std::nullopt;
    }
    return Date(std::chrono::seconds(static_cast<std::int64_t>(std::floor(seconds)) + kReferenceDateOffset));
}

// Periods go out as their integer values and the date through storedDate, the layout readHeartbeat
// expects back.
Json heartbeatJson(const Heartbeat& heartbeat) {
    Json periods = Json::array();
    for (const TimePeriod period : heartbeat.timePeriods) {
        periods.push_back(static_cast<int>(period));
    }
    return Json{{"agent", heartbeat.agent},
                {"date", storedDate(heartbeat.date)},
                {"version", heartbeat.version},
                {"timePeriods", std::move(periods)}};
}

std::optional<TimePeriod> readPeriod(const Json& json) {
    // Only the daily period is recognized. Any other number, or a non-integer, makes the enclosing
    // heartbeat or bundle unreadable.
    if (json.is_number_integer() && json.get<std::int64_t>() == static_cast<int>(TimePeriod::daily)) {
        return TimePeriod::daily;
    }
    return std::nullopt;
}

// All four keys must exist with the right types. One bad period rejects the whole heartbeat, and
// fromJson then rejects the whole bundle.
std::optional<Heartbeat> readHeartbeat(const Json& json) {
    if (!json.is_object() || !json.contains("agent") || !json.contains("date") || !json.contains("version") ||
        !json.contains("timePeriods")) {
        return std::nullopt;
    }
    const Json& agent = json["agent"];
    const Json& version = json["version"];
    const Json& periods = json["timePeriods"];
    const auto date = readStoredDate(json["date"]);
    if (!agent.is_string() || !version.is_number_integer() || !periods.is_array() || !date) {
        return std::nullopt;
    }
    Heartbeat heartbeat{agent.get<std::string>(), *date, version.get<std::int64_t>(), {}};
    for (const Json& entry : periods) {
        const auto period = readPeriod(entry);
        if (!period) {
            return std::nullopt;
        }
        heartbeat.timePeriods.push_back(*period);
    }
    return heartbeat;
}

}  // namespace

Date startOfUTCDay(std::chrono::system_clock::time_point instant) {
    // Floors toward the past, so an instant before the epoch still lands on the start of its own
    // UTC day.
    return std::chrono::floor<std::chrono::days>(instant);
}

std::string utcDayText(Date date) {
    const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(date));
    char text[32];
    // Zero-padded, so month 3 and day 5 print as "-03-05".
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return text;
}

// --- Payload

const HeartbeatsPayload& HeartbeatsPayload::emptyPayload() {
    // Created once on first use. headerValue compares against its address to tell the empty
    // payload apart.
    static const HeartbeatsPayload empty;
    return empty;
}

std::string HeartbeatsPayload::headerValue() const {
    std::string json;
    // If writing the JSON throws, the empty payload's header is returned instead. The address
    // check stops the empty payload from falling back to itself; it yields an empty string.
    try {
        Json heartbeats = Json::array();
        for (const UserAgentPayload& entry : userAgentPayloads) {
            Json dates = Json::array();
            for (const Date date : entry.dates) {
                dates.push_back(utcDayText(date));
            }
            heartbeats.push_back(Json{{"agent", entry.agent}, {"dates", std::move(dates)}});
        }
        json = Json{{"heartbeats", std::move(heartbeats)}, {"version", version}}.dump();
    } catch (const Json::exception&) {
        // An agent that is not UTF-8 cannot be written as JSON.
        return this == &emptyPayload() ? std::string() : emptyPayload().headerValue();
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    auto compressed = lmu_dataByGzippingData(bytes);
    // The gzipped bytes are used only when compression succeeded and produced data. Otherwise the
    // raw JSON is encoded, and jsonOfHeaderValue recognizes it by the missing gzip magic.
    if (compressed && compressed.value()) {
        return base64URL(*compressed.value());
    }
    return base64URL(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::optional<std::string> HeartbeatsPayload::jsonOfHeaderValue(std::string_view value) {
    std::string base64(value);
    // Turns URL-safe text back into standard Base64 and restores the padding base64URL left off,
    // so "AQI" becomes "AQI=" before decoding.
    for (char& character : base64) {
        if (character == '_') {
            character = '/';
        } else if (character == '-') {
            character = '+';
        }
    }
    while (base64.size() % 4 != 0) {
        base64 += '=';
    }
    const auto bytes = base64Bytes(base64);
    if (!bytes) {
        return std::nullopt;
    }
    // gzip's magic bytes; a header whose compression failed holds the JSON.
    if (bytes->size() < 2 || (*bytes)[0] != 0x1F || (*bytes)[1] != 0x8B) {
        return std::string(bytes->begin(), bytes->end());
    }
    const auto expanded = lmu_dataByInflatingGzippedData(*bytes);
    if (!expanded) {
        return std::nullopt;
    }
    // An inflation that succeeds but yields no data reads as an empty string.
    return expanded.value() ? std::string(expanded.value()->begin(), expanded.value()->end()) : std::string();
}

// One user-agent entry holding this heartbeat's agent and its single date; 2 fills the payload's
// version.
HeartbeatsPayload Heartbeat::makePayload() const { return {{{agent, {date}}}, 2}; }

std::string RingBufferError::description() const {
    return "Out-of-bounds push at index " + std::to_string(pushIndex) + " to ring buffer withend index of " +
           std::to_string(endIndex) + ".";
}

// --- Bundle

HeartbeatsBundle::HeartbeatsBundle(std::int64_t bundleCapacity, std::optional<std::map<TimePeriod, Date>> lastAdded)
    : capacity(bundleCapacity), buffer(static_cast<std::size_t>(std::max<std::int64_t>(bundleCapacity, 0))) {
    if (lastAdded) {
        lastAddedHeartbeatDates = std::move(*lastAdded);
    } else {
        // Without saved dates, every period starts out at kDistantPast, as if never recorded.
        for (const TimePeriod period : kAllTimePeriods) {
            lastAddedHeartbeatDates[period] = kDistantPast;
        }
    }
}

void HeartbeatsBundle::append(const Heartbeat& heartbeat) {
    // A bundle with a capacity of 0 or less keeps nothing.
    if (capacity < 1) {
        return;
    }
    auto result = buffer.push(heartbeat);
    // A failed push resets the bundle. It then stores one copy of the heartbeat at version 0,
    // whose agent carries the error text with dashes for spaces, so the error appears as its own
    // agent in the next payload.
    if (result.error) {
        *this = HeartbeatsBundle(capacity);
        Heartbeat replacement = heartbeat;
        std::string description = result.error->description();
        std::replace(description.begin(), description.end(), ' ', '-');
        replacement.agent += " error/" + description;
        replacement.version = 0;
        // If even the fresh ring refuses it, the bundle stays empty.
        if (buffer.push(replacement).error) {
            return;
        }
        for (const TimePeriod period : replacement.timePeriods) {
            lastAddedHeartbeatDates[period] = replacement.date;
        }
        return;
    }
    // When the push overwrote an old heartbeat, every period whose last date equals that
    // heartbeat's date goes back to kDistantPast. The period then no longer points at a heartbeat
    // the ring has lost.
    if (result.overwritten) {
        for (auto& [period, date] : lastAddedHeartbeatDates) {
            if (date == result.overwritten->date) {
                date = kDistantPast;
            }
        }
    }
    for (const TimePeriod period : heartbeat.timePeriods) {
        lastAddedHeartbeatDates[period] = heartbeat.date;
    }
}

std::optional<Heartbeat> HeartbeatsBundle::removeHeartbeat(Date date) {
    std::optional<Heartbeat> removed;
    std::vector<Heartbeat> heldAside;
    // Pops until one finds its slot empty. Each pop empties the slot it
    // reads, so this ends within one round; on a full ring with no match
    // the last pop still moves the tail back, and the held heartbeats go
    // back one slot earlier, in the same ring order.
    while (!buffer.circularQueue.empty()) {
        auto popped = buffer.pop();
        if (!popped) {
            break;
        }
        // Popping stops at the first match, so only one heartbeat with this date is removed;
        // others with the same date stay.
        if (popped->date == date) {
            removed = std::move(popped);
            break;
        }
        heldAside.push_back(std::move(*popped));
    }
    // Reversed, so the heartbeat popped last is pushed first, restoring their order.
    for (auto held = heldAside.rbegin(); held != heldAside.rend(); ++held) {
        (void)buffer.push(*held);
    }
    return removed;
}

HeartbeatsPayload HeartbeatsBundle::makePayload() const {
    std::map<std::string, std::vector<Date>> datesByAgent;
    // The std::map sorts the agents, so payload entries come out ordered by agent, each with its
    // dates in the order elements() yields them.
    for (const Heartbeat& heartbeat : buffer.elements()) {
        datesByAgent[heartbeat.agent].push_back(heartbeat.date);
    }
    HeartbeatsPayload payload;
    for (auto& [agent, dates] : datesByAgent) {
        payload.userAgentPayloads.push_back({agent, std::move(dates)});
    }
    return payload;
}

std::string HeartbeatsBundle::toJson() const {
    Json lastAdded = Json::array();
    // Flattened into pairs of period and seconds, which fromJson reads back two at a time.
    for (const auto& [period, date] : lastAddedHeartbeatDates) {
        lastAdded.push_back(static_cast<int>(period));
        lastAdded.push_back(storedDate(date));
    }
    Json queue = Json::array();
    // Empty slots are written as null so slot positions stay aligned with tailIndex on reload.
    for (const auto& slot : buffer.circularQueue) {
        queue.push_back(slot ? heartbeatJson(*slot) : Json(nullptr));
    }
    const Json json{{"capacity", capacity},
                    {"lastAddedHeartbeatDates", std::move(lastAdded)},
                    {"buffer", Json{{"circularQueue", std::move(queue)}, {"tailIndex", buffer.tailIndex}}}};
    // Agents come from the user agent, which is UTF-8; replace anything else
    // rather than lose the whole bundle.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<HeartbeatsBundle> HeartbeatsBundle::fromJson(std::string_view text) {
    // Parsing without exceptions turns bad JSON into a discarded value, which fails the is_object
    // check.
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!json.is_object() || !json.contains("capacity") || !json.contains("lastAddedHeartbeatDates") ||
        !json.contains("buffer")) {
        return std::nullopt;
    }
    const Json& capacity = json["capacity"];
    const Json& lastAdded = json["lastAddedHeartbeatDates"];
    const Json& buffer = json["buffer"];
    // A capacity far beyond any the kit makes is damage, not a ring to allocate.
    constexpr std::int64_t kLargestCapacity = 100000;
    // An odd-length date list cannot be read as period and date pairs, so it is rejected.
    if (!capacity.is_number_integer() || capacity.get<std::int64_t>() > kLargestCapacity || !lastAdded.is_array() ||
        lastAdded.size() % 2 != 0 || !buffer.is_object() || !buffer.contains("circularQueue") ||
        !buffer.contains("tailIndex")) {
        return std::nullopt;
    }
    const Json& queue = buffer["circularQueue"];
    const Json& tail = buffer["tailIndex"];
    if (!queue.is_array() || !tail.is_number_integer()) {
        return std::nullopt;
    }
    std::map<TimePeriod, Date> lastAddedDates;
    for (std::size_t index = 0; index < lastAdded.size(); index += 2) {
        const auto period = readPeriod(lastAdded[index]);
        const auto date = readStoredDate(lastAdded[index + 1]);
        if (!period || !date) {
            return std::nullopt;
        }
        lastAddedDates[*period] = *date;
    }
    // Built with capacity 0 so no slots are allocated before the stored ones are appended; the
    // real capacity is set next.
    HeartbeatsBundle bundle(0, std::move(lastAddedDates));
    bundle.capacity = capacity.get<std::int64_t>();
    // A ring has as many slots as its capacity: slots past it are damage,
    // and left unread.
    const std::size_t slots =
        std::min(queue.size(), static_cast<std::size_t>(std::max<std::int64_t>(bundle.capacity, 0)));
    // With capacity 3 and five stored slots, only the first three are read. With two stored slots,
    // the ring gets just two.
    bundle.buffer.circularQueue.reserve(slots);
    for (std::size_t index = 0; index < slots; ++index) {
        const Json& slot = queue[index];
        if (slot.is_null()) {
            bundle.buffer.circularQueue.emplace_back();
            continue;
        }
        auto heartbeat = readHeartbeat(slot);
        if (!heartbeat) {
            return std::nullopt;
        }
        bundle.buffer.circularQueue.emplace_back(std::move(*heartbeat));
    }
    bundle.buffer.tailIndex = tail.get<std::int64_t>();
    return bundle;
}

}  // namespace kit::heartbeat
