// Raw events into queued bundles: which rows make one run, what the bundle
// carries, the blocklist, real-time and conversion limits, and runs that can
// never become a bundle.

#include "BundlingTestSupport.h"
#include "TickingCPUClock.h"

#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "platform/concurrency/WorkStop.h"

namespace kit::measurement::testing {
namespace {

// Drives the measurement bundler through the fixture: each test stores a metadata template and raw
// events with storeTemplate and storeEvent, runs bundle or bundleAll, then checks the queued
// bundles, the codes returned by drainCodes and the database rows read back through sqlite3 or
// onWorkerQueue. Direct database and bundler calls go through onWorkerQueue, so they run on the
// same queue as the bundler. Case tables share one fixture, so each case either clears the raw
// rows first or checks that bundling consumed them. Time-bound tests install a CPU clock that
// advances by a fixed step at each reading, so the stopping points do not depend on the machine.
// The last test also requests a stop from inside such a clock and resumes work afterwards.
TEST_F(BundlingTest, EmptyRawEventTableMakesNoBundle) {
    // With no raw rows the bundler reports that it consumed nothing, and the queue stays empty.
    EXPECT_FALSE(bundle());
    EXPECT_TRUE(queuedBundles().empty());
}

// One scenario for where a run of stored events stops; only the first run read for the fingerprint
// is checked.
struct RunCase {
    const char* name;
    std::vector<double> timestamps;  // stored in this order, one fingerprint
    // Config text for applyConfig; when sizeLimitInEvents is positive, a max_batch_size setting is
    // appended to it.
    std::string settings;
    // Size limit in stored events' lengths (all equal); 0 leaves the default.
    double sizeLimitInEvents;
    // How many of the stored events the first run read is expected to return.
    std::size_t runLength;
};

TEST_F(BundlingTest, RunEndsAtAnotherHourAGapOrTheCountAndSizeLimits) {
    // In the size-limit case the limit is 2.5 event lengths truncated to whole bytes: with a
    // 40-byte event that is 100 bytes, so two events (80) fit and a third (120) would not.
    const RunCase cases[] = {
        {"half a second before the hour", {kHour - 0.5, kHour}, "", 0, 1},
        {"same hour", {kHour, kHour + 3599.0}, "", 0, 2},
        // Seconds past 2^32 once wrapped into the first hours after 1970.
        {"past 32-bit seconds", {100.0, 4294967296.0 + 100.0}, "", 0, 1},
        {"count limit",
         {kHour, kHour + 1, kHour + 2},
         R"(settings { name: "measurement.upload.max_events_per_bundle" value: "2" })",
         0,
         2},
        {"size limit", {kHour, kHour + 1, kHour + 2}, "", 2.5, 2},
        // Refused, it would hold up every row behind it: it goes alone.
        {"first event alone reaches the size limit", {kHour, kHour + 1}, "", 1, 1},
        {"first event alone passes the size limit", {kHour, kHour + 1}, "", 0.5, 1},
    };
    // Built with the same name, time and parameter as the stored events, so its serialized length
    // matches each stored event's length.
    auto probe = MSREvent::initWithOrigin("app", true, "tap", kHour, 0, {{"n", MSRValue::initWithInt64(7)}});
    ASSERT_TRUE(probe);
    // Byte length of one event, used to turn sizeLimitInEvents into a byte limit.
    const auto eventLength = static_cast<double>(probe->protoEvent().protoBuffer()->size());
    for (const RunCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The run is only read, never bundled, so the rows of the previous case are still stored;
        // deleting up to the largest row ID clears them all.
        onWorkerQueue(
            [&] { ASSERT_TRUE(database().deleteRawEventsWithMaxRowID(std::numeric_limits<std::int64_t>::max())); });
        std::string settings = testCase.settings;
        if (testCase.sizeLimitInEvents > 0) {
            settings += R"( settings { name: "measurement.upload.max_batch_size" value: ")" +
                        std::to_string(static_cast<long long>(testCase.sizeLimitInEvents * eventLength)) + "\" }";
        }
        applyConfig(settings);
        // A fresh template per case, so every event of the case shares this fingerprint.
        const std::int64_t fingerprint = storeTemplate();
        for (const double timestamp : testCase.timestamps) {
            storeEvent(fingerprint, "tap", timestamp, {{"n", MSRValue::initWithInt64(7)}});
        }
        std::optional<MSRRawEventsRead> run;
        // Reads the run without bundling it, so nothing is queued and no raw row is deleted.
        onWorkerQueue([&] { run = controller().bundler().rawEventsWithMetadataFingerprint(fingerprint); });
        ASSERT_TRUE(run);
        EXPECT_EQ(run->events.size(), testCase.runLength);
    }
}

TEST_F(BundlingTest, RowsOfAnotherFingerprintBetweenEndTheRun) {
    // The two templates differ only in their consent string, which gives them different
    // fingerprints.
    const std::int64_t first = storeTemplate(metadataTemplate("G111"));
    const std::int64_t second = storeTemplate(metadataTemplate("G100"));
    storeEvent(first, "tap", kHour);
    storeEvent(second, "tap", kHour + 1);
    storeEvent(first, "tap", kHour + 2);

    // The second fingerprint's row sits between the two rows of the first, so each row becomes its
    // own run and its own bundle.
    EXPECT_EQ(bundleAll(), 3);
    const auto bundles = queuedBundles();
    ASSERT_EQ(bundles.size(), 3U);
    for (const auto& queued : bundles) {
        EXPECT_EQ(eventNames(queued).size(), 1U);
    }
    // After every run is bundled, no raw event or metadata row is left.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM raw_events_metadata;"), "0\n0\n");
}

TEST_F(BundlingTest, BundleCarriesItsEventsTimesAndRunningIndexes) {
    const std::int64_t fingerprint = storeTemplate();
    // Start and end are kept in milliseconds: kHour + 10.25 s becomes 1'700'002'810'250, so kHour
    // is 1'700'002'800 s.
    storeEvent(fingerprint, "tap", kHour + 10.25);
    storeEvent(fingerprint, "swipe", kHour + 20.5);
    ASSERT_TRUE(bundle());
    // Consumed with its run: the write pipeline stores it again with the next event.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events_metadata"), "0\n");
    // Its return value is ignored; the earlier fingerprint is reused for the next event.
    storeTemplate();
    // One second into the next hour, so this event cannot join the first run and becomes a second
    // bundle.
    storeEvent(fingerprint, "tap", kHour + 3600 + 1);
    ASSERT_TRUE(bundle());
    // Both runs are consumed, so a third call finds nothing.
    EXPECT_FALSE(bundle());

    const auto bundles = queuedBundles();
    ASSERT_EQ(bundles.size(), 2U);
    const auto& first = bundles[0];
    EXPECT_EQ(eventNames(first), (std::vector<std::string>{"tap", "swipe"}));
    EXPECT_EQ(NanoMessageGetInt64(first, kBundleStartSlot), 1'700'002'810'250);
    EXPECT_EQ(NanoMessageGetInt64(first, kBundleEndSlot), 1'700'002'820'500);
    // The first bundle has no earlier bundle to point back to.
    EXPECT_FALSE(NanoMessageHasField(first, kBundlePreviousEndSlot));
    EXPECT_EQ(NanoMessageGetString(first, kBundleAppIDSlot), kTemplateAppID);
    // Both indexes rise by one per bundle: 2 and 1 here, 3 and 2 in the second bundle.
    EXPECT_EQ(NanoMessageGetInt32(first, kBundleIndexSlot), 2);
    EXPECT_EQ(NanoMessageGetInt32(first, kBundleDeliveryIndexSlot), 1);
    const auto& second = bundles[1];
    // The second bundle repeats the first one's start and end as its previous times.
    EXPECT_EQ(NanoMessageGetInt64(second, kBundlePreviousStartSlot), 1'700'002'810'250);
    EXPECT_EQ(NanoMessageGetInt64(second, kBundlePreviousEndSlot), 1'700'002'820'500);
    EXPECT_EQ(NanoMessageGetInt32(second, kBundleIndexSlot), 3);
    EXPECT_EQ(NanoMessageGetInt32(second, kBundleDeliveryIndexSlot), 2);
    // The previous timestamp comes from the name's aggregates.
    EXPECT_EQ(NanoMessageGetInt64(eventsOf(second)[0], 3), 1'700'002'810'250);

    // The stored bytes read by protoc: tags 2 (events), 14 (app ID), 23 and 77.
    const auto blob = root() / "bundle.gz";
    // writefile is the sqlite3 shell function that writes the oldest queue row's data column to
    // the file; the blob is gzip-compressed, hence gzip -dc below.
    sqlite3("SELECT writefile(" + platform::testing::shellQuote(blob.string()) +
            ", data) FROM queue ORDER BY rowid LIMIT 1");
    // decode_raw prints field numbers without a schema, so the checks match raw tags.
    const auto decoded = platform::testing::runCommand("gzip -dc < " + platform::testing::shellQuote(blob.string()) +
                                                       " | " + PROTOC_EXECUTABLE + " --decode_raw");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_NE(decoded.output.find("14: \"com.example.bundling\""), std::string::npos) << decoded.output;
    // The values under tags 23 and 77 match the bundle index and delivery index read above.
    EXPECT_NE(decoded.output.find("23: 2\n"), std::string::npos) << decoded.output;
    EXPECT_NE(decoded.output.find("77: 1\n"), std::string::npos) << decoded.output;
    EXPECT_NE(decoded.output.find("2: \"swipe\""), std::string::npos) << decoded.output;
    // Bundling deletes the raw rows of every run it queued.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events"), "0\n");
}

// A filtering scenario: the config to apply, the events to store in order and the names expected
// in the bundle.
struct FilterCase {
    const char* name;
    std::string config;
    // Each event's name and parameters; they are stored one second apart under one fingerprint.
    std::vector<std::pair<std::string, MSRObjectDictionary>> events;
    std::vector<std::string> bundled;  // empty: no bundle
};

TEST_F(BundlingTest, BlocklistRenamingAndRedundantEngagement) {
    // An engagement event that carries _fr = 1 along with its engagement time.
    const MSRObjectDictionary redundant = {{"_fr", MSRValue::initWithInt64(1)}, {"_et", MSRValue::initWithInt64(5)}};
    // Cases run in order on one fixture, and each applies its own config before storing.
    const FilterCase cases[] = {
        {"blocklisted name",
         R"(event_config { name: "tap" blocklisted: true })",
         {{"tap", {}}, {"swipe", {}}},
         {"swipe"}},
        {"every event blocklisted",
         R"(event_config { name: "tap" blocklisted: true })",
         {{"tap", {}}, {"tap", {}}},
         {}},
        {"ad impression becomes its internal twin", "", {{"ad_impression", {}}}, {"_ai"}},
        {"twin blocklisted", R"(event_config { name: "_ai" blocklisted: true })", {{"ad_impression", {}}}, {}},
        {"twin kept while only internal events are blocklisted",
         R"(settings { name: "measurement.upload.blacklist_internal" value: "1" }
            event_config { name: "_ai" blocklisted: true })",
         {{"ad_impression", {}}},
         {"_ai"}},
        {"redundant engagement kept by default", "", {{"_e", redundant}, {"tap", {}}}, {"_e", "tap"}},
        {"redundant engagement removed when asked",
         R"(settings { name: "measurement.collection.redundant_engagement_removal_enabled" value: "1" })",
         {{"_e", redundant}, {"tap", {}}},
         {"tap"}},
    };
    for (const FilterCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        applyConfig(testCase.config);
        const std::int64_t fingerprint = storeTemplate();
        // Starts at kHour and adds one second per event, so every event of a case lands in the
        // same hour and one run.
        double timestamp = kHour;
        for (const auto& [name, parameters] : testCase.events) {
            storeEvent(fingerprint, name, timestamp++, parameters);
        }
        // The queue keeps the bundles of earlier cases, so growth is measured from this count.
        const std::size_t before = queuedBundles().size();
        // bundle returns true only when it queued a bundle, which means at least one event
        // survived filtering.
        EXPECT_EQ(bundle(), !testCase.bundled.empty());
        const auto bundles = queuedBundles();
        if (testCase.bundled.empty()) {
            EXPECT_EQ(bundles.size(), before);
            // When filtering removes every event, code 23100 is reported and nothing is queued.
            EXPECT_TRUE(contains(drainCodes(), 23100));
        } else {
            ASSERT_EQ(bundles.size(), before + 1);
            EXPECT_EQ(eventNames(bundles.back()), testCase.bundled);
        }
        // Filtered or not, the run's raw rows and metadata are consumed, so the next case starts
        // empty.
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM raw_events_metadata;"), "0\n0\n");
    }
}

