#pragma once

// Stores planted with what the kit never writes there (blobs and texts past
// what it reads, rows within their caps that together pass an operation's
// budget, triggers that put deleted rows back), each sized from the bounds
// the kit process runs with: the tests give it small bounds and plant past
// those, the benchmark plants past the product's own.

#include "kit/core/Gzip.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace kit::testing {

// The bounds a kit process runs with (kit-upload-child's options) and what
// is planted past them.
struct PlantBounds {
    std::size_t operationBudget;
    std::size_t queuedBundleCap;
    std::size_t rawEventCap;
    std::size_t configurationCap;
    std::size_t valueLength;
    // How far past its cap a single planted value is: what it would take
    // read whole.
    std::size_t queueRowPastCap;
    std::size_t valuePastCap;
    std::size_t textPastLength;
    // Session-scoped event filters of one audience each: read whole, some
    // ten times what the budget holds.
    std::size_t sessionScopedFilters;

    std::size_t queuedRowCap() const { return queuedBundleCap + queuedBundleCap / 1024 + 1024; }

    std::vector<std::string> childOptions() const {
        return {
            "--operation-budget=" + std::to_string(operationBudget),
            "--queued-bundle-cap=" + std::to_string(queuedBundleCap), "--raw-event-cap=" + std::to_string(rawEventCap),
            "--configuration-cap=" + std::to_string(configurationCap), "--value-length=" + std::to_string(valueLength)};
    }
};

// The product's bounds, with values past them as large as would take the
// process past 256 MB were they read whole.
inline PlantBounds productPlantBounds() {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    return {128 * mebibyte, 10 * mebibyte,  8 * mebibyte,  4 * mebibyte,        16 * mebibyte,
            100 * mebibyte, 300 * mebibyte, 20 * mebibyte, std::size_t{2000000}};
}

// The same proportions at a thirty-second of the budget, each single value
// ten times past its cap and each text twice past the length a connection
// reads: what a test plants.
inline PlantBounds smallPlantBounds() {
    constexpr std::size_t kibibyte = std::size_t{1} << 10;
    PlantBounds bounds{4096 * kibibyte, 320 * kibibyte, 256 * kibibyte, 128 * kibibyte, 512 * kibibyte, 0, 0, 0, 0};
    bounds.queueRowPastCap = 10 * bounds.queuedRowCap();
    // A row read whole takes some 400 bytes (its record, its slot and its
    // entry in what is built of it).
    bounds.sessionScopedFilters = 10 * bounds.operationBudget / 400;
    bounds.valuePastCap = 10 * bounds.rawEventCap;
    bounds.textPastLength = 2 * bounds.valueLength;
    return bounds;
}

struct PlantedShape {
    std::string name;
    // The statements the sqlite3 shell runs on the store.
    std::string plant;
    // Text each process's log must hold: the refusal or the drop, by name.
    std::vector<std::string> logged;
    // Text it must not hold: a stop the kit no longer makes.
    std::vector<std::string> notLogged = {};
};

inline void PrintTo(const PlantedShape& shape, std::ostream* out) { *out << shape.name; }

