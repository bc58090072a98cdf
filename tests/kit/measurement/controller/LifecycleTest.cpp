/*
 * Tests the measurement controller's lifecycle reports: first open, session start, engagement,
 * campaign attribution from a stored deep link, app and OS update events, the non-personalised-ads
 * property, file attributes, hour rounding, session-number backfill, and a reset that depends on
 * the collection switch. The LifecycleTest fixture sets the fake app state and load timestamp
 * before any controller exists, and start builds the controller on demand. Helpers read back what
 * the controller wrote: user properties from the user_attributes table, stored events by name, and
 * event parameters with sentinel values for missing ones. The store-failure test builds
 * MSRLifecycleReports directly on the worker queue with lambda collaborators and plants SQLite
 * faults around its writes. ResetSwitchTest runs one reset scenario over rows of switch states.
 */
#include "EventRoadTestSupport.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/controller/MSRDeepLinks.h"
#include "kit/measurement/controller/MSREnvironmentInfo.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/controller/measurement/MSRLifecycleReports.h"
#include "kit/measurement/support/MSRDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace kit::measurement::testing {
namespace {

using platform::Value;

// Carries three utm parameters; the tests expect source "news" and medium "mail" on the campaign
// event built from it.
constexpr std::string_view kCampaignLink = "lumenapp://open?utm_source=news&utm_medium=mail&utm_campaign=spring";

class LifecycleTest : public EventRoadTest {
protected:
    // The app is made active and the start a first start, and the load timestamp is taken from the
    // fake clock, so every first-open time below is derived from now().
    LifecycleTest() {
        services().setAppActive(true);
        setFirstStart(true);
        MSRAnalytics::setLoadTimestamp(now());
    }
    // Settling lets work queued by the controller finish before the fixture is torn down; with no
    // controller made there is nothing to settle.
    ~LifecycleTest() override {
        if (hasController_) {
            settle();
        }
    }

    // Sets the flag first, so the destructor settles even if a later step fails; an empty options
    // object gives the default start.
    MSRMeasurement& start(MSRMeasurementStartOptions options = {}) {
        hasController_ = true;
        return makeController(std::move(options));
    }
    // A later launch: the clock moves past the session timeout first.
    MSRMeasurement& startAgain() {
        // Settling first lets the earlier launch finish its queued work under the old clock time.
        settle();
        // Two hours is the gap that makes the next start a new session with a fresh session start.
        clock().advance(std::chrono::hours(2));
        // A new load timestamp marks the new launch, as the constructor did for the first one.
        MSRAnalytics::setLoadTimestamp(now());
        return start();
    }

    // Returns the first matching value, or "(none)" when the property is not stored, which is what
    // tests compare against when a property is expected to be absent.
    std::string property(std::string_view name) {
        const auto found = rows("SELECT value FROM user_attributes WHERE name = '" + std::string(name) + "'");
        return found.empty() ? "(none)" : found.front();
    }
    // Keeps the stored order of the matching events, so index 0 is the earliest one with that
    // name.
    std::vector<StoredEvent> named(std::string_view name) {
        std::vector<StoredEvent> found;
        for (StoredEvent& event : storedEvents()) {
            if (event.name == name) {
                found.push_back(std::move(event));
            }
        }
        return found;
    }
    // -999 stands for a missing or non-integer parameter; the reset test relies on it to show that
    // _dac was not set.
    static std::int64_t integer(const StoredEvent& event, std::string_view key) {
        const MSRValue* value = find(event.parameters, key);
        return value != nullptr && value->isInt64() ? value->int64Value() : -999;
    }
    // "(none)" is returned both when the key is absent and when its value is not a string.
    static std::string text(const StoredEvent& event, std::string_view key) {
        const MSRValue* value = find(event.parameters, key);
        return value != nullptr && value->stringValue() != nullptr ? *value->stringValue() : "(none)";
    }
    // Draining takes every pending internal event, including the ones that do not match, so a
    // later call sees only events raised after this one.
    std::vector<InternalEvent> internalEvents(std::string_view name) {
        std::vector<InternalEvent> found;
        for (InternalEvent& event : services().drainEvents()) {
            if (event.name == name) {
                found.push_back(std::move(event));
            }
        }
        return found;
    }

private:
    bool hasController_ = false;
};

TEST_F(LifecycleTest, AFirstStartReportsFirstOpenSessionEngagementThenTheStoredCampaign) {
    // The link is stored before start so that the first-start report finds it and turns it into
    // the _cmp event.
    MSRStoreDeepLink(*MSRUserDefaults::sharedUserDefaults(), kCampaignLink, clock());
    // Captured before start; the expected timestamps, session id and click time are all derived
    // from this value.
    const double launched = now();
    start();

    // The order is part of the contract: first open, then session start, then engagement, then the
    // campaign.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"_f", "_s", "_e", "_cmp"}));
    EXPECT_EQ(property("_fi"), "1");
    // Milliseconds by truncation: for example, 1000.0005 s becomes 1000000 ms.
    const std::int64_t firstOpenMillis = static_cast<std::int64_t>(launched * 1000);
    // The _fot property holds the rounded time, while the persisted first-open timestamp keeps the
    // exact milliseconds.
    EXPECT_EQ(property("_fot"),
              std::to_string(MSRLifecycleReports::timestampMillisRoundedUpToNextHour(firstOpenMillis)));
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->firstOpenTimestampMilliseconds(), firstOpenMillis);

