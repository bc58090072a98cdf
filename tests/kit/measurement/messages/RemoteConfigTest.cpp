// Storing and parsing a configuration, and what the settings derive from it.

#include "RemoteSettingCases.h"

namespace kit::measurement::testing {
namespace {

using platform::Value;

// Each refused creation logs its own code, in call order: the empty app ID first, then the missing
// database.
TEST_F(RemoteConfigTest, CreationRefusesAnEmptyAppIDOrNoDatabase) {
    EXPECT_FALSE(MSRRemoteConfig::initWithAppID("", store, nullptr, manager));
    EXPECT_FALSE(MSRRemoteConfig::initWithAppID("1:42:test", nullptr, nullptr, manager));
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29000, 29001}));
}

TEST_F(RemoteConfigTest, TheDefaultInstanceRefusesWithItsCodes) {
    // The two calls return the same pointer, so the default instance is shared rather than built
    // on each call.
    auto fallback = MSRRemoteConfig::defaultInstance();
    EXPECT_EQ(fallback, MSRRemoteConfig::defaultInstance());
    EXPECT_TRUE(fallback->isDefaultInstance());
    // Each of these four refusals logs one line at level 2, in call order, which the loop below
    // matches index by index.
    EXPECT_FALSE(fallback->updateMeasurementConfig(appConfig("")));
    EXPECT_FALSE(fallback->measurementConfigFromDatabase());
    EXPECT_EQ(fallback->lastRemoteConfigUpdateTimestamp(), 0.0);
    EXPECT_FALSE(fallback->isExpired());
    const auto lines = monitor->drain();
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::pair<int, std::uint64_t>> expected{{2, 29002}, {2, 29015}, {2, 29008}, {2, 29007}};
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(lines[index].level, expected[index].first);
        EXPECT_EQ(lines[index].code, expected[index].second);
    }
    // These getters log nothing and still answer fixed values: an upload interval of 3600 and a
    // version of -1.
    EXPECT_EQ(fallback->uploadingInterval(), 3600.0);
    EXPECT_EQ(fallback->version(), -1);
}

TEST_F(RemoteConfigTest, AForeignAppIDChangesNothing) {
    // The configured instance holds a count of 7 and version 4, and the store has taken one write
    // so far.
    auto remote = configured(R"(version: 4 settings { name: "measurement.audience.max_count" value: "7" })");
    EXPECT_FALSE(remote->updateMeasurementConfig(
        config(R"(app_id: "1:99:other" version: 5 settings { name: "measurement.audience.max_count" value: "9" })")));
    // The refused update logs one code and does not write to the store, so its write count stays
    // at the single write made by configuration.
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29004}));
    EXPECT_EQ(store->updates, 1);
    // Parsed directly, a foreign configuration stops without a line.
    remote->parseRemoteConfigFromMeasurementConfig(
        config(R"(app_id: "1:99:other" settings { name: "measurement.audience.max_count" value: "9" })"));
    // The cached count and version keep their earlier values, 7 and 4, because the parse stopped
    // before touching them.
    EXPECT_TRUE(monitor->drain().empty());
    EXPECT_EQ(remote->maxAudienceCount(), 7);
    EXPECT_EQ(remote->version(), 4);
    // A missing configuration is refused with a code of its own, distinct from the foreign-app
    // code.
    EXPECT_FALSE(remote->updateMeasurementConfig(std::nullopt));
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29003}));
}

// A store that refuses or fails leaves the previous configuration in force.
TEST_F(RemoteConfigTest, AFailedStoreIsAFailure) {
    auto remote = configured(R"(version: 1 settings { name: "measurement.audience.max_count" value: "7" })");
    // The store's write now returns an error, so the update fails after parsing would have raised
    // the count to 9.
    store->failUpdate = fakeError("disk full");
    EXPECT_FALSE(remote->updateMeasurementConfig(
        appConfig(R"(version: 2 settings { name: "measurement.audience.max_count" value: "9" })")));
    const auto lines = monitor->drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, 29005u);
    // The failure logs one line at level 1; the count stays 7 and the version stays 1, because the
    // caches are replaced only after a successful store.
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(remote->maxAudienceCount(), 7);
    EXPECT_EQ(remote->version(), 1);
}

