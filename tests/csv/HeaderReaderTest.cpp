// The header reader: the same header, delimiter and errors as a document
// made from the whole text, however the bytes arrive, holding a piece of the
// text at a time.

#include "CsvTestSupport.h"
#include "HeaderReadCost.h"

#include "csv/CSV.h"
#include "csv/CSVParseError.h"
#include "csv/HeaderReader.h"
#include "csv/Messages.h"

#include "ChildProcess.h"
#include "TestSupport.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace csv {
namespace {

// Serves `text` in the pieces asked for, counting what it served.
struct CountingSource {
    std::string text;
    std::size_t served = 0;

    ByteSource source() {
        return [this](std::string& buffer, std::size_t count) {
            const std::size_t take = std::min(count, text.size() - served);
            buffer.append(text, served, take);
            served += take;
            return served < text.size();
        };
    }
};

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t index = 0; index < times; ++index) {
        text += piece;
    }
    return text;
}

// One character: a letter under `marks` combining acute accents.
std::string accented(std::size_t marks) { return "a" + repeated("\u0301", marks); }

struct HeaderCase {
    const char* name;
    std::string text;
    std::vector<std::string> header;  // empty with `error` set: it fails
    CSVDelimiter delimiter;
    std::string error;
};

void PrintTo(const HeaderCase& headerCase, std::ostream* stream) { *stream << headerCase.name; }

const std::string kMalformedRows = "1,\"2\n3\"x\nab\"c\n\"open";

