// The invoices and receipts: their page plans over every row count, and
// documents built with edge counts read back with qpdf and poppler.

#include "Documents.h"
#include "Invoices.h"
#include "Receipts.h"

#include "stubforge/pdf/DocumentSupport.h"

#include "CoreTestSupport.h"
#include "PdfTools.h"

#include "platform/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace stubforge {
namespace {

namespace fs = std::filesystem;

// Page size in points. expectPages keeps every word box inside these bounds, and turns a floor
// measured up from the bottom edge into a y measured down from the top, which is how its
// comparisons read the word boxes; a floor of 40 becomes y 802.
constexpr double kPageHeight = 842;
constexpr double kPageWidth = 595;

// ---- Long invoice plan

TEST(LongInvoicePlanTest, EveryRowOnExactlyOnePageAndEverythingAboveTheFooter) {
    using namespace invoice;
    // Every count from zero up, so the empty table and each page boundary in the range are walked;
    // even zero rows must yield two pages, as the assertion below demands.
    for (std::size_t count = 0; count <= 300; ++count) {
        SCOPED_TRACE(count);
        const auto plan = planLongInvoicePages(count);
        ASSERT_GE(plan.size(), 2u);
        // The row the next page must start at: pages have to take up the rows in order, with no
        // gap and no overlap.
        std::size_t next = 0;
        for (std::size_t index = 0; index < plan.size(); ++index) {
            const LongInvoicePage& page = plan[index];
            EXPECT_EQ(page.firstRow, next);
            next += page.rowCount;
            // The header blocks may sit only on the first page and the totals only on the last, so
            // a one-page plan could never pass.
            EXPECT_EQ(page.headerBlocks, index == 0);
            EXPECT_EQ(page.totals, index + 1 == plan.size());
            const double bandTop = page.headerBlocks ? kFirstPageBandTop : kPageBandTop;
            // Rows run down from the band top, so the last row's bottom is the band top less the
            // band and one row height per row; it must stay at or above the footer.
            const double lastRowBottom = bandTop - kBandHeight - kRowHeight * static_cast<double>(page.rowCount);
            EXPECT_GE(lastRowBottom, kLongInvoiceFooterTop);
            if (page.totals) {
                // The page with the totals also needs room for the closing block below its last
                // row.
                EXPECT_GE(lastRowBottom - kLongInvoiceClosingDepth, kLongInvoiceFooterTop);
            }
        }
        // Together the pages have taken every row.
        EXPECT_EQ(next, count);
    }
}

TEST(LongInvoicePlanTest, PagesAsTheInvoiceLaysThemOut) {
    using Rows = std::vector<std::size_t>;
    // Row counts per page, read from the table: the first page holds 15, a middle page 25, and the
    // last page, with the totals, at most 17. So 32 gives {15, 17}, but 33 gives {15, 18, 0},
    // where an empty third page carries the totals; 57 and 58 show the same step one page further
    // on.
    const std::map<std::size_t, Rows> expected{
        {3, {3, 0}},       {15, {15, 0}},      {16, {15, 1}},         {32, {15, 17}},
        {33, {15, 18, 0}}, {57, {15, 25, 17}}, {58, {15, 25, 18, 0}}, {99, {15, 25, 25, 25, 9}},
    };
    for (const auto& [count, rows] : expected) {
        Rows planned;
        for (const auto& page : invoice::planLongInvoicePages(count)) {
            planned.push_back(page.rowCount);
        }
        EXPECT_EQ(planned, rows) << count;
    }
    // 2 pages up to 32 items, then one more per 25.
    for (std::size_t count = 3; count <= 99; ++count) {
        // Two pages up to 32, then one per started 25: 33 gives 2 + (1 + 24) / 25 = 3, 57 gives 2
        // + 49 / 25 = 3, 58 gives 2 + 50 / 25 = 4, and 99 gives 2 + 91 / 25 = 5, as in the table
        // above.
        const std::size_t pages = count <= 32 ? 2 : 2 + (count - 32 + 24) / 25;
        EXPECT_EQ(invoice::planLongInvoicePages(count).size(), pages) << count;
    }
}

// ---- Long receipt plan

TEST(LongReceiptPlanTest, EveryRowOnOnePageAndOneClosingBlockInsideTheMargins) {
    using namespace receipt;
    for (std::size_t count = 0; count <= 300; ++count) {
        SCOPED_TRACE(count);
        const auto plan = planLongReceiptPages(count);
        std::size_t next = 0;
        // Counts the pages that carry the closing block; exactly one must, whatever the count.
        int closings = 0;
        for (std::size_t index = 0; index < plan.size(); ++index) {
            const LongReceiptPage& page = plan[index];
            EXPECT_EQ(page.firstRow, next);
            next += page.rowCount;
            EXPECT_EQ(page.storeHeader, index == 0);
            // The first page, under the store header, holds fewer rows than a full continuation
            // page.
            EXPECT_LE(page.rowCount, index == 0 ? kLongFirstPageRows : kLongFullPageRows);
            // Any page with rows carries the table header; only an empty page may leave it out.
            EXPECT_TRUE(page.tableHeader || page.rowCount == 0);
            // Where the rows start: below the store header on the first page, at the top line on
            // the others, and one table header lower when the page has one.
            double top = page.storeHeader ? kLongFirstPageTableTop : kLongTopLine;
            if (page.tableHeader) {
                top -= kLongTableHeaderHeight;
            }
            const double lastRowBottom = top - kLongRowHeight * static_cast<double>(page.rowCount);
            EXPECT_GE(lastRowBottom, kLongFooterTop);
            if (page.closingTop) {
                ++closings;
                EXPECT_EQ(index + 1, plan.size()) << "the closing block is on the last page";
                EXPECT_EQ(next, count) << "after every row";
                // The closing block starts at or below the top line on an empty page; otherwise it
                // starts at least one row height below the last row.
                EXPECT_LE(*page.closingTop, page.rowCount == 0 ? kLongTopLine : lastRowBottom - kLongRowHeight);
                // The whole closing block ends above the footer.
                EXPECT_GE(*page.closingTop - kLongClosingBlockDepth, kLongFooterTop);
            }
        }
        EXPECT_EQ(next, count);
        EXPECT_EQ(closings, 1);
    }
}

TEST(LongReceiptPlanTest, RowsPerPageAndWhereTheClosingBlockGoes) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> rows;
        bool closingWithRows;  // else on a page of its own
    };
    // 21–25 rows left after the full pages once put the block off the page;
    // 26–35 left it out.
    const Case cases[] = {
        {15, {15, 0}, false},        {20, {20, 0}, false},          {21, {20, 1}, true},
        {25, {20, 5}, true},         {40, {20, 20}, true},          {41, {20, 21, 0}, false},
        {45, {20, 25, 0}, false},    {46, {20, 26, 0}, false},      {55, {20, 35, 0}, false},
        {56, {20, 35, 1}, true},     {80, {20, 35, 25, 0}, false},  {90, {20, 35, 35, 0}, false},
        {91, {20, 35, 35, 1}, true}, {100, {20, 35, 35, 10}, true},
    };
    for (const Case& item : cases) {
        // From the table, a last page keeps the closing block under its rows only with 20 rows or
        // fewer: 40 gives {20, 20} with the block, while 41 gives {20, 21, 0}, and 56 gives {20,
        // 35, 1}.
        const auto plan = receipt::planLongReceiptPages(item.count);
        std::vector<std::size_t> rows;
        for (const auto& page : plan) {
            rows.push_back(page.rowCount);
        }
        EXPECT_EQ(rows, item.rows) << item.count;
        EXPECT_EQ(plan.back().rowCount > 0, item.closingWithRows) << item.count;
        ASSERT_TRUE(plan.back().closingTop.has_value()) << item.count;
        if (item.closingWithRows) {
            // The block's top drops 20 per row on the last page: 25 rows leave 5 there, so it
            // starts at 747 - 100 = 647.
            EXPECT_DOUBLE_EQ(*plan.back().closingTop, 747 - 20.0 * static_cast<double>(item.rows.back()));
        } else {
            // A page that holds only the closing block draws no table header, which the rule test
            // allows because such a page has no rows.
            EXPECT_FALSE(plan.back().tableHeader);
        }
    }
}

