// The experiment component against a loopback experiment service: the
// request, the reply's way into the store and the manager, activation, flag
// order and the retry schedule.

#include "ExperimentTestSupport.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

namespace kit::measurement::testing {
namespace {

// Clears the fixture's diversion key so the request carries the one the shared identity makes,
// then follows one fetch from its first alarm through the pending store row to activation and flag
// lookup.
TEST_F(ExperimentTest, FirstStartPostsAfterTenSecondsAndTheReplyWaitsForActivation) {
    server_.script("/sdk-exp", {{200, {}, gzippedResponse(kThreeExperiments)}});
    diversionKey_ = nullptr;  // the identity's
    startManager();
    auto client = registerMeasurement({{"color", "green"}, {"size", 1}, {"shape", "round"}});
    const auto identity = MSRIdentity::sharedInstance();
    ASSERT_NE(identity, nullptr);
    const std::string diversionKey = identity->diversionKey();
    // Only the length of the identity's key is checked here; its value is read back below to check
    // the request body.
    EXPECT_EQ(diversionKey.size(), 5u);

    // The store is made at once, under its own name.
    EXPECT_TRUE(std::filesystem::exists(databasePath()));
    // On a fresh start the first alarm is 10 s after kStart: 9 s in, nothing has been sent, and
    // the next second sends the one request.
    ASSERT_EQ(manager_->taskManager().scheduledFetchTime(), kStart + 10s);
    clock_.advance(9s);
    EXPECT_TRUE(server_.requests().empty());
    clock_.advance(1s);
    // fetches_ counts handled fetches; waiting on it before settle() keeps the request and store
    // checks from running ahead of the worker.
    ASSERT_TRUE(fetches_.waitFor(1)) << "the fetch was never handled";
    settle();

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/sdk-exp");
    EXPECT_EQ(requests[0].header("content-encoding"), "gzip");
    // The gzipped body is turned into protoc's text form of an ExperimentRequest, so each check
    // below is a substring search in that text.
    const std::string request =
        protocDecode("ExperimentRequest", Bytes(requests[0].body.begin(), requests[0].body.end()), root());
    for (const char* expected :
         {"platform: \"macos\"", "language: \"en-gb\"", "bundle_id: \"com.stubforge.tests\"",
          "is_from_app_store: false", "sdk_version: 10000", "name: \"app_measurement\"", "version: 110900"}) {
        EXPECT_NE(request.find(expected), std::string::npos) << expected << " in\n" << request;
    }
    // The diversion key sent is the identity's key followed by a hyphen and the SDK name.
    EXPECT_NE(request.find("diversion_key: \"" + diversionKey + "-app_measurement\""), std::string::npos) << request;

    // Pending, kept for the SDK's own activation, and the SDK is told.
    EXPECT_EQ(sqliteRows(databasePath(), "SELECT sdk_name, manually_activated FROM pending_snapshot_table"),
              std::vector<std::string>{"app_measurement|1"});
    // Before activation the pending snapshot holds all three experiments, 0, 7 and 9.
    EXPECT_EQ(experimentIDsIn(storedSnapshotText(databasePath(), kMSREPendingSnapshotTable, kSDK, root())),
              (std::vector<int>{0, 7, 9}));
    {
        // observer_ is written from another thread, so its counters are read under its mutex.
        std::lock_guard lock(observer_->mutex_);
        EXPECT_EQ(observer_->newSnapshots, 1);
    }
    // Until activation no experiment ID is active and flags still answer with the registered
    // defaults.
    EXPECT_TRUE(manager_->experimentIDs().empty());
    EXPECT_EQ(client->objectForKeyedSubscript("color"), platform::Value("green"));
    EXPECT_TRUE(suiteHas(kMSRExperimentFetchSuccessTimestampKey));
    // The success at kStart + 10s moves the next alarm 4 hours on.
    EXPECT_EQ(manager_->taskManager().scheduledFetchTime(), kStart + 10s + 4h);

    // Activation moves experiment 0 into the launched snapshot and 7 and 9 into the activated one,
    // in memory and in their tables, and empties the pending table.
    ASSERT_TRUE(client->activateLatestSnapshot());
    settle();
    ASSERT_TRUE(manager_->launchedSnapshot(kSDK));
    ASSERT_TRUE(manager_->activatedSnapshot(kSDK));
    std::vector<std::int64_t> launched;
    const auto launchedSnapshot = manager_->launchedSnapshot(kSDK);
    for (const auto& entry : launchedSnapshot->experimentsByExperimentID()) {
        launched.push_back(entry.first);
    }
    EXPECT_EQ(launched, std::vector<std::int64_t>{0});
    EXPECT_EQ(manager_->experimentIDs(), (std::vector<std::int64_t>{7, 9}));
    EXPECT_FALSE(manager_->pendingSnapshot(kSDK));
    EXPECT_EQ(experimentIDsIn(storedSnapshotText(databasePath(), kMSREActivatedSnapshotTable, kSDK, root())),
              (std::vector<int>{7, 9}));
    EXPECT_EQ(experimentIDsIn(storedSnapshotText(databasePath(), kMSRELaunchedSnapshotTable, kSDK, root())),
              (std::vector<int>{0}));
    EXPECT_TRUE(sqliteRows(databasePath(), "SELECT * FROM pending_snapshot_table").empty());

    // Activated first, then launched, then the defaults.
    EXPECT_EQ(client->objectForKeyedSubscript("color"), platform::Value("blue"));
    // speed has no default, so its 1.5 comes from a snapshot; size 3 overrides the default 1, and
    // shape, which no snapshot sets, keeps round.
    EXPECT_EQ(client->objectForKeyedSubscript("speed"), platform::Value(1.5));
    EXPECT_EQ(client->objectForKeyedSubscript("size"), platform::Value(std::int64_t{3}));
    EXPECT_EQ(client->objectForKeyedSubscript("shape"), platform::Value("round"));
    // A name known neither to a snapshot nor to the defaults gives no value.
    EXPECT_FALSE(client->objectForKeyedSubscript("missing"));

    // A second activation has nothing to do and is no failure.
    EXPECT_TRUE(client->activateLatestSnapshot());
    // With nothing pending, the second call still returns true and only logs 800023.
    EXPECT_TRUE(services().logged(800023));
}

// Restarts the manager over the same store and settings: the activated IDs and a flag value come
// back to a fresh manager and client.
TEST_F(ExperimentTest, TheStoredSnapshotsComeBackAtTheNextStart) {
    server_.script("/sdk-exp", {{200, {}, gzippedResponse(kThreeExperiments)}});
    startManager();
    auto client = registerMeasurement();
    runScheduledFetch();
    ASSERT_TRUE(client->activateLatestSnapshot());
    settle();
    // Destroying the manager leaves only the store and the settings suite to carry state to the
    // second start.
    manager_.reset();

    startManager();
    auto again = registerMeasurement();
    EXPECT_EQ(manager_->experimentIDs(), (std::vector<std::int64_t>{7, 9}));
    EXPECT_EQ(again->objectForKeyedSubscript("size"), platform::Value(std::int64_t{3}));
    // The last success was just now: the next fetch keeps the 4-hour rhythm.
    EXPECT_EQ(manager_->taskManager().scheduledFetchTime(), clock_.now() + 4h);
}

// A 503 stamps both the backoff and the failure timestamps with the failure time, and the next
// alarm comes 12 hours later.
TEST_F(ExperimentTest, ServiceUnavailableHoldsTheNextAttemptBackTwelveHours) {
    server_.script("/sdk-exp", {{503, {}, ""}});
    startManager();
    registerMeasurement();
    runScheduledFetch();
    const platform::TimePoint failedAt = kStart + 10s;
    EXPECT_EQ(suiteDouble(kMSRExperimentFetchBackoffTimestampKey), seconds(failedAt));
    EXPECT_EQ(suiteDouble(kMSRExperimentFetchFailureTimestampKey), seconds(failedAt));
    EXPECT_TRUE(services().logged(820002));
    // Without the backoff it would be 1800 s after the start.
    EXPECT_EQ(manager_->taskManager().scheduledFetchTime(), failedAt + 12h);
    // One second short of the 12 hours, still only the first request has been made.
    clock_.advance(12h - 1s);
    EXPECT_EQ(server_.requests().size(), 1u);
    clock_.advance(1s);
    ASSERT_TRUE(fetches_.waitFor(2)) << "the second fetch was never handled";
    EXPECT_EQ(server_.requests().size(), 2u);
}

// Each attempt's due time is recorded before it runs, so the vector holds the first alarm and six
// retries.
TEST_F(ExperimentTest, AfterSixFailedRetriesNothingIsScheduled) {
    server_.script("/sdk-exp", {{500, {}, "{\"error\": 1}"}});
    startManager();
    registerMeasurement();
    // The first attempt, then retries 1800, 5400, ... 113400 s after the start.
    std::vector<platform::TimePoint> attempts;
    for (int attempt = 0; attempt < 7; ++attempt) {
        ASSERT_FALSE(services().logged(820024)) << attempt;
        attempts.push_back(*manager_->taskManager().scheduledFetchTime());
        runScheduledFetch();
    }
    // Retry gaps double from 1800 s: 1800, +3600 = 5400, +7200 = 12600, +14400 = 27000, +28800 =
    // 55800, +57600 = 113400.
    EXPECT_EQ(attempts, (std::vector<platform::TimePoint>{kStart + 10s, kStart + 1800s, kStart + 5400s, kStart + 12600s,
                                                          kStart + 27000s, kStart + 55800s, kStart + 113400s}));
    // Code 820024 is absent before every attempt and present after the seventh failure, when no
    // alarm is left.
    EXPECT_TRUE(services().logged(820024));
    EXPECT_FALSE(manager_->taskManager().scheduledFetchTime());
    EXPECT_FALSE(suiteHas(kMSRExperimentFetchSuccessTimestampKey));
    // 72 more hours bring no eighth request.
    clock_.advance(72h);
    EXPECT_EQ(server_.requests().size(), 7u);
}

// What a 200 or 204 reply amounts to, by its body.
struct ReplyCase {
    // name labels the case in failure traces; succeeded says whether the fetch should leave a
    // success timestamp rather than a failure one.
    const char* name;
    int status;
    std::string body;
    bool succeeded;
};

// Writes value as a base-128 varint, low seven bits first with the high bit set on every byte but
// the last: 300 gives 0xAC 0x02, and every value from 16384 to 2097151 takes three bytes.
void appendVarint(Bytes& bytes, std::size_t value) {
    for (; value >= 0x80; value >>= 7) {
        bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// A well-formed reply of exactly `size` bytes (at least 64 KiB), gzipped: SDK
// responses whose names fill it, none near the decoder's string limit.
std::string gzippedReplyOfSize(std::size_t size) {
    // Each entry costs its name length plus 8 bytes while both lengths take three-byte varints;
    // with these sizes every name stays between 65528 and 131080 bytes.
    constexpr std::size_t kNameLength = 65536;
    constexpr std::size_t kEntryOverhead = 8;  // two tags and two 3-byte lengths
    Bytes reply;
    const auto append = [&](std::size_t nameLength) {
        reply.push_back(0x12);  // sdk_responses
        appendVarint(reply, nameLength + 4);
        reply.push_back(0x0a);  // its name
        appendVarint(reply, nameLength);
        reply.insert(reply.end(), nameLength, 's');
    };
    // Full names are added while two full entries still fit; for 1 MiB that is 14 full entries,
    // leaving 130960 bytes for the last one.
    while (size - reply.size() >= 2 * (kNameLength + kEntryOverhead)) {
        append(kNameLength);
    }
    // The last entry takes what is left, minus its 8 bytes of overhead (130952-byte name in the 1
    // MiB case), so the raw reply is exactly size bytes.
    append(size - reply.size() - kEntryOverhead);
    EXPECT_EQ(reply.size(), size);
    const auto zipped = kit::lmu_dataByGzippingData(reply);
    return std::string((*zipped)->begin(), (*zipped)->end());
}

TEST_F(ExperimentTest, ARepliedBodyThatCannotBeReadIsAFailedFetch) {
    const Bytes undecodable{0x0a, 0xff, 0xff, 0xff};  // a field whose length runs past the end
    const auto zippedUndecodable = kit::lmu_dataByGzippingData(undecodable);
    // 1 << 20 is 1048576 bytes: a reply that inflates to that many succeeds, one byte more fails.
    constexpr std::size_t kReplyCap = std::size_t{1} << 20;
    const std::vector<ReplyCase> cases{
        {"no content", 204, "", true},
        {"empty 200", 200, "", true},
        {"corrupt gzip", 200, std::string("\x1f\x8b\x08\x00", 4) + "garbage that does not inflate", false},
        {"not gzip at all", 200, "plain text", false},
        {"gzip of bytes that are no response", 200,
         std::string((*zippedUndecodable)->begin(), (*zippedUndecodable)->end()), false},
        // Expanded no further than the reply's cap on the wire.
        {"a reply that expands to the cap", 200, gzippedReplyOfSize(kReplyCap), true},
        {"a reply that expands past the cap", 200, gzippedReplyOfSize(kReplyCap + 1), false},
    };
    // Each case starts from nothing: the manager is destroyed and the settings suite cleared, so
    // no earlier timestamp shifts the schedule.
    for (const ReplyCase& reply : cases) {
        SCOPED_TRACE(reply.name);
        manager_.reset();
        suite_->clearAllData();
        const std::string& body = reply.body;
        server_.script("/sdk-exp", {{reply.status, {}, body}});
        startManager();
        registerMeasurement();
        runScheduledFetch();
        EXPECT_EQ(suiteHas(kMSRExperimentFetchSuccessTimestampKey), reply.succeeded);
        EXPECT_EQ(suiteHas(kMSRExperimentFetchFailureTimestampKey), !reply.succeeded);
        const auto next = manager_->taskManager().scheduledFetchTime();
        ASSERT_TRUE(next);
        // A success waits 4 hours; a failure retries 1800 s after this manager began.
        EXPECT_EQ(*next, reply.succeeded ? clock_.now() + 4h : clock_.now() - 10s + 1800s);
        // None of these bodies carries a snapshot for kSDK; the large replies name only SDKs
        // spelled with 's'.
        EXPECT_FALSE(manager_->pendingSnapshot(kSDK));
    }
}

// With startManager(false) no fetch is ever scheduled: 48 hours on nothing was sent, no failure
// was recorded, and 820029 was logged rather than 820002.
TEST_F(ExperimentTest, WithoutAnExperimentHostNothingIsSentAndNothingFails) {
    startManager(false);
    registerMeasurement();
    EXPECT_FALSE(manager_->taskManager().scheduledFetchTime());
    clock_.advance(48h);
    settle();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(suiteHas(kMSRExperimentFetchFailureTimestampKey));
    EXPECT_FALSE(services().logged(820002));
    EXPECT_TRUE(services().logged(820029));
}

// When the observer declines experiments, the due alarm sends no request but records its due time
// as the success timestamp, so the next alarm is 4 hours later, as after a real fetch.
TEST_F(ExperimentTest, AnSDKThatWantsNoExperimentsPostponesTheFetch) {
    server_.script("/sdk-exp", {{200, {}, gzippedResponse(kThreeExperiments)}});
    observer_->wantsExperiments = false;
    startManager();
    registerMeasurement();
    const auto due = *manager_->taskManager().scheduledFetchTime();
    // Advances exactly to the first alarm, whatever its time.
    clock_.advance(due - clock_.now());
    settle();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(suiteDouble(kMSRExperimentFetchSuccessTimestampKey), seconds(due));
    EXPECT_EQ(manager_->taskManager().scheduledFetchTime(), due + 4h);
}

// The reply's single per-SDK response, for app_measurement, reaches the observer as the one error
// code -3.
TEST_F(ExperimentTest, PerSDKRefusalsReachTheirClientsAsErrors) {
    server_.script("/sdk-exp", {{200, {}, gzippedResponse(R"(
        sdk_responses { field_1: "app_measurement" field_2: OPAQUE_CODE_2 })")}});
    startManager();
    registerMeasurement();
    runScheduledFetch();
    std::lock_guard lock(observer_->mutex_);
    EXPECT_EQ(observer_->errorCodes, std::vector<int>{-3});
}

// Field 3 of the client property message carries the app ID: absent for an empty appID, equal to
// it otherwise.
TEST(ExperimentClientPropertyTest, AnAppIDIsSentOnlyWhenThePropertyHasOne) {
    constexpr int appIDField = 3;
    for (const std::string appID : {"", "1:42:linux:abc"}) {
        SCOPED_TRACE(appID);
        MSRESDKProperty property;
        property.name = "app_measurement";
        property.appID = appID;
        const auto message = MSREExperimentRequestBuilder::clientPropertyProto(property, [] { return "key"; });
        ASSERT_TRUE(message);
        EXPECT_EQ(NanoMessageHasField(*message, appIDField), !appID.empty());
        if (!appID.empty()) {
            EXPECT_EQ(NanoMessageGetString(*message, appIDField), appID);
        }
    }
}

}  // namespace
}  // namespace kit::measurement::testing