const HeaderCase kHeaderCases[] = {
    {"ByteOrderMarkAndCRLF",
     "\xEF\xBB\xBF"
     "a,b\r\n1,2\r\n",
     {"a", "b"},
     CSVDelimiter::comma(),
     ""},
    {"CarriageReturnsOnly", "a;b\r1;2\r", {"a", "b"}, CSVDelimiter::semicolon(), ""},
    {"QuotedLineEndInHeader", "\"a\nb\",c\n1,2", {"a\nb", "c"}, CSVDelimiter::comma(), ""},
    {"NoLineEnd", "only,row", {"only", "row"}, CSVDelimiter::comma(), ""},
    {"GuessLooksPastEmptyFirstRow", "\n\n x;y\n", {""}, CSVDelimiter::semicolon(), ""},
    {"MalformedRowBelowRefuses",
     "h1,h2\n" + kMalformedRows,
     {},
     CSVDelimiter::comma(),
     std::string(messages::kNonQuote) + "x"},
    // The end of the text closes a quote left open and drops a lone one.
    {"OpenQuoteAtTheEndReadsToTheEnd", "h1,h2\n1,2\n3,\"4\n5\n", {"h1", "h2"}, CSVDelimiter::comma(), ""},
    {"LoneQuoteAtTheEndDropped", "h1,h2\n1,2\"", {"h1", "h2"}, CSVDelimiter::comma(), ""},
    {"BadBytesBelowRefuse",
     "h1,h2\n\xFF\xFE,1\n",
     {},
     CSVDelimiter::comma(),
     std::string(messages::kInvalidUTF8) + "6"},
    // The document checks its text before it parses a row.
    {"BadBytesWinOverAMalformedRowBefore",
     "h1,h2\n1,\"2\"x\n\xC3(\n",
     {},
     CSVDelimiter::comma(),
     std::string(messages::kInvalidUTF8) + "13"},
    {"BadBytesWinOverAMalformedHeader",
     "h\"1,h2\n1,2\n\xC3(",
     {},
     CSVDelimiter::comma(),
     std::string(messages::kInvalidUTF8) + "11"},
    {"BadBytesAfterAByteOrderMarkCountFromTheText",
     "\xEF\xBB\xBF"
     "a\n\xFF",
     {},
     CSVDelimiter::comma(),
     std::string(messages::kInvalidUTF8) + "2"},
    {"QuotedLineEndsInRowsBelow", "a,b\n\"1\n2\",\"3\r\n\"\"4\"\n", {"a", "b"}, CSVDelimiter::comma(), ""},
    {"ClustersInRowsBelow",
     "a;b\n\u00e9\u0301;\U0001F469\u200D\U0001F4BB\n\u65e5\u672c;x",
     {"a", "b"},
     CSVDelimiter::semicolon(),
     ""},
    {"AccentOnCommaKeptWhole", "a,\u0301b,c\n", {"a,\u0301b", "c"}, CSVDelimiter::comma(), ""},
    // Read two bytes at a time, "a," alone would look like a comma.
    {"AccentOnCommaSplitAcrossReads", "a,\u0301;b\nx", {"a,\u0301", "b"}, CSVDelimiter::semicolon(), ""},
    {"EmptyText", "", {}, CSVDelimiter::comma(), ""},
    {"BlankText", "   ", {}, CSVDelimiter::comma(), ""},
    {"BlankTextWithTab", "  \t", {"", ""}, CSVDelimiter::tab(), ""},
    {"MalformedHeader", "a,b\"c\n1,2", {}, CSVDelimiter::comma(), std::string(messages::kNonQuote) + "c"},
    {"UnterminatedQuoteInHeader", "a,\"b\n1,2\n", {"a", "b\n1,2\n"}, CSVDelimiter::comma(), ""},
    {"BadByteInHeader", "a,b\xC3\n1", {}, CSVDelimiter::comma(), std::string(messages::kInvalidUTF8) + "3"},
    {"BadByteOnGuessedLine", "\n\na\xFF;b\n", {}, CSVDelimiter::comma(), std::string(messages::kInvalidUTF8) + "3"},
    // One character that many pieces make up.
    {"LongCharacterInRowsBelow", "h\n" + accented(700), {"h"}, CSVDelimiter::comma(), ""},
    {"LongCharacterBetweenCRLFRows",
     "a;b\r\n1;2\r\n" + accented(700) + ";3\r\n4;5\r\n",
     {"a", "b"},
     CSVDelimiter::semicolon(),
     ""},
    {"LongCharacterInQuotedHeader",
     "\"x\n" + accented(300) + "\",y\r\n1,2\r\n",
     {"x\n" + accented(300), "y"},
     CSVDelimiter::comma(),
     ""},
    {"CharacterAcrossTheEndOfAPiece",
     "h\n" + std::string(kHeaderChunkBytes - 4, 'x') + accented(8) + "\nz",
     {"h"},
     CSVDelimiter::comma(),
     ""},
    {"BadByteAfterALongCharacter",
     "h\n" + accented(700) + "\xFF",
     {},
     CSVDelimiter::comma(),
     std::string(messages::kInvalidUTF8) + "1403"},
    // Letters beyond ASCII, alone and in clusters, in names and in the rows
    // below, quoted and not.
    {"AccentedAndEastAsianNames",
     "Zo\u00eb,\"M\u00fcller, J\u00f6rg\",\u6771\u4eac,\uac01\u11a8\u1100\u1161,e\u0301\u0323\n"
     "\u00c6r\u00f8,\"\u0141\u00f3d\u017a\",\u4eac\u90fd,\uc11c\uc6b8,x\n",
     {"Zo\u00eb", "M\u00fcller, J\u00f6rg", "\u6771\u4eac", "\uac01\u11a8\u1100\u1161", "e\u0301\u0323"},
     CSVDelimiter::comma(),
     ""},
    {"EmojiAndFlagsInNames",
     "\U0001F469\u200D\U0001F4BB;\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA;\U0001F44D\U0001F3FD;\u2764\uFE0F\n1;2;3;4\n",
     {"\U0001F469\u200D\U0001F4BB", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", "\U0001F44D\U0001F3FD", "\u2764\uFE0F"},
     CSVDelimiter::semicolon(),
     ""},
    // A mark on a letter's delimiter keeps it whole, and a Greek question
    // mark is a semicolon.
    {"MarksAndLookalikesBesideLetters",
     "\u00e9;\u00e9\u0301;b\u037e\u00fcx;\u0915\u094d\u0937\n1;2\n",
     {"\u00e9", "\u00e9\u0301", "b", "\u00fcx", "\u0915\u094d\u0937"},
     CSVDelimiter::semicolon(),
     ""},
    {"MalformedRowAfterALongCharacter",
     "h\n" + accented(700) + "\n\"1\"x\n",
     {},
     CSVDelimiter::comma(),
     std::string(messages::kNonQuote) + "x"},
};

class HeaderReaderCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderReaderCases, AgreeInEveryChunking) {
    const HeaderCase& headerCase = GetParam();
    for (const std::size_t chunkBytes :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, kHeaderChunkBytes}) {
        SCOPED_TRACE(chunkBytes);
        CountingSource counting{headerCase.text};
        if (!headerCase.error.empty()) {
            try {
                readHeader(counting.source(), chunkBytes);
                ADD_FAILURE() << "no error";
            } catch (const CSVParseError& error) {
                EXPECT_EQ(error.message(), headerCase.error);
            }
            continue;
        }
        const HeaderReading reading = readHeader(counting.source(), chunkBytes);
        EXPECT_EQ(reading.header, headerCase.header);
        EXPECT_EQ(reading.delimiter, headerCase.delimiter);
    }
}