TEST_F(BundlingTest, ElevenLimitedRealtimeEventsOfADayLeaveTheLastOneQueued) {
    const std::int64_t fingerprint = storeTemplate();
    // _r = 1 marks an event as real time.
    const MSRObjectDictionary realtime = {{"_r", MSRValue::initWithInt64(1)}};
    for (int index = 0; index < 11; ++index) {
        storeEvent(fingerprint, "tap", kHour + index, realtime);
    }
    // An _f event after the taps, checked separately because it keeps _r.
    storeEvent(fingerprint, "_f", kHour + 20, realtime);
    ASSERT_TRUE(bundle());
    const auto events = eventsOf(queuedBundles().at(0));
    // Eleven taps plus _f: all twelve are bundled, and only the real-time mark is removed.
    ASSERT_EQ(events.size(), 12U);
    for (std::size_t index = 0; index < 10; ++index) {
        EXPECT_EQ(integerParameters(events[index]).count("_r"), 1U) << index;
    }
    // The eleventh tap is past the daily limit, so it loses _r but stays in the bundle.
    EXPECT_EQ(integerParameters(events[10]).count("_r"), 0U);
    EXPECT_EQ(integerParameters(events[11]).count("_r"), 1U) << "first open never loses real time";
    // The count stops at 10: the eleventh tap is over the limit, and the _f event does not add to
    // it.
    EXPECT_EQ(sqlite3("SELECT daily_real_time_conversion_events_count FROM app_metadata"), "10\n");
    // The queued row is flagged real time because the bundle still holds real-time events.
    EXPECT_EQ(sqlite3("SELECT is_realtime FROM queue"), "1\n");
}