    const auto firstOpen = named("_f");
    ASSERT_EQ(firstOpen.size(), 1u);
    EXPECT_EQ(integer(firstOpen[0], "_pfo"), 0);
    EXPECT_EQ(integer(firstOpen[0], "_uwa"), 0);
    const auto engagement = named("_e");
    ASSERT_EQ(engagement.size(), 1u);
    EXPECT_EQ(integer(engagement[0], "_et"), 1);
    const auto session = named("_s");
    ASSERT_EQ(session.size(), 1u);
    // The session id is the launch time in whole seconds, truncated.
    EXPECT_EQ(integer(session[0], "_sid"), static_cast<std::int64_t>(launched));
    EXPECT_EQ(integer(session[0], "_sno"), 1);

    const auto campaign = named("_cmp");
    ASSERT_EQ(campaign.size(), 1u);
    EXPECT_EQ(text(campaign[0], "source"), "news");
    EXPECT_EQ(text(campaign[0], "medium"), "mail");
    // The click is dated one millisecond before the first open, and _cc holds the start of the
    // hour before it.
    EXPECT_EQ(integer(campaign[0], "click_timestamp"), firstOpenMillis - 1);
    EXPECT_EQ(integer(campaign[0], "_cc"), MSRPreviousHourStartMilliseconds(firstOpenMillis));
    // Reporting consumes both the stored link and the persisted load timestamp.
    EXPECT_FALSE(MSRHasStoredDeepLink(*MSRUserDefaults::sharedUserDefaults()));
    EXPECT_FALSE(MSRPersistedConfig::sharedInstance()->loadTimestampValue().has_value());
}

// Worked example: 1'000'000.5 s is 1'000'000'500 ms; 1'000'000'500 / 3'600'000 is 277.8, floored
// to 277, plus one is 278 hours, or 1'000'800'000 ms.
TEST_F(LifecycleTest, TheFirstOpenTimeIsTheLoadTimeRoundedUpToTheNextHour) {
    MSRPersistedConfig::sharedInstance()->setLoadTimestampValue(Value(1'000'000.5));
    start();
    // The persisted load timestamp, set after the fixture's own, is the one that decides the
    // first-open time here.
    EXPECT_EQ(property("_fot"), "1000800000");
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->firstOpenTimestampMilliseconds(), 1'000'000'500);
}

