/*
 * Tests sham::Faker engines built from locale files. It checks that a seeded random source makes
 * their draws repeat, which parsers follow the chosen locale, how a missing locale file is logged
 * and answered, and how the id counter behaves across threads and moves. Most tests use the
 * FixtureLocales fixture's locales_ and log_. The rest build their own folders, log sinks and
 * Configs to show that each engine reads and logs only through its own setting.
 */
#include "TestSupport.h"

#include "sham/Faker.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sham::test {
namespace {

using ShamFaker = FixtureLocales;

// A spread of operations whose draws cover lists, fills, numbers and letters.
std::string drawSample(Faker& faker) {
    // Twenty rounds of mixed operations joined by separators, so a change in any single draw
    // changes the whole string.
    std::string sample;
    for (int round = 0; round < 20; ++round) {
        sample += faker.lorem().words(3) + "|";
        sample += faker.address().streetAddress(true) + "|";
        sample += faker.address().postcode("CA") + "|";
        sample += faker.internet().email() + "|";
        sample += faker.internet().ipV6Address() + "|";
        sample += faker.internet().password(8, 16) + "|";
        sample += faker.commerce().department(3, false) + "|";
        // Not latitude and longitude: they come from the process's drand48.
        sample += std::to_string(faker.address().coordinate(1000, 52.5, 13.4).latitude) + "|";
        sample += std::to_string(faker.number().randomInt(0, 1000000)) + "|";
        sample += std::to_string(faker.date()
                                     .between({}, platform::TimePoint{} + std::chrono::hours(100000))
                                     .time_since_epoch()
                                     .count()) +
                  "\n";
    }
    return sample;
}

// Coordinates come from one unseeded sequence for the whole process, which
// goes on from Faker to Faker: the same seed does not give them again.
TEST_F(ShamFaker, CoordinatesIgnoreTheSeed) {
    // Pointers to member functions let one loop test latitude and longitude alike.
    for (const auto draw : {&Address::latitude, &Address::longitude}) {
        platform::SeededRandom firstSource(42);
        platform::SeededRandom secondSource(42);
        Faker first("en", locales_, firstSource);
        Faker second("en", locales_, secondSource);
        std::vector<double> firstValues;
        std::vector<double> secondValues;
        for (int round = 0; round < 4; ++round) {
            // All four draws of the first engine come before any of the second, so a sequence
            // shared across the process carries on between them and yields different values.
            firstValues.push_back((first.address().*draw)());
        }
        for (int round = 0; round < 4; ++round) {
            secondValues.push_back((second.address().*draw)());
        }
        EXPECT_NE(firstValues, secondValues);
    }
}

TEST_F(ShamFaker, SameSeedSameValuesOtherwiseDifferent) {
    platform::SeededRandom firstSource(42);
    platform::SeededRandom secondSource(42);
    platform::SeededRandom otherSource(43);
    Faker first("en", locales_, firstSource);
    Faker second("en", locales_, secondSource);
    Faker other("en", locales_, otherSource);
    const std::string sample = drawSample(first);
    // The same seed with the same operations in the same order gives the same sample.
    EXPECT_EQ(sample, drawSample(second));
    EXPECT_NE(sample, drawSample(other));

    // Without a random source, two engines draw differently.
    Faker unseeded("en", locales_);
    Faker alsoUnseeded("en", locales_);
    EXPECT_NE(drawSample(unseeded), drawSample(alsoUnseeded));
}

TEST_F(ShamFaker, NumberAndDateKeepEnglishWhateverTheLocale) {
    platform::SeededRandom random(1);
    Faker faker("xx", locales_, random);
    EXPECT_EQ(faker.locale(), "xx");
    EXPECT_EQ(faker.parser().locale(), "xx");
    // Number and Date keep parsers of their own fixed to "en", while the engine's parser follows
    // its locale.
    EXPECT_EQ(faker.number().parser().locale(), "en");
    EXPECT_EQ(faker.date().parser().locale(), "en");
    EXPECT_EQ(faker.name().firstName(), "Xena");
    EXPECT_EQ(faker.lorem().word(), "xeno");

    // setLocale changes the names drawn afterwards but leaves the Number and Date parsers at "en".
    faker.setLocale("en");
    EXPECT_EQ(faker.locale(), "en");
    EXPECT_EQ(faker.name().firstName(), "Ada");
    EXPECT_EQ(faker.internet().username().substr(0, 8), "adaohara");
    faker.setLocale("xx");
    EXPECT_EQ(faker.number().parser().locale(), "en");
    EXPECT_EQ(faker.name().name(), "Xena O'Hara");
}

TEST_F(ShamFaker, MissingLocalePrintsOnceAndFallsBack) {
    platform::SeededRandom random(2);
    Faker faker("zz", locales_, random);
    // Only the engine's parser looks for "zz". Number and Date read "en", which the fixture has,
    // so exactly one line is logged.
    EXPECT_EQ(log_.drainLines(), std::vector<std::string>{"JSON file for 'zz' locale was not found."});
    // The answer comes from the fallback data and is not empty.
    EXPECT_EQ(faker.address().city(), "North Adaville");
}

TEST(ShamFakerWithoutData, EveryOperationAnswersWithoutFailing) {
    TemporaryDirectory empty;
    platform::CaptureLogSink log;
    platform::SeededRandom random(3);
    // The empty folder holds no locale files, so every list read comes back empty.
    Faker faker("en", localesIn(empty.path(), log), random);
    // The shared parser and the own parsers of Number and Date each say so,
    // one whole entry each, as the engine's own.
    const std::vector<platform::LogEntry> entries = log.drain();
    ASSERT_EQ(entries.size(), 3u);
    for (const platform::LogEntry& entry : entries) {
        EXPECT_EQ(entry.line, "JSON file for 'en' locale was not found.");
        EXPECT_EQ(entry.subsystem, "org.stubforge.sham");
        EXPECT_EQ(entry.category, "Parser");
    }
    // With empty lists, composed values keep only their separators, such as the single space of a
    // street address, and no call throws.
    EXPECT_EQ(faker.address().streetAddress(true), " ");
    EXPECT_EQ(faker.name().title(), "  ");
    EXPECT_EQ(faker.commerce().department(3, true), "");
    EXPECT_EQ(faker.commerce().productName(), "  ");
    EXPECT_EQ(faker.company().catchPhrase(), "");
    EXPECT_EQ(faker.lorem().sentence(2), " .");
    // The IBAN keeps two characters even with no data.
    EXPECT_EQ(faker.bank().iban().size(), 2u);
    // With no data the expiry date is absent.
    EXPECT_FALSE(faker.business().creditCardExpiryDate().has_value());
    EXPECT_EQ(faker.team().state(), "");
    const std::string email = faker.internet().email();
    // The email keeps its shape: up to four digits, "@", five lowercase letters and a dot.
    EXPECT_TRUE(std::regex_match(email, std::regex("[0-9]{0,4}@[a-z]{5}\\."))) << email;
}

TEST_F(ShamFaker, UniqueIdsCountUpAcrossThreads) {
    platform::SeededRandom random(4);
    Faker faker("en", locales_, random);
    // The counter starts at 1 for each new engine and rises by one per call.
    EXPECT_EQ(faker.number().increasingUniqueId(), 1);
    EXPECT_EQ(faker.number().increasingUniqueId(), 2);
    EXPECT_EQ(faker.number().increasingUniqueId(), 3);

    constexpr int threads = 8;
    constexpr int perThread = 5000;
    std::vector<std::vector<std::int64_t>> drawn(threads);
    {
        std::vector<std::jthread> workers;
        for (auto& ids : drawn) {
            workers.emplace_back([&faker, &ids] {
                for (int index = 0; index < perThread; ++index) {
                    ids.push_back(faker.number().increasingUniqueId());
                }
            });
        }
    }
    std::vector<std::int64_t> all;
    for (const auto& ids : drawn) {
        // Each thread's own ids rise.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(all.end(), ids.begin(), ids.end());
    }
    std::sort(all.begin(), all.end());
    // No two threads got the same id.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // The first three ids were taken above, so the threaded ones run from 4 to 3 + 8 × 5000 =
    // 40003. Since there are 40000 distinct ids, none in that range is missing.
    EXPECT_EQ(all.front(), 4);
    EXPECT_EQ(all.back(), 3 + threads * perThread);
    EXPECT_EQ(faker.number().lastUsedId(), 3 + threads * perThread);

    // A new engine counts from 1 again.
    Faker fresh("en", locales_, random);
    // The count does not carry over through the shared random source; the new engine starts again
    // at 1.
    EXPECT_EQ(fresh.number().increasingUniqueId(), 1);
}

TEST_F(ShamFaker, MovedFakerKeepsWorking) {
    platform::SeededRandom random(5);
    Faker original("en", locales_, random);
    // The engine moved into keeps its data and a counter that starts at 1.
    Faker moved(std::move(original));
    EXPECT_EQ(moved.name().firstName(), "Ada");
    EXPECT_EQ(moved.number().increasingUniqueId(), 1);
}

TEST(ShamFakerBundles, EachEngineReadsAndLogsThroughItsOwnSetting) {
    TemporaryDirectory first;
    TemporaryDirectory second;
    const std::string_view locales = "Sham_Sham.bundle/Resources/Locales/en.json";
    // Each bundle gets its own en.json under the path Config::inResources reads, and only the
    // first defines a separator.
    first.write(locales, R"({"en": {"faker": {"name": {"first_name": ["Ada"]}, "separator": " & "}}})");
    second.write(locales, R"({"en": {"faker": {"name": {"first_name": ["Bea"]}}}})");
    platform::CaptureLogSink firstLog;
    platform::CaptureLogSink secondLog;
    Config firstConfig = Config::inResources(first.path());
    firstConfig.log = &firstLog;
    Config secondConfig = Config::inResources(second.path());
    secondConfig.log = &secondLog;

    platform::SeededRandom random(6);
    // Both engines share one random source but read their own bundles. "zz" is missing in the
    // second bundle, so that engine falls back to its "en" data.
    Faker one("en", firstConfig, random);
    Faker two("zz", secondConfig, random);
    for (int draw = 0; draw < 10; ++draw) {
        EXPECT_EQ(one.name().firstName(), "Ada");
        EXPECT_EQ(two.name().firstName(), "Bea");
    }
    EXPECT_EQ(one.parser().fetch("separator"), " & ");
    // A key the second bundle lacks reads as an empty string.
    EXPECT_EQ(two.parser().fetch("separator"), "");
    // Each sink gets only its own engine's message: none for the first and one for the second.
    EXPECT_EQ(firstLog.drainLines(), std::vector<std::string>{});
    EXPECT_EQ(secondLog.drainLines(), std::vector<std::string>{"JSON file for 'zz' locale was not found."});

    // A bundle without the engine's resources finds nothing and says so.
    TemporaryDirectory bare;
    platform::CaptureLogSink bareLog;
    Config bareConfig = Config::inResources(bare.path());
    bareConfig.log = &bareLog;
    Faker none("en", bareConfig, random);
    EXPECT_EQ(none.name().firstName(), "");
    // The bare bundle logs three times: for the shared parser, for Number's and for Date's.
    EXPECT_EQ(bareLog.drainLines().size(), 3u);
    // Building another engine that finds nothing leaves the first engine's answers unchanged.
    EXPECT_EQ(one.name().firstName(), "Ada");
}

}  // namespace
}  // namespace sham::test
