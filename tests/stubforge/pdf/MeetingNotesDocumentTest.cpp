/*
 * Tests the meeting-notes generator: counts in the built notes, the windows its dates fall in,
 * agenda choice by meeting type, word capitalization, and how action items break across PDF pages.
 * The data tests build a SeededRandom and a Faker on the shared WriterFixture clock and locale,
 * call buildNotes or buildDocument once per seed, and check each result against fixed ranges. The
 * page test is parameterized by SeedRun batches from seedRuns. For each seed it writes a PDF,
 * reads every page back as text, and checks the top of every page after the first.
 */
#include "Documents.h"
#include "MeetingNotesDocument.h"

#include "CoreTestSupport.h"
#include "PdfTools.h"

#include "sham/Faker.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace stubforge::meeting_notes {
namespace {

// Each data test loops over seeds 0 to kSeeds - 1.
constexpr int kSeeds = 30;

// Seconds since the epoch of a formatted date in UTC, read with `format`.
std::time_t parsedUtc(const std::string& text, const char* format) {
    // Zero-initialized so that fields get_time leaves unset, such as seconds, stay zero. timegm
    // then reads the fields as UTC rather than local time.
    std::tm parts{};
    std::istringstream stream(text);
    stream >> std::get_time(&parts, format);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void. On a parse failure the test goes on with whatever fields were filled.
    EXPECT_FALSE(stream.fail()) << text;
    return timegm(&parts);
}

TEST(MeetingNotesDataTest, DetailedAndBriefSetsHaveTheirCounts) {
    testing::WriterFixture world;
    // Both forms over 30 seeds each, so 60 builds in all.
    for (const bool detailed : {true, false}) {
        for (int seed = 0; seed < kSeeds; ++seed) {
            SCOPED_TRACE(::testing::Message() << (detailed ? "detailed" : "brief") << " seed " << seed);
            platform::SeededRandom random(seed);
            sham::Faker faker("en", testing::shippedLocales(), random, world.clock);
            const Notes notes = buildNotes(detailed, faker, random, world.clock, world.locale);
            EXPECT_GE(notes.attendees.size(), 4u);
            EXPECT_LE(notes.attendees.size(), 8u);
            ASSERT_EQ(notes.agenda.size(), 5u);
            for (const AgendaTopic& topic : notes.agenda) {
                EXPECT_GE(topic.points.size(), detailed ? 3u : 2u);
                EXPECT_LE(topic.points.size(), detailed ? 5u : 3u);
                for (const std::string& point : topic.points) {
                    // Amounts are plain digits: a dollar sign, then no separator.
                    if (point.find('$') != std::string::npos) {
                        // A dollar sign, a nonzero digit, four or five more digits, then "
                        // budget". That covers 10000 to 999999: "$45000 budget" passes and
                        // "$45,000 budget" fails.
                        EXPECT_TRUE(std::regex_search(point, std::regex(R"(\$[1-9][0-9]{4,5} budget)"))) << point;
                    }
                }
            }
            EXPECT_GE(notes.actionItems.size(), 3u);
            EXPECT_LE(notes.actionItems.size(), 6u);
            if (detailed) {
                ASSERT_EQ(notes.nextSteps.size(), 3u);
                // Collapsing into a set and still counting 3 means the three next steps are all
                // different.
                EXPECT_EQ(std::set<std::string>(notes.nextSteps.begin(), notes.nextSteps.end()).size(), 3u);
            } else {
                EXPECT_TRUE(notes.nextSteps.empty());
            }

            const std::string text = notesText(notes).text.string();
            // A position of 0 means the text opens with the title line followed by a blank line.
            EXPECT_EQ(text.find(notes.meetingType + " Meeting Notes\n\n"), 0u);
            // Compares presence with the bool: the heading must appear in the detailed form and be
            // absent in the brief one.
            EXPECT_EQ(text.find("\nNext Steps:\n") != std::string::npos, detailed);
        }
    }
}

TEST(MeetingNotesDataTest, DatesLieInTheirWindows) {
    testing::WriterFixture world;  // the clock stands at 2026-12-08 06:50:16 UTC
    const std::time_t now = std::chrono::system_clock::to_time_t(world.clock.now());
    // Midnight UTC of the clock's day. At 06:50:16 the remainder is 24616 seconds, which is
    // dropped.
    const std::time_t today = now - now % 86'400;
    for (int seed = 0; seed < kSeeds; ++seed) {
        SCOPED_TRACE(seed);
        platform::SeededRandom random(seed);
        sham::Faker faker("en", testing::shippedLocales(), random, world.clock);
        const Notes notes = buildNotes(true, faker, random, world.clock, world.locale);
        // "December 1, 2026 at 3:04 PM": within the past 30 days, never ahead.
        const std::time_t meeting = parsedUtc(notes.date, "%B %d, %Y at %I:%M %p");
        EXPECT_LE(meeting, now);
        // The 60-second slack covers seconds lost in printing: the date shows only minutes, so a
        // time drawn at the 30-day edge can parse up to 59 seconds earlier.
        EXPECT_GE(meeting, now - 30 * 86'400 - 60);
        for (const ActionItem& item : notes.actionItems) {
            const std::time_t due = parsedUtc(item.due, "%b %d, %Y");
            // Due dates carry no time and so parse to midnight. They must fall from tomorrow
            // through the fourteenth day after today.
            EXPECT_GE(due, today + 86'400) << item.due;
            EXPECT_LE(due, today + 14 * 86'400) << item.due;
        }
        // "Tuesday, December 15, 2026 at 9:30 AM": one to seven days ahead.
        const std::time_t next = parsedUtc(notes.nextMeeting, "%A, %B %d, %Y at %I:%M %p");
        // The same one-minute slack as the meeting date, here on the lower bound.
        EXPECT_GE(next, now + 86'400 - 60);
        EXPECT_LE(next, now + 7 * 86'400);
    }
}

TEST(MeetingNotesDataTest, AgendasFollowTheMeetingType) {
    platform::SeededRandom random(5);
    // The random state advances between these two calls, so equality also shows that the agendas
    // of these two types do not change with the draw.
    EXPECT_EQ(agendaItems("Team Sync", random), agendaItems("Design Review", random));
    EXPECT_EQ(agendaItems("Team Sync", random).front(), "Project status update");
    EXPECT_EQ(agendaItems("Sprint Planning", random).back(), "Sprint commitment");
    EXPECT_EQ(agendaItems("Product Review", random).front(), "Product roadmap updates");

    // The two quarters of a quarterly review are drawn apart.
    std::set<std::pair<std::string, std::string>> quarters;
    // 200 draws leave ample room to see every one of the 4 × 4 quarter pairs.
    for (int draw = 0; draw < 200; ++draw) {
        const std::vector<std::string> items = agendaItems("Quarterly Review", random);
        ASSERT_EQ(items.size(), 5u);
        ASSERT_TRUE(std::regex_match(items.front(), std::regex("Q[1-4] performance metrics"))) << items.front();
        ASSERT_TRUE(std::regex_match(items.back(), std::regex("Q[1-4] planning"))) << items.back();
        // substr(0, 2) keeps the quarter label, for example "Q3".
        quarters.emplace(items.front().substr(0, 2), items.back().substr(0, 2));
    }
    // All 16 pairs appear, including the same quarter twice, so the two quarters are drawn
    // independently.
    EXPECT_EQ(quarters.size(), 16u);
}

TEST(MeetingNotesDataTest, CapitalizedStartsEveryWordUpperCase) {
    // Only spaces start a word, and the rest of each word is lowered, so "B2B" becomes "B2b".
    // Hyphenated parts stay lower case and the double space is kept.
    EXPECT_EQ(capitalized("envisioneer B2B one-to-one  web-readiness"), "Envisioneer B2b One-to-one  Web-readiness");
    EXPECT_EQ(capitalized(""), "");
}

TEST(MeetingNotesDataTest, TheLargeFormHasThreeOrFourBriefSets) {
    testing::WriterFixture world;
    std::set<std::size_t> counts;
    for (int seed = 0; seed < kSeeds; ++seed) {
        platform::SeededRandom random(seed);
        sham::Faker faker("en", testing::shippedLocales(), random, world.clock);
        const std::vector<Notes> sets = buildDocument(ContentSize::large, faker, random, world.clock, world.locale);
        counts.insert(sets.size());
        for (const Notes& notes : sets) {
            EXPECT_FALSE(notes.detailed);
        }
    }
    // Across the seeds, the large form produced both 3 and 4 sets and no other count.
    EXPECT_EQ(counts, (std::set<std::size_t>{3, 4}));

    platform::SeededRandom random(1);
    sham::Faker faker("en", testing::shippedLocales(), random, world.clock);
    // The small form yields one detailed set.
    const std::vector<Notes> small = buildDocument(ContentSize::small, faker, random, world.clock, world.locale);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_TRUE(small.front().detailed);
}

// A run of seeds of one form: each a ctest test of its own, so that none
// holds a busy machine for long.
struct SeedRun {
    std::string name;
    ContentSize size;
    std::vector<std::uint64_t> seeds;
};

// Lets gtest print a run by its size and seed range in failure messages. front and back need a
// non-empty seeds vector, and seedRuns never builds an empty one.
void PrintTo(const SeedRun& run, std::ostream* stream) {
    *stream << rawValue(run.size) << " seeds " << run.seeds.front() << " to " << run.seeds.back();
}

std::vector<SeedRun> seedRuns() {
    // One seed that once split an item, and thirty more.
    std::vector<std::uint64_t> seeds{424243};
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        seeds.push_back(seed);
    }
    // The 31 seeds split into runs of indices 0–7, 8–15, 16–23 and 24–30, giving four runs per
    // size and eight in all.
    constexpr std::size_t kSeedsPerRun = 8;
    std::vector<SeedRun> runs;
    for (const ContentSize size : {ContentSize::large, ContentSize::small}) {
        for (std::size_t first = 0; first < seeds.size(); first += kSeedsPerRun) {
            const auto begin = seeds.begin() + static_cast<std::ptrdiff_t>(first);
            const auto end = seeds.begin() + static_cast<std::ptrdiff_t>(std::min(seeds.size(), first + kSeedsPerRun));
            // Names count positions, not seed values: first = 24 with end at index 31 gives
            // "LargeSeeds25To31", whose first position holds seed 24 because position 1 is seed
            // 424243.
            const std::string name = std::string(size == ContentSize::large ? "Large" : "Small") + "Seeds" +
                                     std::to_string(first + 1) + "To" +
                                     std::to_string(static_cast<std::size_t>(end - seeds.begin()));
            runs.push_back({name, size, std::vector<std::uint64_t>(begin, end)});
        }
    }
    return runs;
}

class MeetingNotesPagesTest : public ::testing::TestWithParam<SeedRun> {};

// An action item's number and action stand on one line, its owner and due
// date on the next: no page starts with the second line of an item. Each
// document is read back once, all its pages in one run of pdftotext.
TEST_P(MeetingNotesPagesTest, AnActionItemsLinesStayOnOnePage) {
    testing::WriterFixture world;
    const std::regex ownerLine(R"(^\s*Owner: .* \| Due: )");
    const SeedRun& run = GetParam();
    for (const std::uint64_t seed : run.seeds) {
        SCOPED_TRACE(std::string(rawValue(run.size)) + " seed " + std::to_string(seed));
        platform::SeededRandom random(seed);
        // The context is rebuilt for each seed so that every document draws from a fresh
        // SeededRandom.
        const GenerationContext context(world.clock, world.locale, random, *world.defaults, *world.bundle);
        const std::filesystem::path pdf = PDFMeetingNotesGenerator::generateDocument(
            world.outputFolder / ("notes_" + std::string(rawValue(run.size)) + std::to_string(seed) + ".pdf"), run.size,
            context);
        const std::vector<std::string> pages = graphics_test::pagesText(pdf);
        ASSERT_FALSE(pages.empty());
        // Page 0 is skipped because it opens with the title, not with an item.
        for (std::size_t page = 1; page < pages.size(); ++page) {
            std::istringstream text(pages[page]);
            std::string line;
            // Skips lines made only of spaces or form feeds. line ends as the first line with
            // other text, or stays empty if the page has none.
            while (std::getline(text, line) && line.find_first_not_of(" \f") == std::string::npos) {
            }
            // page + 1 gives the one-based page number a reader would use.
            EXPECT_FALSE(std::regex_search(line, ownerLine)) << "page " << page + 1 << " starts: " << line;
        }
    }
}

// Each instance is named by run.name, so every batch runs as a ctest test of its own.
INSTANTIATE_TEST_SUITE_P(Pages, MeetingNotesPagesTest, ::testing::ValuesIn(seedRuns()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace stubforge::meeting_notes
