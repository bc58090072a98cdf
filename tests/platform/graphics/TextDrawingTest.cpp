/*
 * Checks where PdfDocument puts text, shapes and attachments by drawing one page, writing the PDF
 * to a temporary folder and reading it back. The result comes either as word boxes from pdftotext
 * or as 72 dpi grey pixels from pdftoppm. Both give positions in points from the paper's top-left
 * corner, so each test states its expectations once and, where it matters, runs the drawing under
 * both origins; onPage converts a top-left box into the page's own coordinates. The Measure tests
 * use a Typesetter directly and draw nothing.
 */
#include "PdfTools.h"
#include "platform/graphics/PdfDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace {

using namespace platform::graphics;
using graphics_test::TemporaryFolder;
using graphics_test::Word;

// Every document gets this clock, fixed at the epoch, so no output depends on when a test runs.
const platform::FixedClock kEpochClock(platform::TimePoint{});

// Draws one page and reads it back with pdftotext -bbox.
std::vector<Word> drawnWords(Size page, Origin origin, const std::function<void(Canvas&)>& draw) {
    PdfDocument document(kEpochClock);
    // The canvas is used only between beginPage and endPage, so the whole drawing happens inside
    // the callback before the page is closed.
    draw(document.beginPage(page, origin));
    document.endPage();
    const TemporaryFolder folder;
    // The folder outlives the parsing of the words and is removed when this returns.
    return graphics_test::wordsOf(folder.write("page.pdf", document.finish()));
}

graphics_test::GrayImage drawnImage(Size page, Origin origin, const std::function<void(Canvas&)>& draw) {
    PdfDocument document(kEpochClock);
    draw(document.beginPage(page, origin));
    document.endPage();
    const TemporaryFolder folder;
    // pdftoppm counts pages from 1, and 1 is the only page drawn.
    return graphics_test::renderGray(folder.write("page.pdf", document.finish()), 1, folder.path());
}

// `rect` given in top-left page coordinates, in the page's own coordinates.
Rect onPage(Rect rect, Origin origin, double pageHeight) {
    // Example: the box {100, 200, 300, 60} on an 842-point page moves to y = 842 - 200 - 60 = 582,
    // the distance of its lower edge from the bottom.
    if (origin == Origin::bottomLeft) {
        rect.y = pageHeight - rect.y - rect.height;
    }
    return rect;
}

double lineHeight(Typesetter& typesetter, const TextStyle& style) {
    // "Xg" holds a capital and a descender, so ascent plus descent gives the height of one line
    // with no extra spacing.
    const LineMetrics metrics = typesetter.measureLine(AttributedText("Xg", style));
    return metrics.ascent + metrics.descent;
}

TEST(Measure, UsesAbsolutePointsAndUnroundedPositions) {
    Typesetter typesetter;
    // Liberation Sans has Helvetica's advance widths: "H" is 0.722 em.
    const double width = typesetter.measure(AttributedText("HHHH", TextStyle{Font::named("Helvetica", 12)})).width;
    // 4 × 0.722 × 12 = 34.656 points, within 0.05.
    EXPECT_NEAR(width, 4 * 0.722 * 12, 0.05);
    // Small text scales exactly; rounded glyph positions would not.
    const std::string sample = "The quick brown fox jumps over the lazy dog, 0123456789.";
    const double at1 = typesetter.measure(AttributedText(sample, TextStyle{Font::system(1)})).width;
    const double at6 = typesetter.measure(AttributedText(sample, TextStyle{Font::system(6)})).width;
    const double at60 = typesetter.measure(AttributedText(sample, TextStyle{Font::system(60)})).width;
    // At 6 points the width must be a tenth of the 60-point width, within one part in ten thousand
    // of the larger width. Rounding glyph positions to whole points would break this at small
    // sizes.
    EXPECT_NEAR(at6, at60 / 10, at60 * 1e-4);
    EXPECT_NEAR(at1, at60 / 60, at60 * 1e-4);
}

