/*
 * Tests heartbeat recording from the payload and its header encoding, through the ring buffer and
 * bundle that hold heartbeats, to the per-identifier storage that keeps a bundle as JSON in a
 * file, and the controller and logger on top of it. A controller records at most one heartbeat per
 * UTC day of a settable clock into the shared storage for its identifier. flush swaps the stored
 * bundle out for a payload. headerValue gzips the payload's JSON and encodes it as base64url.
 * Tests that read the file first run a synchronous update, so earlier logs have been written. The
 * last pair re-runs this binary as a writer and kills it mid-run.
 */
#include "ChildProcess.h"
#include "HeartbeatHeader.h"
#include "KitTestSupport.h"
#include "Process.h"
#include "kit/core/Gzip.h"
#include "kit/core/KitPaths.h"
#include "kit/core/heartbeat/HLOHeartbeatLogger.h"
#include "kit/core/heartbeat/HeartbeatController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <ctime>
#include <future>
#include <regex>
#include <thread>

namespace kit {
namespace {

using namespace heartbeat;
using namespace std::chrono;
using Json = nlohmann::json;
using platform::testing::decodeHeartbeatHeader;
using platform::testing::readFile;
using platform::testing::runCommand;
using platform::testing::shellQuote;
using platform::testing::writeFile;
using testing::KitTest;

// A date source the test moves.
class SettableClock final : public platform::Clock {
public:
    // The time is held as a count of ticks in an atomic. Controller threads read now() while a
    // test calls set(), and each read must see a whole value.
    explicit SettableClock(platform::TimePoint at) : at_(at.time_since_epoch().count()) {}
    platform::TimePoint now() const override { return platform::TimePoint(platform::TimePoint::duration(at_.load())); }
    void set(platform::TimePoint at) { at_ = at.time_since_epoch().count(); }

private:
    std::atomic<platform::TimePoint::rep> at_;
};

// Defaults to noon UTC, so a day computed from the time is far from either midnight.
platform::TimePoint at(int year, unsigned month, unsigned day, int hour = 12, int minute = 0, int second = 0) {
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) + seconds(second);
}
Date dayOf(int year, unsigned month, unsigned day) { return sys_days(std::chrono::year(year) / month / day); }

Heartbeat heartbeatOn(std::string agent, Date date) {
    return Heartbeat{std::move(agent), date, 0, {TimePeriod::daily}};
}

class HeartbeatTest : public KitTest {
protected:
    // Every test's clock starts at noon on 2024-03-07. ControllerEdges and others move it with
    // set.
    std::shared_ptr<SettableClock> clock_ = std::make_shared<SettableClock>(at(2024, 3, 7));

    static std::filesystem::path fileOf(std::string_view id) { return HeartbeatStorage::fileURL(id); }
    static Json storedJson(std::string_view id) { return Json::parse(readFile(fileOf(id))); }
    // Writes raw bytes as the stored file for an identifier, creating the storage folder first, so
    // tests can plant damaged or hand-made bundles.
    static void store(std::string_view id, const std::string& bytes) {
        std::filesystem::create_directories(fileOf(id).parent_path());
        writeFile(fileOf(id), bytes);
    }
};

// --- Payload and header

TEST_F(HeartbeatTest, TheEmptyPayloadStillHasAHeaderValue) {
    // Even with no heartbeats, the header decodes to a JSON object with an empty list and version
    // 2.
    const auto header = HeartbeatsPayload::emptyPayload().headerValue();
    EXPECT_FALSE(header.empty());
    EXPECT_TRUE(HeartbeatsPayload::emptyPayload().isEmpty());
    EXPECT_EQ(decodeHeartbeatHeader(header), Json::parse(R"({"heartbeats":[],"version":2})"));
}

TEST_F(HeartbeatTest, HeaderValuesAreURLSafeBase64OfGzippedJSON) {
    // Kiritimati is UTC+14, so 23:59:59 UTC on March 7 is already March 8 there. The first row
    // still expects "2024-03-07", which shows the dates are written as UTC days.
    const platform::testing::ScopedEnvironment timeZone("TZ", "Pacific/Kiritimati");
    ::tzset();
    const struct {
        const char* name;
        HeartbeatsPayload payload;
        const char* json;
    } rows[] = {
        {"one late date",
         {{{"agent/1", {Date(floor<seconds>(at(2024, 3, 7, 23, 59, 59)))}}}, 2},
         R"({"heartbeats":[{"agent":"agent/1","dates":["2024-03-07"]}],"version":2})"},
        {"two agents",
         {{{"a", {dayOf(2024, 1, 1), dayOf(2023, 12, 31)}}, {"b \"q\" ü", {dayOf(1999, 2, 3)}}}, 2},
         R"({"heartbeats":[{"agent":"a","dates":["2024-01-01","2023-12-31"]},{"agent":"b \"q\" ü","dates":["1999-02-03"]}],"version":2})"},
        // Bytes whose base64 holds "+" and "/" in the standard alphabet.
        {"the epoch",
         {{{"~~~>>>???", {Date()}}}, 2},
         R"({"heartbeats":[{"agent":"~~~>>>???","dates":["1970-01-01"]}],"version":2})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto header = row.payload.headerValue();
        // Only the URL-safe alphabet is allowed, with no "=" padding, so the value can go into a
        // header unchanged.
        EXPECT_TRUE(std::regex_match(header, std::regex("[A-Za-z0-9_-]+"))) << header;
        EXPECT_EQ(decodeHeartbeatHeader(header), Json::parse(row.json));
    }
    ::unsetenv("TZ");
    ::tzset();
}