TEST_F(LifecycleTest, FileAttributesDescribeThePathItselfAndAFailureIsLogged) {
    const platform::testing::TemporaryDirectory folder;
    const auto file = folder.path() / "seven.bin";
    // Seven bytes, so the regular file's expected size is 7.
    std::ofstream(file) << "1234567";
    ::chmod(file.c_str(), 0640);
    std::filesystem::create_symlink(file, folder.path() / "link");
    // Both calls empty what was logged earlier, so that only the lookups below count.
    codes();
    services().drainLines();
    const struct {
        std::filesystem::path path;
        std::optional<std::int64_t> size;
        const char* type;
        std::optional<std::int64_t> permissions;
    } cases[] = {
        {file, 7, "regular", 0640},
        {folder.path(), std::nullopt, "directory", std::nullopt},
        {folder.path() / "link", static_cast<std::int64_t>(file.string().size()), "link", std::nullopt},
    };
    // Each case names its path in the trace, so a failure shows which file kind it concerns.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.path.string());
        // For the link, the expected size is the length of the target path, so the attributes
        // describe the link itself rather than the file it points to.
        const auto attributes = MSRLifecycleReports::fileAttributesForPath(testCase.path.string());
        ASSERT_TRUE(attributes.has_value());
        EXPECT_EQ(*attributes->at(std::string(kMSRFileTypeAttribute)).asString(), testCase.type);
        // The size is checked only where the case gives one; a directory's size is left unchecked.
        if (testCase.size) {
            EXPECT_EQ(attributes->at(std::string(kMSRFileSizeAttribute)).asInteger(), testCase.size);
        }
        // Permissions are compared only for the regular file, as the mode set by chmod.
        if (testCase.permissions) {
            EXPECT_EQ(attributes->at(std::string(kMSRFilePermissionsAttribute)).asInteger(), testCase.permissions);
        }
        // Every kind of path, link included, carries a modification date.
        EXPECT_TRUE(attributes->at(std::string(kMSRFileModificationDateAttribute)).isDate());
    }
    // Successful lookups log nothing.
    EXPECT_TRUE(services().drainLines().empty());

    // An empty path yields no attributes and, unlike a missing file, logs no line.
    EXPECT_FALSE(MSRLifecycleReports::fileAttributesForPath(""));
    EXPECT_TRUE(services().drainLines().empty());
    // A missing path logs exactly one line, code 23022 at level 5, with two context values.
    EXPECT_FALSE(MSRLifecycleReports::fileAttributesForPath((folder.path() / "missing").string()));
    const auto logged = services().drainLines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].code, 23022);
    EXPECT_EQ(logged[0].level, 5);
    EXPECT_EQ(logged[0].contextCount, 2u);
}

// The rows cover four outcomes: an earlier first-open count gives _fi 1 whatever the version; with
// no count, a missing or equal stored version gives 1, and a different earlier version gives 0
// with _uwa 1.
TEST_F(LifecycleTest, ThePreviousFirstOpenCountAndTheVersionDecideFirstOpenAfterInstall) {
    struct Case {
        const char* label;
        std::optional<std::int64_t> previousCount;
        std::optional<std::string> storedVersion;
        std::int64_t firstOpenAfterInstall, previous, uninstalledWithAnalytics;
    };
    const Case cases[] = {
        {"earlier first opens", 2, "0.9", 1, 2, 0},
        {"first install", std::nullopt, std::nullopt, 1, 0, 0},
        {"same version", std::nullopt, "1.0", 1, 0, 0},
        {"another version before", std::nullopt, "0.9", 0, 0, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Removing the database makes each row a first open again, with no properties left from
        // the row before.
        std::filesystem::remove_all(MSRMeasurementFilePath(environment().databaseName));
        const auto persisted = MSRPersistedConfig::sharedInstance();
        // An absent count clears the persisted value instead of storing zero.
        persisted->setPreviousFirstOpenCount(row.previousCount ? std::optional<Value>(Value(*row.previousCount))
                                                               : std::nullopt);
        persisted->setAppVersion(row.storedVersion);
        // The running version is 1.0, which each row's stored version is compared against.
        environment().appVersion = "1.0";
        start();
        EXPECT_EQ(property("_fi"), std::to_string(row.firstOpenAfterInstall));
        const auto firstOpen = named("_f");
        ASSERT_EQ(firstOpen.size(), 1u);
        EXPECT_EQ(integer(firstOpen[0], "_pfo"), row.previous);
        EXPECT_EQ(integer(firstOpen[0], "_uwa"), row.uninstalledWithAnalytics);
    }
}

// The second launch adds a session start but no first open, and the first open leaves a persisted
// count of one.
TEST_F(LifecycleTest, ALaterStartSendsASessionStartButNoFirstOpen) {
    start();
    startAgain();
    const auto names = storedNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "_f"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "_s"), 2);
    // The later launch's session start is the last event stored.
    EXPECT_EQ(names.back(), "_s");
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->previousFirstOpenCount(), Value(std::int64_t{1}));
}