// The marks that order a right-to-left figure (an Arabic minus is a letter
// mark and a hyphen) draw nothing: they neither make a line taller, which
// would push its text below the line of a label beside it, nor widen it.
TEST(Measure, DirectionMarksDrawNothing) {
    Typesetter typesetter;
    const TextStyle style{Font::boldSystem(9)};
    const std::pair<const char*, const char*> cases[] = {
        {"\u061C-59,267.77 (\u061C-10.09%)", "-59,267.77 (-10.09%)"},
        {"\u200F-59,267.77\u200E", "-59,267.77"},
        {"\u2068-59,267.77\u2069", "-59,267.77"},
        {"\u202B-59,267.77\u202C", "-59,267.77"},
    };
    for (const auto& [marked, plain] : cases) {
        // Each marked string must measure like its plain form within 0.01 point in ascent, descent
        // and width.
        const LineMetrics markedLine = typesetter.measureLine(AttributedText(marked, style));
        const LineMetrics plainLine = typesetter.measureLine(AttributedText(plain, style));
        EXPECT_NEAR(markedLine.ascent, plainLine.ascent, 0.01) << marked;
        EXPECT_NEAR(markedLine.descent, plainLine.descent, 0.01) << marked;
        EXPECT_NEAR(markedLine.width, plainLine.width, 0.01) << marked;
    }
}

TEST(Measure, WrapsAtTheWidthAndStacksParagraphs) {
    Typesetter typesetter;
    TextStyle style{Font::system(12)};
    const double line = lineHeight(typesetter, style);
    const double twoWords = typesetter.measure(AttributedText("alpha beta", style)).width;
    const AttributedText text("alpha beta gamma\nsecond paragraph", style);
    // One point wider than "alpha beta" leaves no room for " gamma" on that line.
    const Size wrapped = typesetter.measure(text, twoWords + 1);
    EXPECT_NEAR(wrapped.height, 4 * line, 1e-6);  // "alpha beta" / "gamma" / "second" / "paragraph"
    EXPECT_LE(wrapped.width, twoWords + 1);
    const Size unwrapped = typesetter.measure(text);
    EXPECT_NEAR(unwrapped.height, 2 * line, 1e-6);
    EXPECT_NEAR(unwrapped.width, typesetter.measure(AttributedText("alpha beta gamma", style)).width, 1e-6);

    style.paragraph.lineSpacing = 10;
    style.paragraph.paragraphSpacing = 6;
    // Three paragraphs have two gaps, each adding the line spacing 10 and the paragraph spacing 6,
    // so the height is three lines plus 32.
    EXPECT_NEAR(typesetter.measure(AttributedText("one\ntwo\nthree", style)).height, 3 * line + 2 * 16, 1e-6);
    // Empty text measures zero in both directions.
    EXPECT_EQ(typesetter.measure(AttributedText()), (Size{0, 0}));
}

struct AlignmentCase {
    Alignment alignment;
    Origin origin;
};

// Parameterised over alignment and origin; justified runs only with a bottom-left origin.
class BoxedText : public testing::TestWithParam<AlignmentCase> {};

TEST_P(BoxedText, StartsAtTheTopEdgeAndAligns) {
    const auto [alignment, origin] = GetParam();
    const Rect box{100, 200, 300, 60};  // top-left page coordinates
    TextStyle style{Font::system(14)};
    style.paragraph.alignment = alignment;
    const auto words = drawnWords(pageSizes::a4, origin, [&](Canvas& canvas) {
        // 842 is the A4 height in points, used to flip the box for a bottom-left page.
        canvas.drawText(AttributedText("Placed text", style), onPage(box, origin, 842));
    });
    const auto placed = graphics_test::find(words, "Placed");
    const auto text = graphics_test::find(words, "text");
    ASSERT_EQ(placed.size(), 1u);
    ASSERT_EQ(text.size(), 1u);
    // Whatever the origin, the top of the first word lies within 1.5 points of the box's top.
    EXPECT_NEAR(placed[0].yMin, box.y, 1.5);
    // The left of "Placed" and the right of "text" bound the single line, which each alignment
    // checks against the box.
    const double left = placed[0].xMin;
    const double right = text[0].xMax;
    switch (alignment) {
    case Alignment::left:
    case Alignment::justified:  // a single line is its paragraph's last
        EXPECT_NEAR(left, box.x, 1);
        break;
    case Alignment::center:
        EXPECT_NEAR((left + right) / 2, box.x + box.width / 2, 1);
        break;
    case Alignment::right:
        EXPECT_NEAR(right, box.x + box.width, 1);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Alignments, BoxedText,
                         testing::Values(AlignmentCase{Alignment::left, Origin::topLeft},
                                         AlignmentCase{Alignment::left, Origin::bottomLeft},
                                         AlignmentCase{Alignment::center, Origin::topLeft},
                                         AlignmentCase{Alignment::center, Origin::bottomLeft},
                                         AlignmentCase{Alignment::right, Origin::topLeft},
                                         AlignmentCase{Alignment::right, Origin::bottomLeft},
                                         AlignmentCase{Alignment::justified, Origin::bottomLeft}));

TEST(DrawText, CentresALineOnItsBaseline) {
    // The dummy page: Helvetica 36 centred by its line width, baseline at (h - 36) / 2.
    const Size page = pageSizes::usLetter;
    const AttributedText line("- Stubforge -", TextStyle{Font::named("Helvetica", 36)});
    double ascent = 0;
    const auto words = drawnWords(page, Origin::bottomLeft, [&](Canvas& canvas) {
        const LineMetrics metrics = canvas.measureLine(line);
        ascent = metrics.ascent;
        // US Letter is 792 points high, so the baseline is 378 from the bottom and 414 from the
        // top.
        canvas.drawTextLine(line, {(page.width - metrics.width) * 0.5, (page.height - 36) * 0.5});
    });
    // pdftotext splits the line at its spaces into "-", "Stubforge" and "-".
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1].text, "Stubforge");
    // The line's centre is midway between the first word's left edge and the last word's right
    // edge.
    EXPECT_NEAR((words.front().xMin + words.back().xMax) / 2, page.width / 2, 1);
    const double baselineFromTop = page.height - (page.height - 36) * 0.5;
    // The top of the word box sits one ascent above the baseline.
    EXPECT_NEAR(words[1].yMin, baselineFromTop - ascent, 1);
}

