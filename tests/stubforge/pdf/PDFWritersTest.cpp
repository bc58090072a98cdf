/*
 * Tests the PDF writers: generatePDFByPageCount and generatePDFBySize write named files into the
 * fixture's output folder, padFileWithSpaces grows a PDF to an exact byte count, and
 * makePDFGenerationError builds the generators' setup errors. Each test gets a fresh
 * WriterFixture, whose context() hands the writers the output folder, settings and clock, and
 * optionally a cancellation token. Finished files are inspected with external tools through
 * graphics_test (page info, word boxes, fonts) and with qpdf --check. Refusal tests expect a
 * platform::Error carrying a specific code, and then check through outputCount() that no file was
 * left behind.
 */
#include "stubforge/pdf/PDFWriters.h"

#include "stubforge/pdf/DocumentSupport.h"

#include "DummyPDF.h"
#include "stubforge/pdf/PDFErrors.h"
#include "stubforge/pdf/PDFTexts.h"

#include "ChildProcess.h"
#include "CoreTestSupport.h"
#include "PdfTools.h"

#include "stubforge/core/Options.h"

#include "platform/ErrorCodes.h"

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <functional>

namespace stubforge {
namespace {

namespace fs = std::filesystem;

// Clock stamp expected in every output file name; the reproducibility test looks for the same
// instant in the PDF's metadata.
constexpr const char* kStamp = "20261208065016";

class PDFWritersTest : public ::testing::Test {
protected:
    // Fresh per test; it supplies the output folder, the defaults store, a temporary root,
    // context() and outputCount().
    testing::WriterFixture world;

    // Runs a shell tool on the quoted path and returns only its exit code; qpdf --check exits with
    // 0 when it finds no structural errors.
    static int exitCodeOf(const std::string& command, const fs::path& pdf) {
        return graphics_test::run(command + " " + graphics_test::quoted(pdf)).exitCode;
    }

    // Reads the number after "Pages:" in the info output, e.g. "Pages:          7" gives 7 because
    // stoi skips the leading spaces; -1 when the label is missing.
    static int pageCountOf(const fs::path& pdf) {
        const std::string info = graphics_test::infoOf(pdf);
        const auto at = info.find("Pages:");
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
    }