TEST_F(BundlingTest, DebugModeKeepsEveryEventRealtimeWithoutCounting) {
    const std::int64_t fingerprint = storeTemplate();
    for (int index = 0; index < 12; ++index) {
        storeEvent(fingerprint, "tap", kHour + index, {{"_r", MSRValue::initWithInt64(1)}});
    }
    // Debug mode is on only for this run, so later tests see it off.
    services().monitor().setDebugModeEnabled(true);
    ASSERT_TRUE(bundle());
    services().monitor().setDebugModeEnabled(false);
    for (const auto& event : eventsOf(queuedBundles().at(0))) {
        // All twelve keep _r, past the limit the previous test enforced.
        EXPECT_EQ(integerParameters(event).at("_r"), 1);
    }
    // ifnull covers a column that was never written; either way the count stays 0.
    EXPECT_EQ(sqlite3("SELECT ifnull(daily_real_time_conversion_events_count, 0) FROM app_metadata"), "0\n");
}

TEST_F(BundlingTest, ConversionsPastTheDailyLimitLoseTheirMark) {
    // A daily limit of one conversion, and signup marked as a custom conversion.
    applyConfig(R"(settings { name: "measurement.upload.max_conversions_per_day" value: "1" }
                   event_config { name: "signup" custom_conversion: true })");
    const std::int64_t fingerprint = storeTemplate();
    storeEvent(fingerprint, "signup", kHour);
    storeEvent(fingerprint, "signup", kHour + 1);
    ASSERT_TRUE(bundle());
    const auto events = eventsOf(queuedBundles().at(0));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(integerParameters(events[0]).count("_c"), 1U);
    // The second signup is over the limit of 1, so it loses _c but is still bundled.
    EXPECT_EQ(integerParameters(events[1]).count("_c"), 0U);
    // Code 23102 reports the dropped conversion mark.
    EXPECT_TRUE(contains(drainCodes(), 23102));
    EXPECT_EQ(sqlite3("SELECT daily_conversions_count FROM app_metadata"), "1\n");
}