TEST_F(LifecycleTest, OnlyAChangeFromAKnownVersionIsReportedAsAnUpdate) {
    environment().appVersion = "1.0";
    start();
    // Nothing is reported on the first start, when no version was stored yet; the drain also
    // clears these events from the second half.
    EXPECT_TRUE(internalEvents("_au").empty());
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->appVersion(), "1.0");
    // After the first start, the stored OS version is the device's own.
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->osVersion(),
              MSREnvironmentInfo::sharedInstance().deviceOSVersion());

    environment().appVersion = "2.0";
    // An older OS version is planted so the next start also reports an OS update.
    MSRPersistedConfig::sharedInstance()->setOSVersion("0.1-old");
    startAgain();
    const auto events = services().drainEvents();
    std::vector<std::string> names;
    for (const InternalEvent& event : events) {
        names.push_back(event.name);
        if (event.name == "_au") {
            EXPECT_EQ(event.origin, "auto");
            EXPECT_EQ(*event.parameters.at("_pv").stringValue(), "1.0");
        }
        if (event.name == "_ou") {
            EXPECT_EQ(*event.parameters.at("_po").stringValue(), "0.1-old");
        }
    }
    // The app update comes before the OS update, and each carries the previous version that was
    // stored.
    EXPECT_EQ(names, (std::vector<std::string>{"_au", "_ou"}));
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->appVersion(), "2.0");
}

TEST_F(LifecycleTest, AStoredLinkOlderThanTheCacheTimeIsReportedWithoutItsSources) {
    MSRStoreDeepLink(*MSRUserDefaults::sharedUserDefaults(), kCampaignLink, clock());
    clock().advance(std::chrono::hours(24 * 8));  // the default cache time is 7 days
    // Moving the load timestamp with the clock puts the first open eight days after the link was
    // stored.
    MSRAnalytics::setLoadTimestamp(now());
    start();
    const auto campaign = named("_cmpx");
    ASSERT_EQ(campaign.size(), 1u);
    // A stale link still gives a campaign event, but _cmpx with "(not set)" sources and _cc of 1,
    // and never the regular _cmp.
    EXPECT_EQ(text(campaign[0], "source"), "(not set)");
    EXPECT_EQ(text(campaign[0], "medium"), "(not set)");
    EXPECT_EQ(integer(campaign[0], "_cc"), 1);
    EXPECT_TRUE(named("_cmp").empty());
}

