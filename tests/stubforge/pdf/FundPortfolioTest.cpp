/*
 * Tests the one-page and long fund statements at three levels: the built figures, the layout and
 * page-plan numbers, and the rendered PDFs. PDFs are read back as positioned words through
 * graphics_test. Text helpers turn printed figures into doubles or exact cents and give the
 * rounding each figure may hide. rowsOf groups words into lines and cellOf reads a column between
 * fixed x positions, so each table row can be checked against its own arithmetic. Each test's
 * WriterFixture supplies the clock, locale, defaults, bundle and output folders, so dates and file
 * names are fixed and only the seeds vary.
 */
#include "Documents.h"
#include "FundPortfolio.h"

#include "stubforge/pdf/PDFWriters.h"

#include "CoreTestSupport.h"
#include "PdfTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <cmath>
#include <numeric>
#include <regex>
#include <set>

namespace stubforge::fund_portfolio {
namespace {

namespace fs = std::filesystem;
namespace graphics = platform::graphics;
using graphics_test::Word;

// A4 in points. Word boxes are compared with kPageHeight minus layout heights, so word y grows
// down the page while layout values count up from the bottom.
constexpr double kPageHeight = 842;
constexpr double kPageWidth = 595;

// ---- Reading figures back from the words of a PDF

// "$1,234.56", "+$12.30", "-$8,000.00", "35.3%", "(+2.41%)" -> their value.
double figureOf(std::string text) {
    // Keeps only digits and the point, so "$", ",", "%", "+" and parentheses fall away. Any '-'
    // anywhere makes the value negative, so "$-10.00" and "-$8.00" both read as negative. For
    // example, "(+2.41%)" reads as 2.41.
    std::string digits;
    bool negative = false;
    for (const char c : text) {
        if (c == '-') {
            negative = true;
        } else if ((c >= '0' && c <= '9') || c == '.') {
            digits += c;
        }
    }
    // Text with no digits at all makes std::stod throw std::invalid_argument.
    const double value = std::stod(digits);
    return negative ? -value : value;
}

// Half a unit of the last digit shown: what rounding to the text can hide.
double roundingOf(const std::string& text) {
    // With no point the last digit shown is a unit, so half of it is 0.5. For example, "$12,346"
    // gives 0.5.
    const auto point = text.find('.');
    if (point == std::string::npos) {
        return 0.5;
    }
    std::size_t decimals = 0;
    // Counts only the digits right after the point, so a trailing "%" or ")" ends the count. For
    // example, "35.3%" has one decimal and gives 0.05.
    for (std::size_t at = point + 1; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        ++decimals;
    }
    return 0.5 * std::pow(10.0, -static_cast<double>(decimals));
}

// rfind starting at position 0 can only match at the very start.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// pdftotext breaks the turned watermark into pieces; they lie on the
// diagonal through the page centre, which falls to the right.
bool isWatermark(const Word& word) {
    // Offset of the word's centre from the page centre. Since y grows downward, a diagonal falling
    // to the right is where dx equals dy.
    const double dx = (word.xMin + word.xMax) / 2 - kPageWidth / 2;
    const double dy = (word.yMin + word.yMax) / 2 - kPageHeight / 2;
    // A word counts as watermark only if its text is a piece of kWatermark and its centre lies
    // within 40 points of that diagonal. Ordinary text that happens to be a piece of the watermark
    // but lies off the diagonal is still checked.
    return kWatermark.find(word.text) != std::string_view::npos && std::fabs(dx - dy) < 40;
}

double yOf(const std::vector<Word>& words, const std::string& text, int page) {
    const auto found = graphics_test::find(words, text, page);
    // The heading must appear exactly once on that page. When several match, the first is used.
    EXPECT_EQ(found.size(), 1u) << text << " on page " << page;
    // With no match, 0 is returned so the caller keeps running after the failure has been
    // recorded.
    return found.empty() ? 0 : found.front().yMin;
}

// Words that are meant to be apart must not share ink: two words on
// different lines whose boxes overlap in both directions collide.
void expectNoCollidingWords(const std::vector<Word>& words) {
    // Each pair is compared once. Pairs on different pages, and watermark pieces on either side,
    // are skipped.
    for (std::size_t first = 0; first < words.size(); ++first) {
        if (isWatermark(words[first])) {
            continue;
        }
        for (std::size_t second = first + 1; second < words.size(); ++second) {
            const Word& a = words[first];
            const Word& b = words[second];
            if (a.page != b.page || isWatermark(b)) {
                continue;
            }
            // Overlap widths along each axis; these are negative when the boxes are apart.
            const double overlapX = std::min(a.xMax, b.xMax) - std::max(a.xMin, b.xMin);
            const double overlapY = std::min(a.yMax, b.yMax) - std::max(a.yMin, b.yMin);
            // Half a point of overlap is tolerated so that boxes that merely touch do not count as
            // a collision.
            EXPECT_FALSE(overlapX > 0.5 && overlapY > 0.5)
                << "'" << a.text << "' and '" << b.text << "' overlap on page " << a.page;
        }
    }
}

// Reads the number after "Pages:" in the info text. Six characters are skipped, and std::stoi
// ignores the spaces that follow.
int pageCountOf(const fs::path& pdf) {
    const std::string info = graphics_test::infoOf(pdf);
    const auto at = info.find("Pages:");
    // Returns -1 when the info has no page line, which never equals an expected count.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Holds for both statement forms: the file passes qpdf's structural check, has the expected page
// count and the A4 media size, and every font is embedded.
void expectValidPdf(const fs::path& pdf, int pages) {
    // qpdf --check exits with 0 only when it finds no errors.
    EXPECT_EQ(graphics_test::run(std::string("qpdf --check ").append(graphics_test::quoted(pdf))).exitCode, 0);
    EXPECT_EQ(pageCountOf(pdf), pages);
    EXPECT_NE(graphics_test::infoOf(pdf).find("595 x 842 pts (A4)"), std::string::npos);
    for (const auto& font : graphics_test::fontsOf(pdf)) {
        EXPECT_TRUE(font.embedded) << font.name;
    }
}

// ---- Figures as printed

TEST(FigureTextTest, AFigureThatRoundsToZeroCarriesNoSign) {
    // These cases pin down printfText itself. A value that rounds to zero prints with no minus
    // sign, in dollars and percent alike. Values that round away from zero keep their sign, such
    // as -0.6 printing as "$-1". A '-' written in the format, as in "1-0", stays.
    const struct {
        std::string text;
        std::string_view expected;
    } cases[] = {
        {printfText("$%.0f (%.1f%%)", -0.4, -0.04), "$0 (0.0%)"},
        {printfText("$%.0f (%.1f%%)", -0.5, -0.049), "$0 (0.0%)"},
        {printfText("$%.0f (%.1f%%)", -0.6, -1.25), "$-1 (-1.2%)"},
        {printfText("$%.0f (%.1f%%)", 12.0, 3.4), "$12 (3.4%)"},
        {printfText("$%.2f", -0.004), "$0.00"},
        {printfText("$%.2f", -10.0), "$-10.00"},
        {printfText("%.0f-%.0f", 1.0, 0.0), "1-0"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(each.text, each.expected);
    }
}

// ---- The one-page statement

class FundStatementTest : public ::testing::Test {
protected:
    // Supplies clock, locale, random source, defaults and bundle for the context, plus the root
    // folder the PDFs are written to.
    testing::WriterFixture world;
};

TEST_F(FundStatementTest, FiguresAgreeForEveryHoldingCountAndManySeeds) {
    // Sixty seeds, each with its own random source, so the checks cover many drawn statements
    // rather than one.
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        platform::SeededRandom random(seed);
        const GenerationContext context(world.clock, world.locale, random, *world.defaults, *world.bundle);
        // seed % 4 cycles the count through four consecutive values starting at kMinimumHoldings.
        // For example, seed 1 asks for kMinimumHoldings + 1 and seed 4 for kMinimumHoldings.
        const std::size_t count = kMinimumHoldings + seed % 4;
        const FundStatement statement = buildFundStatement(context, count);
        ASSERT_EQ(statement.holdings.size(), count);
        double allocations = 0;
        for (std::size_t index = 0; index < count; ++index) {
            const Holding& holding = statement.holdings[index];
            EXPECT_EQ(holding.symbol, kSecurities[index].symbol);
            EXPECT_EQ(holding.name, kSecurities[index].companyName);
            // Rows take securities in kSecurities order, and each value is exactly whole shares
            // times price.
            EXPECT_DOUBLE_EQ(holding.value, holding.shares * holding.price);
            EXPECT_GE(holding.shares, 1);
            EXPECT_GE(holding.price, 50);
            EXPECT_LE(holding.price, 400);
            // Allocation is the holding's value as a percent of the statement total.
            EXPECT_NEAR(holding.allocation, holding.value / statement.total * 100, 1e-9);
            allocations += holding.allocation;
        }
        // Whole shares miss each holding's drawn part by at most half a
        // share.
        double slack = 0;
        for (const Holding& holding : statement.holdings) {
            // Half a share's price as a share of the total. For example, a $200 price in a
            // $200,000 total allows 0.05 percentage points.
            slack += holding.price / 2 / statement.total * 100;
        }
        EXPECT_NEAR(allocations, statement.stockShare, slack + 1e-9);
        // Stock holdings make up between 75 and 95 percent of the total.
        EXPECT_GE(statement.stockShare, 75);
        EXPECT_LE(statement.stockShare, 95);
        EXPECT_GE(statement.total, kMinimumTotal);
        EXPECT_LE(statement.total, kMaximumTotal);
        // The change is the total less the previous value. The previous value lies within 15
        // percent of the total either way, with a tiny epsilon for float division.
        EXPECT_NEAR(statement.total - statement.previous, statement.change, 1e-6);
        EXPECT_GE(statement.previous / statement.total, 0.85 - 1e-12);
        EXPECT_LE(statement.previous / statement.total, 1.15 + 1e-12);
        EXPECT_NEAR(statement.changePercent, statement.change / statement.previous * 100, 1e-9);
        // The asset-class percentages are scaled so that they sum to 100.
        EXPECT_NEAR(std::accumulate(statement.assetClasses.begin(), statement.assetClasses.end(), 0.0), 100, 1e-9);
        EXPECT_TRUE(startsWith(statement.accountNumber, "ACC"));
        EXPECT_TRUE(endsWith(statement.firmName, " Asset Management"));
    }
}

TEST_F(FundStatementTest, DrawnCountsAndDatesFollowTheContext) {
    std::set<std::size_t> counts;
    // Sixty draws from world.context() must produce every allowed count, so no value in the range
    // can be unreachable.
    for (int run = 0; run < 60; ++run) {
        counts.insert(buildFundStatement(world.context()).holdings.size());
    }
    // Only counts 5 through 8 are drawn, and the throws below show that 0 and 9 are rejected.
    EXPECT_EQ(counts, (std::set<std::size_t>{5, 6, 7, 8}));

    const FundStatement statement = buildFundStatement(world.context(), 5);
    // These dates follow from the fixture's clock, and the period runs one month back.
    EXPECT_EQ(statement.asOfDate, "December 8, 2026");
    EXPECT_EQ(statement.periodStart, "Nov 8, 2026");

    // Two random sources seeded alike must give the same firm, count and total, so generation
    // depends only on the context.
    platform::SeededRandom first(7);
    platform::SeededRandom second(7);
    const FundStatement one =
        buildFundStatement(GenerationContext(world.clock, world.locale, first, *world.defaults, *world.bundle));
    const FundStatement two =
        buildFundStatement(GenerationContext(world.clock, world.locale, second, *world.defaults, *world.bundle));
    EXPECT_EQ(one.firmName, two.firmName);
    EXPECT_EQ(one.holdings.size(), two.holdings.size());
    EXPECT_EQ(one.total, two.total);
    EXPECT_THROW(buildFundStatement(world.context(), 0), std::invalid_argument);
    EXPECT_THROW(buildFundStatement(world.context(), 9), std::invalid_argument);
}

// The five-holding layout keeps fixed positions. Every count up to kMaximumHoldings must still
// stack its blocks without overlap.
TEST(FundStatementLayoutTest, FiveHoldingsKeepTheStandardPlacesAndMoreStillFit) {
    const FundStatementLayout five = layoutFundStatement(5);
    EXPECT_DOUBLE_EQ(five.rowPitch, 22);
    EXPECT_DOUBLE_EQ(five.cellHeight, 18);
    EXPECT_DOUBLE_EQ(five.tableEnd, 284);
    EXPECT_DOUBLE_EQ(five.allocationHeadingBottom, 244);
    EXPECT_DOUBLE_EQ(five.firstAllocationRowBottom, 216);
    EXPECT_DOUBLE_EQ(five.ruleY, 82);
    EXPECT_EQ(five.contactBlock, (graphics::Rect{50, 22, 495, 45}));
    // Every count from 1 up is checked, below kMinimumHoldings too, so the layout itself never
    // breaks.
    for (std::size_t count = 1; count <= kMaximumHoldings; ++count) {
        const FundStatementLayout layout = layoutFundStatement(count);
        EXPECT_GE(layout.contactBlock.y, kLowestContactBlockBottom - 1e-9) << count;
        EXPECT_LT(layout.contactBlock.y + layout.contactBlock.height, layout.ruleY) << count;
        // Room for one 8-point line in every row, and a rule between rows.
        EXPECT_GE(layout.cellHeight, 12) << count;
        EXPECT_GT(layout.rowPitch, layout.cellHeight) << count;
        // Bottom of the row five pitches under the first allocation row. With five holdings that
        // is 216 - 5 × 22 = 106, above the rule at 82.
        const double lastAllocationRow = layout.firstAllocationRowBottom - layout.rowPitch * 5;
        EXPECT_GT(lastAllocationRow, layout.ruleY) << count;
        EXPECT_LT(layout.firstAllocationRowBottom + layout.cellHeight, layout.allocationHeadingBottom) << count;
        // At least 20 points must lie between the allocation heading and the end of the table
        // above it.
        EXPECT_LT(layout.allocationHeadingBottom + 20, layout.tableEnd) << count;
    }
}

// The words of a one-page statement: on the page, clear of the bottom edge,
// apart from each other, and with figures that add up.
void expectSoundFundStatementPdf(const fs::path& pdf, const FundStatement& statement) {
    // All words except the watermark must stay within the 50-point side and top margins, with a
    // 1-point tolerance. No word may reach below the lowest place the contact block may sit.
    expectValidPdf(pdf, 1);
    const std::vector<Word> words = graphics_test::wordsOf(pdf);
    ASSERT_FALSE(words.empty());
    for (const Word& word : words) {
        if (isWatermark(word)) {
            continue;
        }
        EXPECT_GE(word.xMin, 50 - 1) << word.text;
        EXPECT_LE(word.xMax, kPageWidth - 50 + 1) << word.text;
        EXPECT_GE(word.yMin, 50 - 1) << word.text;
        EXPECT_LE(word.yMax, kPageHeight - kLowestContactBlockBottom) << word.text;
    }
    expectNoCollidingWords(words);

    // Top edges of the two section headings split the page. Summary figures lie above HOLDINGS,
    // table rows between the headings, and asset shares below ALLOCATION.
    const double holdingsTop = yOf(words, "HOLDINGS", 0);
    const double allocationTop = yOf(words, "ALLOCATION", 0);
    std::vector<std::string> summary;
    std::vector<std::string> values;
    std::vector<std::string> allocations;
    std::vector<std::string> assetShares;
    for (const Word& word : words) {
        // Summary figures are the dollar words ending right of x 540 above the holdings heading.
        // Their reading order is taken as total, then previous.
        if (word.yMax < holdingsTop && word.xMax > 540 && startsWith(word.text, "$")) {
            summary.push_back(word.text);
        } else if (word.yMin > holdingsTop && word.yMax < allocationTop && word.xMin >= 406 && word.xMax <= 481 &&
                   startsWith(word.text, "$")) {
            // Market values sit in the column between x 406 and 481.
            values.push_back(word.text);
        } else if (word.yMin > holdingsTop && word.yMax < allocationTop && word.xMin >= 480 && word.text != "%" &&
                   endsWith(word.text, "%")) {
            allocations.push_back(word.text);
        } else if (word.yMin > allocationTop && endsWith(word.text, "%")) {
            // Anything ending in '%' below the allocation heading counts as an asset-class share.
            assetShares.push_back(word.text);
        }
    }
    // Exactly two summary figures and one value and percentage per holding. Stray or missing words
    // fail here, before any sums are taken.
    ASSERT_EQ(summary.size(), 2u);
    ASSERT_EQ(values.size(), statement.holdings.size());
    ASSERT_EQ(allocations.size(), statement.holdings.size());
    ASSERT_EQ(assetShares.size(), kAssetClasses.size());
    const double total = figureOf(summary[0]);
    const double previous = figureOf(summary[1]);
    double allocationSum = 0;
    for (const std::string& share : allocations) {
        allocationSum += figureOf(share);
    }
    double drawnSum = 0;
    for (const Holding& holding : statement.holdings) {
        drawnSum += holding.allocation;
    }
    // Each printed allocation carries one decimal, so each may be off by up to 0.05 from the drawn
    // value.
    EXPECT_NEAR(allocationSum, drawnSum, 0.05 * static_cast<double>(allocations.size()) + 1e-9);
    double assetSum = 0;
    for (const std::string& share : assetShares) {
        assetSum += figureOf(share);
    }
    EXPECT_NEAR(assetSum, 100, 0.1 + 1e-9);
    // The signed change is the first word that starts with "+$" or "-$", in word order.
    const auto change = std::find_if(words.begin(), words.end(), [](const Word& word) {
        return startsWith(word.text, "+$") || startsWith(word.text, "-$");
    });
    ASSERT_NE(change, words.end());
    // 0.015 covers three figures, each rounded to the cent, at half a cent each.
    EXPECT_NEAR(total - previous, figureOf(change->text), 0.015);
}

// Every allowed count is rendered, written under the fixture root and checked word by word.
TEST_F(FundStatementTest, EveryHoldingCountFitsTheOnePage) {
    for (std::size_t count = kMinimumHoldings; count <= kMaximumHoldings; ++count) {
        SCOPED_TRACE(std::string("holdings ").append(std::to_string(count)));
        const FundStatement statement = buildFundStatement(world.context(), count);
        // The same context as the build is passed, so the dates and names drawn match.
        const std::vector<std::byte> pdf = renderFundStatement(statement, world.context());
        const fs::path path = world.root.path() / std::string("fund_").append(std::to_string(count)).append(".pdf");
        platform::testing::writeFile(path, std::string(reinterpret_cast<const char*>(pdf.data()), pdf.size()));
        expectSoundFundStatementPdf(path, statement);
        const std::string text = graphics_test::pageText(path, 1);
        EXPECT_NE(text.find("As of December 8, 2026"), std::string::npos);
        EXPECT_NE(text.find("Nov 8, 2026 - December 8, 2026"), std::string::npos);
        EXPECT_NE(text.find(statement.website), std::string::npos);
        // The last security's company name must be on the page, so the final row was not cut off.
        EXPECT_NE(text.find(kSecurities[count - 1].companyName), std::string::npos);
    }
}

// ---- The long statement

TEST(LongFundPagePlanTest, EveryRowLandsOnOnePageThatHoldsIt) {
    // Count 0 is included: the plan must still hold one first holdings page, even though it
    // carries no rows.
    for (std::size_t count = 0; count <= kMaximumBuiltLongHoldings; ++count) {
        SCOPED_TRACE(std::string("holdings ").append(std::to_string(count)));
        const LongFundPagePlan plan = planLongFundPages(count);
        // An empty plan would leave the page loop with nothing to check.
        ASSERT_FALSE(plan.holdingsPages.empty());
        EXPECT_TRUE(plan.holdingsPages.front().first);
        std::size_t next = 0;
        for (std::size_t index = 0; index < plan.holdingsPages.size(); ++index) {
            const HoldingsPage& page = plan.holdingsPages[index];
            EXPECT_EQ(page.first, index == 0);
            EXPECT_EQ(page.firstRow, next);
            // The first page holds fewer rows than continuation pages, since the summary shares it
            // with the table.
            EXPECT_LE(page.rowCount, page.first ? long_layout::kFirstPageRows : long_layout::kContinuationRows);
            if (!page.first) {
                EXPECT_GT(page.rowCount, 0u);
            }
            // The last row ends above the footer with room to spare.
            EXPECT_GE(page.rowsBottom(), long_layout::kFooterTop + 10);
            next += page.rowCount;
        }
        // Rows are split in order with no gaps or repeats, so the row counts add up to the holding
        // count.
        EXPECT_EQ(next, count);
        // One page follows the holdings pages for the closing sections.
        EXPECT_EQ(plan.pageCount(), static_cast<int>(plan.holdingsPages.size()) + 1);
    }
}

TEST(LongFundPagePlanTest, SplitsTheCountsAsTheStatementDoes) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> rows;
    };
    // The split fills the first page with 15 rows and each later page with up to 30, and never
    // rebalances. For example, 50 gives 15, then 30 of the remaining 35, then 5.
    const Case cases[] = {
        {25, {15, 10}},     {35, {15, 20}},     {36, {15, 21}},         {50, {15, 30, 5}},
        {65, {15, 30, 20}}, {66, {15, 30, 21}}, {95, {15, 30, 30, 20}}, {100, {15, 30, 30, 25}},
    };
    for (const Case& item : cases) {
        const LongFundPagePlan plan = planLongFundPages(item.count);
        std::vector<std::size_t> rows;
        for (const HoldingsPage& page : plan.holdingsPages) {
            rows.push_back(page.rowCount);
        }
        EXPECT_EQ(rows, item.rows) << item.count;
        EXPECT_EQ(plan.pageCount(), static_cast<int>(item.rows.size()) + 1) << item.count;
    }
}

TEST(ClosingPageLayoutTest, PerformanceRowsAndTheClosingBlockStayApart) {
    // Fixed heading and base positions of the closing page, counted up from the bottom.
    const ClosingPageLayout layout = layoutClosingPage();
    EXPECT_DOUBLE_EQ(layout.allocationHeadingBottom, 742);
    EXPECT_DOUBLE_EQ(layout.firstAllocationRowBottom, 717);
    EXPECT_DOUBLE_EQ(layout.performanceHeadingBottom, 607);
    EXPECT_DOUBLE_EQ(layout.performanceBase, 597);
    // A row's items hang 25 below its base; the next row's begin at its base.
    const double firstRowBottom = layout.performanceBase - long_layout::kPerformanceItemHeight;
    const double secondRowTop = layout.performanceBase - long_layout::kPerformanceRowPitch;
    const double secondRowBottom = secondRowTop - long_layout::kPerformanceItemHeight;
    // The row pitch is at least the item height, so two performance rows never overlap.
    EXPECT_LE(secondRowTop, firstRowBottom);
    EXPECT_LE(layout.riskHeadingBottom + 20, secondRowBottom);
    EXPECT_LE(layout.firstRiskRowBottom + 15, layout.riskHeadingBottom);
    // The blocks stack downward: analysis, closing rule, contact block, then the disclosure, which
    // stays at least 50 points above the footer.
    EXPECT_LT(layout.closingRule, layout.analysisEnd);
    EXPECT_LT(layout.contactBlock.y + layout.contactBlock.height, layout.closingRule);
    EXPECT_LT(layout.disclosure.y + layout.disclosure.height, layout.contactBlock.y);
    EXPECT_GE(layout.disclosure.y, long_layout::kFooterTop + 50);
}

class LongFundStatementTest : public ::testing::Test {
protected:
    testing::WriterFixture world;
};

// Counts of 1, 25, 50, 51 and 100 cover a single holding, the page-split edges and the largest
// case.
TEST_F(LongFundStatementTest, FiguresAgreeAndHoldingsComeLargestFirst) {
    const std::size_t counts[] = {1, 25, 50, 51, 100};
    for (const std::size_t count : counts) {
        SCOPED_TRACE(std::string("holdings ").append(std::to_string(count)));
        const LongFundStatement statement = buildLongFundStatement(world.context(), count);
        ASSERT_EQ(statement.holdings.size(), count);
        double values = 0;
        double percents = 0;
        std::set<std::string> symbols;
        for (std::size_t index = 0; index < count; ++index) {
            const LongHolding& holding = statement.holdings[index];
            values += holding.marketValue;
            percents += holding.portfolioPercent;
            symbols.insert(holding.symbol);
            EXPECT_DOUBLE_EQ(holding.marketValue, holding.shares * holding.price);
            if (index > 0) {
                // Rows are sorted by market value, largest first. Ties are allowed.
                EXPECT_GE(statement.holdings[index - 1].marketValue, holding.marketValue);
            }
        }
        EXPECT_EQ(symbols.size(), count);
        // A symbol with a trailing digit turns up only past 50 holdings, the same form securityOf
        // strips back to its base symbol.
        EXPECT_EQ(symbols.count("AAPL2"), count > 50 ? 1u : 0u);
        EXPECT_EQ(symbols.count("GS"), count >= 50 ? 1u : 0u);
        // Summing many values reorders the float rounding, so a relative tolerance is used here.
        EXPECT_NEAR(values, statement.currentValue, 1e-6 * statement.currentValue);
        EXPECT_NEAR(percents, 100, 1e-9);
        EXPECT_NEAR(statement.currentValue - statement.previousValue, statement.netChange, 1e-6);
        EXPECT_NEAR(statement.netChangePercent, statement.netChange / statement.previousValue * 100, 1e-9);
        // The previous value lies within 20 percent of the current one, with an epsilon for the
        // float division.
        EXPECT_GE(statement.previousValue / statement.currentValue, 0.8 - 1e-12);
        EXPECT_LE(statement.previousValue / statement.currentValue, 1.2 + 1e-12);
        EXPECT_NEAR(std::accumulate(statement.categories.begin(), statement.categories.end(), 0.0), 100, 1e-9);
        for (std::size_t index = 0; index < kPeriods.size(); ++index) {
            EXPECT_GE(statement.periods[index], kPeriods[index].lower);
            EXPECT_LE(statement.periods[index], kPeriods[index].upper);
        }
        // The period spans from these two fixed dates, which follow from the fixture's clock.
        EXPECT_EQ(statement.startDate, "Sep 8, 2026");
        EXPECT_EQ(statement.endDate, "December 8, 2026");
    }
    // Forty draws with no count given must stay in range and give more than ten distinct counts.
    // This shows the count is drawn across a wide range.
    std::set<std::size_t> counts2;
    for (int run = 0; run < 40; ++run) {
        const std::size_t drawn = buildLongFundStatement(world.context()).holdings.size();
        EXPECT_GE(drawn, kMinimumLongHoldings);
        EXPECT_LE(drawn, kMaximumLongHoldings);
        counts2.insert(drawn);
    }
    EXPECT_GT(counts2.size(), 10u);
    EXPECT_THROW(buildLongFundStatement(world.context(), 0), std::invalid_argument);
}

// The words of a long statement: every page's footer counts the pages the
// file has, every other word sits above the footer band, nothing collides,
// and the figures add up.
void expectSoundLongStatementPdf(const fs::path& pdf, const LongFundStatement& statement) {
    // The page count comes from the same plan the renderer follows, so the PDF's pages must match
    // it.
    const int pages = planLongFundPages(statement.holdings.size()).pageCount();
    expectValidPdf(pdf, pages);
    const std::vector<Word> words = graphics_test::wordsOf(pdf);
    // The footer's top moved into word coordinates, which run from the top of the page.
    const double footerBandTop = kPageHeight - long_layout::kFooterTop;
    // The footer text carries "Page N of M". N must be the page's own number and M the file's real
    // page count.
    const std::regex footer(R"(Portfolio Statement - Page (\d+) of (\d+) - )");
    for (int page = 0; page < pages; ++page) {
        const std::string text = graphics_test::pageText(pdf, page + 1);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, footer)) << "page " << page + 1;
        EXPECT_EQ(std::stoi(match[1]), page + 1);
        EXPECT_EQ(std::stoi(match[2]), pageCountOf(pdf));
    }
    for (const Word& word : words) {
        if (isWatermark(word)) {
            continue;
        }
        EXPECT_GE(word.xMin, 50 - 1) << word.text;
        EXPECT_LE(word.xMax, kPageWidth - 50 + 1) << word.text;
        EXPECT_GE(word.yMin, 50 - 1) << word.text;
        // A word starting at or below the footer band's top, less a point, is taken as footer
        // text. It only has to stay above the footer's bottom.
        const bool inFooter = word.yMin >= footerBandTop - 1;
        if (!inFooter) {
            EXPECT_LE(word.yMax, footerBandTop) << word.text << " on page " << word.page;
        }
        EXPECT_LE(word.yMax, kPageHeight - long_layout::kFooterBottom + 1) << word.text;
    }
    expectNoCollidingWords(words);

    // The DETAILED heading on the first page marks where the holdings table begins.
    const double holdingsTop = yOf(words, "DETAILED", 0);
    std::vector<std::string> summary;
    std::string change;
    std::vector<std::string> marketValues;
    std::vector<std::string> percents;
    std::vector<std::string> categories;
    // Zero-based index of the last page, which holds the closing sections.
    const int closing = pages - 1;
    const double performanceTop = yOf(words, "PERFORMANCE", closing);
    for (const Word& word : words) {
        // Table words are on any page before the closing one, and on the first page only below the
        // DETAILED heading.
        const bool tableArea = word.page < closing && (word.page > 0 || word.yMin > holdingsTop);
        if (word.page == 0 && word.yMax < holdingsTop) {
            if (startsWith(word.text, "$")) {
                summary.push_back(word.text);
            } else if (startsWith(word.text, "+$") || startsWith(word.text, "-$")) {
                change = word.text;
            }
        } else if (tableArea && word.xMin >= 312 && word.xMax <= 372 && startsWith(word.text, "$")) {
            // Market values are read from x 312 to 372, and percentages from 371 to 412.
            marketValues.push_back(word.text);
        } else if (tableArea && word.xMin >= 371 && word.xMax <= 412 && word.text != "%" && endsWith(word.text, "%")) {
            percents.push_back(word.text);
        } else if (word.page == closing && word.yMax < performanceTop && endsWith(word.text, "%")) {
            // On the closing page, any percentage above the PERFORMANCE heading counts as a
            // category share.
            categories.push_back(word.text);
        }
    }
    // The summary must show two values and a signed change, and each table row must give one value
    // and one percentage.
    ASSERT_EQ(summary.size(), 2u);
    ASSERT_FALSE(change.empty());
    ASSERT_EQ(marketValues.size(), statement.holdings.size());
    ASSERT_EQ(percents.size(), statement.holdings.size());
    ASSERT_EQ(categories.size(), kCategories.size());
    const double current = figureOf(summary[0]);
    const double previous = figureOf(summary[1]);
    // Each printed figure may hide half a unit of its last digit, so the tolerance is the sum of
    // all three.
    EXPECT_NEAR(current - previous, figureOf(change),
                roundingOf(summary[0]) + roundingOf(summary[1]) + roundingOf(change) + 1e-9);
    double sum = 0;
    // The current value's own rounding is included, along with that of each row.
    double rounding = roundingOf(summary[0]);
    for (const std::string& value : marketValues) {
        sum += figureOf(value);
        rounding += roundingOf(value);
    }
    // Rows showing whole dollars add 0.5 each, so the tolerance grows with the number of such
    // rows.
    EXPECT_NEAR(sum, current, rounding + 1e-6);
    double percentSum = 0;
    for (const std::string& percent : percents) {
        percentSum += figureOf(percent);
    }
    // Each percentage carries one decimal, so each may be off by up to 0.05.
    EXPECT_NEAR(percentSum, 100, 0.05 * static_cast<double>(percents.size()) + 1e-9);
    double categorySum = 0;
    for (const std::string& category : categories) {
        categorySum += figureOf(category);
    }
    EXPECT_NEAR(categorySum, 100, 0.1 + 1e-9);
}

