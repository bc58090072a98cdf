// What the store's answers and the audience work built on them hold on the
// heap, counted block by block by the binary's operator new (CountedHeap):
// under an operation's memory budget they hold no more than it, however many
// rows the tables hold. The tables are planted some ten times past the budget.

#include "AudienceTestSupport.h"
#include "CountedHeap.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRSqliteStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace kit::measurement {
namespace {

using stubforge::testing::HeapPeak;
using testing::AudienceTest;

// Small enough that a test plants ten times past it in a blink.
constexpr std::size_t kBudget = std::size_t{64} << 10;
// A row of two integers held in an answer takes some 300 bytes (two nodes of
// its record and its slot): this many take ten times the budget and more.
constexpr int kPlantedRows = static_cast<int>(10 * kBudget / 64);

std::string plantRows(const std::string& insert) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kPlantedRows) +
           ") " + insert;
}

class AnswerMemoryTest : public AudienceTest {
protected:
    void plant(const std::string& sql) { ASSERT_TRUE(database().sqliteStore().executeSQL(sql)); }
};

// Every row of an answer is charged whole while the answer holds it (its
// record's blocks and its slot, at what the heap handed out), so the answer
// ends before the row that would pass the budget (12081), and letting it go
// gives back exactly what its blocks held.
TEST_F(AnswerMemoryTest, AnAnswerIsChargedWhatItsRowsHoldAndEndsAtTheBudget) {
    plant("CREATE TABLE planted (a INTEGER, b INTEGER)");
    plant(plantRows("INSERT INTO planted SELECT i, -i FROM n"));
    MSRSqliteStore& store = database().sqliteStore();
    services().clearLines();
    OperationMemory memory("a read", kBudget);
    const HeapPeak heap;
    std::optional<platform::Expected<MSRRows>> rows(store.recordsForQuery("SELECT a, b FROM planted", {}));
    ASSERT_TRUE(*rows);
    EXPECT_GT((*rows)->size(), 1u);
    EXPECT_LT((*rows)->size(), static_cast<std::size_t>(kPlantedRows));
    EXPECT_LE(heap.bytes(), kBudget);
    EXPECT_FALSE(memory.passed());
    EXPECT_TRUE(services().logged(12081));

    // The monitor's queue writes the line meanwhile: what it holds is not the
    // answer's.
    services().monitor().waitUntilIdle();
    const std::size_t spentWith = memory.spent();
    const std::ptrdiff_t heldWith = heap.held();
    const std::size_t charged = (*rows)->chargedBytes();
    rows.reset();
    EXPECT_EQ(spentWith - memory.spent(), charged);
    // What it was charged is what its blocks held (the kit's other threads
    // allocate a little meanwhile).
    EXPECT_NEAR(static_cast<double>(charged), static_cast<double>(heldWith - heap.held()), 1024.0);
}

struct AudienceWork {
    const char* name;
    // The rows planted beside the audience's own, in the shape another
    // process holding the file could write.
    const char* plant;
    std::function<bool(MSRAudience&)> work;
};

void PrintTo(const AudienceWork& work, std::ostream* out) { *out << work.name; }

class AudienceWorkMemoryTest : public AnswerMemoryTest, public ::testing::WithParamInterface<AudienceWork> {};

// A session's start and a configuration's stale results read the filter
// tables one audience with a result at a time: what they hold stays within
// the budget however many audiences the tables hold, and they do their work.
TEST_P(AudienceWorkMemoryTest, HoldsWithinTheBudgetWhateverTheFilterTablesHold) {
    MSRAudience audiences(database());
    // Its ID sorts after the planted ones (10,001 to 20,240).
    ASSERT_TRUE(audiences.updateAudiences({[] {
        MSRPBEventFilter scoped;
        NanoMessageSetInt32(scoped, 0, 0);
        NanoMessageSetString(scoped, 1, "_e");
        NanoMessageSetBool(scoped, 7, true);
        MSRPBEventFilter plain;
        NanoMessageSetInt32(plain, 0, 1);
        NanoMessageSetString(plain, 1, "_e");
        MSRPBAudience message;
        NanoMessageSetInt32(message, 0, 2000000000);
        NanoMessageSetArray(message, 2, std::vector<MSRPBEventFilter>{scoped, plain});
        return message;
    }()}));
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", {}, nullptr, 100, nullptr));
    // Results of audiences no filter names any more, past the limit.
    ASSERT_TRUE(database().updateFilterResults({MSRFilterResult(
        3,
        *[] {
            MSRPBResultData data;
            NanoMessageSetArray(data, 0, std::vector<std::uint64_t>{1});
            NanoMessageSetArray(data, 1, std::vector<std::uint64_t>{1});
            return data.protoBuffer();
        }(),
        NanoBytes{})}));
    services().limits.maxFilterResultCount = 1;
    plant(plantRows(GetParam().plant));
    services().clearLines();

    {
        OperationMemory memory("audiences", kBudget);
        const HeapPeak heap;
        EXPECT_TRUE(GetParam().work(audiences));
        EXPECT_LE(heap.bytes(), kBudget);
        EXPECT_FALSE(memory.passed());
    }
    EXPECT_FALSE(services().logged(12081));
    // The work was done: the audience's session-scoped filter is cleared
    // (or, for stale results, its result kept), and audience 3's stale
    // result went (a session's start keeps it: it has no such filter).
    const auto kept = **database().filterResultForAudienceID(2000000000);
    const auto status = *NanoMessageGetArray<std::uint64_t>(*MSRPBResultData::initWithBuffer(kept.currentResults()), 0);
    EXPECT_EQ(status, std::vector<std::uint64_t>{std::string(GetParam().name) == "SessionStart" ? 2u : 3u});
    EXPECT_EQ(database().filterResultForAudienceID(3)->has_value(), std::string(GetParam().name) == "SessionStart");
}

INSTANTIATE_TEST_SUITE_P(
    Work, AudienceWorkMemoryTest,
    ::testing::Values(
        AudienceWork{"SessionStart",
                     "INSERT INTO event_filters (audience_id, filter_id, event_name, data, session_scoped) "
                     "SELECT 10000 + i, 0, 'other_event', x'00', 1 FROM n",
                     [](MSRAudience& audiences) { return audiences.clearEvaluationResultsForSessionScopedFilters(); }},
        AudienceWork{"StaleResults",
                     "INSERT INTO property_filters (audience_id, filter_id, property_name, data, session_scoped) "
                     "SELECT 10000 + i, 0, 'other', x'00', 0 FROM n",
                     [](MSRAudience& audiences) { return audiences.maybeDeleteStaleFilterResults({2000000000}); }}),
    [](const ::testing::TestParamInfo<AudienceWork>& work) { return std::string(work.param.name); });

}  // namespace
}  // namespace kit::measurement