TEST_F(LifecycleTest, NonPersonalisedAdsFollowTheSettings) {
    struct Case {
        const char* label;
        std::optional<Value> plistFlag;
        std::optional<Value> allowPersonalizedAds;
        std::string npa;
    };
    // A boolean false in the info dictionary gives _npa 1 and true gives 0; the string "NO" gives
    // 0 like true; a persisted disallow gives 1 even over a plist true; with nothing set, no
    // property is stored.
    const Case cases[] = {
        {"nothing decides", std::nullopt, std::nullopt, "(none)"},
        {"Info.plist NO", Value(false), std::nullopt, "1"},
        {"Info.plist YES", Value(true), std::nullopt, "0"},
        {"Info.plist text", Value("NO"), std::nullopt, "0"},
        {"persisted disallow beats the plist", Value(true), Value(false), "1"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Each row starts from a fresh database, so a property from the row before cannot satisfy
        // its expectation.
        std::filesystem::remove_all(MSRMeasurementFilePath(environment().databaseName));
        // As a new launch finds it: no consent settings yet.
        MSRConsentSettingsUtil::clearAllSettings();
        Value::Dictionary info;
        // The key is added only for rows that set a flag; otherwise the dictionary stays empty.
        if (row.plistFlag) {
            info.emplace(std::string(kMSRPlistDefaultAllowAdPersonalization), *row.plistFlag);
        }
        environment().infoDictionary = Value(info);
        // An absent value clears any persisted choice left by the previous row.
        MSRPersistedConfig::sharedInstance()->setAllowPersonalizedAds(row.allowPersonalizedAds);
        start();
        EXPECT_EQ(property("_npa"), row.npa);
    }
}

TEST_F(LifecycleTest, AStoredNonPersonalisedAdsPropertyGoesWhenNothingDecidesAnyMore) {
    environment().infoDictionary =
        Value(Value::Dictionary{{std::string(kMSRPlistDefaultAllowAdPersonalization), Value(false)}});
    // The plist's false stores _npa 1 on this first launch.
    start();
    EXPECT_EQ(property("_npa"), "1");
    // Clearing the consent settings and the dictionary leaves nothing to decide on the next
    // launch.
    MSRConsentSettingsUtil::clearAllSettings();
    environment().infoDictionary = Value(Value::Dictionary{});
    // Earlier codes are discarded, so the search below sees only what the second launch logged.
    services().drainCodes();
    startAgain();
    EXPECT_EQ(property("_npa"), "(none)");
    const auto logged = services().drainCodes();
    // Removing the stored property logs code 23180.
    EXPECT_NE(std::find(logged.begin(), logged.end(), 23180), logged.end());
}

TEST_F(LifecycleTest, AnUnreadableRunningVersionIsNoUpdate) {
    MSRPersistedConfig::sharedInstance()->setAppVersion("1.0");
    // An empty running version neither reports an update nor replaces the stored 1.0.
    environment().appVersion = "";  // what an application without a version reports
    start();
    EXPECT_TRUE(internalEvents("_au").empty());
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->appVersion(), "1.0");
}

TEST_F(LifecycleTest, ALoadTimeWithoutAMillisecondFormStoresNoFirstOpen) {
    // Far past the 64-bit millisecond range: converted by saturation, never by a cast.
    MSRPersistedConfig::sharedInstance()->setLoadTimestampValue(Value(1e300));
    start();
    // With no usable millisecond time, no first-open event is stored.
    EXPECT_TRUE(named("_f").empty());
}

