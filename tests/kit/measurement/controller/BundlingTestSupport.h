/*
 * Test fixture for the measurement bundler: it starts a controller with scripted sampling rolls,
 * writes metadata templates and raw events straight into its store, runs bundling passes and reads
 * the queued bundles back field by field. Every store access and every bundling pass runs on the
 * controller's worker queue through onWorkerQueue, and each helper hands its result back to the
 * test thread once that block returns. A typical test stores a template to get its fingerprint,
 * then stores events under that fingerprint. It then calls bundle or bundleAll and inspects
 * queuedBundles with eventsOf, eventNames and integerParameters. The slot constants name the
 * message fields those checks read.
 */
#pragma once

#include "EngineTestSupport.h"
#include "StoreReaders.h"
#include "Process.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/controller/measurement/MSRMeasurementBundler.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRDigests.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/Random.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kit::measurement::testing {

// Bundle, event and parameter slots the checks read.
inline constexpr int kBundleEventsSlot = 1;
inline constexpr int kBundleUserAttributesSlot = 2;
inline constexpr int kBundleStartSlot = 4;
inline constexpr int kBundleEndSlot = 5;
inline constexpr int kBundlePreviousStartSlot = 6;
inline constexpr int kBundlePreviousEndSlot = 7;
inline constexpr int kBundleAppIDSlot = 14;
inline constexpr int kBundleIndexSlot = 24;
inline constexpr int kBundleConsentSignalsSlot = 40;
inline constexpr int kBundleDeliveryIndexSlot = 51;

// A started controller over fresh folders, its store reached on the worker
// queue, raw events and metadata written straight into the store.
// An hour boundary a little after the test clock's "now".
constexpr double kHour = 472'223.0 * 3600;

class BundlingTest : public EngineTest {
protected:
    // kHour is 472,223 × 3600 = 1,700,002,800, which is a whole number of hours and 2,800 seconds
    // past this value.
    static constexpr double kNow = 1'700'000'000;
    static constexpr std::string_view kTemplateAppID = "com.example.bundling";

    // The sampling rolls: scripted words first, then a seeded source.
    class TestRandom final : public platform::RandomSource {
    public:
        // Scripted words come out first-in, first-out. Once the deque is empty, every later roll
        // comes from the seeded source, so a test that scripts nothing still gets a fixed
        // sequence.
        std::uint64_t next() override {
            if (script.empty()) {
                return seeded.next();
            }
            const std::uint64_t word = script.front();
            script.pop_front();
            return word;
        }
        // For a power-of-two rate: the roll keeps the event.
        void win() { script.push_back(0); }
        // The largest 64-bit word, at the other end of the roll range from win's zero.
        void lose() { script.push_back(std::numeric_limits<std::uint64_t>::max()); }

        std::deque<std::uint64_t> script;
        // A fixed seed, so the unscripted rolls repeat from run to run.
        platform::SeededRandom seeded{20261210};
    };
    TestRandom random_;

    // The random source is placed in the environment before the controller is made, so the
    // controller is built with it in place. The assertion stops the test when no database was
    // opened.
    void SetUp() override {
        environment().random = &random_;
        makeController();
        ASSERT_NE(controller().database(), nullptr);
    }
    // Settings bundling changed are written while the test's folders exist.
    void TearDown() override {
        // Running an empty block on the worker queue first lets blocks queued ahead of it finish
        // before the persisted settings are flushed.
        onWorkerQueue([] {});
        controller().persistedConfig()->synchronizeToDisk();
    }

public:
    // Public so that case tables can store their rows through the test.
    MSRDatabase& database() { return *controller().database(); }

    // A "view_item_list" row with `data` as its body, written past the
    // event checks.
    void storeRow(std::int64_t fingerprint, const Bytes& data) {
        // The row goes into the raw_events table through the plain store, with timestamp kHour and
        // is_realtime 0. A failed upsert leaves only this lambda early, but the failure still
        // marks the test as failed.
        onWorkerQueue([&] {
            ASSERT_TRUE(database().sqliteStore().upsertRecord({{"name", platform::Value("view_item_list")},
                                                               {"timestamp", platform::Value(kHour)},
                                                               {"metadata_fingerprint", platform::Value(fingerprint)},
                                                               {"data", platform::Value(data)},
                                                               {"is_realtime", platform::Value(0)}},
                                                              "raw_events"));
        });
    }

    // Settings and event rules, as the configuration fetch would store them.
    void applyConfig(const std::string& body) {
        // The body is appended to the app_id field as protobuf text format. For example, body
        // "foo: 1" is encoded as app_id: "<kAppID>" foo: 1. The update's boolean result is carried
        // out of the worker-queue block, and the failure message prints the body.
        const Bytes bytes =
            protocEncode("MeasurementConfig", "app_id: \"" + std::string(kAppID) + "\" " + body, root());
        auto config = MSRPBMeasurementConfig::initWithBuffer(bytes);
        ASSERT_TRUE(config);
        bool applied = false;
        onWorkerQueue([&] { applied = controller().remoteConfigInstance()->updateMeasurementConfig(*config); });
        ASSERT_TRUE(applied) << body;
    }

