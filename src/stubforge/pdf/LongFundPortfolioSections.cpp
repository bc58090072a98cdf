// The sections of the long portfolio statement's pages: statement header,
// holdings table, footer, analysis page and closing block.

#include "DocumentText.h"
#include "FundPortfolio.h"

#include "platform/Format.h"

#include "platform/graphics/AttributedText.h"
#include "platform/graphics/Color.h"

#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace stubforge::fund_portfolio {

namespace graphics = platform::graphics;
using graphics::Alignment;
using long_layout::kContentWidth;
using long_layout::kLeft;

namespace {

// Right edge of the page, mirrored from kLeft, so rules drawn to it span the same margins on both
// sides.
double pageRight(graphics::Canvas& canvas) { return canvas.pageSize().width - kLeft; }

// The left edges of the holdings columns and their widths.
struct ColumnGrid {
    // Left edge of each holdings column, in the order of kLongColumns.
    std::array<double, kLongColumns.size()> x{};
    // Width of each column: its fraction of kContentWidth.
    std::array<double, kLongColumns.size()> width{};
};

// Columns are laid end to end from kLeft, each as wide as its fraction times kContentWidth; for
// example, a first fraction of 0.1 gives x = kLeft and width 0.1 × kContentWidth, and the second
// column starts where that one ends. The header and every row rebuild the grid, so both always
// share the same edges.
ColumnGrid columnGrid() {
    ColumnGrid grid;
    double x = kLeft;
    for (std::size_t column = 0; column < kLongColumns.size(); ++column) {
        grid.x[column] = x;
        grid.width[column] = kContentWidth * kLongColumns[column].second;
        x += grid.width[column];
    }
    return grid;
}

// The style is taken by value, so the caller's style is left unchanged; callers pass gain as value
// >= 0, so a zero change is green.
graphics::TextStyle colored(graphics::TextStyle style, bool gain) {
    style.color = gain ? graphics::colors::green : graphics::colors::red;
    return style;
}

// Rounded as the current value's sum rounds it, so the column adds up to it.
std::string marketValueText(const platform::UserLocale& locale, double value) {
    // The value is rounded to the locale's fraction digits before formatting, so the text matches
    // the rounded amount that was summed.
    const double shown = shownMarketValue(value, platform::format::currencyFractionDigits(locale));
    // A value exactly at kMarketValueCentsLimit still takes the (0, 2) form; only values above it
    // are formatted with (0, 0).
    return value <= kMarketValueCentsLimit ? currencyText(locale, shown, 0, 2) : currencyText(locale, shown, 0, 0);
}

// Vertical positions of the closing rule and the two text boxes below it.
struct ClosingBlock {
    double rule;
    graphics::Rect contact;
    graphics::Rect disclosure;
};

// Both layoutClosingPage and drawClosingBlock derive the block from this function, so the planned
// and the drawn positions agree. With y = 200, the rule is at 180, the contact box spans 120–165
// and the disclosure box spans 50–110.
ClosingBlock closingBlockBelow(double y) {
    const double line = y - 20;
    return {line, {kLeft, line - 60, kContentWidth, 45}, {kLeft, line - 130, kContentWidth, 60}};
}

// The symbol and the company name come first in a holding row; the rest are
// figures.
constexpr std::size_t kFirstFigureColumn = 2;

// Vertical distance between allocation rows; layoutClosingPage reserves five of these.
constexpr double kAllocationRowPitch = 18;
// Vertical distance between risk rows; the layout multiplies it by the number of risk metrics.
constexpr double kRiskRowPitch = 18;

}  // namespace