TEST_F(RemoteConfigTest, AnUninitialisedMessageKeepsThePreviousCaches) {
    auto remote = configured(R"(settings { name: "measurement.audience.max_count" value: "7" })");
    MSRPBMeasurementConfig empty = appConfig("");
    // Moving out of `empty` leaves it in the moved-from state that the parser reports as
    // uninitialised; it logs its code and keeps the cached count of 7.
    MSRPBMeasurementConfig taken = std::move(empty);
    remote->parseRemoteConfigFromMeasurementConfig(empty);  // NOLINT(bugprone-use-after-move): the case under test
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29012}));
    EXPECT_EQ(remote->maxAudienceCount(), 7);
}

TEST_F(RemoteConfigTest, EventQueries) {
    auto remote = makeConfig();
    // Discards the line that creating the instance logs, so only the update's codes are checked
    // below.
    monitor->drain();
    remote->updateMeasurementConfig(appConfig(R"(
        settings { name: "measurement.upload.blacklist_public" value: "1" }
        event_config { name: "first_open" sampling_rate: 7 custom_conversion: true }
        event_config { name: "rate_one" sampling_rate: 1 }
        event_config { name: "rate_max" sampling_rate: 65535 }
        event_config { name: "rate_over" sampling_rate: 65536 }
        event_config { name: "rate_negative" sampling_rate: -4 }
        event_config { name: "kept" blocklisted: false }
        event_config { name: "_internal_blocked" blocklisted: true }
        event_config { sampling_rate: 3 })"));
    // The whole mixed update logs a single code.
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29013}));

    // "first_open" is filed under its internal name.
    EXPECT_TRUE(remote->eventConfigWithName("_f"));
    EXPECT_FALSE(remote->eventConfigWithName("first_open"));
    EXPECT_TRUE(remote->isEventCustomConversion("_f"));
    EXPECT_FALSE(remote->isEventCustomConversion("rate_one"));

    struct SamplingCase {
        const char* name;
        bool hasRate;
        int rate;
    };
    // Rates from 1 to 65535 are kept as given. 65536 and -4 still count as having a rate but
    // answer 1. Names without a rate also answer 1, so 1 is the fallback.
    const SamplingCase sampling[] = {{"_f", true, 7},        {"rate_one", true, 1},      {"rate_max", true, 65535},
                                     {"rate_over", true, 1}, {"rate_negative", true, 1}, {"unknown", false, 1},
                                     {"kept", false, 1}};
    for (const auto& row : sampling) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(remote->eventHasSamplingRate(row.name), row.hasRate);
        EXPECT_EQ(remote->samplingRateForEvent(row.name), row.rate);
    }

    // The event's own flag, else the public or internal blocklist setting.
    struct BlockCase {
        const char* name;
        bool blocked;
    };
    // "kept" carries blocklisted false yet is blocked, because the public setting is "1".
    // "_internal_blocked" uses its own flag. "_other_internal" has no flag and no internal
    // setting, so it is not blocked.
    const BlockCase blocks[] = {{"kept", true},            // present but false: the public setting
                                {"unknown_public", true},  // public setting
                                {"_internal_blocked", true},
                                {"_other_internal", false}};
    for (const auto& row : blocks) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(remote->isEventBlocklisted(row.name), row.blocked);
    }
    // An empty name finds no configuration and logs one code.
    EXPECT_FALSE(remote->eventConfigWithName(""));
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29006}));
}