    // Slot 0 is set to 1, slot 8 to "macos" and the app ID slot to kTemplateAppID. The
    // consent-signals slot is set only for a non-empty string, so the default template has no such
    // field at all.
    static MSRPBMeasurementBundle metadataTemplate(std::string_view consentSignals = {}) {
        MSRPBMeasurementBundle metadata;
        NanoMessageSetInt32(metadata, 0, 1);
        NanoMessageSetString(metadata, 8, "macos");
        NanoMessageSetString(metadata, kBundleAppIDSlot, kTemplateAppID);
        if (!consentSignals.empty()) {
            NanoMessageSetString(metadata, kBundleConsentSignalsSlot, consentSignals);
        }
        return metadata;
    }

    // Returns the fingerprint that events must carry: msr_64LSBMD5 over the template's encoded
    // bytes. Storing an equal template again therefore yields the same fingerprint.
    std::int64_t storeTemplate(const MSRPBMeasurementBundle& metadata) {
        const auto bytes = metadata.protoBuffer();
        EXPECT_TRUE(bytes);
        onWorkerQueue([&] { EXPECT_TRUE(database().insertIfNotExistsRawEventMetadata(metadata)); });
        return msr_64LSBMD5(std::span<const std::uint8_t>(*bytes));
    }

    std::int64_t storeTemplate() { return storeTemplate(metadataTemplate()); }

    // The new row's ID.
    std::int64_t storeEvent(std::int64_t fingerprint, std::string_view name, double timestamp,
                            const MSRObjectDictionary& parameters = {}) {
        // Stored events are read back as not public: their parameters are
        // taken as they are.
        auto event = MSREvent::initWithOrigin("app", false, name, timestamp, 0, parameters);
        EXPECT_TRUE(event) << name;
        // The row ID is copied out of the worker-queue block. If the insert fails, the assertion
        // leaves the block early and 0 is returned.
        std::int64_t rowID = 0;
        onWorkerQueue([&] {
            auto inserted = database().insertRawEvent(*event, fingerprint, event->isRealtime());
            ASSERT_TRUE(inserted);
            rowID = *inserted;
        });
        return rowID;
    }

    // Runs one bundling pass on the worker queue and passes back its boolean result.
    bool bundle() {
        bool consumed = false;
        onWorkerQueue([&] { consumed = controller().bundler().bundleRawEvents(); });
        return consumed;
    }

    // Bundles until a call consumes nothing.
    int bundleAll() {
        int calls = 0;
        // bundle() runs before the cap is checked, and only passes that return true are counted.
        // For example, two consuming passes followed by one empty pass return 2. The cap of 1000
        // stops a bundler that never reports being done.
        while (bundle() && calls < 1000) {
            ++calls;
        }
        return calls;
    }

    std::vector<MSRPBMeasurementBundle> queuedBundles() {
        std::vector<MSRPBMeasurementBundle> bundles;
        onWorkerQueue([&] {
            // At most 1000 bundles, with the second limit at the largest int64. Each bundle is
            // moved out of the read result into the returned vector.
            auto read = database().queryBundlesWithCountLimit(1000, std::numeric_limits<std::int64_t>::max());
            ASSERT_TRUE(read);
            for (auto& queued : read->bundles) {
                bundles.push_back(std::move(queued.bundle));
            }
        });
        return bundles;
    }

    static std::vector<MSRPBEvent> eventsOf(const MSRPBMeasurementBundle& message) {
        // A bundle with no events gives an empty vector rather than a missing value.
        return NanoMessageGetArray<MSRPBEvent>(message, kBundleEventsSlot).value_or(std::vector<MSRPBEvent>{});
    }

    static std::vector<std::string> eventNames(const MSRPBMeasurementBundle& message) {
        std::vector<std::string> names;
        for (const MSRPBEvent& event : eventsOf(message)) {
            // The name is read from field 1 of the event, and an event without a name shows up as
            // "".
            names.push_back(NanoMessageGetString(event, 1).value_or(""));
        }
        return names;
    }

    // The event's integer parameters by name.
    static std::map<std::string, std::int64_t> integerParameters(const MSRPBEvent& event) {
        std::map<std::string, std::int64_t> found;
        for (const MSRPBEventParam& param :
             NanoMessageGetArray<MSRPBEventParam>(event, 0).value_or(std::vector<MSRPBEventParam>{})) {
            if (NanoMessageHasField(param, 2)) {
                found[NanoMessageGetString(param, 0).value_or("")] = NanoMessageGetInt64(param, 2);
            }
        }
        return found;
    }

    // Runs the sqlite3 command-line tool on the database file, with both the path and the SQL
    // shell-quoted, and returns the command's output. The command runs while this block holds the
    // worker queue.
    std::string sqlite3(const std::string& sql) {
        std::string output;
        onWorkerQueue([&] {
            output = platform::testing::runCommand("sqlite3 " +
                                                   platform::testing::shellQuote(database().databasePath().string()) +
                                                   " " + platform::testing::shellQuote(sql))
                         .output;
        });
        return output;
    }

    std::vector<std::int64_t> drainCodes() {
        // Waiting for the monitor to go idle first lets lines it is still handling reach the
        // recorded codes before they are drained.
        services().monitor().waitUntilIdle();
        return services().drainCodes();
    }

    static bool contains(const std::vector<std::int64_t>& codes, std::int64_t code) {
        return std::ranges::find(codes, code) != codes.end();
    }
};

}  // namespace kit::measurement::testing