// All text styles are built in one place. The watermark is 36 point gray at alpha 0.08, so content
// drawn over it stays readable.
LongFundStyles makeLongFundStyles() {
    LongFundStyles styles;
    styles.title = textStyle(FontWeight::bold, 14, Alignment::center);
    styles.heading = textStyle(FontWeight::bold, 9, Alignment::center);
    styles.blockLabel = textStyle(FontWeight::bold, 8);
    styles.period = textStyle(FontWeight::regular, 7, Alignment::center);
    styles.body = textStyle(FontWeight::regular, 7);
    styles.bodyRight = textStyle(FontWeight::regular, 7, Alignment::right);
    styles.small = textStyle(FontWeight::regular, 6);
    styles.smallCenter = textStyle(FontWeight::regular, 6, Alignment::center);
    styles.smallRight = textStyle(FontWeight::regular, 6, Alignment::right);
    styles.columnCenter = textStyle(FontWeight::bold, 6, Alignment::center);
    styles.columnLeft = textStyle(FontWeight::bold, 6);
    styles.columnRight = textStyle(FontWeight::bold, 6, Alignment::right);
    styles.figure = textStyle(FontWeight::bold, 8, Alignment::center);
    styles.gainLoss = textStyle(FontWeight::regular, 6, Alignment::right);
    styles.disclosure = textStyle(FontWeight::regular, 6, Alignment::center, graphics::colors::gray);
    styles.watermark = textStyle(FontWeight::regular, 36, Alignment::left, graphics::colors::gray.withAlpha(0.08));
    return styles;
}

// Draws downward from y and leaves y where the holdings heading should start. In total y drops by
// 250: 35 and 25 for the titles, 25 to the rule, 90 to the summary, 25 to the boxes and 50 below
// them. The renderer's check against page.tableTop() depends on this fixed depth.
void drawStatementHeader(graphics::Canvas& canvas, double& y, const LongFundStatement& statement,
                         const LongFundStyles& styles) {
    const double x = kLeft;
    const double w = kContentWidth;
    drawTextIn(canvas, statement.firmName, styles.title, {x, y - 25, w, 25});
    y -= 35;
    drawTextIn(canvas, long_texts::kTitle, styles.heading, {x, y - 20, w, 20});
    y -= 25;
    drawTextIn(canvas, std::string(long_texts::kStatementPeriod) + statement.startDate + " - " + statement.endDate,
               styles.period, {x, y - 15, w, 15});

    const double rule = y - 25;
    canvas.strokeLine({x, rule}, {pageRight(canvas), rule}, {graphics::colors::black, 1.5});
    drawTextIn(canvas, long_texts::kClientInformation, styles.blockLabel, {x, rule - 30, w * 0.45, 15});
    drawTextIn(canvas, long_texts::kFinancialAdvisor, styles.blockLabel, {x + w * 0.55, rule - 30, w * 0.45, 15});
    const std::array<std::string, 2> clientValues{statement.clientName, statement.accountNumber};
    const std::array<std::string, 3> advisorValues{statement.advisorName, statement.advisorPhone,
                                                   statement.advisorEmail};
    // The advisor has three rows and the client two, so the loop runs over the advisor's rows and
    // draws client cells only while the row index is below clientValues.size(). Rows start 47
    // below the rule and are 15 apart.
    for (std::size_t row = 0; row < advisorValues.size(); ++row) {
        const double bottom = rule - 47 - 15 * static_cast<double>(row);
        if (row < clientValues.size()) {
            drawTextIn(canvas, long_texts::kClientLabels[row], styles.small, {x, bottom, w * 0.15, 12});
            drawTextIn(canvas, clientValues[row], styles.small, {x + w * 0.15, bottom, w * 0.3, 12});
        }
        drawTextIn(canvas, long_texts::kAdvisorLabels[row], styles.small, {x + w * 0.55, bottom, w * 0.15, 12});
        drawTextIn(canvas, advisorValues[row], styles.small, {x + w * 0.7, bottom, w * 0.3, 12});
    }

    // Placing the summary 90 below the rule leaves room under the third contact row, whose bottom
    // is at rule − 77.
    const double summary = rule - 90;
    drawTextIn(canvas, long_texts::kSummaryHeading, styles.heading, {x, summary - 18, w, 18});
    const double boxes = summary - 25;
    // A net change of exactly zero counts as a gain and is shown green.
    const bool gain = statement.netChange >= 0;
    const auto figures = longSummaryFigures(statement);
    // The figures sit in three boxes, each a third of the content width, with box i at x + i·w/3.
    for (std::size_t box = 0; box < figures.size(); ++box) {
        const double boxX = x + static_cast<double>(box) * w / 3;
        const std::string_view label = long_texts::kSummaryLabels[box];
        drawTextIn(canvas, label, styles.smallCenter, {boxX, boxes - 12, w / 3, 12});
        // The net change box is found by its label text. If that label no longer contains "Net
        // Change", the figure loses its color.
        const bool netChange = label.find("Net Change") != std::string_view::npos;
        drawTextIn(canvas, figures[box], netChange ? colored(styles.figure, gain) : styles.figure,
                   {boxX, boxes - 27, w / 3, 15});
    }
    canvas.strokeLine({x, boxes - 35}, {pageRight(canvas), boxes - 35}, {graphics::colors::black, 1});
    y = boxes - 50;
}