TEST_F(LongFundStatementTest, EdgeCountsGiveSoundPages) {
    // These are the same counts whose page splits are pinned above, so each split edge is also
    // rendered and checked.
    const std::size_t counts[] = {25, 35, 36, 50, 51, 65, 66, 95, 100};
    for (const std::size_t count : counts) {
        SCOPED_TRACE(std::string("holdings ").append(std::to_string(count)));
        const LongFundStatement statement = buildLongFundStatement(world.context(), count);
        const std::vector<std::byte> pdf = renderLongFundStatement(statement, world.context());
        const fs::path path = world.root.path() / std::string("long_").append(std::to_string(count)).append(".pdf");
        platform::testing::writeFile(path, std::string(reinterpret_cast<const char*>(pdf.data()), pdf.size()));
        expectSoundLongStatementPdf(path, statement);
        const std::string first = graphics_test::pageText(path, 1);
        // The first page shows the statement period and the advisor's email.
        EXPECT_NE(first.find("Statement Period: Sep 8, 2026 - December 8, 2026"), std::string::npos);
        EXPECT_NE(first.find(statement.advisorEmail), std::string::npos);
    }
}

// ---- Every printed figure, read back from the page

// The words of a page in rows: words whose tops lie within two points of each
// other, left to right.
std::vector<std::vector<Word>> rowsOf(const std::vector<Word>& words, int page) {
    // Watermark pieces are left out so they cannot join or split a row.
    std::vector<Word> onPage;
    std::copy_if(words.begin(), words.end(), std::back_inserter(onPage),
                 [&](const Word& word) { return word.page == page && !isWatermark(word); });
    // Sorting by top edge brings the words of one line next to each other.
    std::sort(onPage.begin(), onPage.end(), [](const Word& a, const Word& b) { return a.yMin < b.yMin; });
    std::vector<std::vector<Word>> rows;
    for (const Word& word : onPage) {
        // A word opens a new row when its top lies more than 2 points below the top of the row's
        // first word. Words are measured against that first word, not the last one, so small
        // drifts cannot chain lines together. For example, tops 100 and 101.5 share a row, while
        // 102.5 starts a new one.
        if (rows.empty() || word.yMin - rows.back().front().yMin > 2) {
            rows.emplace_back();
        }
        rows.back().push_back(word);
    }
    for (auto& row : rows) {
        // Each row is then put in left-to-right order, which labelledPercents and the summary
        // reading depend on.
        std::sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return a.xMin < b.xMin; });
    }
    return rows;
}