TEST_F(BundlingTest, PurchaseIsMarkedValidated) {
    const std::int64_t fingerprint = storeTemplate();
    // A purchase event with a value parameter.
    storeEvent(fingerprint, "_iap", kHour, {{"value", MSRValue::initWithInt64(990000)}});
    ASSERT_TRUE(bundle());
    // The bundled purchase gains validated = 1.
    EXPECT_EQ(integerParameters(eventsOf(queuedBundles().at(0))[0]).at("validated"), 1);
}

TEST_F(BundlingTest, NegativeOrZeroEngagementChangesNoTotal) {
    const std::int64_t fingerprint = storeTemplate();
    storeEvent(fingerprint, "_e", kHour, {{"_et", MSRValue::initWithInt64(-5)}});
    ASSERT_TRUE(bundle());
    // A negative engagement time is reported with code 23186.
    EXPECT_TRUE(contains(drainCodes(), 23186));
    // The first run consumed the metadata, so the template is stored again before the next event.
    storeTemplate();
    storeEvent(fingerprint, "_e", kHour + 1, {{"_et", MSRValue::initWithInt64(0)}});
    ASSERT_TRUE(bundle());
    // Neither -5 nor 0 creates an engagement total.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM user_attributes"), "0\n");
    // The second bundle carries an empty user-attribute array.
    EXPECT_EQ(NanoMessageGetArray<MSRPBUserAttribute>(queuedBundles().at(1), kBundleUserAttributesSlot)->size(), 0U);
}