// ---- One-page receipt layout

std::vector<std::pair<double, double>> receiptBoxes(const receipt::ReceiptLayout& layout) {
    // (top, bottom) of every box below the items heading, top to bottom.
    std::vector<std::pair<double, double>> boxes;
    // Each item gives two 15-point boxes: its name line and the detail line detailDrop below it.
    for (const double top : layout.itemTops) {
        boxes.emplace_back(top, top - 15);
        boxes.emplace_back(top - layout.detailDrop, top - layout.detailDrop - 15);
    }
    // Rules are boxes of zero height, so the boxes on either side may touch them but not cross
    // them.
    boxes.emplace_back(layout.itemsRule, layout.itemsRule);
    for (const double top : layout.totalsTops) {
        boxes.emplace_back(top, top - layout.rowHeight);
    }
    for (const double top : layout.paymentTops) {
        boxes.emplace_back(top, top - layout.rowHeight);
    }
    boxes.emplace_back(layout.closingRule, layout.closingRule);
    boxes.emplace_back(layout.thanksTop, layout.thanksTop - layout.thanksHeight);
    boxes.emplace_back(layout.policyTop, layout.policyTop - layout.policyHeight);
    boxes.emplace_back(layout.surveyTop, layout.surveyTop - layout.surveyHeight);
    // The order is the page's order from top to bottom, which the overlap check depends on, since
    // it compares each box only with the one pushed before it.
    return boxes;
}

TEST(ReceiptLayoutTest, EveryCountFitsTheOnePageWithoutOverlaps) {
    // Every count from 1 to the most the page takes; the next count must be refused, as the last
    // line of the test checks.
    for (std::size_t count = 1; count <= receipt::kReceiptMaximumItems; ++count) {
        SCOPED_TRACE(count);
        const auto layout = receipt::planReceiptLayout(count);
        const auto boxes = receiptBoxes(layout);
        EXPECT_LE(boxes.front().first, receipt::kReceiptItemsTop);
        for (std::size_t index = 1; index < boxes.size(); ++index) {
            // Y grows upward here, so a box clears the one above when its top is no higher than
            // that box's bottom.
            EXPECT_LE(boxes[index].first, boxes[index - 1].second) << "box " << index << " overlaps the one above";
        }
        // The 1e-9 allows for floating rounding in the planned positions.
        EXPECT_GE(boxes.back().second, receipt::kReceiptBottomLimit - 1e-9);
        // Room for the texts: a 12 pt line, 14 pt headings, three 10 pt lines.
        EXPECT_GE(layout.thanksHeight, 18);
        EXPECT_GE(layout.policyHeight, 22);
        EXPECT_GE(layout.surveyHeight, 34);
    }
    EXPECT_THROW(receipt::planReceiptLayout(receipt::kReceiptMaximumItems + 1), std::invalid_argument);
}