// "Large Cap Growth 61.2% Emerging Markets 0.0%" -> the labels and their
// percentages as shown.
std::vector<std::pair<std::string, std::string>> labelledPercents(const std::vector<Word>& row) {
    // Words before each percentage are joined into its label. Any label words after the last
    // percentage are dropped.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string label;
    for (const Word& word : row) {
        // A lone "%" word does not close a pair; it becomes part of the next label.
        if (word.text.size() > 1 && endsWith(word.text, "%")) {
            pairs.emplace_back(label, word.text);
            label.clear();
        } else {
            label += (label.empty() ? "" : " ") + word.text;
        }
    }
    return pairs;
}

// The security a shown symbol stands for; a repeated holding carries a
// digit after its table symbol.
const Security* securityOf(std::string symbol) {
    // Trailing digits are stripped, so "AAPL2" looks up "AAPL".
    while (!symbol.empty() && std::isdigit(static_cast<unsigned char>(symbol.back()))) {
        symbol.pop_back();
    }
    const auto found = std::find_if(kSecurities.begin(), kSecurities.end(),
                                    [&](const Security& security) { return security.symbol == symbol; });
    // nullptr for an unknown symbol, which the callers use to tell holding rows from headers and
    // other text.
    return found == kSecurities.end() ? nullptr : &*found;
}