inline std::vector<PlantedShape> plantedShapes(const PlantBounds& bounds) {
    const std::string now = "CAST(strftime('%s', 'now') AS REAL)";
    const std::string fingerprint = "coalesce((SELECT metadata_fingerprint FROM raw_events_metadata LIMIT 1), 0)";
    const std::string queueRow = std::to_string(bounds.queueRowPastCap);
    const std::string value = std::to_string(bounds.valuePastCap);
    const std::string text = "printf('%.*c', " + std::to_string(bounds.textPastLength) + ", 'x')";
    // Nine tenths of a queued bundle and seven eighths of a raw event: each
    // within its cap, thirty and forty of them more than twice the budget.
    const std::string queueRowWithinCap = std::to_string(bounds.queuedBundleCap / 10 * 9);
    const std::string rawEventWithinCap = std::to_string(bounds.rawEventCap / 8 * 7);
    auto rows = [](int count) {
        return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
               ") ";
    };
    const std::string queueValues = "(zeroblob(" + queueRow + "), " + now + ", 0, 0)";
    return {
        {"ThreeQueueRowsPastTheirCap",
         "INSERT INTO queue (data, bundle_end_timestamp, is_realtime, retry_count) VALUES " + queueValues + ", " +
             queueValues + ", " + queueValues + ";",
         {"queue.data", queueRow}},
        {"ThirtyQueueRowsWithinTheirCapPastTheBudget",
         rows(30) + "INSERT INTO queue (data, bundle_end_timestamp, is_realtime, retry_count) SELECT zeroblob(" +
             queueRowWithinCap + "), " + now + ", 0, 0 FROM n;",
         {"Queued bundles could not be decoded. Count: 30"}},
        // The session's backfill reads one row at a time, each within the
        // budget, so it never stops at the budget with rows left waiting:
        // every planted row is read, and the bundling names each as
        // undecodable (their data is zeros).
        {"FortyRawEventsWithinTheirCapPastTheBudget",
         rows(40) +
             "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) SELECT 'planted', " +
             now + ", " + fingerprint + ", zeroblob(" + rawEventWithinCap + "), 0 FROM n;",
         {"Raw events could not be decoded. Count: 1"},
         {"Stopped reading at the operation's memory budget; the next row waits. Operation, budget bytes, rows read: "
          "session backfill"}},
        {"AnEventFilterPastItsCap",
         "INSERT INTO event_filters (audience_id, filter_id, event_name, data, session_scoped) "
         "VALUES (1, 1, 'seq_event', zeroblob(" +
             value + "), 0);",
         {"event_filters.data", value}},
        // As another process holding the file could write them: a session's
        // start clears what each audience's session-scoped filters hold.
        {"SessionScopedEventFiltersPastTheBudget",
         rows(static_cast<int>(bounds.sessionScopedFilters)) +
             "INSERT INTO event_filters (audience_id, filter_id, event_name, data, session_scoped) "
             "SELECT i, 0, 'other_event', x'00', 1 FROM n;",
         {}},
        {"AStoredConfigurationPastItsCap",
         "UPDATE app_metadata SET remote_config_data = zeroblob(" + value + ");",
         {"app_metadata.remote_config_data", value}},
        {"ARawEventPastItsCap",
         "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES ('planted', " + now +
             ", " + fingerprint + ", zeroblob(" + value + "), 0);",
         {"raw_events.data", value}},
        // Past the length every connection holds a value to, in a column
        // read as text.
        {"ARawEventNamedPastTheValueLength",
         "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (" + text + ", " +
             now + ", " + fingerprint + ", x'00', 0);",
         {"Table, row, sqlite code: raw_events, ", "Raw events could not be decoded. Count: 1"}},
        {"AUserPropertyPastTheValueLength",
         "INSERT INTO user_attributes (name, set_timestamp, value, origin) VALUES ('planted', " + now + ", " + text +
             ", 'app');",
         {"Table, row, sqlite code: user_attributes, "}},
        // In a number column: the opening's integrity check reads it too.
        {"AQueueRowWhoseRetryCountIsTextPastTheValueLength",
         "INSERT INTO queue (data, bundle_end_timestamp, is_realtime, retry_count) VALUES (x'00', " + now + ", 0, " +
             text + ");",
         {"Integrity check stopped at a value longer than the store reads", "Table, row, sqlite code: queue, "}},
        {"ATriggerThatPutsDeletedBundlesBack",
         "CREATE TRIGGER back_to_queue AFTER DELETE ON queue BEGIN "
         "INSERT INTO queue (data, bundle_end_timestamp, is_realtime, retry_count) "
         "VALUES (old.data, old.bundle_end_timestamp, old.is_realtime, old.retry_count); END;",
         {"trigger", "back_to_queue"}},
        {"ATriggerThatIgnoresDeletedBundles",
         "CREATE TRIGGER keep_in_queue BEFORE DELETE ON queue BEGIN SELECT RAISE(IGNORE); END;",
         {"trigger", "keep_in_queue"}},
        {"ATriggerThatPutsDeletedRawEventsBack",
         "CREATE TRIGGER back_to_raw_events AFTER DELETE ON raw_events BEGIN "
         "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
         "VALUES (old.name, old.timestamp, old.metadata_fingerprint, old.data, old.is_realtime); END;",
         {"trigger", "back_to_raw_events"}},
    };
}

