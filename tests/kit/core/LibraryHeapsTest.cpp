#include "kit/core/LibraryHeaps.h"
#include "kit/core/OperationMemory.h"

#include <sqlite3.h>
#include <unicode/uregex.h>

#include <gtest/gtest.h>

#include <thread>

namespace kit {
namespace {

// The allocators are installed when the binary starts (as the program does
// first thing), so every test here runs with them whatever the order.
class LibraryHeapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const LibraryHeaps heaps = chargeLibraryHeaps();
        ASSERT_TRUE(heaps.sqlite);
        ASSERT_TRUE(heaps.icu);
        // SQLite's own start-up state is kept for the process, not charged to a test's budget.
        ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    }
};

constexpr std::size_t kRoomy = std::size_t{1} << 20;

TEST_F(LibraryHeapsTest, ABlockIsChargedWhileItsBudgetRunsAndGivenBackWhenFreed) {
    OperationMemory memory("test", kRoomy);
    void* block = sqlite3_malloc(1000);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(memory.spent(), 1000u);
    EXPECT_LT(memory.spent(), 1100u);
    void* grown = sqlite3_realloc(block, 50000);
    ASSERT_NE(grown, nullptr);
    EXPECT_GE(memory.spent(), 50000u);
    EXPECT_LT(memory.spent(), 50100u);
    sqlite3_free(grown);
    EXPECT_EQ(memory.spent(), 0u);
    {
        // A nested budget's blocks are its own; its outer one's still go back to it.
        void* outer = sqlite3_malloc(2000);
        OperationMemory nested("nested", kRoomy);
        void* inner = sqlite3_malloc(3000);
        EXPECT_LT(memory.spent(), 2100u);
        EXPECT_GE(nested.spent(), 3000u);
        sqlite3_free(outer);
        EXPECT_EQ(memory.spent(), 0u);
        sqlite3_free(inner);
        EXPECT_EQ(nested.spent(), 0u);
    }
}

TEST_F(LibraryHeapsTest, ABlockFreedAfterItsBudgetEndedOrElsewhereGivesNothingBack) {
    void* kept = nullptr;
    void* moved = nullptr;
    {
        OperationMemory first("first", kRoomy);
        kept = sqlite3_malloc(40000);
        moved = sqlite3_malloc(40000);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(moved, nullptr);
    }
    OperationMemory later("later", kRoomy);
    void* own = sqlite3_malloc(1000);
    const std::size_t spent = later.spent();
    sqlite3_free(kept);
    EXPECT_EQ(later.spent(), spent);
    // Grown under the later budget, the block is its whole, and goes back whole.
    moved = sqlite3_realloc(moved, 60000);
    ASSERT_NE(moved, nullptr);
    EXPECT_GE(later.spent(), spent + 60000);
    sqlite3_free(moved);
    EXPECT_EQ(later.spent(), spent);
    // Freed on another thread, under a budget of its own: neither gets it back.
    std::thread([own, &later, spent] {
        OperationMemory elsewhere("elsewhere", kRoomy);
        sqlite3_free(own);
        EXPECT_EQ(elsewhere.spent(), 0u);
        EXPECT_EQ(later.spent(), spent);
    }).join();
    EXPECT_EQ(later.spent(), spent);
}

TEST_F(LibraryHeapsTest, ABudgetRefusesWhatWouldPassIt) {
    OperationMemory memory("test", 10000);
    EXPECT_EQ(sqlite3_malloc(20000), nullptr);
    EXPECT_TRUE(memory.passed());
    EXPECT_EQ(memory.spent(), 0u);
    memory.clearPassed();
    void* block = sqlite3_malloc(5000);
    ASSERT_NE(block, nullptr);
    // A refused growth leaves the block and its charge as they were.
    const std::size_t spent = memory.spent();
    EXPECT_EQ(sqlite3_realloc(block, 20000), nullptr);
    EXPECT_EQ(memory.spent(), spent);
    sqlite3_free(block);
    EXPECT_EQ(memory.spent(), 0u);
}

URegularExpression* compile(const char* pattern, UErrorCode& status) {
    UParseError where{};
    return uregex_openC(pattern, UREGEX_CASE_INSENSITIVE, &where, &status);
}

TEST_F(LibraryHeapsTest, IcuAllocationsAreChargedAndARefusalLeavesIcuWhole) {
    const char* const pattern = "(\\w+)@(\\w+)\\.(com|org|net){1,3}[[:L:]\\s\\d]*\\b";
    {
        OperationMemory memory("regex", kRoomy);
        UErrorCode status = U_ZERO_ERROR;
        URegularExpression* expression = compile(pattern, status);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        EXPECT_GT(memory.spent(), 1000u);
        uregex_close(expression);
    }
    {
        OperationMemory tiny("regex", 64);
        UErrorCode status = U_ZERO_ERROR;
        URegularExpression* expression = compile(pattern, status);
        EXPECT_EQ(expression, nullptr);
        // Which error depends on where the refusal hits the compile.
        EXPECT_TRUE(U_FAILURE(status));
        EXPECT_TRUE(tiny.passed());
    }
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* expression = compile(pattern, status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    uregex_setText(expression, u"Mail ANN@example.COM 42", -1, &status);
    EXPECT_TRUE(uregex_find(expression, 0, &status));
    uregex_close(expression);
}

}  // namespace
}  // namespace kit