// "$1,234.56", "$1,234.5", "$12,346", "-$8.00" -> cents, exactly.
std::int64_t centsOfText(const std::string& text) {
    // Integer parsing makes the sums and products of cents exact, where doubles might drift.
    std::int64_t whole = 0;
    std::int64_t fraction = 0;
    // -1 until a point is seen, then the number of digits after it.
    int decimals = -1;
    bool negative = false;
    for (const char c : text) {
        if (c == '-') {
            negative = true;
        } else if (c == '.') {
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            if (decimals < 0) {
                whole = whole * 10 + (c - '0');
            } else {
                fraction = fraction * 10 + (c - '0');
                ++decimals;
            }
        }
    }
    // Cent amounts never carry more than two decimals.
    EXPECT_LE(decimals, 2) << text;
    // One decimal stands for tens of cents and no point means whole dollars. For example,
    // "$1,234.5" gives 123450 and "$12,346" gives 1234600.
    const std::int64_t cents = whole * 100 + (decimals == 1 ? fraction * 10 : fraction);
    return negative ? -cents : cents;
}

// The words of `row` whose centres lie in the column from `left`, `width`
// wide, joined by spaces; "0" when there are none.
std::string cellOf(const std::vector<Word>& row, double left, double width) {
    // A word belongs to the column when its centre lies strictly inside (left, left + width), so
    // neighbouring columns cannot both take a word.
    std::string cell;
    for (const Word& word : row) {
        const double centre = (word.xMin + word.xMax) / 2;
        if (centre > left && centre < left + width) {
            cell += (cell.empty() ? "" : " ") + word.text;
        }
    }
    // The failure is recorded and "0" is returned, which keeps numeric parsing from throwing on an
    // empty cell.
    if (cell.empty()) {
        ADD_FAILURE() << "no cell at x " << left << " in the row of " << row.front().text;
        return "0";
    }
    return cell;
}