INSTANTIATE_TEST_SUITE_P(Csv, HeaderReaderCases, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A fault far past the first piece read is found: the whole text is read.
TEST(HeaderReader, ReadsTheWholeText) {
    const std::string rows = repeated("1;2\n", 1'000'000);
    const struct {
        const char* name;
        std::string tail;
        std::string error;
    } cases[] = {
        {"Fine", "", ""},
        {"MalformedLastRow", "3;\"4\"5\n", std::string(messages::kNonQuote) + "5"},
        {"BadLastByte", "\xFF", std::string(messages::kInvalidUTF8) + std::to_string(11 + rows.size())},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        CountingSource counting{"name;email\n" + rows + item.tail};
        if (item.error.empty()) {
            EXPECT_EQ(readHeader(counting.source()).header, (std::vector<std::string>{"name", "email"}));
        } else {
            try {
                readHeader(counting.source());
                ADD_FAILURE() << "no error";
            } catch (const CSVParseError& error) {
                EXPECT_EQ(error.message(), item.error);
            }
        }
        EXPECT_EQ(counting.served, counting.text.size());
    }
}

// Reading a text far larger than a piece holds a piece and the header, not
// the text. Measured in a child, whose peak is its own.
TEST(HeaderReader, ReadsALargeTextInBoundedMemory) {
    constexpr std::size_t kTextBytes = 100'000'000;
    constexpr std::size_t kAllowance = 16'000'000;
    const auto peakBytes = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    };
    const int status = platform::testing::runInChild([&] {
        static constexpr std::string_view kRow = "Ada,\"Lovelace, Augusta\",1815\r\n";
        std::size_t served = 0;
        const ByteSource rows = [&](std::string& buffer, std::size_t count) {
            if (served == 0) {
                buffer += "first,last,born\r\n";
            }
            for (std::size_t taken = 0; taken < count && served < kTextBytes; taken += kRow.size()) {
                buffer += kRow;
                served += kRow.size();
            }
            return served < kTextBytes;
        };
        const std::size_t before = peakBytes();
        try {
            if (readHeader(rows).header != std::vector<std::string>{"first", "last", "born"}) {
                return 2;
            }
        } catch (const CSVParseError&) {
            return 3;
        }
        if (served < kTextBytes) {
            return 4;
        }
        return peakBytes() - before < kAllowance ? 0 : 5;
    });
    EXPECT_EQ(status, 0) << "2: another header, 3: an error, 4: not read whole, 5: too much memory";
}

TEST(HeaderReader, ReadsOnUntilTheHeaderRowEnds) {
    // A quoted header cell longer than the first chunk.
    const std::string longCell(3 * kHeaderChunkBytes, 'q');
    CountingSource counting{"\"" + longCell + "\n\",b\n" + std::string(10'000'000, 'x')};
    const HeaderReading reading = readHeader(counting.source());
    EXPECT_EQ(reading.header, (std::vector<std::string>{longCell + "\n", "b"}));
}

