/*
 * Tests the document-support helpers: uniform integer and double draws from a RandomSource, a font
 * slot that is filled once across threads, and the pipeline that turns page-drawing callbacks into
 * a PDF file or into bytes. ScriptedRandom feeds chosen words so a test can trace exactly which
 * draws are kept or rejected, while SeededRandom supplies many draws for range checks. The
 * pipeline tests take their clock, random source and cancellation from a WriterFixture context.
 * They read the written files back through the PdfTools helpers to check page counts, sizes, text
 * positions and file structure. Failure cases check both the error thrown and that the output
 * folder stays empty.
 */
#include "stubforge/pdf/DocumentSupport.h"

#include "CoreTestSupport.h"
#include "PdfTools.h"

#include "platform/ErrorCodes.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/PdfDocument.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace stubforge {
namespace {

namespace fs = std::filesystem;
namespace graphics = platform::graphics;

// The largest 64-bit word, 2^64 - 1, used as the extreme draw that pushes products and fractions
// to their top.
constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();

// Hands out the given words in order and counts them; running out fails the
// test instead of wrapping around.
class ScriptedRandom final : public platform::RandomSource {
public:
    explicit ScriptedRandom(std::vector<std::uint64_t> words) : words_(std::move(words)) {}
    std::uint64_t next() override {
        // A logic_error is not a platform::Error, so expectRandomError does not catch it and the
        // test ends with an uncaught exception instead of reading past the script.
        if (draws_ >= words_.size()) {
            throw std::logic_error("the script ran out of words");
        }
        return words_[draws_++];
    }
    // Lets a test prove how many words one call consumed; each rejected draw costs one extra word.
    std::size_t draws() const { return draws_; }

private:
    std::vector<std::uint64_t> words_;
    // Index of the next word, which is also the number of words handed out so far.
    std::size_t draws_ = 0;
};

// ---- Random values

using platform::RandomSourceError;

// Bounds with nothing to draw from are our error, not the standard library's.
void expectRandomError(RandomSourceError code, const std::function<void()>& draw) {
    try {
        draw();
        // Reached only if draw returned normally; ADD_FAILURE records this and lets the test go
        // on.
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
        // The domain and code are printed so that a mismatch shows what was actually thrown.
        EXPECT_TRUE(error.is(code)) << error.domain() << " " << error.code();
    }
}

TEST(RandomIntBelowTest, StaysBelowTheBoundForEveryBound) {
    // 1 needs no rejection, while bounds just above 2^53 and 2^63 have large rejection zones: for
    // n = 2^63 + 1 the threshold is (2^64 - n) mod n = 2^63 - 1, so nearly half of all words are
    // rejected.
    const std::uint64_t bounds[] = {1,       2, 3, 7, 1000, (std::uint64_t{1} << 53) + 1, (std::uint64_t{1} << 63) + 1,
                                    kAllOnes};
    platform::SeededRandom seeded(7);
    for (const std::uint64_t n : bounds) {
        // The extreme words first: the largest product must still land below n.
        ScriptedRandom extremes({kAllOnes, 0, 1, kAllOnes - 1, 0, 1});
        // Six scripted words leave room for each of the three calls to reject one draw before the
        // script runs out.
        for (int i = 0; i < 3; ++i) {
            EXPECT_LT(randomIntBelow(extremes, n), n) << "n = " << n;
        }
        // ASSERT stops at the first value out of range, so one bad bound does not flood the output
        // with 2000 failures.
        for (int i = 0; i < 2000; ++i) {
            ASSERT_LT(randomIntBelow(seeded, n), n) << "n = " << n;
        }
    }
    // The range [0, 0) has no value to return, so n = 0 must raise invalidBound.
    expectRandomError(RandomSourceError::invalidBound, [&] { randomIntBelow(seeded, 0); });
}

TEST(RandomIntBelowTest, OneNeedsASingleDrawAndBiasedDrawsAreRejected) {
    ScriptedRandom one({kAllOnes});
    // For n = 1 the threshold is (2^64 - 1) mod 1 = 0, so no word can be rejected and even the
    // largest one maps to 0.
    EXPECT_EQ(randomIntBelow(one, 1), 0u);
    EXPECT_EQ(one.draws(), 1u);

    // For n = 3 the rejection threshold is (2^64 - 3) mod 3 = 1: the word 0
    // (low product 0) is discarded and the next one decides.
    ScriptedRandom rejected({0, kAllOnes});
    // Trace: 0 * 3 has low word 0, which is below the threshold 1 and is rejected; kAllOnes * 3 =
    // 3 * 2^64 - 3 has high word 2 and low word 2^64 - 3, which is kept, so the result is 2.
    EXPECT_EQ(randomIntBelow(rejected, 3), 2u);
    EXPECT_EQ(rejected.draws(), 2u);
}

TEST(RandomIntBelowTest, IsUniformWhereShortcutsAreBiased) {
    // n = 3 * 2^62: a plain modulo gives the lowest third half of all draws,
    // and a product without rejection gives multiples of 3 half of all draws.
    const std::uint64_t n = std::uint64_t{3} << 62;
    platform::SeededRandom random(11);
    constexpr int kDraws = 9000;
    int lowThird = 0;
    int multiplesOfThree = 0;
    for (int i = 0; i < kDraws; ++i) {
        const std::uint64_t value = randomIntBelow(random, n);
        // n / 3 is exactly 2^62, so this counts values in the lowest third.
        lowThird += value < n / 3 ? 1 : 0;
        multiplesOfThree += value % 3 == 0 ? 1 : 0;
    }
    // One third each, give or take five standard deviations (about 0.025).
    EXPECT_NEAR(lowThird / double(kDraws), 1.0 / 3.0, 0.025);
    EXPECT_NEAR(multiplesOfThree / double(kDraws), 1.0 / 3.0, 0.025);
}

TEST(RandomDoubleTest, HalfOpenRangeNeverReachesItsUpperBound) {
    // All 53 low bits set: 1 + (2 - 1) * (1 - 2^-53) rounds to exactly 2,
    // so that draw is thrown away and the next (0) gives the lower bound.
    ScriptedRandom roundsUp({kAllOnes, 0});
    // An exact comparison holds because a zero word must give the lower bound itself.
    EXPECT_EQ(randomDoubleInRange(roundsUp, 1.0, 2.0), 1.0);
    // The second word being consumed shows that the draw which rounded up was discarded, not
    // clamped.
    EXPECT_EQ(roundsUp.draws(), 2u);

    struct Range {
        double lower;
        double upper;
    };
    // The ranges cover the unit interval, a span across 1, a width that is not a power of two,
    // negative bounds, a tiny upper bound and a span of both signs whose width, 2e300, is still
    // finite.
    const Range ranges[] = {{0, 1}, {1, 2}, {0, 3}, {-5, -4}, {0, 1e-300}, {-1e300, 1e300}, {86400, 1209600}};
    platform::SeededRandom seeded(3);
    for (const Range& range : ranges) {
        // kAllOnes >> 11 is 2^53 - 1 and has the same 53 low bits as kAllOnes; three words allow
        // two rejections before the 0 ends the call.
        ScriptedRandom top({kAllOnes, kAllOnes >> 11, 0});
        const double highest = randomDoubleInRange(top, range.lower, range.upper);
        EXPECT_LT(highest, range.upper) << range.lower << " to " << range.upper;
        EXPECT_GE(highest, range.lower);
        for (int i = 0; i < 2000; ++i) {
            const double value = randomDoubleInRange(seeded, range.lower, range.upper);
            ASSERT_GE(value, range.lower);
            ASSERT_LT(value, range.upper);
        }
    }
    // Equal bounds leave a half-open range with nothing in it.
    expectRandomError(RandomSourceError::invalidRange, [&] { randomDoubleInRange(seeded, 2.0, 2.0); });
    expectRandomError(RandomSourceError::invalidRange, [&] {
        // The width max - (-max) overflows to infinity, so a range whose bounds are both finite
        // can still be invalid.
        randomDoubleInRange(seeded, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    });
    // An infinite bound is rejected as well.
    expectRandomError(RandomSourceError::invalidRange, [&] { randomDoubleInRange(seeded, 0, INFINITY); });
}

TEST(RandomDoubleTest, ClosedRangeReachesBothEnds) {
    // The largest word maps to k = 2^53: the upper bound itself.
    ScriptedRandom top({kAllOnes});
    EXPECT_EQ(randomDoubleInClosedRange(top, 0.3, 0.7), 0.7);
    ScriptedRandom bottom({1});  // the word 0 falls in the rejected low range
    // The word 1 is the first one kept at the bottom and gives the lower bound exactly.
    EXPECT_EQ(randomDoubleInClosedRange(bottom, 0.3, 0.7), 0.3);

    platform::SeededRandom seeded(5);
    for (int i = 0; i < 2000; ++i) {
        const double value = randomDoubleInClosedRange(seeded, 0.5, 2.0);
        ASSERT_GE(value, 0.5);
        ASSERT_LE(value, 2.0);
    }
    // A closed range refuses an infinite bound just as the half-open one does.
    expectRandomError(RandomSourceError::invalidRange, [&] { randomDoubleInClosedRange(seeded, 0, INFINITY); });
}

// ---- Fonts

TEST(StaticFontTest, IsMadeOnceWhicheverThreadComesFirst) {
    // constinit zero-initialises the slot at compile time, so the only race between the threads is
    // inside makeStaticFont.
    static constinit StaticFontSlot slot;
    std::vector<const graphics::Font*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own element of seen, and i is captured by value so that
        // every thread keeps its index.
        threads.emplace_back([&, i] { seen[i] = &makeStaticFont(FontWeight::bold, 24, slot); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Eight equal pointers mean a single font object was made and shared.
    for (const graphics::Font* font : seen) {
        EXPECT_EQ(font, seen.front());
    }
    EXPECT_EQ(*seen.front(), graphics::Font::boldSystem(24));
    // A filled slot keeps its font.
    EXPECT_EQ(&makeStaticFont(FontWeight::regular, 10, slot), seen.front());
    EXPECT_EQ(seen.front()->size, 24);

    static constinit StaticFontSlot italic;
    // The overload that takes a Font stores it as passed, italic flag included.
    EXPECT_EQ(makeStaticFont(systemFont(FontWeight::regular, 10).asItalic(), italic),
              (graphics::Font{std::string(graphics::kSystemFamily), 10, false, true}));
}

// ---- Pipeline

class PipelineTest : public ::testing::Test {
protected:
    // Supplies the output folder, the clock, the random source and the context for each test.
    testing::WriterFixture world;

    // Builds a single run of 12-point regular system text.
    static graphics::AttributedText line(std::string_view text) {
        graphics::TextStyle style;
        style.font = systemFont(FontWeight::regular, 12);
        return graphics::AttributedText(text, style);
    }

    // A page per label, each with its label near the page's origin corner.
    static DrawPages labelledPages(std::vector<std::string> labels) {
        // labels is captured by value, so the returned callback does not depend on the caller's
        // vector.
        return [labels](DocumentPages& pages) {
            for (const std::string& label : labels) {
                // The point (50, 60) is in page coordinates, and the setup's origin decides which
                // edge it is measured from.
                pages.drawPage([&](graphics::Canvas& canvas) { canvas.drawTextLine(line(label), {50, 60}); });
            }
        };
    }
};

TEST_F(PipelineTest, WritesEveryPageOfTheSetupInOneFile) {
    struct Case {
        PageSetup setup;
        const char* sizeLine;
        bool nearTop;  // where a line drawn at y = 60 lands
    };
    const Case cases[] = {
        {{graphics::pageSizes::a4, graphics::Origin::topLeft}, "595 x 842 pts (A4)", true},
        {{graphics::pageSizes::usLetterLandscape, graphics::Origin::topLeft}, "792 x 612 pts", true},
        {{graphics::pageSizes::a4, graphics::Origin::bottomLeft}, "595 x 842 pts (A4)", false},
    };
    int index = 0;
    for (const Case& item : cases) {
        // Each case gets its own file name; the collision check at the end reuses case0.pdf.
        const fs::path destination = world.outputFolder / ("case" + std::to_string(index++) + ".pdf");
        const fs::path path =
            generatePDFDocument(destination, item.setup, world.context(), labelledPages({"Alpha", "Beta", "Gamma"}));
        ASSERT_EQ(path, destination);
        // -isodates prints the creation date in a fixed format, so the date below can be matched
        // as text.
        const std::string info = graphics_test::infoOf(path, "-isodates");
        EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
        EXPECT_NE(info.find(item.sizeLine), std::string::npos) << info;
        // The creation date is the context's clock, not the time of the run.
        EXPECT_NE(info.find("2026-12-08T06:50:16"), std::string::npos) << info;
        const auto words = graphics_test::wordsOf(path);
        const char* labels[] = {"Alpha", "Beta", "Gamma"};
        for (int page = 0; page < 3; ++page) {
            // Looks for the label only on its own page, using a zero-based page index.
            const auto found = graphics_test::find(words, labels[page], page);
            ASSERT_EQ(found.size(), 1u) << labels[page];
            // The extracted word boxes count y downward from the top, so with a topLeft origin the
            // line at y = 60 lies above half the page height, and with bottomLeft it lies below
            // it.
            EXPECT_EQ(found[0].yMax < item.setup.mediaBox.height / 2, item.nearTop);
        }
        // An exit code of 0 from qpdf --check means the file passed its structural check.
        EXPECT_EQ(graphics_test::run("qpdf --check " + graphics_test::quoted(path)).exitCode, 0);
    }
    // A taken name is never overwritten.
    const fs::path again = generatePDFDocument(world.outputFolder / "case0.pdf", cases[0].setup, world.context(),
                                               labelledPages({"Delta"}));
    // The requested name is taken, so the pipeline picks a suffixed name instead of replacing the
    // file.
    EXPECT_EQ(again.filename(), "case0_2.pdf");
}

TEST_F(PipelineTest, FailuresLeaveNothingBehind) {
    const PageSetup setup{graphics::pageSizes::a4, graphics::Origin::topLeft};
    // A drawing that fails half way.
    EXPECT_THROW(generatePDFDocument(world.outputFolder / "broken.pdf", setup, world.context(),
                                     [](DocumentPages& pages) {
                                         // One page is started before the throw, so any partial
                                         // file would have to be removed.
                                         pages.drawPage({});
                                         throw std::runtime_error("drawing failed");
                                     }),
                 std::runtime_error);
    // A folder that is not there: the output file's own error, naming the file.
    try {
        // The parent folder does not exist, so creating the output fails before anything is drawn.
        generatePDFDocument(world.outputFolder / "missing" / "doc.pdf", setup, world.context(), labelledPages({"A"}));
        FAIL() << "expected an error";
    } catch (const platform::Error& error) {
        EXPECT_TRUE(error.is(platform::OutputFileError::couldNotCreate)) << error.domain() << " " << error.code();
        EXPECT_NE(std::string(error.what()).find("doc.pdf"), std::string::npos);
    }
    // A cancelled request stops between pages.
    platform::CancellationToken cancel;
    int pagesDrawn = 0;
    // The token passed into the context is the one the drawing callback cancels.
    EXPECT_THROW(generatePDFDocument(world.outputFolder / "cancelled.pdf", setup, world.context(&cancel),
                                     [&](DocumentPages& pages) {
                                         for (int i = 0; i < 5; ++i) {
                                             pages.drawPage([&](graphics::Canvas&) { ++pagesDrawn; });
                                             cancel.cancel();
                                         }
                                     }),
                 platform::Error);
    // The cancel comes after the first page, and the second drawPage throws before running its
    // drawing, so exactly one page was drawn.
    EXPECT_EQ(pagesDrawn, 1);
    // None of the three failures left a file in the output folder.
    EXPECT_EQ(world.outputCount(), 0u);
}

// A drawing layer that cannot make its output or its context: the document's
// own code, the drawing layer's error underneath, nothing drawn or written.
TEST_F(PipelineTest, AFailedSetupOfTheDrawingLayerHasItsOwnCode) {
    const struct {
        graphics::PdfDocumentError step;
        int code;
        const char* text;
    } cases[] = {
        {graphics::PdfDocumentError::cannotCreateOutput, 1, "Unable to create CGDataConsumer"},
        {graphics::PdfDocumentError::cannotCreateContext, 2, "Unable to create CGContext"},
    };
    const PageSetup setup{graphics::pageSizes::a4, graphics::Origin::topLeft};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text);
        // The failure stays in force for one iteration only; once it is destroyed, setup succeeds
        // again, as the last check shows.
        const graphics::PdfSetupFailure failure(item.step);
        bool drawn = false;
        try {
            generatePDFDocument(world.outputFolder / "doc.pdf", setup, world.context(),
                                [&](DocumentPages&) { drawn = true; });
            ADD_FAILURE() << "no error";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), "PDFGeneration");
            EXPECT_EQ(error.code(), item.code);
            EXPECT_STREQ(error.what(), item.text);
            ASSERT_NE(error.underlyingError(), nullptr);
            // The drawing layer's own error stays reachable beneath the pipeline's error code.
            EXPECT_TRUE(error.underlyingError()->is(item.step));
        }
        // Setup fails before the drawing callback could ever be called.
        EXPECT_FALSE(drawn);
        EXPECT_EQ(world.outputCount(), 0u);
    }
    // Once the failure is gone, documents are made again.
    EXPECT_FALSE(renderPDFDocument(setup, world.context(), labelledPages({"A"})).empty());
}