// The summary: the current and previous values and the signed change with
// its percentage, as printed.
struct PrintedSummary {
    // The three amounts are in cents, parsed exactly by centsOfText.
    std::int64_t current = 0;
    std::int64_t previous = 0;
    std::int64_t change = 0;
    std::string percent;  // "(+2.41%)"
};

// The change is the current value less the previous one, to the cent, and
// its percentage that change over the previous value as far as printed.
void expectSummaryAddsUp(const PrintedSummary& summary) {
    // Exact to the cent, with no tolerance.
    EXPECT_EQ(summary.previous + summary.change, summary.current);
    // The percentage must open with the change's sign. A change of zero is expected to show "(+".
    EXPECT_EQ(summary.percent.find(summary.change < 0 ? "(-" : "(+"), 0u) << summary.percent;
    // The percentage is computed back from the printed cents, so only the printed percentage's own
    // rounding is allowed.
    const double percent = static_cast<double>(summary.change) / static_cast<double>(summary.previous) * 100;
    EXPECT_NEAR(figureOf(summary.percent), percent, roundingOf(summary.percent) + 1e-9) << summary.percent;
}

// A row's percentage of the portfolio is its value over the total, as far
// as printed.
void expectPercentOfTotal(const std::string& percent, std::int64_t value, std::int64_t total) {
    // Tolerance is half a unit of the percentage's last printed digit.
    EXPECT_NEAR(figureOf(percent), static_cast<double>(value) / static_cast<double>(total) * 100,
                roundingOf(percent) + 1e-9)
        << percent;
}