// The store failing under the first-open and personalised-ads reports: each
// failure is logged with its own line and the report stops there. A table
// renamed away stands in for a read that fails, a trigger for a refused
// delete, and a write the seam drops for one that did not stick; a fault
// tied to a property comes with that property's write.
// Each store failure is logged with its line, and the report stops there:
// no later property, event or line of it follows.
TEST_F(LifecycleTest, StoreFailuresOfTheReportsAreLoggedEachWithItsLine) {
    // tableGone makes user_attributes unreachable, deleteRefused makes every delete on it abort,
    // and writeDropped skips one property write inside the setUserAttribute collaborator.
    enum class Fault { tableGone, writeDropped, deleteRefused };
    struct Case {
        const char* label;
        Fault fault;
        std::string_view onWriteOf;  // empty: there before the report
        bool personalizedAds;        // else the first open
        std::int64_t code;
        std::vector<std::string> set;  // the properties set before it stops
    };
    const Case cases[] = {
        {"first open unreadable", Fault::tableGone, "", false, 23019, {}},
        {"first open after install unreadable once set", Fault::tableGone, "_fi", false, 23161, {"_fi"}},
        {"first open after install not stored", Fault::writeDropped, "_fi", false, 23162, {"_fi"}},
        {"first open time unreadable once set", Fault::tableGone, "_fot", false, 23020, {"_fi", "_fot"}},
        {"first open time not stored", Fault::writeDropped, "_fot", false, 23021, {"_fi", "_fot"}},
        {"personalised ads unreadable", Fault::tableGone, "", true, 23172, {}},
        {"personalised ads not removed", Fault::deleteRefused, "", true, 23173, {}},
    };
    // Every line the two reports log.
    const std::set<std::int64_t> reportLines = {23019, 23161, 23162, 23020, 23021, 23172, 23173, 23180};
    // One controller serves all rows, and each row cleans up its own fault before the next one
    // runs.
    auto& controller = start();
    runPlantedTriggers();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Clears the codes logged by start and by the previous row.
        codes();
        std::vector<std::string> set;
        std::vector<std::string> events;
        bool ended = false;
        onWorkerQueue([&] {
            MSRDatabase& database = *controller.database();
            // Runs raw SQL on the controller's own SQLite handle and prints the statement if it
            // does not return SQLITE_OK.
            const auto exec = [&](const char* statement) {
                ASSERT_EQ(sqlite3_exec(database.sqliteStore().sqliteHandle(), statement, nullptr, nullptr, nullptr),
                          SQLITE_OK)
                    << statement;
            };
            // writeDropped needs nothing in the store; its fault lives in the setUserAttribute
            // lambda below.
            const auto plant = [&] {
                if (row.fault == Fault::tableGone) {
                    exec("ALTER TABLE user_attributes RENAME TO user_attributes_gone");
                } else if (row.fault == Fault::deleteRefused) {
                    exec(
                        "CREATE TRIGGER refuse BEFORE DELETE ON user_attributes BEGIN SELECT RAISE(ABORT, "
                        "'refused'); END");
                }
            };
            // The three properties are removed first, so every row starts without them, whatever
            // start or the previous row stored.
            for (const char* name : {"_fi", "_fot", "_npa"}) {
                ASSERT_TRUE(database.deleteUserAttributeWithName(name));
            }
            // The personalised-ads rows need a stored _npa, so that the report has something to
            // read or delete.
            if (row.personalizedAds) {
                const auto npa = MSRUserAttribute::initWithOrigin("auto", "_npa", MSRValue::initWithInt64(1), now());
                ASSERT_TRUE(npa);
                ASSERT_TRUE(database.updateUserAttribute(*npa));
            }
            // The reports run against the same database with controlled collaborators: no identity
            // or deep links, a first-open count of zero, and no ad-personalisation decision, so
            // the personalised-ads report goes on to remove the stored _npa.
            MSRLifecycleReports reports(MSRLifecycleReportsCollaborators{
                .clock = clock(),
                .persistedConfig = MSRPersistedConfig::sharedInstance(),
                .appVersion = "1.0",
                .database = [&] { return &database; },
                .remoteConfig = [&] { return controller.remoteConfigInstance(); },
                .identity = [] { return std::shared_ptr<MSRIdentity>(); },
                .sessionReporter = [&] { return controller.sessionReporter(); },
                .deepLinks = [] { return std::shared_ptr<MSRDeepLinks>(); },
                .initTimestamp = [&] { return now(); },
                .previousLMPAppID = [] { return std::optional<std::string>(); },
                .storedFirstOpenCount = [] { return std::int64_t{0}; },
                .setPreviousFirstOpenCount = [](const std::optional<std::string>&) {},
                .setUserAttribute =
                    [&](const MSRUserAttribute& attribute) {
                        // Every attempted write is recorded, including the dropped one, so the
                        // expected list shows how far the report got.
                        set.push_back(attribute.name());
                        if (attribute.name() != row.onWriteOf || row.fault != Fault::writeDropped) {
                            ASSERT_TRUE(database.updateUserAttribute(attribute));
                        }
                        // A fault tied to a property is planted right after that property's write,
                        // so the report's next access of the table meets it.
                        if (attribute.name() == row.onWriteOf) {
                            plant();
                        }
                    },
                .shouldDisableAdPersonalization = [] { return std::optional<bool>(); },
                .handleInternalEvent = [&](const MSREvent& event) { events.push_back(event.name()); },
            });
            // Faults not tied to a property are in place before the report begins.
            if (row.onWriteOf.empty()) {
                plant();
            }
            if (row.personalizedAds) {
                reports.setPersonalizedAdsUserPropertyOnWorkerQueue();
            } else {
                reports.reportFirstOpenOnWorkerQueue();
            }
            // Undoing the fault restores the normal table for the next row and for the fixture's
            // teardown.
            if (row.fault == Fault::tableGone) {
                exec("ALTER TABLE user_attributes_gone RENAME TO user_attributes");
            } else if (row.fault == Fault::deleteRefused) {
                exec("DROP TRIGGER refuse");
            }
            // Reached only when the worker block runs to its end.
            ended = true;
        });
        // Every collaborator is given: a report that went on would show
        // below, not end the block with a throw.
        EXPECT_TRUE(ended);
        // The controller may log other lines as well; only codes from the reports' own set are
        // compared, and exactly one is expected.
        const auto logged = codes();
        std::vector<std::int64_t> reported;
        std::copy_if(logged.begin(), logged.end(), std::back_inserter(reported),
                     [&](std::int64_t code) { return reportLines.contains(code); });
        EXPECT_EQ(reported, std::vector<std::int64_t>{row.code}) << ::testing::PrintToString(logged);
        EXPECT_EQ(set, row.set);
        // Once a report stops at a failure, it raises no internal event.
        EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
    }
}