// base64url without padding of `bytes`, made by the system's base64, of
// the system's gzip of them if asked.
std::string systemBase64URL(const std::string& bytes, bool gzipped = false) {
    // Uses printf %s so the text is printed exactly as given. base64 -w0 writes one unbroken line.
    // The loop maps "+" to "-" and "/" to "_", and the trailing "=" padding is then cut off.
    const auto encoded =
        runCommand("printf %s " + shellQuote(bytes) + (gzipped ? " | gzip -c" : "") + " | base64 -w0", false);
    EXPECT_EQ(encoded.exitCode, 0);
    std::string text = encoded.output;
    for (char& character : text) {
        character = character == '+' ? '-' : character == '/' ? '_' : character;
    }
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

// The reverse of headerValue, for inspection: what it gives back is the
// JSON an independent reader finds, for header values of ours and for ones
// the system's gzip and base64 made, compressed or not (told apart by
// gzip's magic bytes).
TEST_F(HeartbeatTest, HeaderValuesReadBackToTheirJSON) {
    const HeartbeatsPayload payloads[] = {
        HeartbeatsPayload::emptyPayload(),
        {{{"agent/1", {dayOf(2024, 3, 7)}}}, 2},
        {{{"a", {dayOf(2024, 1, 1), dayOf(2023, 12, 31)}}, {"b \"q\" \u00fc", {dayOf(1999, 2, 3)}}}, 2},
        // Bytes whose base64 holds "+" and "/" in the standard alphabet,
        // and lengths that leave one and two padding characters off.
        {{{"~~~>>>???", {Date()}}}, 2},
        {{{"~~~>>>??", {Date()}}}, 2},
        {{{"~~~>>>?", {Date()}}}, 2},
    };
    for (const auto& payload : payloads) {
        const auto header = payload.headerValue();
        SCOPED_TRACE(header);
        // Gives back the JSON text, or nothing. The second loop shows it detects gzip by the magic
        // bytes and also takes uncompressed JSON.
        const auto json = HeartbeatsPayload::jsonOfHeaderValue(header);
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ(Json::parse(*json), decodeHeartbeatHeader(header));
    }
    const std::string texts[] = {
        R"({"heartbeats":[],"version":2})",
        R"({"heartbeats":[{"agent":"~~~>>>???","dates":["1970-01-01"]}],"version":2})",
        R"({"heartbeats":[{"agent":"~~~>>>??","dates":["1970-01-01"]}],"version":2})",
        R"({"heartbeats":[{"agent":"~~~>>>?","dates":["1970-01-01"]}],"version":2})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HeartbeatsPayload::jsonOfHeaderValue(systemBase64URL(text)), text);
        EXPECT_EQ(HeartbeatsPayload::jsonOfHeaderValue(systemBase64URL(text, true)), text);
    }
}

// Each row fails in a different way. The third has 13 characters: three whole groups of four, plus
// one character, which cannot carry a whole byte.
TEST_F(HeartbeatTest, TextsThatAreNoHeaderValueReadAsNothing) {
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"a character outside base64url", "eyJh.mI6MX0"},
        {"padding inside", "eyJh=mI6MX0"},
        {"one character past a whole group", "eyJhIjoxfQAAA"},
        {"gzip's magic bytes before no gzip stream", systemBase64URL("\x1f\x8b not a stream")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HeartbeatsPayload::jsonOfHeaderValue(row.text), std::nullopt) << row.text;
    }
}

TEST_F(HeartbeatTest, PayloadsWithTheSameDatesInAnotherOrderDiffer) {
    // The same dates in another order make a different payload, so payload equality depends on
    // date order.
    const HeartbeatsPayload first{{{"a", {dayOf(2024, 1, 1), dayOf(2024, 1, 2)}}}, 2};
    const HeartbeatsPayload second{{{"a", {dayOf(2024, 1, 2), dayOf(2024, 1, 1)}}}, 2};
    EXPECT_NE(first, second);
    EXPECT_EQ(first, first);
}

// --- Ring buffer and bundle