// Worked positions for two items: the item tops are 45 apart, the second detail line starts at 417
// and ends at 402, the items rule is 20 lower at 382, and the totals start 20 below that.
TEST(ReceiptLayoutTest, TwoItemsKeepTheGenerousSpacing) {
    const auto layout = receipt::planReceiptLayout(2);
    EXPECT_EQ(layout.itemTops, (std::vector<double>{482, 437}));
    EXPECT_DOUBLE_EQ(layout.detailDrop, 20);
    EXPECT_DOUBLE_EQ(layout.itemsRule, 382);
    EXPECT_DOUBLE_EQ(layout.totalsTops[0], 362);
    EXPECT_DOUBLE_EQ(layout.paymentTops[0], 277);
    EXPECT_DOUBLE_EQ(layout.closingRule, 182);
    // The survey text ends 42 points up from the bottom edge.
    EXPECT_DOUBLE_EQ(layout.surveyTop - layout.surveyHeight, 42);
}

// ---- Documents read back

struct Money {
    // Keeps only digits, points and minus signs, so "-$1,234.56" is read as -1234.56. Text with
    // none of them makes std::stod throw.
    static double parse(const std::string& text) {
        std::string digits;
        for (const char c : text) {
            if ((c >= '0' && c <= '9') || c == '.' || c == '-') {
                digits.push_back(c);
            }
        }
        return std::stod(digits);
    }

    // "-$1,234.56" as -123456: exact, where a sum of doubles would not be.
    static std::int64_t cents(const std::string& text) {
        // Every digit is appended whatever its place, so the text must have exactly two decimals,
        // which the patterns feeding it require. A minus anywhere makes the value negative.
        std::int64_t value = 0;
        bool negative = false;
        for (const char c : text) {
            if (c >= '0' && c <= '9') {
                value = value * 10 + (c - '0');
            } else if (c == '-') {
                negative = true;
            }
        }
        // Without a point, "1234" would pass unnoticed as 1234 cents.
        EXPECT_NE(text.find('.'), std::string::npos) << text;
        return negative ? -value : value;
    }
};

class StatementDocumentTest : public ::testing::Test {
protected:
    testing::WriterFixture world;

    fs::path write(const std::string& name, const std::vector<std::byte>& pdf) {
        return writePDFData(world.outputFolder / name, pdf, world.context());
    }

    static std::string layoutText(const fs::path& pdf) {
        // -layout keeps columns side by side, so a label and its amount share a line; "-" sends
        // the text to standard output.
        return graphics_test::run("pdftotext -layout " + graphics_test::quoted(pdf) + " -").output;
    }

    static int pageCountOf(const fs::path& pdf) {
        const std::string info = graphics_test::infoOf(pdf);
        const auto at = info.find("Pages:");
        // -1 when the info has no page count, which then fails the page count check. std::stoi
        // skips the blanks after "Pages:".
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
    }