// y moves by kHoldingsHeadingStep, not by the 18-point box height, so the gap before the table
// lives in that constant.
void drawHoldingsHeading(graphics::Canvas& canvas, double& y, const LongFundStyles& styles) {
    drawTextIn(canvas, long_texts::kHoldingsHeading, styles.heading, {kLeft, y - 18, kContentWidth, 18});
    y -= long_layout::kHoldingsHeadingStep;
}

// Draws the gray title band and leaves y at its bottom edge, where the first holding row starts.
void drawTableHeader(graphics::Canvas& canvas, double& y, const LongFundStyles& styles) {
    const double h = long_layout::kHeaderRowHeight;
    const graphics::Rect band{kLeft, y - h, kContentWidth, h};
    canvas.fillRect(band, graphics::Color::gray(0.85));
    const ColumnGrid grid = columnGrid();
    for (std::size_t column = 0; column < kLongColumns.size(); ++column) {
        const std::string_view title = kLongColumns[column].first;
        // Alignment is chosen by the title text, to match the row styles in drawHoldingRow: Symbol
        // and % Port. are centered, Company is left-aligned and every other title is
        // right-aligned. Renaming a title changes its alignment.
        const graphics::TextStyle& style = (title == "Symbol" || title == "% Port.") ? styles.columnCenter
                                           : title == "Company"                      ? styles.columnLeft
                                                                                     : styles.columnRight;
        drawTextIn(canvas, title, style, {grid.x[column] + 2, y - h + 3, grid.width[column] - 4, h - 6});
    }
    // The outline is stroked after the fill, so the fill does not cover it.
    canvas.strokeRect(band, {graphics::colors::black, 1});
    y -= h;
}

// The cell order must follow kLongColumns, because cells are matched to columns by index. Price is
// shown with two fraction digits and the portfolio percent with one.
std::array<std::string, kLongColumns.size()> longHoldingCells(const platform::UserLocale& locale,
                                                              const LongHolding& holding) {
    return {holding.symbol,
            holding.companyName,
            sharesText(locale, holding.shares),
            priceText(locale, holding.price, 2),
            marketValueText(locale, holding.marketValue),
            percentText(locale, holding.portfolioPercent, 1),
            gainText(locale, holding.dayChange, holding.dayChangePercent),
            gainText(locale, holding.totalReturn, holding.totalReturnPercent)};
}

// The order (current, previous, net change) must match kSummaryLabels, because drawStatementHeader
// labels each box by index.
std::array<std::string, long_texts::kSummaryLabels.size()> longSummaryFigures(const LongFundStatement& statement) {
    return {currencyText(statement.locale, statement.currentValue, 0, 2),
            currencyText(statement.locale, statement.previousValue, 0, 2),
            signedChangeText(statement.locale, statement.netChange, statement.netChangePercent, 0, 2)};
}

// A ratio is plain decimal text with two fraction digits and no grouping. A loss is negated before
// formatting, so a stored 12.5 prints as the percent text for −12.5. A percent uses the return
// after the switch.
std::string figureText(const platform::UserLocale& locale, FigureShape shape, double value) {
    switch (shape) {
    case FigureShape::ratio:
        return platform::format::decimal(locale, value,
                                         platform::format::NumberStyle{2, 2, platform::format::Grouping::none});
    case FigureShape::loss:
        return percentText(locale, -value, 2);
    case FigureShape::percent:
        break;
    }
    return percentText(locale, value, 2);
}

