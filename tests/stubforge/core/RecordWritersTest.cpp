// The CSV writer by columns and the JSON writer, read back with Python's csv
// module and a JSON parser.

#include "stubforge/core/CSVUtils.h"
#include "stubforge/core/JSONWriter.h"

#include "platform/Error.h"
#include "platform/Value.h"

#include "CoreTestSupport.h"
#include "Process.h"

#include <cstdio>
#include <regex>

namespace stubforge {
namespace {

namespace fs = std::filesystem;

using testing::kStamp;

using Records = std::vector<std::vector<std::string>>;

// The records of a CSV file as Python's csv module reads them.
Records pythonCSV(const fs::path& path) {
    // A Python one-liner reads the file with csv.reader and prints the records as JSON. newline=""
    // keeps line feeds inside quoted fields, and the path is shell-quoted so spaces or quotes in
    // it do not split the command.
    const std::string command =
        "python3 -c 'import csv, json, sys; "
        "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))))' " +
        platform::testing::shellQuote(path.string());
    const auto [exitCode, output] = platform::testing::runCommand(command, false);
    // This is an EXPECT because gtest's ASSERT macros can only be used in functions that return
    // void.
    EXPECT_EQ(exitCode, 0) << "python3 could not read " << path;
    Records records;
    const auto parsed = platform::Value::fromJson(output);
    // On unreadable output an empty list is returned, so the caller's size assertion reports the
    // failure.
    if (!parsed || !parsed->asArray()) {
        ADD_FAILURE() << "no records from python3: " << output;
        return records;
    }
    for (const platform::Value& record : *parsed->asArray()) {
        std::vector<std::string> fields;
        // csv.reader yields each record as a list of strings, so every field is read as a string.
        for (const platform::Value& field : *record.asArray()) {
            fields.push_back(*field.asString());
        }
        records.push_back(std::move(fields));
    }
    return records;
}

// Each column gets a fresh random identity from the system source; the identity does not appear in
// the written file.
CSVColumnTableRow column(std::string name, CSVColumnDataType type) {
    return CSVColumnTableRow{UUID::random(platform::systemRandom()), std::move(name), type};
}

class RecordWritersTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, output folder and fixed clock, so the file names
    // end in the fixture's stamp.
    testing::WriterFixture world;
};

// Neither list fits the count of 3, so the writer falls back to numbered headers and random
// lower-case words.
TEST_F(RecordWritersTest, TemplateModeNumbersTheColumns) {
    // No rows, or as many rows as columns but not one per column: the rows
    // are set aside.
    const std::vector<std::vector<CSVColumnTableRow>> lists = {
        {},
        {column("a", CSVColumnDataType::email), column("b", CSVColumnDataType::email)},
    };
    for (const auto& columns : lists) {
        // Both lists produce the same file name under the fixed clock, which is why each file is
        // removed at the end of its turn.
        const fs::path path = CSVUtils::generateCSVByColumns(3, columns, world.context());
        EXPECT_EQ(path, world.outputFolder / (std::string("document_3columns_") + kStamp + ".csv"));
        const std::string text = testing::readFile(path);
        // 101 lines means a header plus 100 data rows. This count holds only if no field contains
        // a line feed and the last row ends with one.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
        EXPECT_TRUE(text.ends_with("\n"));
        const Records records = pythonCSV(path);
        ASSERT_EQ(records.size(), 101u);
        EXPECT_EQ(records[0], (std::vector<std::string>{"Column1", "Column2", "Column3"}));
        const std::regex word("[a-z]+");
        for (std::size_t index = 1; index < records.size(); ++index) {
            ASSERT_EQ(records[index].size(), 3u);
            for (const std::string& field : records[index]) {
                EXPECT_TRUE(std::regex_match(field, word)) << field;
            }
        }
        fs::remove(path);
    }
}

// A header with a comma, a header with a double quote and a value containing line feeds must all
// survive a read by a standard CSV parser.
TEST_F(RecordWritersTest, ColumnModeStaysCSV) {
    const std::vector<CSVColumnTableRow> columns = {
        column("last, first", CSVColumnDataType::name),
        column("say \"hi\"", CSVColumnDataType::loremParagraphs),
        column("dept;s", CSVColumnDataType::commerceDepartment),
        column("price", CSVColumnDataType::commercePrice),
    };
    // The count of 4 equals the number of columns, so the given names and kinds are used.
    const fs::path path = CSVUtils::generateCSVByColumns(4, columns, world.context());
    EXPECT_EQ(path.filename(), std::string("document_4columns_") + kStamp + ".csv");
    const std::string text = testing::readFile(path);
    // Names with "," are quoted, with ";" left alone.
    EXPECT_TRUE(text.starts_with("\"last, first\",\"say \"\"hi\"\"\",dept;s,price\n")) << text.substr(0, 80);

    // Python still finds 101 records even though the paragraphs contain line feeds, which shows
    // that those fields were quoted.
    const Records records = pythonCSV(path);
    ASSERT_EQ(records.size(), 101u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"last, first", "say \"hi\"", "dept;s", "price"}));
    const std::regex price("\\d{1,2}\\.\\d{1,2}");
    for (std::size_t index = 1; index < records.size(); ++index) {
        const auto& record = records[index];
        ASSERT_EQ(record.size(), 4u) << index;
        // Paragraphs keep their line feeds inside the quoted field.
        EXPECT_EQ(std::count(record[1].begin(), record[1].end(), '\n'), 2);
        for (const std::string& field : record) {
            // Only data rows are checked; the header at index 0 keeps its comma and semicolon.
            EXPECT_EQ(field.find_first_of(",;"), std::string::npos) << field;
        }
        EXPECT_TRUE(std::regex_match(record[3], price)) << record[3];
    }
}