    // The first amount after `label` on its line.
    static double amountAfter(const std::string& text, const std::string& label) {
        // The label's regex metacharacters are escaped, so "Tax (8.75%):" matches as written. Then
        // come blanks and an amount: an optional minus, a dollar sign, grouped digits and two
        // decimals. "Discount:   -$3.20" captures "-$3.20".
        const std::regex pattern(std::regex_replace(label, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                 R"(\s+(-?\$[\d,]+\.\d\d))");
        std::smatch match;
        if (!std::regex_search(text, match, pattern)) {
            ADD_FAILURE() << "no amount after " << label;
            // NaN fails every comparison made with it afterwards, so the reported failure cannot
            // be followed by a false pass.
            return NAN;
        }
        return Money::parse(match[1]);
    }

    // The first amount after `label` on its line, in cents.
    static std::int64_t centsAfter(const std::string& text, const std::string& label) {
        const std::regex pattern(std::regex_replace(label, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                 R"(\s+(-?\$[\d,]+\.\d\d))");
        std::smatch match;
        if (!std::regex_search(text, match, pattern)) {
            ADD_FAILURE() << "no amount after " << label;
            // Returns 0 after the failure is reported, so the sums that follow still compute.
            return 0;
        }
        return Money::cents(match[1]);
    }

    // pdftotext -raw, in the order the page draws its text, with every run
    // of white space made one blank: a cell's wrapped lines join up again.
    static std::string drawnText(const fs::path& pdf) {
        const std::string raw = graphics_test::run("pdftotext -raw " + graphics_test::quoted(pdf) + " -").output;
        std::string text;
        for (const char c : raw) {
            const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
            if (!blank) {
                text.push_back(c);
            } else if (!text.empty() && text.back() != ' ') {
                text.push_back(' ');
            }
        }
        // Blanks at both ends let the row pattern and the searched row strings, which begin and
        // end with a blank, match at the first and last row.
        return " " + text + " ";
    }

    // A numbered table row as drawn; amounts in cents.
    struct TableRow {
        int number = 0;
        std::string name;
        std::int64_t quantity = 0;
        std::int64_t unitPrice = 0;
        std::int64_t total = 0;
    };

    // The numbered rows of the long invoice's or long receipt's table, from
    // the text in drawing order, so that a name wrapped in its cell is whole.
    // Product names hold letters, blanks and hyphens only.
    static std::vector<TableRow> tableRows(const fs::path& pdf) {
        // Number, name and quantity, then unit price and line total. The name must start with a
        // letter and is taken lazily, so it stops at the first quantity followed by two amounts.
        // The trailing lookahead leaves the blank in place, so the next row's leading blank can
        // still match.
        static const std::regex row(R"( (\d+) ([A-Za-z][A-Za-z '&-]*?) (\d+) \$([\d,]+\.\d\d) \$([\d,]+\.\d\d)(?= ))");
        const std::string text = drawnText(pdf);
        std::vector<TableRow> rows;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it) {
            const std::smatch& match = *it;
            rows.push_back(
                {std::stoi(match[1]), match[2], std::stoll(match[3]), Money::cents(match[4]), Money::cents(match[5])});
        }
        return rows;
    }

    // Every row's quantity × unit price is its line total, the rows are
    // numbered 1 to `count` in order, and their line totals sum to the
    // result.
    static std::int64_t expectRowsAddUp(const fs::path& pdf, std::size_t count) {
        std::int64_t sum = 0;
        int expectedNumber = 0;
        for (const TableRow& row : tableRows(pdf)) {
            // Rows must be numbered 1, 2, 3 and so on in drawing order; a row missing from the
            // pattern's matches shifts every number after it.
            EXPECT_EQ(row.number, ++expectedNumber) << row.name;
            // Exact in integer cents: 3 at $12.50 is 3 × 1250 = 3750, which must be shown as
            // $37.50.
            EXPECT_EQ(row.quantity * row.unitPrice, row.total) << row.number << " " << row.name;
            sum += row.total;
        }
        // The number of rows found must equal the count.
        EXPECT_EQ(expectedNumber, static_cast<int>(count));
        return sum;
    }

    // A context drawing from its own seeded source, so that each seed gives
    // its own document.
    GenerationContext seeded(platform::SeededRandom& random) {
        // The world's clock, locale, defaults, bundle and log, but the random source given; the
        // same seed therefore repeats the same draws.
        return GenerationContext(world.clock, world.locale, random, *world.defaults, *world.bundle, nullptr, world.log);
    }

    // qpdf passes, the page count is the plan's, every footer says "page k
    // of n" with that n, and every other word stands on the page above
    // `floor` (points from the bottom edge).
    static void expectPages(const fs::path& pdf, std::size_t planned, double floor,
                            const std::function<std::string(int, int)>& footer) {
        // qpdf must find the file well formed; exit code 0.
        EXPECT_EQ(graphics_test::run("qpdf --check " + graphics_test::quoted(pdf)).exitCode, 0);
        const int pages = pageCountOf(pdf);
        EXPECT_EQ(pages, static_cast<int>(planned));
        const auto words = graphics_test::wordsOf(pdf);
        std::map<int, std::string> footers;
        for (const auto& word : words) {
            // No word may run past the page's left, right or top edge.
            EXPECT_GE(word.xMin, 0) << word.text;
            EXPECT_LE(word.xMax, kPageWidth) << word.text;
            EXPECT_GE(word.yMin, 0) << word.text;
            // Words lower than the floor count as footer text, joined with single blanks per
            // zero-based page, in the order wordsOf lists them.
            if (word.yMin > kPageHeight - floor) {
                footers[word.page] += (footers[word.page].empty() ? "" : " ") + word.text;
            } else {
                // Every other word must end at or above the floor.
                EXPECT_LE(word.yMax, kPageHeight - floor) << word.text << " on page " << word.page + 1;
            }
        }
        if (footer) {
            for (int page = 0; page < pages; ++page) {
                // Footers are numbered from one; a page with no footer words reads as "" from the
                // map and fails the check.
                EXPECT_EQ(footers[page], footer(page + 1, pages));
            }
        } else {
            // With no footer function, nothing may stand below the floor.
            EXPECT_TRUE(footers.empty());
        }
    }
};

TEST_F(StatementDocumentTest, LongReceiptsWithEdgeCountsCloseInsideThePage) {
    // The counts where the plan changes shape, from the row table in the plan test.
    const std::size_t counts[] = {15, 20, 21, 25, 45, 46, 55, 80, 90, 100};
    for (const std::size_t count : counts) {
        SCOPED_TRACE(count);
        const auto data = receipt::buildLongReceiptData(world.context(), count);
        ASSERT_EQ(data.items.size(), count);
        const fs::path pdf =
            write("receipt_" + std::to_string(count) + ".pdf", receipt::renderLongReceipt(data, world.context()));
        const auto plan = receipt::planLongReceiptPages(count);
        expectPages(pdf, plan.size(), receipt::kLongFooterTop, [](int page, int pages) {
            return "Receipt - Page " + std::to_string(page) + " of " + std::to_string(pages);
        });

        const std::string text = layoutText(pdf);
        // All amounts are in cents, so the sums must match exactly.
        const std::int64_t subtotal = centsAfter(text, "Subtotal:");
        const std::int64_t total = centsAfter(text, "TOTAL:");
        EXPECT_EQ(expectRowsAddUp(pdf, count), subtotal);
        // The discount is shown with its minus, so adding it lowers the total. "%):" is the end of
        // the tax label, so it finds the tax whatever rate is shown.
        EXPECT_EQ(subtotal + centsAfter(text, "Discount:") + centsAfter(text, "%):"), total);
        EXPECT_EQ(centsAfter(text, "Amount Paid:"), total);
        // The amount paid is exactly the total, so the change is zero.
        EXPECT_EQ(centsAfter(text, "Change:"), 0);
        EXPECT_NE(text.find("THANK YOU FOR YOUR PURCHASE!"), std::string::npos);
        // The survey code is the transaction ID with its first two characters dropped.
        EXPECT_NE(text.find("Enter code: " + data.transactionID.substr(2)), std::string::npos);
    }
}

TEST_F(StatementDocumentTest, OnePageReceiptsOfEveryCountFitThePage) {
    // A detail line: quantity, "×", unit price, then the line total after blanks.
    const std::regex detail(R"((\d+) × \$(\d+\.\d\d)\s+\$(\d+\.\d\d))");
    for (std::size_t count = 2; count <= 5; ++count) {
        SCOPED_TRACE(count);
        const auto data = receipt::buildReceiptData(world.context(), count);
        const fs::path pdf =
            write("receipt_" + std::to_string(count) + ".pdf", receipt::renderReceipt(data, world.context()));
        // One page, no footer, and nothing below the receipt's bottom limit.
        expectPages(pdf, 1, receipt::kReceiptBottomLimit, {});
        const std::string text = layoutText(pdf);
        double linesTotal = 0;
        int lines = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), detail); it != std::sregex_iterator(); ++it) {
            ++lines;
            linesTotal += std::stod((*it)[3]);
        }
        EXPECT_EQ(lines, static_cast<int>(count));
        const double subtotal = amountAfter(text, "Subtotal:");
        const double total = amountAfter(text, "TOTAL:");
        // Read as doubles, each shown line total may be up to half a cent from the exact product,
        // so the allowed gap grows with the count: 5 lines allow 0.0301.
        EXPECT_NEAR(linesTotal, subtotal, 0.005 * static_cast<double>(count) + 0.0051);
        // One cent, plus a little slack for double rounding.
        EXPECT_NEAR(subtotal + amountAfter(text, "Tax (8.75%):"), total, 0.0101);
        // Exact equality is expected here: both numbers are parsed from the same kind of text with
        // the same digits.
        EXPECT_EQ(amountAfter(text, "Amount Paid:"), total);
        for (const char* closing :
             {"Thank you for your purchase!", "Store credit only on sale items.", "for a chance to win $100!"}) {
            EXPECT_NE(text.find(closing), std::string::npos) << closing;
        }
        // On the one-page receipt the code drops the ID's first three characters.
        EXPECT_NE(text.find("Enter code: " + data.transactionID.substr(3)), std::string::npos);
    }
}