TEST(LifecycleHelpersTest, FirstOpenTimesRoundUpToTheNextWholeHour) {
    struct Case {
        std::int64_t milliseconds, rounded;
    };
    // Rounding floors to whole hours and adds one: 0 becomes 3'600'000; -1 floors to hour -1, so
    // it becomes 0; 4'102'444'800'001 is hour 1'139'568 plus a millisecond, so it becomes
    // 1'139'569 × 3'600'000; the int64 maximum stays the maximum.
    const Case cases[] = {
        {1'000'000'500, 1'000'800'000},
        {0, 3'600'000},
        {3'600'000, 7'200'000},                  // a whole hour still moves on
        {-1, 0},                                 // before 1970 rounds by floor
        {4'102'444'800'001, 4'102'448'400'000},  // past the 32-bit range
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(MSRLifecycleReports::timestampMillisRoundedUpToNextHour(row.milliseconds), row.rounded)
            << row.milliseconds;
    }
}

TEST_F(LifecycleTest, TheOriginalVersionIsTheFirstOneStored) {
    struct Case {
        std::optional<std::string> stored;
        bool same;
    };
    environment().appVersion = "3.1";
    auto& controller = start();
    // Running version 3.1: an unset stored version and an equal one count as the same, while 3.0
    // does not.
    for (const Case& row : {Case{std::nullopt, true}, Case{"3.1", true}, Case{"3.0", false}}) {
        MSRPersistedConfig::sharedInstance()->setAppVersion(row.stored);
        EXPECT_EQ(controller.lifecycleReports().isVersionSameAsOriginalVersion(), row.same)
            << row.stored.value_or("(unset)");
    }
}

TEST_F(LifecycleTest, TheSessionTimeoutReachesTheSessionReporter) {
    auto& controller = start();
    // Settling lets the new interval reach the session reporter before it is read.
    controller.setSessionTimeoutInterval(120);
    settle();
    EXPECT_EQ(controller.sessionReporter()->timeoutSessionInterval(), 120);
}

TEST_F(LifecycleTest, AMissingSessionNumberIsTakenFromTheSessionStartCount) {
    auto& controller = start();
    onWorkerQueue([&] {
        // An aggregate counting seven session starts is what the backfill reads.
        auto aggregates = MSREventAggregates::initWithName("_s", 7, 0, 0, now());
        ASSERT_TRUE(aggregates);
        ASSERT_TRUE(controller.database()->updateEventAggregates(*aggregates));
        // A session number of zero counts as missing and is replaced by the session-start count.
        MSRPersistedConfig::sharedInstance()->setSessionNumber(0);
        controller.lifecycleReports().backfillSessionNumber();
        EXPECT_EQ(MSRPersistedConfig::sharedInstance()->sessionNumber(), 7);
        // A non-zero session number is kept as it is.
        MSRPersistedConfig::sharedInstance()->setSessionNumber(3);
        controller.lifecycleReports().backfillSessionNumber();
        EXPECT_EQ(MSRPersistedConfig::sharedInstance()->sessionNumber(), 3);
    });
}