TEST_F(HeartbeatTest, RingBufferEdges) {
    // With no slots, push stores nothing and reports neither an overwrite nor an error, and pop
    // finds nothing.
    RingBuffer<int> none(0);
    EXPECT_FALSE(none.push(1).overwritten);
    EXPECT_FALSE(none.push(1).error);
    EXPECT_EQ(none.pop(), std::nullopt);

    // Pushing 1, 2 and 3 fills slots 0–2 and wraps the tail to 0. Pushing 4 overwrites slot 0 and
    // returns 1, and the tail moves to 1. pop steps the tail back one: it takes slot 0 (4), then
    // wraps to slot 2 (3), leaving the tail at 2.
    RingBuffer<int> ring(3);
    for (int value = 1; value <= 3; ++value) {
        EXPECT_EQ(ring.push(value).overwritten, std::nullopt);
    }
    EXPECT_EQ(ring.push(4).overwritten, 1);
    EXPECT_EQ(ring.elements(), (std::vector<int>{4, 2, 3}));  // slot order, not age
    EXPECT_EQ(ring.pop(), 4);
    EXPECT_EQ(ring.pop(), 3);
    EXPECT_EQ(ring.tailIndex, 2);

    // Tails of 31, 30 and −5 are each outside slots 0 to 29. push refuses, reporting that index
    // with the capacity as the end index, and pop with tail 31 returns nothing.
    RingBuffer<int> damaged(30);
    for (const std::int64_t tail : {31L, 30L, -5L}) {
        SCOPED_TRACE(tail);
        damaged.tailIndex = tail;
        const auto pushed = damaged.push(9);
        ASSERT_TRUE(pushed.error);
        EXPECT_EQ(pushed.error->pushIndex, tail);
        EXPECT_EQ(pushed.error->endIndex, 30);
    }
    damaged.tailIndex = 31;
    EXPECT_EQ(damaged.pop(), std::nullopt);
    EXPECT_EQ((RingBufferError{31, 30}.description()),
              "Out-of-bounds push at index 31 to ring buffer withend index of 30.");
}

TEST_F(HeartbeatTest, BundleEdges) {
    // Thirty-one days go into thirty slots, so day 1 is overwritten and only days 2 to 31 are
    // reported.
    HeartbeatsBundle full(30);
    for (int day = 1; day <= 31; ++day) {
        full.append(heartbeatOn("a", dayOf(2024, 1, 1) + days(day - 1)));
    }
    auto dates = full.makePayload().userAgentPayloads.at(0).dates;
    EXPECT_EQ(dates.size(), 30U);
    EXPECT_EQ(std::count(dates.begin(), dates.end(), dayOf(2024, 1, 1)), 0);
    // Wrapped: the 31st day sits in slot 0, before day 2.
    EXPECT_EQ(dates.front(), dayOf(2024, 1, 31));
    EXPECT_EQ(full.lastAddedHeartbeatDates.at(TimePeriod::daily), dayOf(2024, 1, 31));

    // An evicted heartbeat whose date is still a last-added date reads as the distant past.
    HeartbeatsBundle one(1);
    one.append(heartbeatOn("a", dayOf(2024, 1, 1)));
    one.append(Heartbeat{"b", dayOf(2024, 1, 2), 0, {}});
    EXPECT_EQ(one.lastAddedHeartbeatDates.at(TimePeriod::daily), kDistantPast);

    HeartbeatsBundle ring(30);
    for (const auto& [agent, day] : {std::pair{"b", 1u}, {"a", 2u}, {"b", 3u}}) {
        ring.append(heartbeatOn(agent, dayOf(2024, 2, day)));
    }
    // The payload groups dates by agent, with agents sorted, and lists each agent's dates in slot
    // order.
    EXPECT_EQ(ring.makePayload(),
              (HeartbeatsPayload{{{"a", {dayOf(2024, 2, 2)}}, {"b", {dayOf(2024, 2, 1), dayOf(2024, 2, 3)}}}, 2}));
    const auto b1 = heartbeatOn("b", dayOf(2024, 2, 1));
    const auto a2 = heartbeatOn("a", dayOf(2024, 2, 2));
    const auto b3 = heartbeatOn("b", dayOf(2024, 2, 3));
    // No match: all three popped, and the pop of the empty last slot moved
    // the tail there, so they go back one slot earlier in the same ring order.
    EXPECT_EQ(ring.removeHeartbeat(dayOf(2024, 5, 5)), std::nullopt);
    // The ring had tail 3. The pops take slot 2 (b3), slot 1 (a2) and slot 0 (b1), then find slot
    // 29 empty, so the tail rests at 29. Pushing back oldest first puts b1 in slot 29, a2 in slot
    // 0 and b3 in slot 1.
    EXPECT_EQ(ring.buffer.elements(), (std::vector<Heartbeat>{a2, b3, b1}));
    EXPECT_EQ(ring.buffer.circularQueue[29], b1);
    // A match in the middle: the newer one moves back into its slot.
    EXPECT_EQ(ring.removeHeartbeat(dayOf(2024, 2, 2)), a2);
    EXPECT_EQ(ring.buffer.elements(), (std::vector<Heartbeat>{b3, b1}));
    // The pops take b3 from slot 1 and then find a2 in slot 0. Removal stops at that match, and b3
    // is pushed back into slot 0.
    EXPECT_EQ(ring.buffer.circularQueue[0], b3);
    EXPECT_EQ(HeartbeatsBundle(30).removeHeartbeat(dayOf(2024, 2, 2)), std::nullopt);

    HeartbeatsBundle zero(0);
    // A bundle with no slots ignores an append entirely, including the last-added dates, so it
    // still equals a fresh one.
    zero.append(heartbeatOn("a", dayOf(2024, 1, 1)));
    EXPECT_EQ(zero, HeartbeatsBundle(0));
}

