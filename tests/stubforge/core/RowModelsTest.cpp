// The column and field models: their first row, counts, names given by
// addRow, row identity and the change announcements.

#include "stubforge/core/RowModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <type_traits>
#include <utility>

namespace stubforge {
namespace {

// One fixture serves both models. Row is the model's element type with const and reference
// stripped away.
template <typename Model>
class RowModelsTest : public ::testing::Test {
protected:
    using Row = std::remove_cvref_t<decltype(std::declval<Model>().rows().front())>;

    // RowTraits reaches the name member of either row type, so the tests never name the member
    // itself.
    static std::string nameOf(const Row& row) { return RowTraits<Row>::name(row); }

    static std::vector<std::string> names(const Model& model) {
        std::vector<std::string> result;
        for (const Row& row : model.rows()) {
            result.push_back(nameOf(row));
        }
        return result;
    }

    // "Column" or "Field" followed by each number.
    static std::vector<std::string> numbered(std::initializer_list<int> numbers) {
        std::vector<std::string> result;
        for (const int number : numbers) {
            result.push_back(std::string(RowTraits<Row>::namePrefix) + std::to_string(number));
        }
        return result;
    }

    // Only the name is set; the identity and kind keep whatever a default-built row holds.
    static Row row(std::string name) {
        Row made;
        RowTraits<Row>::name(made) = std::move(name);
        return made;
    }
};

using Models = ::testing::Types<CSVColumnsViewModel, JSONFieldsViewModel>;
TYPED_TEST_SUITE(RowModelsTest, Models);

// A model starts with exactly one row, numbered 1, of the street-address kind.
TYPED_TEST(RowModelsTest, ANewModelHoldsOneStreetAddressRow) {
    const TypeParam model;
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(this->names(model), this->numbered({1}));
    EXPECT_EQ(model.rows()[0].dataType, CSVColumnDataType::streetAddress);
    // Each model's first row has an identity of its own.
    EXPECT_NE(TypeParam().rows()[0].id, model.rows()[0].id);
}

// Both sources use seed 5, so they give the same identity sequence, starting with the first row
// made when each model is built.
TYPED_TEST(RowModelsTest, IdentitiesComeFromTheGivenSource) {
    platform::SeededRandom firstSource(5);
    platform::SeededRandom secondSource(5);
    TypeParam first(firstSource);
    TypeParam second(secondSource);
    first.updateRowCount(3);
    // A copy keeps drawing from its original's source.
    TypeParam copy = second;
    copy.updateRowCount(3);
    ASSERT_EQ(copy.rows().size(), 3u);
    std::set<std::string> distinct;
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(first.rows()[index].id, copy.rows()[index].id) << index;
        distinct.insert(first.rows()[index].id.uuidString());
    }
    EXPECT_EQ(distinct.size(), 3u);
}

TYPED_TEST(RowModelsTest, UpdateRowCount) {
    struct Case {
        std::int64_t from;
        std::int64_t to;
        std::vector<int> expected;
        int announcements;  // one per added or removed row
    };
    // For example, from 1 to 3 adds rows 2 and 3 with two announcements. 3 to 0 and 3 to -5 both
    // keep one row and remove two, while an unchanged count announces nothing.
    const Case cases[] = {
        {1, 3, {1, 2, 3}, 2}, {3, 0, {1}, 2},    {3, -5, {1}, 2},   {1, 0, {1}, 0},
        {1, 1, {1}, 0},       {4, 2, {1, 2}, 2}, {2, 2, {1, 2}, 0},
    };
    for (const auto& item : cases) {
        TypeParam model;
        model.updateRowCount(item.from);
        int willChange = 0;
        int didChange = 0;
        // The observer is added after the first count is set, so only the second change is
        // counted.
        model.observe(RowsObserver{[&](const RowsChange&) { ++willChange; }, [&](const RowsChange&) { ++didChange; }});
        model.updateRowCount(item.to);
        std::vector<std::string> expected;
        for (const int number : item.expected) {
            expected.push_back(this->numbered({number})[0]);
        }
        EXPECT_EQ(this->names(model), expected) << item.from << " -> " << item.to;
        EXPECT_EQ(willChange, item.announcements) << item.from << " -> " << item.to;
        EXPECT_EQ(didChange, item.announcements);
        // Every row, whether kept or added, has the street-address kind, because no kind was ever
        // set.
        for (const auto& row : model.rows()) {
            EXPECT_EQ(row.dataType, CSVColumnDataType::streetAddress);
        }
    }
}

// A stray huge count adds rows only up to the cap; a longer list set whole
// is not cut back by a count above the cap, but is by one below it.
TYPED_TEST(RowModelsTest, UpdateRowCountAddsNoMoreThanTheMaximum) {
    using ModelRow = typename TestFixture::Row;
    // Counts above the current length add rows only up to maximumRowCount, while counts below it
    // cut the list down to exactly that count.
    const auto maximum = static_cast<std::size_t>(TypeParam::maximumRowCount);
    const struct {
        std::size_t from;  // rows set whole beforehand
        std::int64_t to;
        std::size_t expected;
    } cases[] = {
        {1, INT64_MAX, maximum},
        {1, TypeParam::maximumRowCount + 1, maximum},
        {1, TypeParam::maximumRowCount, maximum},
        {maximum + 200, INT64_MAX, maximum + 200},
        {maximum + 200, TypeParam::maximumRowCount + 100, maximum + 100},
        {maximum + 200, 3, 3},
    };
    // With maximum + 200 rows, INT64_MAX would add rows but the cap allows none, so the size
    // stays. A count of maximum + 100 trims the list to that size.
    for (const auto& [from, to, expected] : cases) {
        TypeParam model;
        model.setRows(std::vector<ModelRow>(from));
        std::size_t announcements = 0;
        // Only the after-change callback is given; the before-change callback is left empty.
        model.observe(RowsObserver{{}, [&](const RowsChange&) { ++announcements; }});
        model.updateRowCount(to);
        EXPECT_EQ(model.rows().size(), expected) << from << " -> " << to;
        // There is one announcement per row added or removed; for example, going from 1 row to the
        // maximum gives maximum - 1.
        EXPECT_EQ(announcements, from > expected ? from - expected : expected - from);
    }
    // The rows added past a short list are numbered on from it.
    TypeParam model;
    model.updateRowCount(INT64_MAX);
    // The added rows continue the numbering from the single starting row, so the last one carries
    // the maximum as its number.
    EXPECT_EQ(this->nameOf(model.rows().back()), this->numbered({static_cast<int>(TypeParam::maximumRowCount)})[0]);
}

// Shrinking drops rows from the end, so a renamed row in the middle keeps its name, kind and
// identity.
TYPED_TEST(RowModelsTest, ShrinkingKeepsARenamedRow) {
    TypeParam model;
    model.updateRowCount(3);
    model.setName(1, "Renamed");
    model.setDataType(1, CSVColumnDataType::email);
    const UUID first = model.rows()[0].id;
    const UUID second = model.rows()[1].id;
    model.updateRowCount(2);
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(this->nameOf(model.rows()[1]), "Renamed");
    EXPECT_EQ(model.rows()[1].dataType, CSVColumnDataType::email);
    EXPECT_EQ(model.rows()[0].id, first);
    EXPECT_EQ(model.rows()[1].id, second);
}

// A new row is numbered from the count plus one, on past any name in use,
// so two rows never share a name the model gave.
TYPED_TEST(RowModelsTest, AddRowTakesANameNotInUse) {
    // Tracing the fourth case: three rows make 4 the first try, 4 is in use, so the new row takes
    // 5. In the gap case, two rows make 3 the first try, 3 is taken, so the row becomes 4.
    const struct {
        const char* name;
        std::vector<int> numbers;  // the rows set whole beforehand
        std::vector<int> expected;
    } cases[] = {
        {"the next number is free", {1, 2}, {1, 2, 3}},
        {"a gap left by a removal", {1, 3}, {1, 3, 4}},
        {"the second of five removed", {1, 3, 4, 5}, {1, 3, 4, 5, 6}},
        {"higher numbers in use", {3, 2, 4}, {3, 2, 4, 5}},
        {"an empty list", {}, {1}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TypeParam model;
        std::vector<typename TestFixture::Row> rows;
        for (const int number : item.numbers) {
            rows.push_back(this->row(this->numbered({number})[0]));
        }
        model.setRows(rows);
        model.addRow();
        std::vector<std::string> expected;
        for (const int number : item.expected) {
            expected.push_back(this->numbered({number})[0]);
        }
        EXPECT_EQ(this->names(model), expected);
    }

    // The same through the count: rows it adds take free names too.
    TypeParam other;
    // After removing the second of five rows, four remain. 5 is then in use, so the added rows
    // become 6 and 7 rather than 2.
    other.updateRowCount(5);
    other.removeRow(1);
    other.updateRowCount(6);
    EXPECT_EQ(this->names(other), this->numbered({1, 3, 4, 5, 6, 7}));
    std::set<std::string> identities;
    for (const auto& row : other.rows()) {
        identities.insert(row.id.uuidString());
    }
    // All six rows, old and new, have distinct identities.
    EXPECT_EQ(identities.size(), 6u);
}

// A count typed digit by digit passes through smaller counts ("300" through
// "3", "15" through "1"): the rows a smaller count took off come back, with
// their identities, names and kinds, as the count grows again.
TYPED_TEST(RowModelsTest, RowsACountTookOffComeBackWhenItGrows) {
    using ModelRow = typename TestFixture::Row;
    // In the first case, 3 takes row 4 off, 30 brings it back and adds 26 new rows, and 300 adds
    // more. In the third case, 0 keeps a single row, and 4 restores rows 2 to 4.
    const struct {
        std::size_t named;
        std::vector<std::int64_t> counts;
        std::size_t expected;
    } cases[] = {
        {4, {3, 30, 300}, 300},
        {12, {1, 15}, 15},
        {5, {2, 1, 3, 0, 4}, 4},
        {3, {1, 2}, 2},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(::testing::Message() << item.named << " rows, counts " << ::testing::PrintToString(item.counts));
        TypeParam model;
        std::vector<ModelRow> rows;
        for (std::size_t index = 0; index < item.named; ++index) {
            ModelRow made = this->row("name " + std::to_string(index));
            made.id = UUID::random(platform::systemRandom());
            made.dataType = index % 2 == 0 ? CSVColumnDataType::email : CSVColumnDataType::city;
            rows.push_back(made);
        }
        model.setRows(rows);
        for (const std::int64_t count : item.counts) {
            model.updateRowCount(count);
        }
        ASSERT_EQ(model.rows().size(), item.expected);
        // Rows up to the smaller of the named count and the final count must be the original rows,
        // unchanged.
        const std::size_t kept = std::min(item.named, item.expected);
        for (std::size_t index = 0; index < kept; ++index) {
            EXPECT_EQ(model.rows()[index].id, rows[index].id) << index;
            EXPECT_EQ(this->nameOf(model.rows()[index]), this->nameOf(rows[index])) << index;
            EXPECT_EQ(model.rows()[index].dataType, rows[index].dataType) << index;
        }
        for (std::size_t index = kept; index < item.expected; ++index) {
            // Rows past the originals are named by position; for example, index 4 is numbered 5,
            // since the original names never clash with the numbered form.
            EXPECT_EQ(this->nameOf(model.rows()[index]), this->numbered({static_cast<int>(index + 1)})[0]);
            EXPECT_EQ(model.rows()[index].dataType, CSVColumnDataType::streetAddress);
        }
    }
}

// Once the rows are edited otherwise, the rows a count took off are gone
// for good, and a larger count adds new ones.
TYPED_TEST(RowModelsTest, AnEditForgetsTheRowsACountTookOff) {
    using ModelRow = typename TestFixture::Row;
    // After going from 4 rows to 2, any edit discards the two stored rows, so growing back to 4
    // adds fresh numbered rows. Only "nothing" brings back c and d.
    const struct {
        const char* name;
        std::function<void(TypeParam&)> edit;
        std::vector<std::string> expected;  // after 4 -> 2, the edit, then 4
    } cases[] = {
        {"renamed", [](TypeParam& model) { model.setName(0, "renamed"); }, {"renamed", "b", "Column3", "Column4"}},
        {"kind changed",
         [](TypeParam& model) { model.setDataType(1, CSVColumnDataType::email); },
         {"a", "b", "Column3", "Column4"}},
        {"removed", [](TypeParam& model) { model.removeRow(1); }, {"a", "Column2", "Column3", "Column4"}},
        {"added", [](TypeParam& model) { model.addRow(); }, {"a", "b", "Column3", "Column4"}},
        {"replaced",
         [](TypeParam& model) {
             // The two rows are swapped by setting the list whole, which also counts as an edit.
             model.setRows({model.rows()[1], model.rows()[0]});
         },
         {"b", "a", "Column3", "Column4"}},
        {"nothing", [](TypeParam&) {}, {"a", "b", "c", "d"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TypeParam model;
        std::vector<ModelRow> rows;
        for (const char* name : {"a", "b", "c", "d"}) {
            ModelRow made = this->row(name);
            made.id = UUID::random(platform::systemRandom());
            made.dataType = CSVColumnDataType::city;
            rows.push_back(made);
        }
        model.setRows(rows);
        model.updateRowCount(2);
        item.edit(model);
        model.updateRowCount(4);
        std::vector<std::string> expected;
        for (const std::string& name : item.expected) {
            // Expected names written as "Column" and a number are switched to the model's own
            // prefix; substr(6) drops the six letters of "Column".
            expected.push_back(
                name.starts_with("Column") ? std::string(RowTraits<ModelRow>::namePrefix) + name.substr(6) : name);
        }
        EXPECT_EQ(this->names(model), expected);
        // The restored row d keeps its city kind, while a freshly added row has the street-address
        // kind.
        EXPECT_EQ(model.rows()[3].dataType, std::string_view(item.name) == "nothing"
                                                ? CSVColumnDataType::city
                                                : CSVColumnDataType::streetAddress);
    }
}

// The before-callback sees the change kind, the first affected index and the size before the
// change, and the after-callback sees the size after it.
TYPED_TEST(RowModelsTest, ObserversHearBeforeAndAfter) {
    TypeParam model;
    std::vector<std::string> heard;
    const auto id = model.observe(RowsObserver{
        [&](const RowsChange& change) {
            heard.push_back("will " + std::to_string(static_cast<int>(change.kind)) + " " +
                            std::to_string(change.first) + " rows " + std::to_string(model.rows().size()));
        },
        [&](const RowsChange&) { heard.push_back("did rows " + std::to_string(model.rows().size())); },
    });
    model.addRow();
    model.removeRow(0);
    // Removing an index past the end changes nothing and announces nothing, which is why no entry
    // appears between the removal and the rename.
    model.removeRow(5);  // no such row: nothing
    model.setName(0, "x");
    model.setRows({});
    // Renaming row 0 keeps one row on both sides, while setting the rows to an empty list takes
    // them from 1 to 0.
    EXPECT_EQ(heard, (std::vector<std::string>{"will 0 1 rows 1", "did rows 2", "will 1 0 rows 2", "did rows 1",
                                               "will 2 0 rows 1", "did rows 1", "will 3 0 rows 1", "did rows 0"}));

    // A copy carries the rows but not the observers.
    heard.clear();
    // The copy takes the rows, which are empty by now, but no observers, so adding a row to it is
    // heard by no one and leaves the original empty.
    TypeParam copy = model;
    copy.addRow();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(copy.rows().size(), 1u);
    EXPECT_TRUE(model.rows().empty());

    // stopObserving uses the handle returned by observe, and after it the model's own changes go
    // unheard.
    model.stopObserving(id);
    model.addRow();
    EXPECT_TRUE(heard.empty());
}

// indexOf follows a row by identity as rows before it are removed, and gives an empty result once
// the row itself is gone.
TYPED_TEST(RowModelsTest, IndexOfFindsARowByIdentity) {
    TypeParam model;
    model.updateRowCount(3);
    const UUID third = model.rows()[2].id;
    EXPECT_EQ(model.indexOf(third), 2u);
    model.removeRow(0);
    EXPECT_EQ(model.indexOf(third), 1u);
    model.removeRow(1);
    EXPECT_FALSE(model.indexOf(third));
}

// Equality compares identities only: equal names and kinds with different identities are unequal,
// while an edited copy still equals its original.
TEST(CSVColumnTableRowTest, EqualityIsIdentity) {
    const CSVColumnTableRow first{UUID::random(platform::systemRandom()), "name", CSVColumnDataType::city};
    const CSVColumnTableRow twin{UUID::random(platform::systemRandom()), "name", CSVColumnDataType::city};
    EXPECT_FALSE(first == twin);
    CSVColumnTableRow edited = first;
    edited.columnName = "renamed";
    edited.dataType = CSVColumnDataType::email;
    EXPECT_TRUE(edited == first);
}

// The text is 36 characters with a hyphen at 8, the version digit 4 at 14 and a variant character
// from 8, 9, A or B at 19. Only upper-case hexadecimal digits and hyphens are allowed.
TEST(UUIDTest, VersionFourText) {
    platform::SeededRandom random(3);
    const UUID uuid = UUID::random(random);
    const std::string text = uuid.uuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
    EXPECT_NE(UUID::random(random), uuid);
}

}  // namespace
}  // namespace stubforge