TEST_F(RemoteConfigTest, ConsentDefaultsAndEnforcedDefaultsStayApart) {
    auto remote = configured(R"(
        consent_config {
          defaults { type: AD_STORAGE status: GRANTED }
          defaults { type: ANALYTICS_STORAGE status: DENIED }
          defaults { type: CONSENT_TYPE_UNKNOWN status: GRANTED }
          defaults { type: AD_USER_DATA status: CONSENT_STATUS_UNKNOWN }
          defaults { status: DENIED }
          delegations { type: AD_USER_DATA field_2: AD_STORAGE }
          delegations { type: AD_PERSONALIZATION field_2: CONSENT_TYPE_UNKNOWN }
          core_platform_services { field_1: "svc_a" }
          core_platform_services { field_2: "no_name" }
          field_4: false
          enforced_defaults { type: AD_PERSONALIZATION status: DENIED }
        }
        data_controls { field_1: "ad_id" }
        data_controls { field_3: true })");
    using Dictionary = MSRRemoteConfig::Dictionary;
    // Only defaults with both a known type and a known status survive. The unknown type, the
    // unknown status and the missing type are dropped, leaving two entries.
    EXPECT_EQ(remote->consentDefaults(), (Dictionary{{"ad_storage", "granted"}, {"analytics_storage", "denied"}}));
    // Enforced defaults land only in the regional dictionary, never in the consent defaults above.
    EXPECT_EQ(remote->regionalDefaults(), (Dictionary{{"ad_personalization", "denied"}}));
    // The delegation to an unknown type is dropped; the one to a known type is kept with lowercase
    // names.
    EXPECT_EQ(remote->consentDelegations(), (Dictionary{{"ad_user_data", "ad_storage"}}));
    // The service without a first field is dropped, as is the data control without one below.
    EXPECT_EQ(remote->corePlatformServices(), (std::set<std::string>{"svc_a"}));
    // A false `field_4` in the consent configuration reads as not a DMA region.
    EXPECT_FALSE(remote->isDMARegion());
    EXPECT_EQ(remote->dataControls(), (std::vector<std::string>{"ad_id"}));

    // Without a consent configuration, the consent values stay; data
    // controls follow every configuration.
    ASSERT_TRUE(remote->updateMeasurementConfig(appConfig(R"(data_controls { field_1: "ip" })")));
    EXPECT_EQ(remote->consentDefaults().size(), 2u);
    EXPECT_FALSE(remote->isDMARegion());
    EXPECT_EQ(remote->dataControls(), (std::vector<std::string>{"ip"}));

    // Reset empties the consent defaults and data controls, makes the region a DMA region again,
    // returns the version to -1, and resets the manager once.
    remote->reset();
    EXPECT_TRUE(remote->consentDefaults().empty());
    EXPECT_TRUE(remote->dataControls().empty());
    EXPECT_TRUE(remote->isDMARegion());
    EXPECT_EQ(remote->version(), -1);
    EXPECT_EQ(manager->resets, 1);
}

// Carries two programs, a new data control, consent with `field_4` false and an email prefix of
// 19; it is shared by the failing-load and loading cases.
constexpr const char* kProgramBody = R"(
    settings { name: "measurement.audience.max_count" value: "9" }
    dynamic_event_editing { instructions { field_3: "first" } }
    dynamic_event_editing { instructions { field_3: "second" } }
    data_controls { field_1: "new_control" }
    consent_config { defaults { type: AD_STORAGE status: DENIED } field_4: false }
    psm_setting { psm_prefix_email: 19 })";

TEST_F(RemoteConfigTest, AFailedProgramKeepsDataControlsAndConsentAndLeavesNoEditing) {
    auto remote = configured(R"(
        dynamic_event_editing { instructions { field_3: "good" } }
        data_controls { field_1: "old_control" }
        consent_config { defaults { type: AD_STORAGE status: GRANTED } field_4: true })");
    ASSERT_TRUE(remote->eventEditing());

    // The editing factory's load now fails. The update itself still succeeds and logs a single
    // level-1 line.
    programFails = true;
    ASSERT_TRUE(remote->updateMeasurementConfig(appConfig(kProgramBody)));
    const auto lines = monitor->drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, 29026u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_FALSE(remote->eventEditing());
    // Data controls, consent defaults and the DMA flag keep the values from before the failed
    // program, not those in the body.
    EXPECT_EQ(remote->dataControls(), (std::vector<std::string>{"old_control"}));
    EXPECT_EQ(remote->consentDefaults(), (MSRRemoteConfig::Dictionary{{"ad_storage", "granted"}}));
    EXPECT_TRUE(remote->isDMARegion());
    // Settings and event configurations come before the program.
    EXPECT_EQ(remote->maxAudienceCount(), 9);
    // The body's prefix of 19 is not applied here: the email prefix stays at 14, while the
    // successful load reads 19.
    EXPECT_EQ(remote->hashPrefixBitLengthEmail(), 14);

    // No runtime installed counts as a failure too.
    programFails = false;
    // With no factory installed, the update logs the same code and also leaves no editing.
    installEventEditingFactory(nullptr);
    ASSERT_TRUE(remote->updateMeasurementConfig(appConfig(kProgramBody)));
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29026}));
    EXPECT_FALSE(remote->eventEditing());
}