// The company name uses the 7-point body style on the first page and the 6-point small style on
// continuation pages; every other column keeps its own style on every page.
void drawHoldingRow(graphics::Canvas& canvas, const platform::UserLocale& locale, double& y, const LongHolding& holding,
                    bool firstPage, const LongFundStyles& styles) {
    const double h = long_layout::kHoldingRowHeight;
    const double bottom = y - h;
    const ColumnGrid grid = columnGrid();
    const auto cells = longHoldingCells(locale, holding);
    const std::array<graphics::TextStyle, kLongColumns.size()> cellStyles{
        styles.smallCenter,
        firstPage ? styles.body : styles.small,
        styles.smallRight,
        styles.smallRight,
        styles.smallRight,
        styles.smallCenter,
        colored(styles.gainLoss, holding.dayChange >= 0),
        colored(styles.gainLoss, holding.totalReturn >= 0)};
    // Each text box is inset 1 point from the grid lines and starts 2 above the row's bottom.
    std::vector<TextInBox> row;
    for (std::size_t column = 0; column < cells.size(); ++column) {
        row.push_back(
            {cells[column], cellStyles[column], {grid.x[column] + 1, bottom + 2, grid.width[column] - 2, 18}});
    }
    // The names come to the figures' baseline: a figure in a tall script
    // (Tibetan, Burmese) stands lower than a Latin name, and the first page's
    // larger name would stand lower than Latin figures.
    const std::span<const TextInBox> figures = std::span<const TextInBox>(row).subspan(kFirstFigureColumn);
    // Every box in the row, names included, is shifted to the lowest baseline found among the
    // figure columns.
    const std::vector<graphics::Rect> boxes = boxesOnBaseline(canvas, row, lowestBaseline(canvas, figures));
    for (std::size_t column = 0; column < row.size(); ++column) {
        drawTextIn(canvas, row[column].text, row[column].style, boxes[column]);
    }
    // Thin gray grid lines. The vertical lines start at column 1 because column 0's left edge is
    // already the outer rectangle.
    const graphics::Stroke gridStroke{graphics::Color::gray(0.8), 0.3};
    canvas.strokeRect({kLeft, bottom, kContentWidth, h}, gridStroke);
    for (std::size_t column = 1; column < kLongColumns.size(); ++column) {
        canvas.strokeLine({grid.x[column], y}, {grid.x[column], bottom}, gridStroke);
    }
    // y always drops by exactly kHoldingRowHeight, whatever the cell text, which keeps the
    // planner's row counts valid.
    y = bottom;
}

// The footer sits at the fixed kFooterBottom rather than at y, so it stays in the same place
// however far the page content reaches.
void drawPageFooter(graphics::Canvas& canvas, int page, int pageCount, std::string_view firmName,
                    const LongFundStyles& styles) {
    const std::string text = std::string(long_texts::kFooterPrefix) + std::to_string(page) +
                             std::string(long_texts::kFooterOf) + std::to_string(pageCount) +
                             std::string(long_texts::kFooterSeparator) + std::string(firmName);
    drawTextIn(canvas, text, styles.smallCenter,
               {kLeft, long_layout::kFooterBottom, kContentWidth, long_layout::kFooterHeight});
}

// Every position is an offset from top. With top = 700: the allocation heading's bottom is 680 and
// the first row's bottom is 655. The allocation area ends at 580, the performance heading's bottom
// is 545 and the performance base is 535. The risk heading and risk rows then drop by a further
// widening.
ClosingPageLayout layoutClosingPage(double top) {
    ClosingPageLayout layout;
    layout.allocationHeadingBottom = top - 20;
    const double allocationTop = top - 30;
    layout.firstAllocationRowBottom = allocationTop - 15;
    const double allocationEnd = allocationTop - kAllocationRowPitch * 5;
    layout.performanceHeadingBottom = allocationEnd - 35;
    layout.performanceBase = allocationEnd - 45;
    // Two rows of items, and everything below them moved down by what the
    // wider row pitch adds.
    const double widening = long_layout::kPerformanceRowPitch - 20;
    layout.riskHeadingBottom = layout.performanceBase - 70 - widening;
    const double riskTop = layout.performanceBase - 80 - widening;
    layout.firstRiskRowBottom = riskTop - 15;
    layout.analysisEnd = riskTop - kRiskRowPitch * static_cast<double>(kRiskMetrics.size());
    const ClosingBlock block = closingBlockBelow(layout.analysisEnd);
    layout.closingRule = block.rule;
    layout.contactBlock = block.contact;
    layout.disclosure = block.disclosure;
    return layout;
}