TEST_F(BundlingTest, AnalyticsStorageTransitionsSnapshotAndRestoreTheAggregates) {
    const std::int64_t granted = storeTemplate(metadataTemplate("G111"));
    const std::int64_t denied = storeTemplate(metadataTemplate("G110"));
    storeEvent(granted, "tap", kHour);
    ASSERT_TRUE(bundle());
    // The persisted config remembers the consent string of the last bundle.
    EXPECT_EQ(controller().persistedConfig()->previousBundledConsentSignals(), "G111");

    storeEvent(denied, "tap", kHour + 1);
    ASSERT_TRUE(bundle());
    // Bundling a G110 run replaces the remembered string, which takes the snapshot below.
    EXPECT_EQ(controller().persistedConfig()->previousBundledConsentSignals(), "G110");
    // The snapshot holds the counts as they stood when analytics storage went.
    std::optional<MSREventAggregates> snapshot;
    onWorkerQueue([&] {
        auto read = database().eventAggregatesSnapshotWithName("tap");
        // An ASSERT inside the lambda only returns from the lambda; the check on snapshot
        // afterwards stops the test.
        ASSERT_TRUE(read);
        snapshot = *read;
    });
    ASSERT_TRUE(snapshot);
    // Only the first tap, bundled while storage was granted, is in the snapshot.
    EXPECT_EQ(snapshot->lifetimeCount(), 1);

    storeEvent(denied, "tap", kHour + 2);
    storeEvent(granted, "tap", kHour + 3);
    // Different fingerprints make two runs: the denied tap, then the granted tap.
    EXPECT_EQ(bundleAll(), 2);
    std::optional<MSREventAggregates> restored;
    onWorkerQueue([&] {
        auto read = database().eventAggregatesWithName("tap");
        ASSERT_TRUE(read);
        restored = *read;
    });
    ASSERT_TRUE(restored);
    // Back to the snapshot's count, plus the event of the granted bundle.
    EXPECT_EQ(restored->lifetimeCount(), 2);
}

TEST_F(BundlingTest, EngagementTotalsAddUpAndASessionStartRestartsTheSessionTotal) {
    // Returns the stored user attribute's value, or nothing when no such attribute exists.
    const auto storedTotal = [&](std::string_view name) -> std::optional<std::int64_t> {
        std::optional<std::int64_t> total;
        onWorkerQueue([&] {
            auto read = database().userAttributeWithName(name);
            ASSERT_TRUE(read);
            if (*read) {
                total = (*read)->value().int64Value();
            }
        });
        return total;
    };
    // Maps each bundled user attribute's name (field 1) to its integer value (field 3); a missing
    // array gives an empty map.
    const auto bundledTotals = [&](const MSRPBMeasurementBundle& message) {
        std::map<std::string, std::int64_t> totals;
        for (const auto& item : NanoMessageGetArray<MSRPBUserAttribute>(message, kBundleUserAttributesSlot)
                                    .value_or(std::vector<MSRPBUserAttribute>{})) {
            totals[NanoMessageGetString(item, 1).value_or("")] = NanoMessageGetInt64(item, 3);
        }
        return totals;
    };

    std::int64_t fingerprint = storeTemplate();
    storeEvent(fingerprint, "_e", kHour, {{"_et", MSRValue::initWithInt64(1000)}});
    // A redundant engagement report does not count twice.
    storeEvent(fingerprint, "_e", kHour + 1,
               {{"_et", MSRValue::initWithInt64(500)}, {"_fr", MSRValue::initWithInt64(1)}});
    // The 500 of the redundant report is ignored, so both totals are 1000.
    ASSERT_TRUE(bundle());
    EXPECT_EQ(storedTotal("_lte"), 1000);
    EXPECT_EQ(storedTotal("_se"), 1000);

    // The first run consumed the metadata, so the template is stored again.
    fingerprint = storeTemplate();
    storeEvent(fingerprint, "_s", kHour + 2);
    storeEvent(fingerprint, "_e", kHour + 3, {{"_et", MSRValue::initWithInt64(200)}});
    ASSERT_TRUE(bundle());
    EXPECT_EQ(storedTotal("_lte"), 1200);
    // Worked number: the lifetime total becomes 1000 + 200 = 1200, while _s restarts the session
    // total, leaving 200.
    EXPECT_EQ(storedTotal("_se"), 200);

    const auto bundles = queuedBundles();
    ASSERT_EQ(bundles.size(), 2U);
    EXPECT_EQ(bundledTotals(bundles[0]), (std::map<std::string, std::int64_t>{{"_lte", 1000}, {"_se", 1000}}));
    // Each bundle carries the totals as they stood after its own run.
    EXPECT_EQ(bundledTotals(bundles[1]), (std::map<std::string, std::int64_t>{{"_lte", 1200}, {"_se", 200}}));
}