// Every figure of a receipt is read back as shown and must add up to the
// cent: quantity × unit price is the line total, the lines sum to the
// subtotal, and the subtotal with tax (and discount) gives the total.
TEST_F(StatementDocumentTest, ReceiptsOfManySeedsAddUpToTheCent) {
    // Five fixed seeds plus 7001 to 7030: 35 in all.
    std::vector<std::uint64_t> seeds{911, 4242, 31337, 65000, 123457};
    for (std::uint64_t seed = 7001; seed <= 7030; ++seed) {
        seeds.push_back(seed);
    }
    const std::regex detail(R"((\d+) × \$(\d+\.\d\d)\s+\$(\d+\.\d\d))");
    // Captures the whole percent and exactly one decimal: "Tax (8.5%):" gives 8 and 5.
    const std::regex rate(R"(Tax \((\d+)\.(\d)%\):)");
    for (const std::uint64_t seed : seeds) {
        SCOPED_TRACE(seed);
        {
            // Each block reseeds, so the short and the long receipt of a seed do not shift each
            // other's draws.
            platform::SeededRandom random(seed);
            const GenerationContext context = seeded(random);
            const auto data = receipt::buildReceiptData(context);
            const std::string text =
                layoutText(write("receipt_" + std::to_string(seed) + ".pdf", receipt::renderReceipt(data, context)));
            std::int64_t lines = 0;
            std::size_t count = 0;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), detail); it != std::sregex_iterator(); ++it) {
                ++count;
                const std::int64_t line = Money::cents((*it)[3]);
                EXPECT_EQ(std::stoll((*it)[1]) * Money::cents((*it)[2]), line) << (*it)[0];
                lines += line;
            }
            EXPECT_EQ(count, data.items.size());
            const std::int64_t subtotal = centsAfter(text, "Subtotal:");
            const std::int64_t tax = centsAfter(text, "Tax (8.75%):");
            EXPECT_EQ(lines, subtotal);
            // The shown tax may differ from subtotal × kTaxRate, in cents, by at most half a cent
            // of rounding.
            EXPECT_LE(std::abs(static_cast<double>(subtotal) * receipt::kTaxRate - static_cast<double>(tax)), 0.5);
            EXPECT_EQ(subtotal + tax, centsAfter(text, "TOTAL:"));
            EXPECT_EQ(centsAfter(text, "Amount Paid:"), centsAfter(text, "TOTAL:"));
        }
        {
            platform::SeededRandom random(seed);
            const GenerationContext context = seeded(random);
            const auto data = receipt::buildLongReceiptData(context);
            const fs::path pdf =
                write("long_receipt_" + std::to_string(seed) + ".pdf", receipt::renderLongReceipt(data, context));
            const std::string text = layoutText(pdf);
            const std::int64_t lines = expectRowsAddUp(pdf, data.items.size());
            std::smatch shownRate;
            ASSERT_TRUE(std::regex_search(text, shownRate, rate));
            const std::int64_t subtotal = centsAfter(text, "Subtotal:");
            const std::int64_t discount = centsAfter(text, "Discount:");
            // The discount is shown as a negative amount or zero.
            EXPECT_LE(discount, 0);
            EXPECT_EQ(lines, subtotal);
            // The tax is the subtotal times the rate as printed, to the cent:
            // in thousandths of a cent, at most half a cent away.
            const std::int64_t tenthsOfPercent = std::stoll(shownRate[1]) * 10 + std::stoll(shownRate[2]);
            // The whole matched label, rate included, is passed on; centsAfter escapes its
            // parentheses and point.
            const std::int64_t tax = centsAfter(text, shownRate[0]);
            EXPECT_LE(std::abs(subtotal * tenthsOfPercent - tax * 1000), 500) << shownRate[0] << " of " << subtotal;
            EXPECT_EQ(subtotal + discount + tax, centsAfter(text, "TOTAL:"));
            EXPECT_EQ(centsAfter(text, "Amount Paid:"), centsAfter(text, "TOTAL:"));
        }
    }
}