// The positions come from layoutClosingPage, and y is left at analysisEnd. drawClosingBlock must
// be called next with that y so the closing block lands where the layout placed it.
void drawAnalysisPage(graphics::Canvas& canvas, double& y, const LongFundStatement& statement,
                      const LongFundStyles& styles) {
    const double x = kLeft;
    const double w = kContentWidth;
    const ClosingPageLayout layout = layoutClosingPage(y);
    drawTextIn(canvas, long_texts::kAllocationHeading, styles.heading, {x, layout.allocationHeadingBottom, w, 20});
    // The categories are split in two, so row i pairs category i on the left with category i +
    // half on the right.
    constexpr std::size_t half = kCategories.size() / 2;
    for (std::size_t row = 0; row < half; ++row) {
        const double bottom = layout.firstAllocationRowBottom - kAllocationRowPitch * static_cast<double>(row);
        const std::string leftFigure = percentText(statement.locale, statement.categories[row], 1);
        const std::string rightFigure = percentText(statement.locale, statement.categories[row + half], 1);
        // The label and the figure of each pair share one baseline, so figures and labels in
        // different scripts line up.
        drawOnOneBaseline(canvas, {{kCategories[row].label, styles.body, {x, bottom, w * 0.35, 15}},
                                   {leftFigure, styles.bodyRight, {x + w * 0.35, bottom, w * 0.1, 15}},
                                   {kCategories[row + half].label, styles.body, {x + w * 0.55, bottom, w * 0.35, 15}},
                                   {rightFigure, styles.bodyRight, {x + w * 0.9, bottom, w * 0.1, 15}}});
    }

    drawTextIn(canvas, long_texts::kPerformanceHeading, styles.heading, {x, layout.performanceHeadingBottom, w, 20});
    // Three items per row: item % 3 picks the column and item / 3 the row. For example, item 4
    // goes in the middle column, one row pitch below the base.
    for (std::size_t item = 0; item < kPeriods.size(); ++item) {
        const double itemX = x + static_cast<double>(item % 3) * w / 3;
        const double base = layout.performanceBase - long_layout::kPerformanceRowPitch * static_cast<double>(item / 3);
        const double figure = statement.periods[item];
        drawTextIn(canvas, kPeriods[item].label, styles.period, {itemX, base - 12, w / 3, 12});
        // A loss is red where it shows a minus; one that rounds to zero shows none.
        const bool loss = printfText("%.2f", figure).front() == '-';
        drawTextIn(canvas, figureText(statement.locale, kPeriods[item].shape, figure), colored(styles.figure, !loss),
                   {itemX, base - long_layout::kPerformanceItemHeight, w / 3, 13});
    }

    drawTextIn(canvas, long_texts::kRiskHeading, styles.heading, {x, layout.riskHeadingBottom, w, 20});
    for (std::size_t row = 0; row < kRiskMetrics.size(); ++row) {
        const double bottom = layout.firstRiskRowBottom - kRiskRowPitch * static_cast<double>(row);
        // Each metric's shape decides whether it prints as a ratio, a percent or a negated loss.
        const std::string figure = figureText(statement.locale, kRiskMetrics[row].shape, statement.riskMetrics[row]);
        drawOnOneBaseline(canvas, {{kRiskMetrics[row].label, styles.body, {x, bottom, w * 0.7, 15}},
                                   {figure, styles.bodyRight, {x + w * 0.7, bottom, w * 0.3, 15}}});
    }
    y = layout.analysisEnd;
}

// y is taken by value, and the rule is drawn 20 below it.
void drawClosingBlock(graphics::Canvas& canvas, double y, const LongFundStatement& statement,
                      const LongFundStyles& styles) {
    const ClosingBlock block = closingBlockBelow(y);
    canvas.strokeLine({kLeft, block.rule}, {pageRight(canvas), block.rule}, {graphics::colors::black, 1});
    // The firm name goes on its own line; the address and the labeled phone, website and email
    // follow, joined by their label strings.
    drawTextIn(canvas,
               statement.firmName + "\n" + statement.firmAddress + std::string(long_texts::kPhone) +
                   statement.firmPhone + std::string(long_texts::kWebsite) + statement.firmWebsite +
                   std::string(long_texts::kEmail) + statement.firmEmail,
               styles.smallCenter, block.contact);
    drawTextIn(canvas, long_texts::kDisclosure, styles.disclosure, block.disclosure);
}

}  // namespace stubforge::fund_portfolio