// Removal pops until a pop finds its slot empty, then pushes the held
// heartbeats back oldest first: the slots and the tail it leaves, by day of
// January (0: an empty slot).
TEST_F(HeartbeatTest, RemovalPopsUntilAnEmptySlotAndPushesTheRestBack) {
    // Each row appends January days, can overwrite the tail, removes one day, and gives the slots
    // and tail expected afterwards. Empty: the single pop steps back from tail 0 to slot 2, finds
    // it empty, and leaves the tail there.
    struct Row {
        const char* name;
        std::int64_t capacity;
        std::vector<unsigned> appended;
        std::optional<std::int64_t> damagedTail;
        unsigned removed;
        std::optional<unsigned> found;
        std::vector<unsigned> slots;
        std::int64_t tail;
    };
    const Row rows[] = {
        // The pop after the third finds slot 2 empty and leaves the tail there.
        {"full ring, no match", 3, {1, 2, 3}, std::nullopt, 9, std::nullopt, {2, 3, 1}, 2},
        {"wrapped full ring, no match", 3, {1, 2, 3, 4}, std::nullopt, 9, std::nullopt, {2, 3, 4}, 0},
        {"full ring, the oldest", 3, {1, 2, 3}, std::nullopt, 1, 1, {2, 3, 0}, 2},
        {"full ring, the newest", 3, {1, 2, 3}, std::nullopt, 3, 3, {1, 2, 0}, 2},
        {"wrapped full ring, the middle", 3, {1, 2, 3, 4}, std::nullopt, 3, 3, {0, 2, 4}, 0},
        {"part filled, no match", 3, {1, 2}, std::nullopt, 9, std::nullopt, {2, 0, 1}, 1},
        {"empty", 3, {}, std::nullopt, 1, std::nullopt, {0, 0, 0}, 2},
        {"no slots", 0, {}, std::nullopt, 1, std::nullopt, {}, 0},
        // The first pop reads past the end: nothing, and nothing moves.
        {"damaged tail", 3, {1, 2}, 7, 1, std::nullopt, {1, 2, 0}, 6},
    };
    const auto day = [](unsigned of) { return dayOf(2024, 1, of); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeartbeatsBundle bundle(row.capacity);
        for (const unsigned appended : row.appended) {
            bundle.append(heartbeatOn("a", day(appended)));
        }
        if (row.damagedTail) {
            bundle.buffer.tailIndex = *row.damagedTail;
        }
        // A copy is kept so the check below can show that removal never touches the last-added
        // dates, not even when it finds a match.
        const auto lastAdded = bundle.lastAddedHeartbeatDates;
        const auto removed = bundle.removeHeartbeat(day(row.removed));
        EXPECT_EQ(removed, row.found ? std::optional(heartbeatOn("a", day(*row.found))) : std::nullopt);
        std::vector<unsigned> slots;
        for (const auto& slot : bundle.buffer.circularQueue) {
            // A slot is shown as its day of January, or 0 if empty, so each row's expected layout
            // is a short list.
            slots.push_back(slot ? static_cast<unsigned>(year_month_day(floor<days>(slot->date)).day()) : 0U);
        }
        EXPECT_EQ(slots, row.slots);
        EXPECT_EQ(bundle.buffer.tailIndex, row.tail);
        EXPECT_EQ(bundle.lastAddedHeartbeatDates, lastAdded);
    }
}

// --- Storage