// The events' filters may take up to 0.4 s each: a run ends once it has
// spent its time bound, with the events it took (at least one), and the
// next run goes on from the first event left. Each event is bundled once,
// its engagement counted once. The CPU clock moves on 100 ms at each
// reading, so the runs end after the same events on every machine.
TEST_F(BundlingTest, ARunEndsAtItsTimeBoundAndTheNextGoesOnFromThere) {
    constexpr int kEvents = 12;
    const std::int64_t fingerprint = storeTemplate();
    std::vector<std::string> stored;
    for (int index = 0; index < kEvents; ++index) {
        stored.push_back("tap_" + std::to_string(index));
        // Every event carries 100 of engagement time, so the lifetime total reveals any event
        // counted twice or missed.
        storeEvent(fingerprint, stored.back(), kHour + index, {{"_et", MSRValue::initWithInt64(100)}});
    }
    std::vector<bool> reachedTimeBound;
    onWorkerQueue([&] {
        MSRMeasurementBundler& bundler = controller().bundler();
        // 350 ms for the events, past the 400 ms kept for the bundle's
        // property passes.
        bundler.setRunTimeBound(std::chrono::milliseconds(750));
        const TickingCPUClock clock(std::chrono::milliseconds(100));
        // Stops when a run consumes nothing; the cap of 2 * kEvents ends the loop if runs keep
        // reporting success without emptying the table.
        while (bundler.bundleRawEvents() && reachedTimeBound.size() < 2 * kEvents) {
            reachedTimeBound.push_back(bundler.lastRunReachedTimeBound());
        }
    });
    const auto bundles = queuedBundles();
    // Every successful run queued exactly one bundle.
    ASSERT_EQ(bundles.size(), reachedTimeBound.size());
    // More than two bundles shows the bound actually split the twelve events.
    ASSERT_GT(bundles.size(), 2U);
    std::vector<std::string> bundled;
    for (std::size_t index = 0; index < bundles.size(); ++index) {
        const auto names = eventNames(bundles[index]);
        EXPECT_FALSE(names.empty()) << index;
        // Every run but the last ended at the bound.
        EXPECT_EQ(reachedTimeBound[index], index + 1 < bundles.size()) << index;
        bundled.insert(bundled.end(), names.begin(), names.end());
    }
    // Concatenated in queue order, the bundled names equal the stored names, so no event was
    // skipped or repeated.
    EXPECT_EQ(bundled, stored);
    onWorkerQueue([&] {
        auto total = database().userAttributeWithName("_lte");
        ASSERT_TRUE(total);
        ASSERT_TRUE(*total);
        // 100 × 12 = 1200 only when each event's engagement is counted exactly once.
        EXPECT_EQ((*total)->value().int64Value(), 100 * kEvents);
    });
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events;"), "0\n");
}