// A field is quoted only when it holds a comma, a double quote, a line feed or a carriage return,
// and each inner quote is doubled. Semicolons and the empty field stay bare.
TEST_F(RecordWritersTest, QuotingRule) {
    struct Case {
        const char* field;
        const char* written;
    };
    const Case cases[] = {
        {"plain words", "plain words"},
        {"semi;colon", "semi;colon"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(CSVUtils::quotedField(item.field), item.written) << item.field;
    }
}

TEST_F(RecordWritersTest, AnEmptyOneFieldRowIsNoBlankLine) {
    const std::vector<CSVColumnTableRow> columns = {column("", CSVColumnDataType::loremWord)};
    const fs::path path = CSVUtils::generateCSVByColumns(1, columns, world.context());
    EXPECT_TRUE(testing::readFile(path).starts_with("\"\"\n"));
    const Records records = pythonCSV(path);
    ASSERT_EQ(records.size(), 101u);
    EXPECT_EQ(records[0], std::vector<std::string>{""});
}

// The fields are given as b, a, text, but the keys must come out sorted. Every value is a JSON
// string, the price included.
TEST_F(RecordWritersTest, JSONRecordsSortKeysAndHoldStrings) {
    const std::vector<CSVColumnTableRow> fields = {
        column("b", CSVColumnDataType::name),
        column("a", CSVColumnDataType::commercePrice),
        column("text", CSVColumnDataType::loremParagraphs),
    };
    const fs::path path = generateJSONFile(3, fields, world.context());
    EXPECT_EQ(path, world.outputFolder / (std::string("document_3rows_") + kStamp + ".json"));
    const std::string text = testing::readFile(path);
    // "[", records joined by "," with nothing between them, "]"; each record
    // pretty-printed, keys in order.
    const std::string record = R"(\{\n  "a": "[0-9.]+",\n  "b": "[^"\n]+",\n  "text": "[^"\n]+"\n\})";
    // Exactly three records appear, with nothing between "}," and the next "{", and nothing before
    // "[" or after "]".
    EXPECT_TRUE(std::regex_match(text, std::regex("\\[" + record + "," + record + "," + record + "\\]"))) << text;

    const auto parsed = platform::Value::fromJson(text);
    ASSERT_TRUE(parsed && parsed->asArray());
    ASSERT_EQ(parsed->asArray()->size(), 3u);
    for (const platform::Value& item : *parsed->asArray()) {
        ASSERT_TRUE(item.asDictionary());
        EXPECT_EQ(item.asDictionary()->size(), 3u);
        for (const auto& [key, value] : *item.asDictionary()) {
            EXPECT_TRUE(value.isString()) << key;
        }
        // After parsing, the escaped line feeds are real line feeds again.
        EXPECT_NE(item.find("text")->asString()->find('\n'), std::string::npos);
    }
}

// The count 0 still writes a file, containing only "[]", and an empty field list writes one "{}"
// per record.
TEST_F(RecordWritersTest, JSONRecordCounts) {
    const std::vector<CSVColumnTableRow> fields = {column("Field1", CSVColumnDataType::city)};
    const fs::path empty = generateJSONFile(0, fields, world.context());
    EXPECT_EQ(empty.filename(), std::string("document_0rows_") + kStamp + ".json");
    EXPECT_EQ(testing::readFile(empty), "[]");

    const fs::path one = generateJSONFile(1, fields, world.context());
    const std::string text = testing::readFile(one);
    // A city value is assumed to contain neither a comma nor a quote, which the pattern forbids.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\{\n  "Field1": "[^",]+"\n\}\])"))) << text;

    const fs::path noFields = generateJSONFile(2, {}, world.context());
    EXPECT_EQ(testing::readFile(noFields), "[{},{}]");
}

// When two fields share the name "x", only the later one, the email, is kept, so each record has
// two keys.
TEST_F(RecordWritersTest, TheLaterOfTwoSameNamedFieldsWins) {
    const std::vector<CSVColumnTableRow> fields = {
        column("x", CSVColumnDataType::name),
        column("y", CSVColumnDataType::city),
        column("x", CSVColumnDataType::email),
    };
    const fs::path path = generateJSONFile(20, fields, world.context());
    const std::string text = testing::readFile(path);
    const auto parsed = platform::Value::fromJson(text);
    ASSERT_TRUE(parsed && parsed->asArray());
    for (const platform::Value& item : *parsed->asArray()) {
        ASSERT_EQ(item.asDictionary()->size(), 2u);
        EXPECT_NE(item.find("x")->asString()->find('@'), std::string::npos);
    }
    // One key per name in the text too, not only after parsing.
    std::size_t keys = 0;
    // Twenty records with one key each give exactly 20 occurrences; a record that wrote both
    // values would raise the count.
    for (std::size_t at = text.find("\"x\":"); at != std::string::npos; at = text.find("\"x\":", at + 1)) {
        ++keys;
    }
    EXPECT_EQ(keys, 20u);
}

TEST_F(RecordWritersTest, BadCountsAndCancellationLeaveNothing) {
    const std::vector<CSVColumnTableRow> fields = {column("a", CSVColumnDataType::city)};
    // Zero columns and negative counts throw for both writers.
    EXPECT_THROW(CSVUtils::generateCSVByColumns(0, {}, world.context()), platform::Error);
    EXPECT_THROW(CSVUtils::generateCSVByColumns(-2, fields, world.context()), platform::Error);
    EXPECT_THROW(generateJSONFile(-1, fields, world.context()), platform::Error);
    platform::CancellationToken cancel;
    // The token is cancelled before the call, so each writer meets the cancellation on its first
    // check.
    cancel.cancel();
    EXPECT_THROW(CSVUtils::generateCSVByColumns(1, fields, world.context(&cancel)), platform::Error);
    EXPECT_THROW(generateJSONFile(5, fields, world.context(&cancel)), platform::Error);
    // No file of any kind is left in the output folder, not even a partial one.
    EXPECT_EQ(world.outputCount(), 0u);
}

TEST_F(RecordWritersTest, TheSameSeedWritesTheSameRecords) {
    const std::vector<CSVColumnTableRow> columns = {column("n", CSVColumnDataType::name),
                                                    column("e", CSVColumnDataType::email)};
    std::vector<std::string> files;
    for (int run = 0; run < 2; ++run) {
        // The fixture's source is reseeded before each run. The context is built after that, so it
        // draws from the fresh sequence.
        world.random = platform::SeededRandom(42);
        // The fixed clock gives both runs the same file name, so each file is read and then
        // removed.
        const fs::path path = CSVUtils::generateCSVByColumns(2, columns, world.context());
        files.push_back(testing::readFile(path));
        fs::remove(path);
    }
    EXPECT_EQ(files[0], files[1]);
}

}  // namespace
}  // namespace stubforge