// Every product name shows whole in its row, next to the row's number and
// quantity, however wide it is for its column.
TEST_F(StatementDocumentTest, EveryProductNameShowsWholeInItsRow) {
    // The widest names the product parts make, and one of each width class.
    const std::string widest[] = {
        "Hand-Stitched Recycled Plastic Headphone Stand",
        "Weatherproof Recycled Plastic Headphone Stand",
        "Eco-Friendly Stainless Steel Headphone Stand",
        "Insulated Denim Cutting Board",
        "Compact Walnut Desk",
    };
    // One rendered document with what it must show: the row strings to find, its planned page
    // count, its floor, and its footer text, where an empty function means no footer.
    struct Document {
        std::string name;
        std::vector<std::string> rows;  // each row's name with its neighbours, as drawn
        std::vector<std::byte> pdf;
        std::size_t pages = 0;
        double floor = 0;
        std::function<std::string(int, int)> footer;
    };
    const auto longInvoice = [&](const invoice::InvoiceData& data, const GenerationContext& context) {
        // Rows of the long invoice are number, description and quantity between blanks. They are
        // found in the collapsed drawn text only if a wrapped description reads whole between its
        // neighbours.
        Document document{"long invoice",
                          {},
                          invoice::renderLongInvoice(data, context),
                          invoice::planLongInvoicePages(data.items.size()).size(),
                          invoice::kLongInvoiceFooterTop,
                          [](int page, int pages) { return std::to_string(page) + " / " + std::to_string(pages); }};
        for (std::size_t index = 0; index < data.items.size(); ++index) {
            document.rows.push_back(" " + std::to_string(index + 1) + " " + data.items[index].description + " " +
                                    std::to_string(data.items[index].quantity) + " ");
        }
        return document;
    };
    const auto invoice = [&](const invoice::InvoiceData& data, const GenerationContext& context) {
        // The one-page invoice draws no row numbers. It has one page, a floor of 40 and no footer.
        Document document{"invoice", {}, invoice::renderInvoice(data, context), 1, 40, {}};
        for (const auto& item : data.items) {
            document.rows.push_back(" " + item.description + " " + std::to_string(item.quantity) + " ");
        }
        return document;
    };
    const auto longReceipt = [&](const receipt::LongReceiptData& data, const GenerationContext& context) {
        Document document{"long receipt",
                          {},
                          receipt::renderLongReceipt(data, context),
                          receipt::planLongReceiptPages(data.items.size()).size(),
                          receipt::kLongFooterTop,
                          [](int page, int pages) {
                              return "Receipt - Page " + std::to_string(page) + " of " + std::to_string(pages);
                          }};
        for (const auto& item : data.items) {
            document.rows.push_back(" " + std::to_string(item.number) + " " + item.name + " " +
                                    std::to_string(item.quantity) + " ");
        }
        return document;
    };
    // The page layout is checked only when asked; the seeded runs below check only that each name
    // is whole.
    const auto check = [&](const Document& document, const std::string& file, bool layout) {
        SCOPED_TRACE(document.name);
        const fs::path pdf = write(file, document.pdf);
        const std::string text = drawnText(pdf);
        for (const std::string& row : document.rows) {
            EXPECT_NE(text.find(row), std::string::npos) << "not whole:" << row;
        }
        if (layout) {
            expectPages(pdf, document.pages, document.floor, document.footer);
        }
    };

    // Twelve seeds, each with 40-row long documents.
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        platform::SeededRandom random(seed);
        const GenerationContext context = seeded(random);
        check(longInvoice(invoice::buildLongInvoiceData(context, 40), context), "long_invoice.pdf", false);
        check(invoice(invoice::buildInvoiceData(context), context), "invoice.pdf", false);
        check(longReceipt(receipt::buildLongReceiptData(context, 40), context), "long_receipt.pdf", false);
    }

    // The widest names in every row, on pages full of them.
    auto invoiceData = invoice::buildLongInvoiceData(world.context(), 57);
    auto receiptData = receipt::buildLongReceiptData(world.context(), 55);
    for (std::size_t index = 0; index < invoiceData.items.size(); ++index) {
        // The names cycle through the five in order, so each width class lands on every page.
        invoiceData.items[index].description = widest[index % std::size(widest)];
    }
    for (std::size_t index = 0; index < receiptData.items.size(); ++index) {
        receiptData.items[index].name = widest[index % std::size(widest)];
    }
    check(longInvoice(invoiceData, world.context()), "widest_long_invoice.pdf", true);
    // The one-page invoice takes at most seven items, so it keeps the first seven widest names.
    invoiceData.items.resize(7);
    check(invoice(invoiceData, world.context()), "widest_invoice.pdf", true);
    check(longReceipt(receiptData, world.context()), "widest_long_receipt.pdf", true);
}