// A bundle's user-property passes, and those its run's session start
// repeats, share one pass's time, within the run's bound: every attribute's
// pass runs, in the bundle's order, and once the time is spent each leaves
// its filters left as they are (9009). Five properties, each with ten
// "contains" filters (an audience of its own) that all match. The CPU clock
// moves on 100 ms at each reading, and only the passes and the run read it:
// the first pass decides three filters, and no pass after it any.
class BundlePropertyPassesTest : public BundlingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BundlePropertyPassesTest, ShareOnePassTimeWithinTheRunsBound) {
    constexpr int kProperties = 5;
    constexpr int kFilters = 10;
    const bool sessionStart = GetParam();
    std::vector<MSRPropertyFilter> filters;
    MSRPBMeasurementBundle metadata = metadataTemplate();
    std::vector<MSRPBUserAttribute> attributes;
    // Each property gets kFilters filters and one user attribute of its own name.
    for (int property = 0; property < kProperties; ++property) {
        const std::string name = "size_" + std::to_string(property);
        for (int filterID = 0; filterID < kFilters; ++filterID) {
            MSRPBStringFilter contains;
            // The filter is built field by field: string filter, wrapped in a filter, wrapped in
            // the property filter with its ID and property name.
            NanoMessageSetInt32(contains, 0, 4);
            NanoMessageSetString(contains, 1, "shoe");
            MSRPBFilter inner;
            NanoMessageSetMessage(inner, 0, contains);
            MSRPBPropertyFilter filter;
            NanoMessageSetInt32(filter, 0, filterID);
            NanoMessageSetString(filter, 1, name);
            NanoMessageSetMessage(filter, 2, inner);
            // The first argument is the property index, which is also read back below as the
            // audience ID.
            filters.emplace_back(property, filterID, name, *filter.protoBuffer(), false, false, false);
        }
        MSRPBUserAttribute attribute;
        // The attribute's time in milliseconds, at kHour.
        NanoMessageSetInt64(attribute, 0, static_cast<std::int64_t>(kHour * 1000));
        NanoMessageSetString(attribute, 1, name);
        NanoMessageSetString(attribute, 2, "Red Shoes");
        attributes.push_back(attribute);
    }
    // The attributes travel in the template, so the run's bundle carries them to the property
    // passes.
    NanoMessageSetArray(metadata, kBundleUserAttributesSlot, attributes);
    onWorkerQueue([&] { ASSERT_TRUE(database().updatePropertyFilters(filters)); });
    const std::int64_t fingerprint = storeTemplate(metadata);
    // With the parameter set, the run starts with a session start, which repeats the passes.
    if (sessionStart) {
        storeEvent(fingerprint, "_s", kHour);
    }
    for (int index = 0; index < 6; ++index) {
        storeEvent(fingerprint, "tap_" + std::to_string(index), kHour + 1 + index);
    }
    // Discards codes from setup so the count below only covers the run.
    drainCodes();

    constexpr std::chrono::milliseconds kRunBound(1000);
    std::chrono::nanoseconds spent{0};
    onWorkerQueue([&] {
        MSRMeasurementBundler& bundler = controller().bundler();
        bundler.setRunTimeBound(kRunBound);
        const TickingCPUClock clock(std::chrono::milliseconds(100));
        ASSERT_TRUE(bundler.bundleRawEvents());
        // Total time the ticking clock reported during the run.
        spent = clock.now();
    });
    // Past the bound by no more than the reading or pass under way.
    EXPECT_LT(spent, kRunBound + kFilterPassTime);
    const auto codes = drainCodes();
    // 9009 comes once per property for each pass: 5 codes, or 10 when the session start repeats
    // the passes.
    EXPECT_EQ(std::ranges::count(codes, 9009), (sessionStart ? 2 : 1) * kProperties);
    std::vector<int> decidedTrue(kProperties, 0);
    onWorkerQueue([&] {
        for (int property = 0; property < kProperties; ++property) {
            const auto result = database().filterResultForAudienceID(property);
            ASSERT_TRUE(result);
            // Stops at once when no result is stored for the audience.
            for (int filterID = 0; filterID < kFilters && *result; ++filterID) {
                decidedTrue[property] += MSRAudience::isFilterResult(**result, filterID) ? 1 : 0;
            }
        }
    });
    // Three filters of the first property are decided and none of the others, as the clock ticks
    // out the shared pass time.
    EXPECT_EQ(decidedTrue, (std::vector<int>{3, 0, 0, 0, 0}));
    EXPECT_EQ(queuedBundles().size(), 1U);
}

// Runs the test with and without a session start, naming each instance after the case.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutSessionStart, BundlePropertyPassesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                             return caseInfo.param ? std::string("SessionStart") : std::string("NoSessionStart");
                         });