// A list of percentages drawn each from its range and scaled to 100: shown
// in the order of `ranges`, each within its range scaled by what the others
// can add up to, and all of them adding up to 100.0.
template <std::size_t count>
void expectDrawnShares(const std::array<DrawnPercent, count>& ranges,
                       const std::vector<std::pair<std::string, std::string>>& shown) {
    // The counts must match first; otherwise indexing `shown` by the ranges' order would go past
    // its end.
    ASSERT_EQ(shown.size(), count);
    // Scaling divides each draw by the sum of all draws, and that sum lies between the sum of
    // lower bounds and the sum of upper bounds.
    double lowest = 0;
    double highest = 0;
    for (const DrawnPercent& range : ranges) {
        lowest += range.lower;
        highest += range.upper;
    }
    double total = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const auto& [label, percent] = shown[index];
        EXPECT_EQ(label, ranges[index].label);
        const double figure = figureOf(percent);
        // The smallest scaled value comes from this range's lower bound over the largest sum, and
        // the largest from its upper bound over the smallest sum. For example, with bounds summing
        // to 80 and 120, a 10-to-20 range may show between 8.33 and 25. Printed rounding adds 0.05
        // either way.
        EXPECT_GE(figure, ranges[index].lower * 100 / highest - 0.05) << label << " " << percent;
        EXPECT_LE(figure, ranges[index].upper * 100 / lowest + 0.05) << label << " " << percent;
        total += figure;
    }
    // Rounding each share to one decimal leaves the sum within 0.1 of 100.
    EXPECT_NEAR(total, 100, 0.1 + 1e-9);
}