TEST_F(HeartbeatTest, OneHeartbeatIsStoredInTheAgreedShape) {
    // Colons, and slashes too, become underscores, so even "../../x" stays a single file name
    // inside the storage folder.
    EXPECT_EQ(fileOf("1:1234:ios:abcd").filename(), "heartbeats-1_1234_ios_abcd");
    EXPECT_EQ(fileOf("1:1234:ios:abcd").parent_path(), kitDataDirectory() / "lumen-heartbeat-storage");
    EXPECT_EQ(fileOf("../../x").filename(), "heartbeats-.._.._x");
    HeartbeatController controller("1:1234:ios:abcd", clock_);
    controller.log("agent/1");
    // A change that changes nothing, to wait for the log.
    HeartbeatStorage::getInstance("1:1234:ios:abcd")->updateBundleSync([](auto bundle) { return bundle; });
    const std::string text = readFile(fileOf("1:1234:ios:abcd"));
    // Checked on the raw text: the last-added dates are stored as a flat array of period then
    // date. Here that is the daily period, 1 (the same value timePeriods shows), followed by the
    // clock's day in stored form.
    EXPECT_NE(text.find(R"("lastAddedHeartbeatDates":[1,731462400])"), std::string::npos) << text;
    const Json json = Json::parse(text);
    EXPECT_EQ(json["capacity"], 30);
    const Json& queue = json["buffer"]["circularQueue"];
    ASSERT_EQ(queue.size(), 30U);
    // One append moved the tail from 0 to 1. The other 29 slots are written as null.
    EXPECT_EQ(json["buffer"]["tailIndex"], 1);
    EXPECT_EQ(queue[0], Json::parse(R"({"agent":"agent/1","date":731462400,"version":0,"timePeriods":[1]})"));
    EXPECT_EQ(std::count(queue.begin(), queue.end(), nullptr), 29);
    // Reading the file and writing it again gives the same text, byte for byte.
    EXPECT_EQ(HeartbeatsBundle::fromJson(text)->toJson(), text);
    // A new bundle's distant past survives the round trip.
    const std::string fresh = HeartbeatsBundle(30).toJson();
    EXPECT_NE(fresh.find(R"("lastAddedHeartbeatDates":[1,-63114076800])"), std::string::npos) << fresh;
    EXPECT_EQ(HeartbeatsBundle::fromJson(fresh), HeartbeatsBundle(30));
}