// A reset follows whether collection is on at the time of the reset, not
// the switch the controller was made with.
struct ResetSwitchRow {
    const char* label;
    // The collection switch passed to start.
    bool startSwitch;
    std::int64_t storedState;  // the persisted enabled state; 0 leaves it to the switch
    // Turns collection off with setEnabled before the reset.
    bool switchedOffBeforeReset;
    // Whether the reset itself stores a first open.
    bool firstOpenAtReset;
    std::int64_t deferredAfterReset;  // -1: none stored
};

// Lets gtest print a row by its label.
void PrintTo(const ResetSwitchRow& row, std::ostream* out) { *out << row.label; }

class ResetSwitchTest : public LifecycleTest, public ::testing::WithParamInterface<ResetSwitchRow> {};

TEST_P(ResetSwitchTest, AResetReportsFirstOpenOnlyWhileCollectionIsOn) {
    const ResetSwitchRow& row = GetParam();
    // The persisted state is written before start, so the controller starts with it in place.
    MSRPersistedConfig::sharedInstance()->setMeasurementEnabledState(row.storedState);
    MSRMeasurementStartOptions options;
    options.isAnalyticsCollectionEnabled = row.startSwitch;
    auto& controller = start(options);
    // Every row begins with one first open at start, whatever the switch.
    ASSERT_EQ(named("_f").size(), 1u);
    if (row.switchedOffBeforeReset) {
        controller.setEnabled(false);
        settle();
    }
    // Clears the codes logged so far, so that only those logged from the reset on are checked.
    codes();
    // As the facade does before it asks for the reset.
    MSRAnalytics::setNeedFirstOpenAfterReset(true);
    // The clock and load timestamp move on as for a new launch, so the first open after the reset
    // has its own time.
    clock().advance(std::chrono::hours(2));
    MSRAnalytics::setLoadTimestamp(now());
    ASSERT_TRUE(controller.resetAnalyticsDataWithAppInstanceID(std::string("NEWID")));
    settle();

    const auto afterReset = codes();
    EXPECT_FALSE(contains(afterReset, 23162)) << "a first open was tried with collection off";
    const auto deferred = MSRAnalytics::deferredAnalyticsCollection();
    // -1 means nothing is stored, and -2 a stored value that is not an integer.
    EXPECT_EQ(deferred ? deferred->integerValue().value_or(-2) : -1, row.deferredAfterReset);
    const auto firstOpen = named("_f");
    if (row.firstOpenAtReset) {
        ASSERT_EQ(firstOpen.size(), 1u);
        // A first open made at the reset carries no _dac parameter.
        EXPECT_EQ(integer(firstOpen[0], "_dac"), -999);
        return;
    }
    EXPECT_TRUE(firstOpen.empty());
    // Switched on again, the first open comes, marked as deferred.
    controller.setEnabled(true);
    settle();
    const auto later = named("_f");
    ASSERT_EQ(later.size(), 1u);
    // The deferred first open carries _dac 1.
    EXPECT_EQ(integer(later[0], "_dac"), 1);
}

// Switch on then off defers the first open and stores 1; a start switch off with a stored state of
// 1 still reports at the reset, as the plain switch-on row does. Each row's label becomes its test
// name.
INSTANTIATE_TEST_SUITE_P(Rows, ResetSwitchTest,
                         ::testing::Values(ResetSwitchRow{"switchOnThenOff", true, 0, true, false, 1},
                                           ResetSwitchRow{"switchOffStoredOn", false, 1, false, true, -1},
                                           ResetSwitchRow{"switchOn", true, 0, false, true, -1}),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace kit::measurement::testing