TEST_F(RemoteConfigTest, TheWorkerQueueChecksNameTheOperationsTheyGuard) {
    std::vector<std::string> checked;
    MSRControllerFacts facts;
    // Records every guarded name and returns true, so both operations go on to run.
    facts.checkOnBackgroundThreadWithMethodName = [&](std::string_view name) {
        checked.emplace_back(name);
        return true;
    };
    installControllerFacts(facts);
    auto remote = makeConfig();
    checked.clear();
    remote->updateMeasurementConfig(appConfig(""));
    remote->measurementConfigFromDatabase();
    // The names are checked in call order, and only the update's name ends with a colon.
    EXPECT_EQ(checked, (std::vector<std::string>{"updateMeasurementConfig:", "measurementConfigFromDatabase"}));
}

TEST_F(RemoteConfigTest, AProgramLoadsWithItsModules) {
    MSRControllerFacts facts;
    // These facts feed the app metadata that the modules report further down.
    facts.appVersion = [] { return std::optional<std::string>("4.5.6"); };
    facts.appMeasurementLibraryVersion = [] { return std::int64_t{120000}; };
    installControllerFacts(facts);
    auto remote = makeConfig();
    monitor->drain();
    ASSERT_TRUE(remote->updateMeasurementConfig(appConfig(kProgramBody)));
    ASSERT_TRUE(remote->eventEditing());
    ASSERT_EQ(madeEditing.size(), 1u);
    const auto& editing = *madeEditing.front();
    // The body holds two programs, yet the one editing made loads only one of them.
    ASSERT_EQ(editing.loadedPrograms.size(), 1u);  // the first program only
    const auto lines = monitor->drain();
    ASSERT_EQ(lines.size(), 1u);
    // A successful load logs one code of its own, distinct from the failure code.
    EXPECT_EQ(lines[0].code, 29027u);
    EXPECT_EQ(remote->dataControls(), (std::vector<std::string>{"new_control"}));
    EXPECT_EQ(remote->hashPrefixBitLengthEmail(), 19);

    // "internal.remoteConfig" reads whatever configuration is current.
    EXPECT_EQ(editing.modules.remoteConfigValue("measurement.audience.max_count"), "9");
    // The email prefix is reachable under this setting name; an unknown name gives an empty
    // optional.
    EXPECT_EQ(editing.modules.remoteConfigValue("measurement.psm_prefix_email"), "19");
    EXPECT_FALSE(editing.modules.remoteConfigValue("measurement.unknown"));
    ASSERT_TRUE(remote->updateMeasurementConfig(
        appConfig(R"(settings { name: "measurement.audience.max_count" value: "11" })")));
    // The loaded editing sees 11 after a later update, without being rebuilt.
    EXPECT_EQ(editing.modules.remoteConfigValue("measurement.audience.max_count"), "11");
    // A configuration without programs keeps the loaded one.
    EXPECT_EQ(remote->eventEditing().get(), madeEditing.front().get());

    const Value::Dictionary metadata = editing.modules.appMetadata();
    // The platform is fixed, and `lmp_version` and `app_version` come from the facts installed
    // above.
    EXPECT_EQ(metadata.at("platform"), Value("macos"));
    EXPECT_EQ(metadata.at("lmp_version"), Value(std::int64_t{120000}));
    EXPECT_EQ(metadata.at("app_version"), Value("4.5.6"));
    EXPECT_TRUE(metadata.contains("package_name"));
}