TEST_F(HeartbeatTest, StoredFilesThatAreNoBundleReadAsNone) {
    const struct {
        const char* name;
        std::optional<std::string> bytes;
    } rows[] = {
        {"no file", std::nullopt},
        {"empty", ""},
        {"an empty object", "{}"},
        {"not JSON", "{{{"},
        {"a key missing", R"({"capacity":30,"buffer":{"circularQueue":[],"tailIndex":0}})"},
        {"a huge capacity",
         R"({"capacity":9000000000,"lastAddedHeartbeatDates":[],"buffer":{"circularQueue":[],"tailIndex":0}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole storage folder is removed, so the "no file" row truly starts without one.
        std::filesystem::remove_all(fileOf("id").parent_path());
        if (row.bytes) {
            store("id", *row.bytes);
        }
        HeartbeatController controller("id", clock_);
        // Every row reads as no bundle at all, including valid JSON with a key missing and a
        // capacity of nine billion, so the flush has nothing to report.
        EXPECT_TRUE(controller.flush().isEmpty());
        // Flushing none leaves an empty file, which reads as none again.
        EXPECT_EQ(std::filesystem::file_size(fileOf("id")), 0U);
        EXPECT_TRUE(controller.flush().isEmpty());
    }
}

TEST_F(HeartbeatTest, ADamagedTailIsRecoveredWithATraceInTheAgent) {
    HeartbeatsBundle bundle(30);
    // A tail of 31 with 30 slots makes the first push fail once the file is read back.
    bundle.buffer.tailIndex = 31;
    store("id", bundle.toJson());
    HeartbeatController controller("id", clock_);
    controller.log("agent/1");
    const auto payload = controller.flush();
    ASSERT_EQ(payload.userAgentPayloads.size(), 1U);
    // The push error's description is added to the agent as "error/" followed by the description
    // with its spaces turned into hyphens. The day's heartbeat is still recorded.
    EXPECT_EQ(payload.userAgentPayloads[0].agent,
              "agent/1 error/Out-of-bounds-push-at-index-31-to-ring-buffer-withend-index-of-30.");
    EXPECT_EQ(payload.userAgentPayloads[0].dates, std::vector<Date>{dayOf(2024, 3, 7)});
    // pop never reads outside the slots.
    EXPECT_EQ(bundle.removeHeartbeat(dayOf(2024, 3, 7)), std::nullopt);
}

// A file is read only up to the size a bundle of the kit's capacity can
// take: a larger one reads as none, with a line saying so, and the next save
// replaces it.
TEST_F(HeartbeatTest, AFileLargerThanABundleCanBeIsRefusedWithALogLine) {
    // The head holds one real heartbeat. Padding with spaces to exactly the limit is still read.
    // One byte more is refused. So are about four million bytes of null slots, even though they
    // form valid JSON.
    const std::size_t limit = largestBundleFileSize(HeartbeatController::kHeartbeatsBundleCapacity);
    const std::string head = R"({"capacity":30,"lastAddedHeartbeatDates":[1,731462400],"buffer":{"circularQueue":[)"
                             R"({"agent":"agent/1","date":731462400,"version":0,"timePeriods":[1]})";
    const std::string tail = R"(],"tailIndex":1}})";
    std::string nullSlots;
    while (head.size() + nullSlots.size() + tail.size() < 4'000'000) {
        nullSlots += ",null";
    }
    const std::string bundle = head + tail;
    const struct {
        const char* name;
        std::string bytes;
        bool refused;
    } rows[] = {
        {"padded to the limit", bundle + std::string(limit - bundle.size(), ' '), false},
        {"one byte past the limit", bundle + std::string(limit + 1 - bundle.size(), ' '), true},
        {"four million bytes of empty slots", head + nullSlots + tail, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store("id", row.bytes);
        // Log lines from earlier rows are cleared first, so only this flush's lines are counted.
        drainLines();
        HeartbeatController controller("id", clock_);
        const auto payload = controller.flush();
        const auto lines = drainLines();
        if (row.refused) {
            EXPECT_TRUE(payload.isEmpty());
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_NE(lines[0].find("[I-COR000042] The heartbeat file at "), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(" is larger than " + std::to_string(limit) + " bytes"), std::string::npos)
                << lines[0];
            // The refused file is replaced by an empty save, so a later read does not meet the
            // oversized file again.
            EXPECT_EQ(std::filesystem::file_size(fileOf("id")), 0U);
        } else {
            ASSERT_EQ(payload.userAgentPayloads.size(), 1U);
            EXPECT_EQ(payload.userAgentPayloads[0].agent, "agent/1");
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(HeartbeatTest, SlotsPastTheCapacityAreNotKept) {
    Json queue = Json::array();
    for (int slot = 0; slot < 100; ++slot) {
        // Slot 0 holds a heartbeat and slot 50 holds another. Only the first 30 slots are read, so
        // "past" is never reported.
        queue.push_back(slot == 0    ? Json::parse(R"({"agent":"kept","date":731462400,"version":0,"timePeriods":[1]})")
                        : slot == 50 ? Json::parse(R"({"agent":"past","date":731548800,"version":0,"timePeriods":[]})")
                                     : Json(nullptr));
    }
    const Json stored{{"capacity", 30},
                      {"lastAddedHeartbeatDates", {1, 731462400}},
                      {"buffer", {{"circularQueue", queue}, {"tailIndex", 1}}}};
    const auto read = HeartbeatsBundle::fromJson(stored.dump());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->buffer.circularQueue.size(), 30U);

    store("id", stored.dump());
    HeartbeatStorage::getInstance("id")->updateBundleSync([](auto bundle) { return bundle; });
    // The identity update writes the bundle back at its capacity of 30 slots, dropping the other
    // 70.
    EXPECT_EQ(storedJson("id")["buffer"]["circularQueue"].size(), 30U);
    HeartbeatController controller("id", clock_);
    const auto payload = controller.flush();
    ASSERT_EQ(payload.userAgentPayloads.size(), 1U);
    EXPECT_EQ(payload.userAgentPayloads[0].agent, "kept");
}

TEST_F(HeartbeatTest, AnUnchangedBundleIsStillWrittenBack) {
    HeartbeatsBundle bundle(30);
    // The spaces and newlines around the JSON are accepted on read. The identity update then
    // rewrites the file as exactly the bundle's own text.
    store("id", "  " + bundle.toJson() + "\n\n");
    HeartbeatStorage::getInstance("id")->updateBundleSync([](auto stored) { return stored; });
    EXPECT_EQ(readFile(fileOf("id")), bundle.toJson());
}

TEST_F(HeartbeatTest, OneStorageLivesPerIdentifierWhileHeld) {
    // Instances are cached per identifier for as long as someone holds one. When the last holder
    // lets go, the storage ends, and the next call makes a new one.
    auto first = HeartbeatStorage::getInstance("id");
    EXPECT_EQ(HeartbeatStorage::getInstance("id"), first);
    EXPECT_NE(HeartbeatStorage::getInstance("other"), first);
    std::weak_ptr<HeartbeatStorage> watch = first;
    first.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(HeartbeatStorage::getInstance("id"), nullptr);
}

TEST_F(HeartbeatTest, AnEndingStorageLeavesItsSuccessorsEntryAlone) {
    auto ending = HeartbeatStorage::getInstance("id");
    const std::weak_ptr<HeartbeatStorage> watch = ending;
    std::shared_ptr<HeartbeatStorage> successor;
    std::unique_lock guard(HeartbeatStorage::lock());
    // The old storage ends on another thread and waits for the cache lock
    // with its entry dead: a lookup now makes the successor.
    std::thread dropper([&ending] { ending.reset(); });
    // Expiry means the last owner has let go, while the ending storage is still waiting for the
    // cache lock held above.
    while (!watch.expired()) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    successor = HeartbeatStorage::getInstance("id");
    guard.unlock();
    dropper.join();
    // Once the lock is released, the ending storage must not remove the successor's entry, so the
    // successor is still the one handed out.
    EXPECT_EQ(HeartbeatStorage::getInstance("id"), successor);
}

// --- Controller and logger

TEST_F(HeartbeatTest, ControllerEdges) {
    HeartbeatController controller("id", clock_);
    controller.log("A");
    // A second log on the same day adds nothing.
    controller.log("A");
    EXPECT_EQ(controller.flush(), (HeartbeatsPayload{{{"A", {dayOf(2024, 3, 7)}}}, 2}));
    controller.log("A");  // flushed, but the day had its heartbeat
    EXPECT_TRUE(controller.flush().isEmpty());

    clock_->set(at(2024, 3, 8));
    controller.log("A");
    // flushHeartbeatFromToday reports only the clock's current day. After it, another log that day
    // still counts as already done.
    EXPECT_EQ(controller.flushHeartbeatFromToday(), (HeartbeatsPayload{{{"A", {dayOf(2024, 3, 8)}}}, 2}));
    EXPECT_TRUE(controller.flushHeartbeatFromToday().isEmpty());
    controller.log("A");
    EXPECT_TRUE(controller.flush().isEmpty());

    clock_->set(at(2024, 3, 9));
    controller.log("A");
    clock_->set(at(2024, 3, 10));
    controller.log("B");
    std::promise<HeartbeatsPayload> flushed;
    // The asynchronous flush hands its payload to the callback, and the promise makes the test
    // wait for it.
    controller.flushAsync([&](HeartbeatsPayload payload) { flushed.set_value(std::move(payload)); });
    EXPECT_EQ(flushed.get_future().get(),
              (HeartbeatsPayload{{{"A", {dayOf(2024, 3, 9)}}, {"B", {dayOf(2024, 3, 10)}}}, 2}));
}

TEST_F(HeartbeatTest, DaysAreUTCDaysWhateverTheLocalTimeZone) {
    // 23:59 and 00:01 UTC are local March 8 in Kiritimati (UTC+14) and local March 7 in Adak
    // (UTC−10). Two separate days can therefore only come from UTC. Each zone gets its own
    // identifier, "zone-P" or "zone-A", so the rows share no storage.
    for (const char* zone : {"Pacific/Kiritimati", "America/Adak"}) {
        SCOPED_TRACE(zone);
        const platform::testing::ScopedEnvironment timeZone("TZ", zone);
        ::tzset();
        const std::string id = std::string("zone-") + zone[0];
        HeartbeatController controller(id, clock_);
        clock_->set(at(2024, 3, 7, 23, 59));
        controller.log("A");
        clock_->set(at(2024, 3, 8, 0, 1));
        controller.log("A");
        EXPECT_EQ(controller.flush(), (HeartbeatsPayload{{{"A", {dayOf(2024, 3, 7), dayOf(2024, 3, 8)}}}, 2}));
    }
    ::tzset();
}

TEST_F(HeartbeatTest, LoggerHeaderAndCodeForToday) {
    std::atomic<int> calls = 0;
    std::string agent = "agent/1";
    HLOHeartbeatLogger logger(
        "1:1:ios:1",
        [&] {
            ++calls;
            return agent;
        },
        clock_);
    // Before any log there is no header, and today's code is 0.
    EXPECT_EQ(logger.headerValue(), std::nullopt);
    EXPECT_EQ(logger.heartbeatCodeForToday(), 0);

    logger.log();
    const auto header = logger.headerValue();
    ASSERT_TRUE(header);
    EXPECT_EQ(decodeHeartbeatHeader(*header),
              Json::parse(R"({"heartbeats":[{"agent":"agent/1","dates":["2024-03-07"]}],"version":2})"));
    // headerValue flushes as well, so a second call right away has nothing to give.
    EXPECT_EQ(logger.headerValue(), std::nullopt);

    clock_->set(at(2024, 3, 8));
    logger.log();
    // A heartbeat was logged today, so the code is 2. Reading the code also clears today's
    // heartbeat, so the next reading is 0.
    EXPECT_EQ(logger.heartbeatCodeForToday(), 2);
    EXPECT_EQ(logger.heartbeatCodeForToday(), 0);

    // The agent changes during a day: that day keeps the old one.
    clock_->set(at(2024, 3, 9));
    logger.log();
    agent = "agent/2";
    logger.log();
    clock_->set(at(2024, 3, 10));
    logger.log();
    std::promise<std::optional<std::string>> value;
    logger.asyncHeaderValueWithCompletionHandler([&](std::optional<std::string> text) { value.set_value(text); });
    const auto both = value.get_future().get();
    ASSERT_TRUE(both);
    EXPECT_EQ(decodeHeartbeatHeader(*both), Json::parse(R"({"heartbeats":[{"agent":"agent/1","dates":["2024-03-09"]},)"
                                                        R"({"agent":"agent/2","dates":["2024-03-10"]}],"version":2})"));
    // Five log calls and five agent lookups: each log asks for the agent once, and the header and
    // code readings never ask.
    EXPECT_EQ(calls.load(), 5);

    // Flushed: the asynchronous form, like the other, has no header to give.
    std::promise<std::optional<std::string>> nothing;
    logger.asyncHeaderValueWithCompletionHandler([&](std::optional<std::string> text) { nothing.set_value(text); });
    EXPECT_EQ(nothing.get_future().get(), std::nullopt);
}

TEST_F(HeartbeatTest, ControllersMadeAndDroppedOnManyThreadsReportEachDayOnce) {
    constexpr int kThreads = 8;
    constexpr int kDays = 40;
    std::mutex mutex;
    std::map<Date, int> reported;
    int day = 0;
    // The completion step runs after every phase while all threads wait. There are two waits per
    // round, so the clock moves twice per round and the rounds log on January 1, 3, 5 and so on:
    // 40 different days.
    std::barrier sync(kThreads, [&]() noexcept { clock_->set(at(2024, 1, 1) + days(day++)); });
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            for (int round = 0; round < kDays; ++round) {
                sync.arrive_and_wait();
                auto controller = std::make_unique<HeartbeatController>("shared", clock_);
                controller->log("agent");
                // Only the even-numbered threads flush. The odd ones just log and drop their
                // controllers, so all eight keep making and dropping controllers on the shared
                // storage every round.
                if (index % 2 == 0) {
                    const auto payload = controller->flush();
                    std::lock_guard lock(mutex);
                    for (const auto& entry : payload.userAgentPayloads) {
                        for (const Date date : entry.dates) {
                            ++reported[date];
                        }
                    }
                }
                controller.reset();
                sync.arrive_and_wait();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A final controller collects any day that was logged but not yet flushed, so every day is
    // reported once across all the flushes.
    HeartbeatController last("shared", clock_);
    for (const auto& entry : last.flush().userAgentPayloads) {
        for (const Date date : entry.dates) {
            ++reported[date];
        }
    }
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(kDays));
    for (const auto& [date, count] : reported) {
        EXPECT_EQ(count, 1) << utcDayText(date);
    }
}

// The writer the next test kills: this program again, running only this
// test with the folder to write in.
TEST_F(HeartbeatTest, WriterForTheKillTest) {
    // Without the variable, set only by the killing test below, this test just skips. The loop
    // never ends, and flushes every 25 days with a 4000-character agent, so the file is rewritten
    // again and again until the process is killed.
    const char* folder = std::getenv("KIT_HEARTBEAT_WRITER_HOME");
    if (folder == nullptr) {
        GTEST_SKIP() << "run by AKilledWriterLeavesAFileThatDecodes";
    }
    const platform::testing::ScopedEnvironment data("XDG_DATA_HOME", folder);
    auto clock = std::make_shared<SettableClock>(at(2024, 1, 1));
    HeartbeatController controller("killed", clock);
    const char* progress = std::getenv("KIT_HEARTBEAT_WRITER_PROGRESS");
    const std::string agent(4000, 'a');
    for (int day = 0;; ++day) {
        clock->set(at(2024, 1, 1) + days(day));
        controller.log(agent);
        if (day % 25 == 0) {
            (void)controller.flush();
            if (progress != nullptr) {
                platform::testing::ProgressPipe::reportStep(std::atoi(progress));
            }
        }
    }
}

TEST_F(HeartbeatTest, AKilledWriterLeavesAFileThatDecodes) {
    const std::string folder = (root() / "data").string();
    platform::testing::ProgressPipe progress;
    const pid_t child = ::fork();
    // In the child, the variables send the writer to the folder and the progress pipe, and exec
    // runs this binary filtered to the writer test. _exit(127) ends the child if exec returns.
    if (child == 0) {
        ::setenv("KIT_HEARTBEAT_WRITER_HOME", folder.c_str(), 1);
        ::setenv("KIT_HEARTBEAT_WRITER_PROGRESS", progress.inheritedWriteEnd().c_str(), 1);
        // A sharded parent's shard would filter the writer away.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        ::execl("/proc/self/exe", "kit_core_tests", "--gtest_filter=HeartbeatTest.WriterForTheKillTest",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto file = HeartbeatStorage::fileURL("killed");
    // Killed once the writer has flushed eight times and goes on writing:
    // however slowly a busy machine lets it, as long as it gets on.
    std::string why;
    // Waits for eight reported flushes, or stops if the child ends first and records why. The
    // child is then killed whatever the outcome.
    const bool wrote = progress.waitForSteps(8, child, &why);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have ended by the signal, not on its own, for the file to show a kill in the
    // middle of writing.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(wrote) << "the writer never flushed eight times: " << why;
    const std::string text = readFile(file);
    ASSERT_FALSE(text.empty());
    // The file left behind must still be a whole bundle, and valid JSON, however far the next
    // write had got when the kill came.
    EXPECT_TRUE(HeartbeatsBundle::fromJson(text)) << text.substr(0, 200);
    EXPECT_TRUE(Json::accept(text));
}

}  // namespace
}  // namespace kit