// The quit stops a run in its user properties' filter passes, where the
// passes check their bounds: the search under way ends at its next
// callback, its pass before its next filter, no filter is named invalid for
// it, what the run did goes back, and the next launch bundles the run whole
// with its audience results. The stop comes from the CPU clock the watched
// searches read, so it falls inside a pass on every machine.
TEST_F(BundlingTest, TheQuitStopsARunInItsPropertyPassesAndTheNextLaunchBundlesItWhole) {
    // Its destructor resumes work even when an ASSERT leaves the test early, so a requested stop
    // never outlives it.
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    constexpr int kProperties = 3;
    constexpr int kFiltersEach = 5;
    onWorkerQueue([&] {
        for (int property = 0; property < kProperties; ++property) {
            for (int filter = 0; filter < kFiltersEach; ++filter) {
                const std::string name = "p" + std::to_string(property);
                // IDs are unique across properties: property 1's filters are 5 to 9.
                const int filterID = property * kFiltersEach + filter;
                // The pattern needs a c, which the subject of 36 a's never has, and the
                // alternation makes each failing attempt costly.
                const Bytes data = protocEncode("PropertyFilter",
                                                "filter_id: " + std::to_string(filterID) + " property_name: \"" + name +
                                                    "\" filter { string_filter { match_type: REGEXP expression: "
                                                    "\"(a|aa)+c" +
                                                    std::to_string(filter) + "\" } }",
                                                root());
                // Written straight to the table; audience_id is filter + 1, so the properties'
                // filters share audiences 1 to 5.
                ASSERT_TRUE(
                    database().sqliteStore().upsertRecord({{"audience_id", platform::Value(std::int64_t{filter + 1})},
                                                           {"filter_id", platform::Value(std::int64_t{filterID})},
                                                           {"property_name", platform::Value(name)},
                                                           {"data", platform::Value(data)}},
                                                          "property_filters"));
            }
        }
    });
    MSRPBMeasurementBundle metadata = metadataTemplate();
    std::vector<MSRPBUserAttribute> attributes(kProperties);
    for (int property = 0; property < kProperties; ++property) {
        NanoMessageSetInt64(attributes[property], 0, static_cast<std::int64_t>(kHour) * 1000);
        NanoMessageSetString(attributes[property], 1, "p" + std::to_string(property));
        // 36 a's, the subject the costly patterns fail on.
        NanoMessageSetString(attributes[property], 2, std::string(36, 'a'));
    }
    NanoMessageSetArray(metadata, kBundleUserAttributesSlot, attributes);
    const std::int64_t fingerprint = storeTemplate(metadata);
    for (int index = 0; index < 3; ++index) {
        storeEvent(fingerprint, "tap_" + std::to_string(index), kHour + index);
    }
    drainCodes();

    // A microsecond a reading, so no match or pass reaches its bound; the
    // quit comes at the tenth reading.
    struct QuitClock {
        int readings = 0;
        // Points at the compile counter, so the count can be recorded when the stop is requested.
        const MSRScopedFilterCompileCount* compiles = nullptr;
        std::uint64_t compiledBeforeQuit = 0;
        static std::chrono::nanoseconds read(void* context) {
            auto& clock = *static_cast<QuitClock*>(context);
            // The stop is requested at the tenth reading, and the compiles done by then are
            // recorded.
            if (++clock.readings == 10) {
                platform::requestStop();
                clock.compiledBeforeQuit = clock.compiles->count();
            }
            // Time grows one microsecond per reading, far below any bound.
            return std::chrono::microseconds(clock.readings);
        }
    } quitClock;
    // Starts true, so the false checked below comes from bundleRawEvents.
    bool consumed = true;
    std::uint64_t compiled = 0;
    onWorkerQueue([&] {
        const MSRScopedFilterCompileCount compiles;
        quitClock.compiles = &compiles;
        // For this scope, every CPU clock reading on the worker thread goes to QuitClock::read.
        const MSRScopedThreadCPUClock clock(&QuitClock::read, &quitClock);
        consumed = controller().bundler().bundleRawEvents();
        compiled = compiles.count();
    });
    EXPECT_GE(quitClock.readings, 10);
    // A stopped run reports that it consumed nothing.
    EXPECT_FALSE(consumed);
    // No filter was taken up after the quit: at most the one under way
    // finished its compiling.
    EXPECT_LE(compiled, quitClock.compiledBeforeQuit + 1);
    const auto codes = drainCodes();
    // 23280 reports the stopped run; no 9006 shows that no filter was marked invalid.
    EXPECT_TRUE(contains(codes, 23280));
    EXPECT_FALSE(contains(codes, 9006));
    EXPECT_TRUE(queuedBundles().empty());
    // The run's rows are all still stored, as nothing was bundled.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events;"), "3\n");

    // Clears the stop before the next launch; the guard does this again at exit.
    platform::resumeAllWork();
    onWorkerQueue([&] {
        // Each costly match is cut at its second reading.
        const TickingCPUClock clock(std::chrono::milliseconds(10));
        consumed = controller().bundler().bundleRawEvents();
    });
    // This run completes, taking all three events and their audience results.
    EXPECT_TRUE(consumed);
    const auto bundles = queuedBundles();
    ASSERT_EQ(bundles.size(), 1U);
    EXPECT_EQ(eventNames(bundles[0]), (std::vector<std::string>{"tap_0", "tap_1", "tap_2"}));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events;"), "0\n");
}

}  // namespace
}  // namespace kit::measurement::testing