TEST_F(RemoteConfigTest, ExpiryEitherSideOfTheCacheTime) {
    auto remote = configured(R"(settings { name: "measurement.config.cache_time" value: "120000" })");
    // The setting is read in milliseconds: 120000 becomes 120.0 seconds.
    ASSERT_EQ(remote->remoteConfigCacheTimeInterval(), 120.0);
    const double stored = store->storeTime;
    struct ExpiryCase {
        double secondsAfterStore;
        bool expired;
    };
    // Expired when the clock is at least 120 seconds from the store time in either direction. For
    // example, -119 is still fresh while -120 is expired.
    const ExpiryCase cases[] = {{0, false}, {119.5, false}, {120, true}, {500, true}, {-119, false}, {-120, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.secondsAfterStore);
        // The fixed clock reads the store time plus the offset, as seconds converted to the
        // platform's time point.
        setRemoteConfigClock(std::make_shared<platform::FixedClock>(
            platform::TimePoint(std::chrono::duration_cast<platform::TimePoint::duration>(
                std::chrono::duration<double>(stored + row.secondsAfterStore)))));
        EXPECT_EQ(remote->isExpired(), row.expired);
    }
    EXPECT_EQ(remote->lastRemoteConfigUpdateTimestamp(), stored);

    // Never stored: always expired. A failing query logs 29009.
    {
        // The stored timestamp is cleared under the store's own mutex.
        std::lock_guard lock(store->mutex);
        store->timestamp.reset();
    }
    // With no stored timestamp, the configuration counts as expired.
    EXPECT_TRUE(remote->isExpired());
    store->failTimestamp = fakeError("locked");
    // A failing timestamp query answers 0.0.
    EXPECT_EQ(remote->lastRemoteConfigUpdateTimestamp(), 0.0);
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29009}));
}

TEST_F(RemoteConfigTest, ANewInstanceLoadsTheStoredConfiguration) {
    auto first = makeConfig();
    // Creating an instance logs one code even when nothing is stored yet.
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29017}));
    ASSERT_TRUE(first->updateMeasurementConfig(
        appConfig(R"(version: 8 settings { name: "measurement.audience.max_count" value: "12" })")));
    // The new instance reads the stored configuration while it is created: count 12 and version 8.
    auto second = makeConfig();
    EXPECT_EQ(second->maxAudienceCount(), 12);
    EXPECT_EQ(second->version(), 8);

    store->failQuery = fakeError("corrupt");
    monitor->drain();
    auto third = makeConfig();
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29016}));
    // A failing query at creation logs a code and leaves the count at its fallback of 100.
    EXPECT_EQ(third->maxAudienceCount(), 100);
}

TEST_F(RemoteConfigTest, ExperimentCallbacks) {
    manager->client->failActivation = fakeError("stale");
    auto remote = makeConfig();
    // Creation registers with the manager under this name and version, with no flags, and becomes
    // the client's delegate. It logs two codes in the order shown.
    ASSERT_TRUE(manager->registered);
    EXPECT_EQ(manager->registered->name, "app_measurement");
    EXPECT_EQ(manager->registered->version, kMSRDefaultLibraryVersion);
    EXPECT_TRUE(manager->registeredFlags.empty());
    EXPECT_EQ(manager->client->delegate.lock().get(), remote.get());
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29023, 29017}));

    // Nothing waits: no activation.
    const int activations = manager->client->activations;
    // With no snapshot pending, nothing is activated and the client's activation count does not
    // move.
    EXPECT_FALSE(remote->activateNewSnapshot());
    EXPECT_EQ(manager->client->activations, activations);

    remote->clientDidReceiveNewSnapshot(*manager->client);
    // The activation fails and logs a code, but the pending flag stays set until an activation
    // succeeds.
    EXPECT_FALSE(remote->activateNewSnapshot());
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29024}));
    manager->client->failActivation.reset();
    EXPECT_TRUE(remote->activateNewSnapshot());   // the flag stayed set
    EXPECT_FALSE(remote->activateNewSnapshot());  // and is now cleared

    // A callback without an error logs nothing; one with an error logs one code.
    remote->clientDidReceiveFetchError(*manager->client, std::nullopt);
    remote->clientDidReceiveFetchError(*manager->client, fakeError("offline"));
    EXPECT_EQ(monitor->drainCodes(), (std::vector<std::uint64_t>{29025}));

    struct FetchCase {
        bool hasSharedInstance;
        bool enabled;
        bool fetch;
    };
    // Experiments are fetched only when a shared instance exists and measurement is enabled.
    for (const auto& row :
         {FetchCase{false, true, false}, FetchCase{true, false, false}, FetchCase{true, true, true}}) {
        MSRControllerFacts facts;
        facts.hasSharedInstance = [row] { return row.hasSharedInstance; };
        facts.isEnabled = [row] { return row.enabled; };
        installControllerFacts(facts);
        EXPECT_EQ(remote->shouldFetchExperimentsForClient(*manager->client), row.fetch);
    }
}

}  // namespace
}  // namespace kit::measurement::testing