// A header row without end stops at the maximum instead of eating memory.
TEST(HeaderReader, StopsAtTheMaximum) {
    const struct {
        std::size_t chunkBytes;
        std::size_t maximum;
        bool quoted;  // line ends inside a quoted cell do not end the row
        char filler;
    } cases[] = {
        {1, 10, false, 'x'},
        {3, 10, false, 'x'},
        {kHeaderChunkBytes, 1000, false, 'x'},
        {7, 1000, true, '\n'},
        {kHeaderChunkBytes, kMaximumHeaderBytes, false, 'x'},
    };
    for (const auto& [chunkBytes, maximum, quoted, filler] : cases) {
        SCOPED_TRACE(::testing::Message() << chunkBytes << " of " << maximum);
        std::size_t served = 0;
        const ByteSource endless = [&](std::string& buffer, std::size_t count) {
            if (quoted && buffer.empty()) {
                buffer += '"';
                ++served;
                return true;
            }
            buffer.append(count, filler);
            served += count;
            return true;
        };
        try {
            readHeader(endless, chunkBytes, maximum);
            ADD_FAILURE() << "no error";
        } catch (const CSVParseError& error) {
            EXPECT_EQ(error.message(), messages::kHeaderTooLong);
        }
        EXPECT_EQ(served, maximum);
    }

    // Up to the maximum, a header is read as ever, however it arrives.
    for (const std::size_t chunkBytes : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        CountingSource counting{"abc,def\n1,2"};
        const HeaderReading reading = readHeader(counting.source(), chunkBytes, 8);
        EXPECT_EQ(reading.header, (std::vector<std::string>{"abc", "def"})) << chunkBytes;
        CountingSource whole{"abc,def"};
        EXPECT_EQ(readHeader(whole.source(), chunkBytes, 8).header, (std::vector<std::string>{"abc", "def"}));
    }
}