TEST(DrawText, AtAPointTakesTheNearCornerOfItsBox) {
    const TextStyle style{Font::system(20)};
    for (const Origin origin : {Origin::topLeft, Origin::bottomLeft}) {
        Size used;
        const auto words = drawnWords(pageSizes::usLetterLandscape, origin, [&](Canvas& canvas) {
            // Two lines whose box's top-left corner is (60, 100) on the paper.
            const AttributedText text("Upper line\nLower line", style);
            used = canvas.measure(text);
            // The landscape page is 612 points high. For a bottom-left origin the point is the
            // box's lower-left corner, so y = 612 - 100 - height puts its top 100 below the
            // paper's top.
            const Point at = origin == Origin::topLeft ? Point{60, 100} : Point{60, 612 - 100 - used.height};
            // drawText at a point returns the size it used, which must equal what measure gave.
            EXPECT_EQ(canvas.drawText(text, at), used);
        });
        const auto upper = graphics_test::find(words, "Upper");
        const auto lower = graphics_test::find(words, "Lower");
        ASSERT_EQ(upper.size(), 1u);
        ASSERT_EQ(lower.size(), 1u);
        EXPECT_NEAR(upper[0].xMin, 60, 1);
        EXPECT_NEAR(upper[0].yMin, 100, 1.5);
        // With two equal lines, the second starts half the text's height below the first.
        EXPECT_NEAR(lower[0].yMin - upper[0].yMin, used.height / 2, 0.5);
    }
}

TEST(DrawText, StandsUprightAfterAFlipMadeWithTransforms) {
    // A bottom-left page turned top-left by hand, as a flipped graphics context does.
    const auto words = drawnWords(pageSizes::a4, Origin::bottomLeft, [](Canvas& canvas) {
        // Moving the origin up by the A4 height and mirroring y makes y grow downward; the text
        // must still come out readable and not upside down.
        canvas.translate(0, 842);
        canvas.scale(1, -1);
        canvas.drawText(AttributedText("Flipped heading", TextStyle{Font::boldSystem(20)}), Point{60, 100});
    });
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "Flipped");  // not mirrored: pdftotext reads it in order
    EXPECT_NEAR(words[0].xMin, 60, 1);
    EXPECT_NEAR(words[0].yMin, 100, 1.5);
}

TEST(DrawText, LeavesOutLinesThatDoNotFitTheBox) {
    const TextStyle style{Font::system(12)};
    Typesetter typesetter;
    const double line = lineHeight(typesetter, style);
    struct Case {
        double height;
        int expectedLines;
    };
    // A box of two lines plus one point shows two lines. A box of half a line still shows the
    // first line. A box of ten lines shows all five.
    for (const Case testCase : {Case{2 * line + 1, 2}, Case{line / 2, 1}, Case{10 * line, 5}}) {
        const auto words = drawnWords(pageSizes::a4, Origin::bottomLeft, [&](Canvas& canvas) {
            canvas.drawText(AttributedText("first\nsecond\nthird\nfourth\nfifth", style),
                            Rect{50, 500, 200, testCase.height});
        });
        // Each line is one word, so the word count is the number of lines drawn.
        EXPECT_EQ(static_cast<int>(words.size()), testCase.expectedLines) << testCase.height;
    }
}