TEST_F(PipelineTest, SameClockAndSeedGiveTheSameBytes) {
    const PageSetup setup{graphics::pageSizes::usLetter, graphics::Origin::topLeft};
    const auto render = [&](testing::WriterFixture& fixture) {
        return renderPDFDocument(setup, fixture.context(), [](DocumentPages& pages) {
            // The numbers come from the context's random source, so the fixture's seed decides the
            // text that ends up on each page.
            platform::RandomSource& random = pages.context().random();
            for (int page = 0; page < 3; ++page) {
                const std::string drawn = std::to_string(randomIntBelow(random, 1'000'000'000));
                pages.drawPage([&](graphics::Canvas& canvas) { canvas.drawTextLine(line(drawn), {72, 72}); });
            }
        });
    };
    // A fresh fixture has the same default seed and clock as world, so its bytes must match
    // exactly.
    testing::WriterFixture twin;
    const auto first = render(world);
    EXPECT_EQ(render(twin), first);

    testing::WriterFixture otherSeed;
    // A different seed draws different numbers, which changes the page text.
    otherSeed.random = platform::SeededRandom(2);
    EXPECT_NE(render(otherSeed), first);

    testing::WriterFixture otherClock;
    // Moving the clock a day changes the creation date stored in the file, and with it the bytes.
    otherClock.clock = platform::FixedClock(otherClock.clock.now() + std::chrono::hours(24));
    EXPECT_NE(render(otherClock), first);
}

// ---- Pagination

TEST_F(PipelineTest, TextPagesCarryTheirSliceAndDecoration) {
    const PageSetup setup{graphics::pageSizes::usLetter, graphics::Origin::topLeft};
    const fs::path path =
        generatePDFDocument(world.outputFolder / "flow.pdf", setup, world.context(), [](DocumentPages& pages) {
            std::string text = "Opening paragraph\n";
            for (int i = 0; i < 80; ++i) {
                text += "Clause " + std::to_string(i) + " of the long text\n";
            }
            text += "\fAfter the break";
            // On a 612 x 792 letter page, a box of 512 x 692 placed at (50, 50) leaves 50-point
            // margins on every side; 81 lines do not fit on one page, and the form feed forces a
            // further page.
            graphics::TextFlow flow = paginateText(pages.typesetter(), line(text), {512, 692});
            ASSERT_GE(flow.pageCount(), 3u);
            // The decoration gets a zero-based page index and the total count, hence page + 1; its
            // y = 770 lies below the text box, which ends at 742.
            drawTextPages(pages, flow, {50, 50}, [](graphics::Canvas& canvas, std::size_t page, std::size_t count) {
                canvas.drawTextLine(line("Page " + std::to_string(page + 1) + " of " + std::to_string(count)),
                                    {50, 770});
            });
        });
    const std::string info = graphics_test::infoOf(path);
    const auto pagesLine = info.find("Pages:");
    ASSERT_NE(pagesLine, std::string::npos);
    // "Pages:" is 6 characters long, and stoi skips the spaces that follow it.
    const int pageCount = std::stoi(info.substr(pagesLine + 6));
    for (int page = 1; page <= pageCount; ++page) {
        const std::string text = graphics_test::pageText(path, page);
        EXPECT_NE(text.find("Page " + std::to_string(page) + " of " + std::to_string(pageCount)), std::string::npos)
            << text;
    }
    // The form feed put the last line on a page of its own.
    EXPECT_EQ(graphics_test::pageText(path, pageCount).find("Clause"), std::string::npos);
    EXPECT_NE(graphics_test::pageText(path, pageCount).find("After the break"), std::string::npos);
    const auto opening = graphics_test::find(graphics_test::wordsOf(path), "Opening", 0);
    ASSERT_EQ(opening.size(), 1u);
    // The first word sits at the box's corner: x within a point of 50, and its top within the
    // first line's height below y = 50.
    EXPECT_NEAR(opening[0].xMin, 50, 1);
    EXPECT_GE(opening[0].yMin, 50 - 1);
    EXPECT_LT(opening[0].yMax, 50 + 20);
}

TEST_F(PipelineTest, EmptyTextHasNoPages) {
    const PageSetup setup{graphics::pageSizes::usLetter, graphics::Origin::topLeft};
    // Starting at -1 shows whether the callback ran at all: if it had not, the value would stay -1
    // instead of 0.
    int drawn = -1;
    renderPDFDocument(setup, world.context(), [&](DocumentPages& pages) {
        // Empty text flows into zero pages rather than a single blank one.
        const graphics::TextFlow flow = paginateText(pages.typesetter(), {}, {512, 692});
        EXPECT_EQ(flow.pageCount(), 0u);
        // Without a decoration callback, and with no pages in the flow, nothing is drawn.
        drawTextPages(pages, flow, {50, 50});
        drawn = pages.pageCount();
    });
    EXPECT_EQ(drawn, 0);
}

}  // namespace
}  // namespace stubforge
