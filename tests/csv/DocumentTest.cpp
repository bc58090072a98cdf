// The CSV document: construction, row enumeration, files and encodings.

#include "CsvTestSupport.h"

#include "csv/CSVParseError.h"
#include "csv/Messages.h"

#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace csv {
namespace {

using testing::Rows;

// With no delimiter given, the semicolon is guessed from the header line; the byte order mark is
// gone from text(), and rows() holds only the data rows, keyed by header, with the final CRLF
// adding no row.
TEST(Document, DropsByteOrderMarkAndGuessesDelimiter) {
    const CSV<Named> document(
        "\xEF\xBB\xBF"
        "id;name\r\n1;Ada\r\n",
        true);
    EXPECT_EQ(document.text(), "id;name\r\n1;Ada\r\n");
    EXPECT_EQ(document.header(), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(document.delimiter(), CSVDelimiter::semicolon());
    EXPECT_EQ(document.rows(), (std::vector<Named::Row>{{{"id", "1"}, {"name", "Ada"}}}));
}

TEST(Document, MalformedDataRowFailsConstructionUnlessBeyondTheLimit) {
    const std::string text = "a,b\n1,2\n3,x\"y\n";
    try {
        // The third line has a quote inside an unquoted field followed by y, so construction
        // throws, and the message ends with that character.
        CSV<Named>(text, CSVDelimiter::comma(), true);
        ADD_FAILURE() << "no error";
    } catch (const CSVParseError& error) {
        EXPECT_EQ(error.kind(), CSVParseError::Kind::quotation);
        EXPECT_EQ(error.message(), std::string(messages::kNonQuote) + "y");
    }
    // With a limit of 1 only the first data row is read and the malformed row is never reached, so
    // construction succeeds.
    const CSV<Enumerated> limited(text, CSVDelimiter::comma(), false, 1);
    EXPECT_EQ(limited.rows(), (Rows{{"1", "2"}}));
}

TEST(Document, TextThatIsNotUTF8FailsConstruction) {
    try {
        // The bytes after the header are not well-formed UTF-8, which is a generic error rather
        // than a quotation one.
        CSV<Enumerated>("a,b\n\xC0\x80", CSVDelimiter::comma(), false);
        ADD_FAILURE() << "no error";
    } catch (const CSVParseError& error) {
        EXPECT_EQ(error.kind(), CSVParseError::Kind::generic);
    }
}

struct EnumerationCase {
    const char* name;
    // limitTo is an exclusive end row counted from the header at 0, not a count: 3 from start 1
    // gives rows 1 and 2.
    std::optional<std::int64_t> limitTo;
    std::int64_t startAt;
    Rows expected;
};

void PrintTo(const EnumerationCase& enumerationCase, std::ostream* stream) { *stream << enumerationCase.name; }

const EnumerationCase kEnumerationCases[] = {
    {"AllFromHeader", std::nullopt, 0, {{"h"}, {"1", "x"}, {"2"}, {"3"}}},
    {"UpToRowThree", 3, 1, {{"1", "x"}, {"2"}}},
    {"EndAtStartGivesNone", 2, 2, {}},
    {"EndBeforeStartGivesNone_mended", 1, 3, {}},
};

class RowEnumeration : public ::testing::TestWithParam<EnumerationCase> {};

// Rows come as parsed, the header included at start 0, and short rows keep their own length: "2"
// stays one cell, where rows() fills short rows up.
TEST_P(RowEnumeration, HandsOverRowsAsParsed) {
    const EnumerationCase& enumerationCase = GetParam();
    const CSV<Enumerated> document("h\n1,x\n2\n3", CSVDelimiter::comma(), false);
    Rows rows;
    document.forEachRowAsArrayLimitTo(enumerationCase.limitTo, enumerationCase.startAt,
                                      [&](std::vector<std::string> row) { rows.push_back(std::move(row)); });
    EXPECT_EQ(rows, enumerationCase.expected);
}

INSTANTIATE_TEST_SUITE_P(Csv, RowEnumeration, ::testing::ValuesIn(kEnumerationCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Document, EnumeratesRowsAsDictionariesByHeader) {
    // Row "4" is filled up to the longest row's three cells; the repeated "a" takes its last cell,
    // which is empty, so both names map to "".
    const CSV<Enumerated> document("a,b,a\n1,2,3\n4", CSVDelimiter::comma(), false);
    std::vector<Named::Row> rows;
    document.forEachRowAsDictionary([&](Named::Row row) { rows.push_back(std::move(row)); });
    EXPECT_EQ(rows, (std::vector<Named::Row>{{{"a", "3"}, {"b", "2"}}, {{"a", ""}, {"b", ""}}}));
}

TEST(Document, NamedViewWritesByHeaderOrder) {
    const CSV<Named> document("b,a\n1,\"x,y\"\n", CSVDelimiter::comma(), false);
    // The input's final line end is not written back, and only the field holding a comma is
    // quoted.
    EXPECT_EQ(document.serialized(), "b,a\n1,\"x,y\"");
    EXPECT_EQ(document.description(), document.serialized());
    Named edited = document.content();
    // The new row lacks b, so it is written with an empty cell in b's place, in header order.
    edited.rows.push_back({{"a", "only a"}});
    EXPECT_EQ(edited.serialize(document.header(), document.delimiter()), "b,a\n1,\"x,y\"\n,only a");
}

TEST(Document, ReadsFilesInTheirEncoding) {
    platform::testing::TemporaryDirectory folder;
    const auto latin1 = folder.path() / "latin1.csv";
    platform::testing::writeFile(latin1, "caf\xE9;cr\xE8me\n1;2\n");
    // The Latin-1 bytes come out as UTF-8, and the semicolon is guessed from the decoded text.
    const auto document = CSV<Enumerated>::fromFile(latin1, "ISO-8859-1", true);
    EXPECT_EQ(document.header(), (std::vector<std::string>{"caf\u00E9", "cr\u00E8me"}));
    EXPECT_EQ(document.delimiter(), CSVDelimiter::semicolon());

    const auto utf16 = folder.path() / "utf16.csv";
    // The explicit length 8 keeps the null byte of each UTF-16 unit, where building from the
    // literal alone would stop at the first.
    platform::testing::writeFile(utf16, std::string("\xFF\xFE"
                                                    "a\0,\0b\0",
                                                    8));
    EXPECT_EQ(CSV<Enumerated>::fromFile(utf16, CSVDelimiter::comma(), "UTF-16", false).header(),
              (std::vector<std::string>{"a", "b"}));
}

// A resource of the bundle is read as its file would be; one the bundle
// lacks gives no document, and nothing is thrown.
TEST(Document, ReadsBundleResourcesAndFindsNoneWhereTheBundleHasNone) {
    platform::testing::TemporaryDirectory folder;
    platform::testing::writeFile(folder.path() / "people.csv", "name|age\nAda|36\n");
    platform::testing::writeFile(folder.path() / "plain", "a;b\n1;2\n");
    const platform::Bundle bundle(folder.path());
    // A pipe is not guessed, so without a given delimiter the header line of people stays one
    // cell; an empty extension finds the file named plain.
    const struct {
        const char* name;
        std::string_view resource;
        std::string_view extension;
        std::optional<CSVDelimiter> delimiter;           // none: guessed
        std::optional<std::vector<std::string>> header;  // none: no document
    } cases[] = {
        {"given delimiter", "people", "csv", CSVDelimiter::character("|"), std::vector<std::string>{"name", "age"}},
        {"guessed delimiter", "people", "csv", std::nullopt, std::vector<std::string>{"name|age"}},
        {"no extension", "plain", "", std::nullopt, std::vector<std::string>{"a", "b"}},
        {"missing name", "nobody", "csv", std::nullopt, std::nullopt},
        {"missing name, given delimiter", "nobody", "csv", CSVDelimiter::comma(), std::nullopt},
        {"wrong extension", "people", "tsv", std::nullopt, std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::optional<CSV<Named>> document =
            item.delimiter
                ? CSV<Named>::fromResource(item.resource, item.extension, bundle, *item.delimiter, kUTF8, false)
                : CSV<Named>::fromResource(item.resource, item.extension, bundle, kUTF8, false);
        // A document exists exactly when a header is expected; a missing resource gives none
        // without throwing.
        ASSERT_EQ(document.has_value(), item.header.has_value());
        if (document) {
            EXPECT_EQ(document->header(), *item.header);
            EXPECT_EQ(document->rows().size(), 1u);
        }
    }
}

// Each failure has its code, and the reason of the layer below (the OS,
// ICU) travels under it.
TEST(Document, FileReadFailuresThrowPlatformErrors) {
    platform::testing::TemporaryDirectory folder;
    const auto notUTF8 = folder.path() / "bad.csv";
    platform::testing::writeFile(notUTF8, "caf\xE9\n");
    // Only a path that is not there, or is a folder, carries an InputFile error beneath; an
    // unknown encoding carries an ICU one, and text not in its encoding carries none.
    const struct {
        const char* name;
        std::filesystem::path path;
        std::string_view encoding;
        CSVFileError code;
        std::string_view underlyingDomain;  // empty: none
    } cases[] = {
        {"not UTF-8", notUTF8, kUTF8, CSVFileError::notInEncoding, ""},
        {"missing", folder.path() / "missing.csv", kUTF8, CSVFileError::couldNotOpen, "InputFile"},
        {"a folder", folder.path(), kUTF8, CSVFileError::couldNotRead, "InputFile"},
        {"unknown encoding", notUTF8, "no-such-encoding", CSVFileError::unknownEncoding, kICUErrorDomain},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        try {
            CSV<Enumerated>::fromFile(item.path, item.encoding, false);
            ADD_FAILURE() << "no error";
        } catch (const platform::Error& error) {
            EXPECT_TRUE(error.is(item.code)) << error.domain() << " " << error.code() << ": " << error.what();
            const platform::Error* underlying = error.underlyingError();
            // An absent underlying error reads as an empty domain, matching the cases that expect
            // none.
            EXPECT_EQ(underlying == nullptr ? std::string_view() : std::string_view(underlying->domain()),
                      item.underlyingDomain);
        }
    }
}

TEST(Document, SerializedDataIsAbsentWhenTheEncodingCannotHoldTheText) {
    // The accented e fits one Latin-1 byte and two UTF-8 bytes; the Japanese characters have no
    // Latin-1 form, so that encoding gives nullopt rather than a throw or a substitute.
    const CSV<Enumerated> french("caf\u00E9\n1", CSVDelimiter::comma(), false);
    EXPECT_EQ(french.serializedData("ISO-8859-1"), std::optional<std::string>("caf\xE9\n1"));
    EXPECT_EQ(french.serializedData(kUTF8), std::optional<std::string>("caf\u00E9\n1"));
    const CSV<Enumerated> japanese("\u65E5\u672C\n1", CSVDelimiter::comma(), false);
    EXPECT_EQ(japanese.serializedData("ISO-8859-1"), std::nullopt);
}

}  // namespace
}  // namespace csv