TEST(DrawText, JustifiesAllButTheLastLineAndIndents) {
    TextStyle style{Font::system(12)};
    style.paragraph.alignment = Alignment::justified;
    style.paragraph.firstLineHeadIndent = 10;
    style.paragraph.headIndent = 30;
    std::string text;
    // The forty words "w0x" to "w39x" and a final "end" fill several lines of the 300-point box.
    for (int word = 0; word < 40; ++word) {
        text.append("w").append(std::to_string(word)).append("x ");
    }
    text += "end";
    const Rect box{50, 50, 300, 400};
    const auto words = drawnWords(pageSizes::a4, Origin::topLeft,
                                  [&](Canvas& canvas) { canvas.drawText(AttributedText(text, style), box); });
    std::map<long, std::pair<double, double>> lines;  // yMin -> leftmost, rightmost
    for (const Word& word : words) {
        // Words are grouped into lines by their top, rounded to a whole point. The map keeps the
        // lines in top-to-bottom order, and each entry widens to its leftmost and rightmost word.
        auto [entry, inserted] = lines.try_emplace(std::lround(word.yMin), word.xMin, word.xMax);
        entry->second.first = std::min(entry->second.first, word.xMin);
        entry->second.second = std::max(entry->second.second, word.xMax);
    }
    ASSERT_GE(lines.size(), 3u);
    std::size_t index = 0;
    for (const auto& [top, extent] : lines) {
        const bool first = index == 0;
        const bool last = ++index == lines.size();
        // The first line starts at the first-line indent of 10, later lines at the head indent of
        // 30.
        EXPECT_NEAR(extent.first, box.x + (first ? 10 : 30), 1) << "line " << index;
        if (!last) {
            EXPECT_NEAR(extent.second, box.x + box.width, 1) << "line " << index;
        } else {
            // The last line is left ragged, ending more than 20 points short of the right edge.
            EXPECT_LT(extent.second, box.x + box.width - 20);
        }
    }
}

TEST(DrawText, LaysOutLongParagraphsInFullLines) {
    // Some 40 kB in one paragraph: laid out in several pieces, which must
    // join without a short line or a lost word.
    TextStyle style{Font::system(6)};
    style.paragraph.alignment = Alignment::justified;
    std::string text;
    int wordCount = 0;
    for (; text.size() < 40000; ++wordCount) {
        // The numbers come out with different digit counts, such as 0, 7919 and 15838, so the
        // words differ in width. Words are added until the text reaches 40000 bytes, and then
        // "end" is counted too.
        text.append("w").append(std::to_string(wordCount * 7919 % 100000)).append(" ");
    }
    text += "end";
    ++wordCount;
    // The 3000-point page and 2960-point box hold all the 6-point text, so every word must be
    // found.
    const Rect box{20, 20, 500, 2960};
    const auto words = drawnWords({540, 3000}, Origin::topLeft,
                                  [&](Canvas& canvas) { canvas.drawText(AttributedText(text, style), box); });
    EXPECT_EQ(static_cast<int>(words.size()), wordCount);
    std::map<long, std::pair<double, double>> lines;
    for (const Word& word : words) {
        // Grouped as in the justified test, but with tops keyed in tenths of a point.
        auto [entry, inserted] = lines.try_emplace(std::lround(word.yMin * 10), word.xMin, word.xMax);
        entry->second.first = std::min(entry->second.first, word.xMin);
        entry->second.second = std::max(entry->second.second, word.xMax);
    }
    ASSERT_GT(lines.size(), 200u);
    std::size_t index = 0;
    for (const auto& [top, extent] : lines) {
        // Every line, including those where pieces of the layout meet, must start at the box's
        // left edge, and all but the last must reach its right edge, each within half a point.
        EXPECT_NEAR(extent.first, box.x, 0.5) << "line " << index;
        if (++index < lines.size()) {
            EXPECT_NEAR(extent.second, box.x + box.width, 0.5) << "line " << index;
        }
    }
}