TEST_F(StatementDocumentTest, LongInvoicesWithEdgeCountsCarryEveryRowAndAddUp) {
    // The counts from the long invoice's row table, where the page plan changes shape.
    const std::size_t counts[] = {3, 15, 16, 32, 33, 57, 58, 99};
    for (const std::size_t count : counts) {
        SCOPED_TRACE(count);
        const auto data = invoice::buildLongInvoiceData(world.context(), count);
        const fs::path pdf =
            write("invoice_" + std::to_string(count) + ".pdf", invoice::renderLongInvoice(data, world.context()));
        expectPages(pdf, invoice::planLongInvoicePages(count).size(), invoice::kLongInvoiceFooterTop,
                    [](int page, int pages) { return std::to_string(page) + " / " + std::to_string(pages); });
        const std::string text = layoutText(pdf);
        const std::int64_t subtotal = centsAfter(text, "Subtotal:");
        EXPECT_EQ(expectRowsAddUp(pdf, count), subtotal);
        // Tax, shipping and the discount, shown negative, are added to the subtotal in cents and
        // must give the total exactly.
        EXPECT_EQ(
            subtotal + centsAfter(text, "Sales Tax:") + centsAfter(text, "Shipping:") + centsAfter(text, "(Discount):"),
            centsAfter(text, "Total Amount Payable:"));
    }
}

TEST_F(StatementDocumentTest, OnePageInvoiceAddsUp) {
    const auto data = invoice::buildInvoiceData(world.context());
    ASSERT_GE(data.items.size(), 3u);
    ASSERT_LE(data.items.size(), 7u);
    const fs::path pdf = write("invoice.pdf", invoice::renderInvoice(data, world.context()));
    expectPages(pdf, 1, 40, {});
    const std::string text = layoutText(pdf);
    // The tolerance allows for double rounding of the two shown amounts.
    EXPECT_NEAR(amountAfter(text, "Subtotal:") - 2, amountAfter(text, "Total Amount Payable:"), 0.0051);
    EXPECT_NE(text.find("Purchase Order No.: " + data.purchaseOrderNumber), std::string::npos);
}

TEST_F(StatementDocumentTest, EveryPaymentMethodShowsWhole) {
    auto longData = receipt::buildLongReceiptData(world.context(), 15);
    auto data = receipt::buildReceiptData(world.context(), 5);
    // Every payment method is tried on the long receipt, and only the first five on the one-page
    // receipt.
    for (std::size_t index = 0; index < receipt::texts::kPaymentMethods.size(); ++index) {
        const std::string method(receipt::texts::kPaymentMethods[index]);
        longData.paymentMethod = method;
        const fs::path pdf =
            write("long" + std::to_string(index) + ".pdf", receipt::renderLongReceipt(longData, world.context()));
        EXPECT_NE(layoutText(pdf).find("Payment Method:"), std::string::npos);
        // Followed by a line break, the method must show whole at the end of its line.
        EXPECT_NE(layoutText(pdf).find(method + "\n"), std::string::npos) << method;
        if (index < 5) {
            data.paymentMethod = method;
            const fs::path small =
                write("small" + std::to_string(index) + ".pdf", receipt::renderReceipt(data, world.context()));
            EXPECT_NE(layoutText(small).find(method + "\n"), std::string::npos) << method;
        }
    }
}

// ---- Data