// A character longer than the maximum is refused rather than held without
// end; shorter ones, however many and however the bytes arrive, are read.
TEST(HeaderReader, RefusesACharacterLongerThanTheMaximum) {
    const struct {
        const char* name;
        std::string text;
        std::size_t chunkBytes;
        std::size_t maximum;
        std::vector<std::size_t> pieces;  // at most these, one a read; then as asked
        bool refused;
    } cases[] = {
        {"Longer", "h\n" + accented(40), 3, 32, {}, true},
        {"Shorter", "h\n" + accented(40), 3, 100, {}, false},
        {"ManyShorterOnes", "h\n" + repeated(accented(10), 10), 3, 32, {}, false},
        {"JoinedByZeroWidthJoiners", "h\n\U0001F469" + repeated("\u200D\U0001F469", 10), 5, 32, {}, true},
        {"LongerAfterShorterOnes", "h\n" + repeated(accented(3), 20) + accented(40) + "\n", 4, 50, {}, true},
        {"LongerInOneBytePieces", "h\nabc\u0301\u0301d", 1, 4, {}, true},
        {"ShorterOnesInPiecesAsLongAsTheMaximum", "h\nab\u0301c\u0301\u0301d", 3, 3, {}, false},
        {"ShorterOnesAfterALongerOne", "h\n" + accented(20) + repeated("b\u0301", 20), 4, 50, {}, false},
        // The longer one begins in a small piece just after a shorter one,
        // then passes the maximum in one large piece.
        {"UnevenPieces",
         "h\n" + accented(2) + "b" + repeated("\u0301", 8) + "c\u0301d\u0301",
         64,
         11,
         {4, 3, 2, 1, 1, 9, 6, 3, 10},
         true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        std::size_t served = 0;
        std::size_t reads = 0;
        const ByteSource uneven = [&](std::string& buffer, std::size_t count) {
            if (reads < item.pieces.size()) {
                count = std::min(count, item.pieces[reads++]);
            }
            const std::size_t take = std::min(count, item.text.size() - served);
            buffer.append(item.text, served, take);
            served += take;
            return served < item.text.size();
        };
        try {
            const HeaderReading reading = readHeader(uneven, item.chunkBytes, item.maximum);
            EXPECT_FALSE(item.refused) << "no error";
            EXPECT_EQ(reading.header, (std::vector<std::string>{"h"}));
        } catch (const CSVParseError& error) {
            EXPECT_TRUE(item.refused) << error.what();
            EXPECT_EQ(error.message(), messages::kCharacterTooLong);
        }
    }
}

// However long one character grows, each byte read is looked at a few
// times, never again after every piece.
TEST(HeaderReader, ReadingCostsAFewPassesOverTheText) {
    constexpr std::size_t kMarks = 2 << 20;  // 4 MiB of accents
    constexpr std::size_t kMostPasses = 8;
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> header;
    } cases[] = {
        {"AccentsInRowsBelow", "h\n" + accented(kMarks), {"h"}},
        {"JoinedInRowsBelow", "h\r\n\U0001F469" + repeated("\u200D\U0001F469", kMarks / 3) + "\r\n1\r\n", {"h"}},
        {"AccentsInAQuotedHeaderCell", "\"" + accented(kMarks) + "\"\n1\n", {accented(kMarks)}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        CountingSource counting{item.text};
        detail::HeaderReadCost cost;
        EXPECT_EQ(detail::readHeader(counting.source(), kHeaderChunkBytes, kMaximumHeaderBytes, cost).header,
                  item.header);
        EXPECT_LT(cost.bytesScanned, kMostPasses * item.text.size())
            << cost.bytesScanned / item.text.size() << " passes";
    }
}

// A name longer than the bound is refused as soon as it passes it: a quote
// left open stops the read there, not at the end of the file, and the
// message names the quote, since the names the user wrote may be short.
TEST(HeaderReader, RefusesANameLongerThanTheBound) {
    constexpr std::size_t kBound = 12;
    const std::string tooLong = std::string(messages::kHeaderNameTooLong) + "12 bytes";
    const std::string openQuote =
        "a name of the header row is too long: it begins with a quote not closed within 12 bytes";
    const std::string rows = repeated("Ada,ada@example.org\n", 10 * kBound);
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> header;  // empty: refused
        const std::string* message;       // why, when refused
        bool stopsEarly;                  // the rows below are not read
    } cases[] = {
        {"AtTheBound",
         "abcdefghijkl,\"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"\n" + rows,
         {"abcdefghijkl", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
         nullptr,
         false},
        {"OnePast", "a,abcdefghijklm\n" + rows, {}, &tooLong, true},
        {"OnePastUnquotedWithAQuoteInside", "a,abcdefghijk\"\"m\n" + rows, {}, &tooLong, true},
        // Its quote closes only past the bound.
        {"OnePastInAccents", "\"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9a\",b\n" + rows, {}, &openQuote, true},
        // Its doubled quote takes it past the bound.
        {"QuotedWithADoubledQuotePastTheBound", "a,\"abcdefghijkl\"\"\"\n" + rows, {}, &openQuote, true},
        {"StrayOpeningQuote", "\"Name,Email\n" + rows, {}, &openQuote, true},
        {"StrayOpeningQuoteOfTheSecondName", "Name,\"Email\n" + rows, {}, &openQuote, true},
        // Without a line end the delimiter is known only at the end.
        {"StrayQuoteOnOneLine", "\"Name,Email" + std::string(10 * kBound, 'x'), {}, &openQuote, false},
    };
    for (const auto& item : cases) {
        for (const std::size_t chunkBytes : {std::size_t{1}, std::size_t{2}, std::size_t{5}, kHeaderChunkBytes}) {
            SCOPED_TRACE(::testing::Message() << item.name << " in chunks of " << chunkBytes);
            CountingSource counting{item.text};
            if (!item.header.empty()) {
                EXPECT_EQ(readHeader(counting.source(), chunkBytes, kMaximumHeaderBytes, kBound).header, item.header);
                continue;
            }
            try {
                readHeader(counting.source(), chunkBytes, kMaximumHeaderBytes, kBound);
                ADD_FAILURE() << "no error";
            } catch (const CSVParseError& error) {
                EXPECT_EQ(error.kind(), CSVParseError::Kind::generic);
                EXPECT_EQ(error.message(), *item.message);
            }
            if (item.stopsEarly && chunkBytes < item.text.size()) {
                EXPECT_LE(counting.served, 8 * kBound);
            }
        }
    }
}

TEST(HeaderReader, RefusesMoreCellsThanATemplateMayHave) {
    const std::string tooMany = std::string(messages::kHeaderTooManyCells) + std::to_string(kMaximumHeaderCells);
    const std::size_t most = kMaximumHeaderCells;
    const struct {
        const char* name;
        std::string text;
        std::size_t cells;  // 0: refused
    } cases[] = {
        {"AtTheMost", repeated("c,", most - 1) + "c\n1,2\n", most},
        {"EmptyCellsAtTheMost", std::string(most - 1, ';') + "\n", most},
        {"OneTooMany", repeated("c,", most) + "c\n1,2\n", 0},
        {"TrailingDelimiter", repeated("c\t", most) + "\n", 0},
        {"EmptyCellsWithoutLineEnd", std::string(most, ','), 0},
        // Line ends inside quotes do not end the row.
        {"QuotedLineEnds", repeated("\"x\ny\",", most + 5) + "z\n", 0},
    };
    for (const auto& item : cases) {
        for (const std::size_t chunkBytes : {std::size_t{1}, std::size_t{1000}, kHeaderChunkBytes}) {
            SCOPED_TRACE(::testing::Message() << item.name << " in chunks of " << chunkBytes);
            CountingSource counting{item.text};
            if (item.cells != 0) {
                EXPECT_EQ(readHeader(counting.source(), chunkBytes).header.size(), item.cells);
                continue;
            }
            try {
                readHeader(counting.source(), chunkBytes);
                ADD_FAILURE() << "no error";
            } catch (const CSVParseError& error) {
                EXPECT_EQ(error.kind(), CSVParseError::Kind::generic);
                EXPECT_EQ(error.message(), tooMany);
            }
        }
    }
}

// A 60 MB line of commas once made 63 million empty names; now it costs a
// small multiple of its bytes. Measured in a child, whose peak is its own.
TEST(HeaderReader, ALongLineOfCommasCostsAFewTimesItsBytes) {
    constexpr std::size_t kLineBytes = 60'000'000;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow memory is several times what it watches.
    constexpr std::size_t kAllowance = 8;
#else
    constexpr std::size_t kAllowance = 4;
#endif
    const auto peakBytes = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    };
    const int status = platform::testing::runInChild([&] {
        std::size_t served = 0;
        const ByteSource commas = [&](std::string& buffer, std::size_t count) {
            const std::size_t take = std::min(count, kLineBytes - served);
            buffer.append(take, ',');
            served += take;
            if (served < kLineBytes) {
                return true;
            }
            buffer += "\n1\n";
            return false;
        };
        const std::size_t before = peakBytes();
        try {
            readHeader(commas);
            return 2;
        } catch (const CSVParseError& error) {
            if (error.message() != std::string(messages::kHeaderTooManyCells) + std::to_string(kMaximumHeaderCells)) {
                return 3;
            }
        }
        return peakBytes() - before < kAllowance * kLineBytes ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << "2: no error, 3: another error, 4: too much memory";
}

TEST(HeaderReader, FileFailuresNameTheFile) {
    platform::testing::TemporaryDirectory folder;
    const auto missing = folder.path() / "missing.csv";
    try {
        readHeader(missing);
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
        EXPECT_TRUE(error.is(CSVFileError::couldNotOpen)) << error.domain() << " " << error.code();
        EXPECT_EQ(platform::posixReason(error), ENOENT);
        EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
    }
    EXPECT_THROW(readHeader(folder.path()), platform::Error);

    // Devices and pipes may never end, or block with no writer: refused
    // without reading, for the header as for the whole document.
    const auto pipe = folder.path() / "pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {std::filesystem::path("/dev/zero"), pipe}) {
        const std::string expected =
            "Could not read \"" + path.string() + "\": " + std::string(messages::kNotRegularFile);
        try {
            readHeader(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const platform::Error& error) {
            EXPECT_TRUE(error.is(CSVFileError::notRegularFile)) << error.domain() << " " << error.code();
            EXPECT_EQ(std::string(error.what()), expected);
        }
        try {
            CSV<Enumerated>::fromFile(path, "UTF-8", false);
            ADD_FAILURE() << "no error for " << path;
        } catch (const platform::Error& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
    }
}

TEST(HeaderReader, ReadsAFile) {
    platform::testing::TemporaryDirectory folder;
    const auto path = folder.path() / "people.csv";
    platform::testing::writeFile(path,
                                 "\xEF\xBB\xBF"
                                 "first\tlast\r\nAda\tLovelace\r\n");
    const HeaderReading reading = readHeader(path);
    EXPECT_EQ(reading.header, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(reading.delimiter, CSVDelimiter::tab());
}

}  // namespace
}  // namespace csv