TEST(Shapes, LandWhereTheirOriginSaysInBothSystems) {
    for (const Origin origin : {Origin::topLeft, Origin::bottomLeft}) {
        // The page is 200 by 100 points, so the image is 200 by 100 pixels, and pixel (x, y) is
        // the point x, y from the paper's top-left corner.
        const auto image = drawnImage({200, 100}, origin, [&](Canvas& canvas) {
            // On the paper: a black square at the top left, a half-grey disc at the bottom right.
            canvas.fillRect(onPage({10, 10, 20, 20}, origin, 100), colors::black);
            canvas.fillOval(onPage({150, 50, 40, 40}, origin, 100), colors::black.withAlpha(0.5));
            // On both pages the 4-point line lies 60 below the paper's top, covering 58 to 62.
            canvas.strokeLine(origin == Origin::topLeft ? Point{0, 60} : Point{0, 40},
                              origin == Origin::topLeft ? Point{100, 60} : Point{100, 40}, Stroke{colors::black, 4});
        });
        // The probes, in order: inside the square; below it; the middle of the half-grey disc at
        // about 128; a corner of the disc's bounds outside the circle; on the line; and 6 points
        // below the line.
        EXPECT_LT(image.at(20, 20), 20);
        EXPECT_GT(image.at(20, 80), 235);
        EXPECT_NEAR(image.at(170, 70), 128, 12);
        EXPECT_GT(image.at(151, 51), 200);  // outside the disc, inside its bounds
        EXPECT_LT(image.at(50, 60), 40);
        EXPECT_GT(image.at(50, 66), 235);
    }
}

TEST(Shapes, RotationTurnsTheWaysThePageCountsAngles) {
    struct Case {
        Origin origin;
        int darkY;  // on the paper, where a bar rotated by -45° from the centre ends up
        int lightY;
    };
    // On a bottom-left page y points up, so turning by -45° sends the bar down and right on the
    // paper, through (135, 135). On a top-left page y points down, and the same turn sends the bar
    // up, through (135, 65).
    for (const Case testCase : {Case{Origin::bottomLeft, 135, 65}, Case{Origin::topLeft, 65, 135}}) {
        const auto image = drawnImage({200, 200}, testCase.origin, [](Canvas& canvas) {
            canvas.save();
            canvas.translate(100, 100);
            canvas.rotate(-std::numbers::pi / 4);
            // A bar 10 points wide and 100 long, running from the turned origin along its x axis.
            canvas.fillRect({0, -5, 100, 10}, colors::black);
            canvas.restore();
        });
        EXPECT_LT(image.at(135, testCase.darkY), 40);
        EXPECT_GT(image.at(135, testCase.lightY), 235);
    }
}

TEST(Attachments, DrawInTheirBoxStandingOnTheBaseline) {
    for (const Origin origin : {Origin::topLeft, Origin::bottomLeft}) {
        const TextStyle style{Font::system(12)};
        AttributedText text("Sign ", style);
        // The box's lower half, in its own y-up coordinates.
        text.appendAttachment(
            std::make_shared<const Attachment>(Attachment{{60, 40},
                                                          [](Canvas& canvas) {
                                                              // Fills the lower 20 points of the 60 × 40 box.
                                                              canvas.fillRect({0, 0, 60, 20}, colors::black);
                                                          }}),
            style);
        text.append(" here", style);
        Typesetter typesetter;
        const double signWidth = typesetter.measure(AttributedText("Sign ", style)).width;
        const auto image = drawnImage({300, 200}, origin, [&](Canvas& canvas) {
            const double height = canvas.measure(text).height;
            // Puts the text's top 50 points below the paper's top in both origins.
            const Point at = origin == Origin::topLeft ? Point{20, 50} : Point{20, 200 - 50 - height};
            canvas.drawText(text, at);
        });
        // The box makes the line's ascent 40, so the baseline is at 90 on the paper.
        const int boxLeft = static_cast<int>(std::ceil(20 + signWidth));
        EXPECT_LT(image.at(boxLeft + 30, 80), 40) << "lower half";
        EXPECT_GT(image.at(boxLeft + 30, 60), 235) << "upper half";
        EXPECT_GT(image.at(boxLeft + 30, 95), 235) << "below the baseline";
    }
}

TEST(Attachments, StrokedPathsAreVectorsInTheBox) {
    Path scribble;
    scribble.moveTo({0, 10}).lineTo({100, 10});
    // A 100 × 40 box with a 2-point horizontal stroke 10 above its bottom edge.
    const auto attachment = Attachment::strokedPath({100, 40}, scribble, Stroke{colors::black, 2});
    const auto image = drawnImage({200, 100}, Origin::topLeft, [&](Canvas& canvas) {
        AttributedText text;
        text.appendAttachment(attachment, TextStyle{Font::system(10)});
        // The attachment is the only run, so its 40-point box sets the line's ascent, and it spans
        // x from 50 to 150.
        canvas.drawText(text, Point{50, 10});
    });
    // Baseline at 50 on the paper; the stroke 10 above it.
    EXPECT_LT(image.at(100, 40), 60);
    // Ten points above the stroke is blank paper.
    EXPECT_GT(image.at(100, 30), 235);
}

}  // namespace