TEST(StatementDataTest, DrawnCountsAndValuesStayInTheirRanges) {
    testing::WriterFixture world;
    // A prefix, then six digits with no leading zero.
    const std::regex reference("(INV|ACC|PO)[1-9]\\d{5}");
    for (int run = 0; run < 40; ++run) {
        const auto small = invoice::buildInvoiceData(world.context());
        EXPECT_GE(small.items.size(), 3u);
        EXPECT_LE(small.items.size(), 7u);
        const auto large = invoice::buildLongInvoiceData(world.context());
        EXPECT_GE(large.items.size(), 3u);
        EXPECT_LE(large.items.size(), 99u);
        for (const auto* data : {&small, &large}) {
            EXPECT_TRUE(std::regex_match(data->invoiceNumber, reference));
            for (const auto& item : data->items) {
                // Each bound is checked on both the one-page and the long invoice.
                EXPECT_GE(item.quantity, 1);
                EXPECT_LE(item.quantity, 99);
                EXPECT_GE(item.unitPrice, 1.0);
                EXPECT_LE(item.unitPrice, 99.99);
            }
        }
        const auto receipt = receipt::buildReceiptData(world.context());
        EXPECT_GE(receipt.items.size(), 2u);
        EXPECT_LE(receipt.items.size(), 5u);
        // The one-page receipt's ID has six digits; the long receipt's, below, has seven.
        EXPECT_TRUE(std::regex_match(receipt.transactionID, std::regex("TXN[1-9]\\d{5}")));
        EXPECT_GE(receipt.registerNumber, 1);
        EXPECT_LE(receipt.registerNumber, 19);
        const auto longReceipt = receipt::buildLongReceiptData(world.context());
        EXPECT_GE(longReceipt.items.size(), 15u);
        EXPECT_LE(longReceipt.items.size(), 100u);
        EXPECT_TRUE(std::regex_match(longReceipt.transactionID, std::regex("TXN[1-9]\\d{6}")));
        EXPECT_GE(longReceipt.taxRate, 0.05);
        EXPECT_LE(longReceipt.taxRate, 0.12);
        EXPECT_GE(longReceipt.discountRate, 0.0);
        EXPECT_LE(longReceipt.discountRate, 0.15);
        for (const auto& item : longReceipt.items) {
            EXPECT_GE(item.quantity, 1);
            EXPECT_LE(item.quantity, 10);
            EXPECT_GE(item.unitPrice, 0.99);
            EXPECT_LE(item.unitPrice, 199.99);
        }
    }
}

TEST(StatementDataTest, TheSameSeedAndClockGiveTheSameDocument) {
    using Render = std::vector<std::byte> (*)(const GenerationContext&);
    // Captureless lambdas convert to the plain function pointer type Render.
    const Render renders[] = {
        [](const GenerationContext& c) { return invoice::renderInvoice(invoice::buildInvoiceData(c), c); },
        [](const GenerationContext& c) { return invoice::renderLongInvoice(invoice::buildLongInvoiceData(c), c); },
        [](const GenerationContext& c) { return receipt::renderReceipt(receipt::buildReceiptData(c), c); },
        [](const GenerationContext& c) { return receipt::renderLongReceipt(receipt::buildLongReceiptData(c), c); },
    };
    for (const Render render : renders) {
        testing::WriterFixture first;
        testing::WriterFixture second;
        // Two fresh fixtures must produce byte-identical PDFs from each builder and renderer.
        EXPECT_EQ(render(first.context()), render(second.context()));
    }
}

// ---- What the writers log

TEST_F(StatementDocumentTest, BothInvoicesLogWhereTheyWrote) {
    const DocumentGenerator generators[] = {&InvoicePDFGenerator::generate, &LongInvoicePDFGenerator::generate};
    for (const DocumentGenerator generate : generators) {
        // Clears earlier lines, so only this generator's single line is compared.
        world.log.drain();
        const fs::path written = generate(world.outputFolder / "invoice.pdf", ContentSize::small, world.context());
        // The logged path is the one the generator returns.
        EXPECT_EQ(world.log.drainLines(), std::vector<std::string>{"PDF invoice generated at " + written.string()});
    }
}

// ---- Failures

TEST_F(StatementDocumentTest, FailuresAreThrownAndLeaveNoFile) {
    const DocumentGenerator generators[] = {&InvoicePDFGenerator::generate, &LongInvoicePDFGenerator::generate,
                                            &ReceiptPDFGenerator::generate, &LongReceiptPDFGenerator::generate};
    // A regular file stands where a folder would be needed, so writing beneath it must fail.
    const fs::path blocked = world.root.path() / "a-file";
    testing::writeFile(blocked, "not a folder");
    platform::CancellationToken cancel;
    // An already cancelled token makes the second call fail even though its folder can be written.
    cancel.cancel();
    for (const DocumentGenerator generate : generators) {
        // Both failures must throw platform::Error for each of the four generators.
        EXPECT_THROW(generate(blocked / "statement.pdf", ContentSize::small, world.context()), platform::Error);
        EXPECT_THROW(generate(world.outputFolder / "statement.pdf", ContentSize::small, world.context(&cancel)),
                     platform::Error);
    }
    // No failed call may leave a file in the output folder.
    EXPECT_EQ(world.outputCount(), 0u);
}

}  // namespace
}  // namespace stubforge