// "$-5 (-2.3%)": a change in whole dollars and its percentage, the
// percentage within its range and the dollars the change that led to the
// market value shown.
void expectChangeOf(const std::string& cell, std::int64_t marketValueCents, double lower, double upper) {
    // Dollars may be negative and the percentage carries exactly one decimal. regex_match needs
    // the whole cell to fit this pattern.
    static const std::regex pattern(R"(\$(-?[0-9]+) \((-?[0-9]+\.[0-9])%\))");
    std::smatch match;
    // If the cell does not fit the pattern, the rest of the check is skipped.
    ASSERT_TRUE(std::regex_match(cell, match, pattern)) << cell;
    const double dollars = std::stod(match[1]);
    const double percent = std::stod(match[2]);
    EXPECT_GE(percent, lower) << cell;
    EXPECT_LE(percent, upper) << cell;
    const double marketValue = static_cast<double>(marketValueCents) / 100;
    // If the value is now V after a change of p percent, the earlier value was V / (1 + p/100).
    // The change is therefore V·p / (100 + p). For example, V = 1100 and p = 10 give 100. Whole
    // dollars allow half a dollar.
    EXPECT_NEAR(dollars, marketValue * percent / (100 + percent), 0.5 + 1e-6) << cell << " of " << marketValue;
}

class PrintedFiguresTest : public ::testing::Test {
protected:
    testing::WriterFixture world;

    // A random source seeded per call makes each seed's statement reproducible. The file is named
    // after the seed in the output folder, and the path the generator returns is passed back.
    fs::path generate(DocumentGenerator generator, std::uint64_t seed) {
        platform::SeededRandom random(seed);
        const GenerationContext context(world.clock, world.locale, random, *world.defaults, *world.bundle);
        return generator(world.outputFolder / ("statement_" + std::to_string(seed) + ".pdf"), ContentSize::small,
                         context);
    }
};

// Number of seeds each printed-figure sweep renders and reads back.
constexpr std::uint64_t kSweepSeeds = 40;