    // Checks that `pdf` has `pages` US Letter pages, each with the dummy line
    // centred across the page and standing on the baseline 378 pt above the
    // bottom edge (414 pt below the top).
    static void expectDummyPages(const fs::path& pdf, int pages) {
        ASSERT_EQ(pageCountOf(pdf), pages);
        EXPECT_NE(graphics_test::infoOf(pdf).find("Page size:       612 x 792 pts (letter)"), std::string::npos);
        EXPECT_EQ(exitCodeOf("qpdf --check", pdf), 0);
        const auto words = graphics_test::wordsOf(pdf);
        for (int page = 0; page < pages; ++page) {
            std::vector<graphics_test::Word> line;
            for (const auto& word : words) {
                if (word.page == page) {
                    line.push_back(word);
                }
            }
            // Words come back in reading order, so the three words of one page must rebuild the
            // dummy line exactly.
            ASSERT_EQ(line.size(), 3u) << "page " << page;
            EXPECT_EQ(line[0].text + " " + line[1].text + " " + line[2].text, pdf_texts::kDummyLine);
            // The midpoint of the first word's left edge and the last word's right edge must lie
            // within 1 pt of 306, half the 612 pt width.
            EXPECT_NEAR((line.front().xMin + line.back().xMax) / 2, 306, 1) << "page " << page;
            // Word boxes are measured from the top: the middle word must reach at least 20 pt
            // above the baseline at 414, and its bottom may hang at most 12 pt below it.
            EXPECT_LT(line[1].yMin, 414 - 20);
            EXPECT_GT(line[1].yMax, 414);
            EXPECT_LT(line[1].yMax, 414 + 12);
        }
        // Every font must be embedded, so the file renders the same without the fonts installed.
        for (const auto& font : graphics_test::fontsOf(pdf)) {
            EXPECT_TRUE(font.embedded) << font.name;
        }
    }
};

// ---- By page count

TEST_F(PDFWritersTest, ByPageCountWritesCentredDummyPages) {
    struct Case {
        std::int64_t count;
        const char* text;
    };
    // "007" and "+1" show that the text only has to name the count; it is copied verbatim into the
    // file name.
    const Case cases[] = {{7, "7"}, {7, "007"}, {1, "+1"}, {12, "12"}};
    for (const Case& item : cases) {
        const fs::path path = generatePDFByPageCount(item.count, item.text, world.context());
        // Name pattern document_<text>pages_<stamp>.pdf, e.g. document_007pages_<stamp>.pdf for
        // the second case.
        EXPECT_EQ(path, world.outputFolder / (std::string("document_") + item.text + "pages_" + kStamp + ".pdf"));
        expectDummyPages(path, static_cast<int>(item.count));
    }
}

// 1000 is the largest count accepted (1001 is refused below); the last page must still carry the
// dummy text.
TEST_F(PDFWritersTest, ByPageCountReachesTheLargestCount) {
    const fs::path path = generatePDFByPageCount(1000, "1000", world.context());
    EXPECT_EQ(pageCountOf(path), 1000);
    EXPECT_EQ(exitCodeOf("qpdf --check", path), 0);
    EXPECT_NE(graphics_test::pageText(path, 1000).find("Stubforge"), std::string::npos);
}

TEST_F(PDFWritersTest, ByPageCountRefusesCountsOutsideTheRangeAndWritesNothing) {
    struct Case {
        std::int64_t count;
        const char* text;
        PDFGeneratorError code;
    };
    constexpr auto outOfRange = PDFGeneratorError::invalidPageCount;
    constexpr auto mismatch = PDFGeneratorError::pageCountTextMismatch;
    // The first four counts are out of range; the rest are in range but their text is not exactly
    // that number (a path, empty, a trailing space, the wrong sign).
    const Case cases[] = {{0, "0", outOfRange},         {-3, "-3", outOfRange}, {1001, "1001", outOfRange},
                          {INT64_MIN, "x", outOfRange}, {7, "x", mismatch},     {7, "8", mismatch},
                          {7, "../7", mismatch},        {7, "", mismatch},      {7, "7 ", mismatch},
                          {7, "-7", mismatch}};
    // A folder that is not there yet shows that nothing was even prepared.
    const fs::path notYet = world.outputFolder / "not-yet";
    // The custom folder does not exist yet and XDG_DATA_HOME points inside the temporary root, so
    // the checks after the loop also catch a folder created before the refusal.
    world.defaults->set("customFolderPath", notYet.string());
    platform::testing::ScopedEnvironment data("XDG_DATA_HOME", (world.root.path() / "fallback").c_str());
    for (const Case& item : cases) {
        try {
            generatePDFByPageCount(item.count, item.text, world.context());
            ADD_FAILURE() << "accepted " << item.count << " as \"" << item.text << "\"";
        } catch (const platform::Error& error) {
            EXPECT_TRUE(error.is(item.code)) << item.text << ": " << error.domain() << " " << error.code();
        }
    }
    EXPECT_EQ(world.outputCount(), 0u);
    EXPECT_FALSE(fs::exists(world.root.path() / "fallback"));
}

// The document generators' setup failures: one domain, two codes, each with
// its own text, and the drawing layer's error kept underneath.
TEST(PDFGenerationErrorTest, EachCodeCarriesItsDomainNumberAndText) {
    struct Case {
        PDFGenerationError code;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {PDFGenerationError::unableToCreateDataConsumer, 1, "Unable to create CGDataConsumer"},
        {PDFGenerationError::unableToCreateContext, 2, "Unable to create CGContext"},
    };
    const platform::Error cause("Cairo", 1, "out of memory");
    // The plain error and the one wrapping a Cairo cause must report the same domain, number and
    // text; only the wrapped one keeps the cause underneath.
    for (const Case& item : cases) {
        for (const platform::Error& error :
             {makePDFGenerationError(item.code), makePDFGenerationError(item.code, cause)}) {
            EXPECT_EQ(error.domain(), "PDFGeneration");
            EXPECT_EQ(error.code(), item.number);
            EXPECT_STREQ(error.what(), item.text);
        }
        const platform::Error wrapped = makePDFGenerationError(item.code, cause);
        ASSERT_NE(wrapped.underlyingError(), nullptr);
        EXPECT_EQ(wrapped.underlyingError()->domain(), "Cairo");
    }
}

// The same request twice gets a "_2" suffix instead of overwriting the first file, and both files
// must match byte for byte because the clock is fixed.
TEST_F(PDFWritersTest, UnderAFixedClockTheDummyPdfIsReproducible) {
    const fs::path first = generatePDFByPageCount(3, "3", world.context());
    const fs::path second = generatePDFByPageCount(3, "3", world.context());
    EXPECT_EQ(second.filename(), std::string("document_3pages_") + kStamp + "_2.pdf");
    EXPECT_EQ(testing::readFile(first), testing::readFile(second));
    // With -isodates the info output shows the metadata date in ISO form, which must be the
    // fixture's stamp.
    EXPECT_NE(graphics_test::infoOf(first, "-isodates").find("2026-12-08T06:50:16"), std::string::npos);
}

// ---- By size

TEST_F(PDFWritersTest, DummyBySizeHasTheExactSizeAndStaysValid) {
    // Size of the unpadded dummy; every expected size below is measured against it.
    const std::uint64_t natural = renderDummyPDF(kSizedDummyPageCount, world.context()).size();
    struct Case {
        const char* text;
        double size;
        std::uint64_t bytes;
    };
    // Sizes are decimal megabytes, e.g. 1.5 gives 1,500,000 bytes; 0.01 asks for 10,000 bytes, and
    // a target below the natural size leaves the file unpadded rather than cut short.
    const Case cases[] = {
        {"0.01", 0.01, std::max<std::uint64_t>(10'000, natural)},
        {"1.5", 1.5, 1'500'000},
        {"2.000001", 2.000001, 2'000'001},
        {"0.000001", 0.000001, natural},  // one byte: far below the two pages
    };
    for (const Case& item : cases) {
        const fs::path path =
            generatePDFBySize(item.text, ContentType::dummy, ContentSize::small, item.size, world.context());
        std::string label = item.text;
        // The dots in the size text become underscores in the name, e.g. "1.5" gives
        // document_1_5MB_<stamp>.pdf.
        std::replace(label.begin(), label.end(), '.', '_');
        EXPECT_EQ(path, world.outputFolder / ("document_" + label + "MB_" + kStamp + ".pdf"));
        EXPECT_EQ(fs::file_size(path), item.bytes) << item.text;
        expectDummyPages(path, kSizedDummyPageCount);
        // The padding stands before the final startxref line; the file still
        // ends with the PDF's own end marker.
        const std::string bytes = testing::readFile(path);
        EXPECT_EQ(bytes.substr(bytes.size() - 6), "%%EOF\n");
        const auto startxref = bytes.rfind("\nstartxref\n");
        ASSERT_NE(startxref, std::string::npos);
        // Every padding byte lies between the trailer's closing ">>" and "\nstartxref\n", and all
        // of them are spaces; e.g. for 1.5 that is 1,500,000 minus the natural size.
        const auto trailerEnd = bytes.rfind(">>", startxref);
        const std::uint64_t padding = item.bytes - natural;
        EXPECT_EQ(startxref - (trailerEnd + 2), padding);
        EXPECT_EQ(bytes.find_first_not_of(' ', trailerEnd + 2), startxref);
        fs::remove(path);
    }
}

TEST_F(PDFWritersTest, BySizeRefusesSizesThatAreNoSize) {
    struct Case {
        const char* text;
        double size;
        ContentType type;
        PDFGeneratorError code;
    };
    // Documents ignore the size, but a size that is none is refused for
    // every type; the size text only names dummy files.
    constexpr auto noSize = PDFGeneratorError::invalidSize;
    constexpr auto badText = PDFGeneratorError::invalidSizeText;
    // Size checks run for every content type, invoice and cv included: zero, negative, NaN,
    // infinity and 50000.1 count as no size; an empty or path-like text is refused on its own.
    const Case cases[] = {{"0", 0.0, ContentType::dummy, noSize},
                          {"-1", -1.0, ContentType::invoice, noSize},
                          {"nan", std::nan(""), ContentType::dummy, noSize},
                          {"inf", INFINITY, ContentType::cv, noSize},
                          {"50000.1", 50000.1, ContentType::dummy, noSize},
                          {"", 1.0, ContentType::dummy, badText},
                          {"../1", 1.0, ContentType::dummy, badText}};
    for (const Case& item : cases) {
        try {
            generatePDFBySize(item.text, item.type, ContentSize::small, item.size, world.context());
            ADD_FAILURE() << "accepted \"" << item.text << "\"";
        } catch (const platform::Error& error) {
            EXPECT_TRUE(error.is(item.code)) << item.text << ": " << error.domain() << " " << error.code();
        }
    }
    EXPECT_EQ(world.outputCount(), 0u);
}

TEST_F(PDFWritersTest, WriteFailuresThrowAndLeaveNothing) {
    // Runs in a child so the 200,000-byte file size limit stays out of the test process; with
    // SIGXFSZ ignored, an oversized write fails with an error instead of killing the process.
    const int status = platform::testing::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{200000, 200000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            generatePDFBySize("1", ContentType::dummy, ContentSize::small, 1.0, world.context());
        } catch (const platform::Error& error) {
            // The child exits with 0 only when the error text names the output folder; 4 when it
            // names something else, 5 when nothing was thrown.
            return std::string(error.what()).find(world.outputFolder.string()) != std::string::npos ? 0 : 4;
        }
        return 5;
    });
    EXPECT_EQ(status, 0);

    // A folder where the output folder should be: neither writer gets a file out.
    world.defaults->set("useCustomFolder", false);
    platform::testing::ScopedEnvironment data("XDG_DATA_HOME", (world.root.path() / "data").c_str());
    fs::create_directories(world.root.path() / "data");
    testing::writeFile(world.root.path() / "data" / "Stubforge", "a file, not a folder");
    EXPECT_THROW(generatePDFByPageCount(2, "2", world.context()), platform::Error);
    EXPECT_THROW(generatePDFBySize("1", ContentType::dummy, ContentSize::small, 1.0, world.context()), platform::Error);
    EXPECT_EQ(world.outputCount(), 0u);
}

TEST_F(PDFWritersTest, CancellationStopsTheWriteAndLeavesNothing) {
    // Cancelled before either call, so each writer must throw OutputFileError::cancelled and leave
    // no file.
    platform::CancellationToken cancel;
    cancel.cancel();
    const std::function<void()> writes[] = {
        [&] { generatePDFByPageCount(5, "5", world.context(&cancel)); },
        [&] { generatePDFBySize("5", ContentType::dummy, ContentSize::small, 5.0, world.context(&cancel)); },
    };
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "no error";
        } catch (const platform::Error& error) {
            EXPECT_TRUE(error.is(platform::OutputFileError::cancelled)) << error.domain() << " " << error.code();
        }
    }
    EXPECT_EQ(world.outputCount(), 0u);
}