// User properties whose every audience filter runs until it is cut off:
// `properties` properties "costly_<n>" of 36 'a's, each with `filtersEach`
// case-insensitive property filters "(a|aa)+c<i>" (distinct, ten to an
// audience), which backtrack without end on the value. Each filter's
// message is spelled out byte by byte (every length under 128, so each
// fits one byte): filter ID, property name, and the filter with its
// regular-expression string filter.
inline std::string costlyPropertyFiltersPlant(int properties, int filtersEach) {
    const std::string count = std::to_string(properties * filtersEach);
    return "INSERT INTO user_attributes (name, set_timestamp, value, origin) "
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(properties - 1) + ") SELECT 'costly_' || i, CAST(strftime('%s', 'now') AS REAL), '" +
           std::string(36, 'a') +
           "', 'app' FROM n;"
           "INSERT INTO property_filters (audience_id, filter_id, property_name, data, session_scoped) "
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           count + " - 1), e(i, name, sf) AS (SELECT i, 'costly_' || (i / " + std::to_string(filtersEach) +
           "), char(8, 1, 18, length('(a|aa)+c' || i)) || '(a|aa)+c' || i FROM n) "
           "SELECT i / 10, i % 10, name, CAST(char(8, i % 10, 18, length(name)) || name || "
           "char(26, length(sf) + 2, 10, length(sf)) || sf AS BLOB), 0 FROM e;";
}

// A queue row of a bundle of `events` events of 210 parameters, each a chain
// of ten nested empty values: each event some 4.6 KB inflated and 200 KiB
// decoded, within what the codec allows the row (48 bytes per byte). 1,000
// events (12.5 KB of gzip, 4.6 MB inflated) decode to some 196 MiB.
inline std::vector<std::uint8_t> plantedQueueRow(std::int64_t endMillis, int events) {
    using Bytes = std::vector<std::uint8_t>;
    auto appendVarint = [](Bytes& bytes, std::uint64_t value) {
        while (value >= 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
            value >>= 7;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    };
    auto appendRun = [&](Bytes& bytes, std::uint8_t tag, const Bytes& run) {
        bytes.push_back(tag);
        appendVarint(bytes, run.size());
        bytes.insert(bytes.end(), run.begin(), run.end());
    };
    Bytes chain;  // an EventParam whose value holds one nested all the way down
    for (int depth = 0; depth < 10; ++depth) {
        Bytes outer;
        appendRun(outer, 0x32, chain);
        chain = std::move(outer);
    }
    Bytes event;
    for (int parameter = 0; parameter < 210; ++parameter) {
        appendRun(event, 0x0a, chain);
    }
    appendRun(event, 0x12, Bytes{'p'});
    Bytes bundle;
    for (int index = 0; index < events; ++index) {
        appendRun(bundle, 0x12, event);
    }
    bundle.push_back(0x30);  // end_timestamp_millis
    appendVarint(bundle, static_cast<std::uint64_t>(endMillis));
    const std::string appID = "1:1234567890:linux:child";
    appendRun(bundle, 0x72, Bytes(appID.begin(), appID.end()));
    const auto zipped = kit::lmu_dataByGzippingData(bundle);
    if (!zipped || !*zipped) {
        throw std::runtime_error("the planted row does not gzip");
    }
    return **zipped;
}

// The statement that puts `data` in the queue as a row of a bundle that
// ended at `endSeconds`.
inline std::string queueRowInsert(const std::vector<std::uint8_t>& data, double endSeconds) {
    std::string hex;
    for (const std::uint8_t byte : data) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return "INSERT INTO queue (bundle_end_timestamp, data, is_realtime, retry_count) VALUES (" +
           std::to_string(endSeconds) + ", X'" + hex + "', 0, 0);";
}

}  // namespace kit::testing