TEST_F(PrintedFiguresTest, OnePageStatementsOfManySeedsAddUp) {
    // Left edges of the one-page table's columns, in points. Each cell runs to the next column's
    // edge, and the last to the right margin.
    constexpr double kSharesX = 282.65;
    constexpr double kPriceX = 347;
    constexpr double kValueX = 406.4;
    constexpr double kPercentX = 480.65;
    for (std::uint64_t seed = 1; seed <= kSweepSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Word> words = graphics_test::wordsOf(generate(&FundPortfolioPDFGenerator::generate, seed));
        const double holdingsTop = yOf(words, "HOLDINGS", 0);
        const double allocationTop = yOf(words, "ALLOCATION", 0);
        PrintedSummary summary;
        std::vector<std::pair<std::int64_t, std::string>> values;  // each row's value and percentage
        std::vector<std::pair<std::string, std::string>> allocation;
        std::int64_t halfShares = 0;  // what whole shares may miss their part by, in cents
        for (const std::vector<Word>& row : rowsOf(words, 0)) {
            const double top = row.front().yMin;
            const std::string& first = row.front().text;
            // Rows above HOLDINGS with at least two words are summary rows, recognised by their
            // first word.
            if (top < holdingsTop && row.size() >= 2) {
                if (first == "Current") {
                    summary.current = centsOfText(row.back().text);
                } else if (first == "Previous") {
                    summary.previous = centsOfText(row.back().text);
                } else if (first == "Net") {
                    // The Net row needs a label, at least one more word, then the change and its
                    // percentage as its last two words.
                    ASSERT_GE(row.size(), 4u);
                    summary.change = centsOfText(row[row.size() - 2].text);
                    summary.percent = row.back().text;
                }
            } else if (top > holdingsTop && top < allocationTop && securityOf(first) != nullptr) {
                const std::string shares = cellOf(row, kSharesX, kPriceX - kSharesX);
                ASSERT_TRUE(std::all_of(shares.begin(), shares.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    << shares;
                EXPECT_GE(std::stoll(shares), 1);
                // Prices print to the cent and lie between $50 and $400.
                const std::int64_t price = centsOfText(cellOf(row, kPriceX, kValueX - kPriceX));
                EXPECT_GE(price, 5000);
                EXPECT_LE(price, 40000);
                const std::int64_t value = centsOfText(cellOf(row, kValueX, kPercentX - kValueX));
                // Value equals shares times price exactly, in cents.
                EXPECT_EQ(std::stoll(shares) * price, value) << first << ": " << shares << " x " << price;
                values.emplace_back(value, cellOf(row, kPercentX, kPageWidth - 50 - kPercentX));
                // Half of each price, in cents, is the most that rounding to whole shares can move
                // a holding's value.
                halfShares += price / 2;
            } else if (top > allocationTop) {
                for (auto& pair : labelledPercents(row)) {
                    allocation.push_back(std::move(pair));
                }
            }
        }
        ASSERT_GE(values.size(), kMinimumHoldings);
        expectSummaryAddsUp(summary);
        // In cents: from $100,000 to $2,000,000.
        EXPECT_GE(summary.current, 100'000'00);
        EXPECT_LE(summary.current, 2'000'000'00);
        // Each row is its share of the drawn total; together they make up
        // the stock share, 75 to 95 percent of it, as far as whole shares
        // and the printed figures come.
        double shares = 0;
        double rounding = 0;
        for (const auto& [value, percent] : values) {
            expectPercentOfTotal(percent, value, summary.current);
            shares += figureOf(percent);
            rounding += roundingOf(percent);
        }
        // The slack adds the printed rounding to whole shares' half-share error, taken as a
        // percentage of the total.
        const double slack = rounding + static_cast<double>(halfShares) / static_cast<double>(summary.current) * 100;
        EXPECT_GE(shares, 75 - slack);
        EXPECT_LE(shares, 95 + slack);
        expectDrawnShares(kAssetClasses, allocation);
    }
}

TEST_F(PrintedFiguresTest, LongStatementsOfManySeedsAddUp) {
    // Left edges of the long table's columns, in points.
    constexpr double kSharesX = 223.25;
    constexpr double kPriceX = 262.85;
    constexpr double kValueX = 312.35;
    constexpr double kPercentX = 371.75;
    constexpr double kDayChangeX = 411.35;
    constexpr double kTotalReturnX = 470.75;
    for (std::uint64_t seed = 1; seed <= kSweepSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const fs::path pdf = generate(&LongFundPortfolioPDFGenerator::generate, seed);
        const std::vector<Word> words = graphics_test::wordsOf(pdf);
        // Zero-based index of the closing page, from the file's own page count.
        const int closing = pageCountOf(pdf) - 1;
        const double detailedTop = yOf(words, "DETAILED", 0);
        // The summary's three figures stand in one row, left to right.
        PrintedSummary summary;
        for (const std::vector<Word>& row : rowsOf(words, 0)) {
            // The summary row is the one above DETAILED with exactly four words and a dollar
            // figure first. A later match would replace an earlier one.
            if (row.front().yMin < detailedTop && row.size() == 4 && startsWith(row.front().text, "$")) {
                summary.current = centsOfText(row[0].text);
                summary.previous = centsOfText(row[1].text);
                summary.change = centsOfText(row[2].text);
                summary.percent = row[3].text;
            }
        }
        ASSERT_FALSE(summary.percent.empty());
        std::vector<std::pair<std::int64_t, std::string>> values;
        for (int page = 0; page < closing; ++page) {
            for (const std::vector<Word>& row : rowsOf(words, page)) {
                // Rows not led by a known symbol are skipped, as are page-one rows above the table
                // heading.
                if (securityOf(row.front().text) == nullptr || (page == 0 && row.front().yMin < detailedTop)) {
                    continue;
                }
                const std::string shares = cellOf(row, kSharesX, kPriceX - kSharesX);
                ASSERT_TRUE(std::all_of(shares.begin(), shares.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    << shares;
                const std::int64_t price = centsOfText(cellOf(row, kPriceX, kValueX - kPriceX));
                const std::string valueText = cellOf(row, kValueX, kPercentX - kValueX);
                const std::int64_t value = centsOfText(valueText);
                // Exact product in cents. For example, 1234567 ($12,345.67) rounds to 1234600,
                // shown as "$12,346".
                const std::int64_t product = std::stoll(shares) * price;
                // Above $10,000 the column shows whole dollars: the product
                // rounded to the dollar, halves up.
                EXPECT_EQ(product > 1'000'000 ? (product + 50) / 100 * 100 : product, value)
                    << row.front().text << ": " << shares << " x " << price << " shown " << valueText;
                values.emplace_back(value, cellOf(row, kPercentX, kDayChangeX - kPercentX));
                // Day changes stay between -5 and 8 percent.
                expectChangeOf(cellOf(row, kDayChangeX, kTotalReturnX - kDayChangeX), value, -5, 8);
                // Total returns stay between -15 and 50 percent.
                expectChangeOf(cellOf(row, kTotalReturnX, kPageWidth - 50 - kTotalReturnX), value, -15, 50);
            }
        }
        ASSERT_GE(values.size(), kMinimumLongHoldings);
        expectSummaryAddsUp(summary);
        // The current value is what the rows shown are worth.
        std::int64_t sum = 0;
        for (const auto& [value, percent] : values) {
            sum += value;
            expectPercentOfTotal(percent, value, summary.current);
        }
        // Exact equality: the printed current value must be the sum of the rounded values the rows
        // show.
        EXPECT_EQ(sum, summary.current);

        // The category shares lie between these two headings on the closing page.
        const double allocationTop = yOf(words, "ALLOCATION", closing);
        const double performanceTop = yOf(words, "PERFORMANCE", closing);
        std::vector<std::pair<std::string, std::string>> shown;
        for (const std::vector<Word>& row : rowsOf(words, closing)) {
            if (row.front().yMin > allocationTop && row.front().yMin < performanceTop) {
                for (auto& pair : labelledPercents(row)) {
                    shown.push_back(std::move(pair));
                }
            }
        }
        // Two columns of five: the first column's labels, then the second's.
        std::vector<std::pair<std::string, std::string>> inOrder;
        for (std::size_t column = 0; column < 2; ++column) {
            // rowsOf reads left to right, so the shares alternate between the two columns. Taking
            // every second one undoes that. For example, A1 B1 A2 B2 becomes A1 A2 B1 B2.
            for (std::size_t row = 0; row * 2 + column < shown.size(); ++row) {
                inOrder.push_back(shown[row * 2 + column]);
            }
        }
        expectDrawnShares(kCategories, inOrder);
    }
}

// ---- Entry points

TEST_F(LongFundStatementTest, BySizeWritesEitherFormAndIgnoresTheSize) {
    // For each content size, the 1 MB and 50 MB requests must give files of equal length. This
    // shows the requested size has no effect.
    for (const ContentSize size : {ContentSize::small, ContentSize::large}) {
        std::vector<std::uintmax_t> lengths;
        for (const double megabytes : {1.0, 50.0}) {
            // A fresh fixture per request restarts the clock and random source, so both files are
            // built from the same inputs.
            testing::WriterFixture fresh;
            const fs::path path = generatePDFBySize(megabytes == 1 ? "1" : "50", ContentType::fund_portfolio, size,
                                                    megabytes, fresh.context());
            // The name joins the content type, the size's raw value and the fixture clock's
            // timestamp.
            EXPECT_EQ(path.filename(),
                      std::string("fund_portfolio_") + std::string(rawValue(size)) + "_20261208065016.pdf");
            lengths.push_back(fs::file_size(path));
            EXPECT_EQ(graphics_test::run(std::string("qpdf --check ").append(graphics_test::quoted(path))).exitCode, 0);
        }
        EXPECT_EQ(lengths[0], lengths[1]);
    }
}

TEST_F(LongFundStatementTest, FailuresAreThrownAndLeaveNothing) {
    // Both generators are checked the same way.
    for (const DocumentGenerator generator :
         {&FundPortfolioPDFGenerator::generate, &LongFundPortfolioPDFGenerator::generate}) {
        // Writing into a folder that does not exist must throw platform::Error.
        EXPECT_THROW(generator(world.outputFolder / "missing" / "statement.pdf", ContentSize::small, world.context()),
                     platform::Error);
        // A token cancelled before the call must also make generation throw.
        platform::CancellationToken cancel;
        cancel.cancel();
        EXPECT_THROW(generator(world.outputFolder / "cancelled.pdf", ContentSize::large, world.context(&cancel)),
                     platform::Error);
    }
    // Neither failure may leave a file in the output folder.
    EXPECT_EQ(world.outputCount(), 0u);
}

}  // namespace
}  // namespace stubforge::fund_portfolio