// ---- Padding

TEST(PadFileWithSpacesTest, PadsBeforeTheLastStartxrefLine) {
    struct Case {
        std::string pdf;
        std::uint64_t count;
        std::string expected;
    };
    const std::string lf = "%PDF-1.5\n<<>>\nstartxref\n9\n%%EOF\n";
    const std::string crlf = "%PDF-1.5\r\n<<>>\r\nstartxref\r\n9\r\n%%EOF\r\n";
    // An updated file has a startxref per revision; only the last one counts.
    const std::string updated = "%PDF\nstartxref\n1\n%%EOF\n<<>>\nstartxref\n2\n%%EOF\n";
    // Spaces go right before the line break that ends the line preceding the last startxref, e.g.
    // lf with 3 gives "<<>>   \nstartxref"; with CRLF they go before "\r\n", and 0 leaves the
    // bytes unchanged.
    const Case cases[] = {
        {lf, 0, lf},
        {lf, 3, "%PDF-1.5\n<<>>   \nstartxref\n9\n%%EOF\n"},
        {crlf, 2, "%PDF-1.5\r\n<<>>  \r\nstartxref\r\n9\r\n%%EOF\r\n"},
        {updated, 1, "%PDF\nstartxref\n1\n%%EOF\n<<>> \nstartxref\n2\n%%EOF\n"},
    };
    platform::testing::TemporaryDirectory folder;
    int index = 0;
    for (const Case& item : cases) {
        // Each case writes to its own file; commit() returns the finished path, which is then read
        // back.
        platform::OutputFile file(folder.path() / ("padded" + std::to_string(index++) + ".pdf"));
        padFileWithSpaces(file, std::as_bytes(std::span(item.pdf.data(), item.pdf.size())), item.count);
        EXPECT_EQ(testing::readFile(file.commit()), item.expected);
    }
    // 64,001 spaces: a chunk and one more, all of them there.
    platform::OutputFile large(folder.path() / "large.pdf");
    padFileWithSpaces(large, std::as_bytes(std::span(lf.data(), lf.size())), 64'001);
    const std::string padded = testing::readFile(large.commit());
    EXPECT_EQ(padded.size(), lf.size() + 64'001);
    // "%PDF-1.5\n<<>>" is 13 bytes long, so the run of spaces starts at index 13 and the first
    // non-space after it must be the original "\n".
    EXPECT_EQ(padded.find_first_not_of(' ', 13), 13u + 64'001);

    // Input without a startxref line is refused as notAPDF.
    platform::OutputFile notPdf(folder.path() / "not.pdf");
    const std::string text = "no cross-reference here";
    try {
        padFileWithSpaces(notPdf, std::as_bytes(std::span(text.data(), text.size())), 5);
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
        EXPECT_TRUE(error.is(PDFGeneratorError::notAPDF)) << error.domain() << " " << error.code();
    }
}

}  // namespace
}  // namespace stubforge
