// The one-page investment portfolio statement, and what it shares with the
// long one.

#include "DocumentText.h"
#include "Documents.h"
#include "FundPortfolio.h"
#include "StatementPage.h"

#include "stubforge/core/FakeData.h"

#include "platform/Format.h"
#include "platform/graphics/AttributedText.h"
#include "platform/graphics/Color.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace stubforge {

namespace fs = std::filesystem;
namespace graphics = platform::graphics;

namespace fund_portfolio {

// ---- Shared

double valueOfShares(double shares, double price) { return amountOfCents(std::llround(shares) * centsOf(price)); }

// Works in whole minor units: the share count is rounded to an integer with llround and multiplied
// by the price in minor units for `fractionDigits`, and only that integer product is turned back
// into an amount. Each value then equals the shown shares times the shown price, with no
// floating-point drift in the last digit.
double valueOfShares(double shares, double price, int fractionDigits) {
    return amountOfMinorUnits(std::llround(shares) * minorUnitsOf(price, fractionDigits), fractionDigits);
}

double shownMarketValue(double marketValue) {
    return marketValue <= kMarketValueCentsLimit ? marketValue : std::round(marketValue);
}

// With no fraction digits every value is rounded, so 1234.5 becomes 1235 whatever its size. Any
// other digit count defers to the cents rule above.
double shownMarketValue(double marketValue, int fractionDigits) {
    return fractionDigits == 0 ? std::round(marketValue) : shownMarketValue(marketValue);
}

// Largest-remainder rounding in whole tenths of a percent, so the figures always add up to exactly
// 1000 tenths. For example, the inputs 1, 1, 1 give exact values of 333.33 tenths each; their
// floors add up to 999, and the one missing tenth goes to index 0, giving 33.4, 33.3 and 33.3.
void scaleToHundredInTenths(std::span<double> percents) {
    const double sum = std::accumulate(percents.begin(), percents.end(), 0.0);
    // An empty span, a sum of zero or less, or a NaN sum (the negated comparison catches NaN)
    // leaves the values as drawn.
    if (percents.empty() || !(sum > 0)) {
        return;
    }
    // In whole tenths: each share rounded down, then the tenths still
    // missing go to the largest remainders.
    std::vector<std::int64_t> tenths(percents.size());
    std::vector<std::pair<double, std::size_t>> remainders;
    std::int64_t given = 0;
    for (std::size_t index = 0; index < percents.size(); ++index) {
        // Each share of the sum is expressed in tenths of 100 percent, so the whole span adds up
        // to 1000 before flooring.
        const double exact = percents[index] / sum * 1000;
        tenths[index] = static_cast<std::int64_t>(std::floor(exact));
        given += tenths[index];
        remainders.emplace_back(exact - static_cast<double>(tenths[index]), index);
    }
    // Largest remainders come first. The stable sort keeps equal remainders in index order, so
    // ties go to the earlier entries and the result for a given draw is repeatable.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& left, const auto& right) { return left.first > right.first; });
    // Flooring loses less than one tenth per entry, so this hands out at most one extra tenth to
    // each of the leading remainders until 1000 is reached.
    for (std::size_t next = 0; given < 1000; ++next, ++given) {
        ++tenths[remainders[next % remainders.size()].second];
    }
    // Values are written back as tenths divided by 10, which "%.1f" then prints exactly.
    for (std::size_t index = 0; index < percents.size(); ++index) {
        percents[index] = static_cast<double>(tenths[index]) / 10;
    }
}

namespace {

// printf writes a negative value that rounds to zero as "-0" ("-0.0"); a
// figure of zero carries no sign.
std::string withoutSignedZeros(std::string text) {
    // Scans every minus sign in the text. Erasing one shifts the digits left, so resuming at minus
    // + 1 still inspects each later character.
    for (std::size_t minus = text.find('-'); minus != std::string::npos; minus = text.find('-', minus + 1)) {
        // A minus right after a digit joins two numbers, as in "2020-01", and is left alone.
        if (minus > 0 && std::isdigit(static_cast<unsigned char>(text[minus - 1])) != 0) {
            continue;  // a range or a date, not a sign
        }
        std::size_t end = minus + 1;
        bool onlyZeros = true;
        // Walks the digits and points after the minus. "-0.0%" counts as all zeros, while "-0.05"
        // does not.
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) {
            onlyZeros = onlyZeros && (text[end] == '0' || text[end] == '.');
            ++end;
        }
        // A minus with no digits after it is kept. Otherwise "$-0" becomes "$0" and "-0.0%"
        // becomes "0.0%".
        if (end > minus + 1 && onlyZeros) {
            text.erase(minus, 1);
        }
    }
    return text;
}

// snprintf returns the length it wanted, which can exceed the buffer, or a negative value on
// error. Clamping to capacity − 1 keeps only what was written: a negative return gives an empty
// string, and an overlong one is cut at 95 characters.
std::string bufferText(const char* buffer, int length, std::size_t capacity) {
    return withoutSignedZeros(
        std::string(buffer, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(capacity) - 1))));
}

}  // namespace

std::string printfText(const char* format, double value) {
    char buffer[96];
    // "$12.34" whatever C locale the process runs in.
    const platform::format::CNumbersOnThisThread cNumbers;
    // The guard holds the C numeric conventions only until this statement ends, after snprintf has
    // run, so a comma-decimal process locale still yields "12.34".
    return bufferText(buffer, std::snprintf(buffer, sizeof buffer, format, value), sizeof buffer);
}

std::string printfText(const char* format, double first, double second) {
    char buffer[96];
    // "$12.34" whatever C locale the process runs in.
    const platform::format::CNumbersOnThisThread cNumbers;
    return bufferText(buffer, std::snprintf(buffer, sizeof buffer, format, first, second), sizeof buffer);
}

namespace {

using platform::format::Grouping;
using platform::format::NumberStyle;
using platform::format::Sign;

// "$" and the integer part where the formatter gives no money.
std::string moneyOr(std::string text, double value) {
    // Only an empty formatter result is replaced, by "$" and the value truncated toward zero, so
    // 12.99 becomes "$12". A NaN or infinite value becomes "$0" rather than an undefined cast.
    if (text.empty()) {
        text = std::string("$").append(
            std::to_string(std::isfinite(value) ? static_cast<long long>(std::trunc(value)) : 0LL));
    }
    return text;
}

}  // namespace

std::string currencyText(const platform::UserLocale& locale, double value, int minimumFractionDigits,
                         int maximumFractionDigits) {
    // Fraction digits come from the caller. Grouping is whatever this currency overload of the
    // formatter applies, which the statement totals rely on.
    return moneyOr(platform::format::currency(locale, value, minimumFractionDigits, maximumFractionDigits), value);
}

std::string sharesText(const platform::UserLocale& locale, double shares) {
    // No fraction digits and no grouping, so 4053 shares read "4053" rather than "4,053".
    return platform::format::decimal(locale, shares, NumberStyle{0, 0, Grouping::none});
}

std::string priceText(const platform::UserLocale& locale, double price, int fractionDigits) {
    // The price is ungrouped, with exactly `fractionDigits` both as minimum and maximum, so
    // "$270.46" keeps its trailing zero: 270.40 reads "$270.40".
    return moneyOr(
        platform::format::currency(locale, price, NumberStyle{fractionDigits, fractionDigits, Grouping::none}), price);
}

std::string percentText(const platform::UserLocale& locale, double percent, int fractionDigits) {
    // The value is already in percent, as the callers pass it (7.7 for 7.7 percent), and the
    // locale places the sign and spacing: "7,7 %" under de_DE.
    return platform::format::percent(locale, percent, NumberStyle{fractionDigits, fractionDigits, Grouping::none});
}

std::string signedChangeText(const platform::UserLocale& locale, double change, double changePercent,
                             int minimumFractionDigits, int maximumFractionDigits) {
    // A change of zero and its percentage take the plus; a fall keeps its
    // minus on a percentage that rounds to zero.
    const double percent = change < 0 ? -std::fabs(changePercent) : std::fabs(changePercent);
    // The amount is grouped and always signed. The percentage always has two digits and a forced
    // sign, which is why its sign is normalised to the change's above.
    return moneyOr(platform::format::currency(
                       locale, change,
                       NumberStyle{minimumFractionDigits, maximumFractionDigits, Grouping::grouped, Sign::always}),
                   change) +
           " (" + platform::format::percent(locale, percent, NumberStyle{2, 2, Grouping::none, Sign::always}) + ")";
}

std::string gainText(const platform::UserLocale& locale, double amount, double percent) {
    // Sign::besideDigits puts the minus between the symbol and the digits, "$-5", and the amount
    // is shown in whole units without grouping.
    return moneyOr(platform::format::currency(locale, amount, NumberStyle{0, 0, Grouping::none, Sign::besideDigits}),
                   amount) +
           " (" + percentText(locale, percent, 1) + ")";
}

// Only the font, colour and alignment are set; every other paragraph setting keeps the TextStyle
// default.
graphics::TextStyle textStyle(FontWeight weight, double size, graphics::Alignment alignment, graphics::Color color) {
    graphics::TextStyle result;
    result.font = systemFont(weight, size);
    result.color = color;
    result.paragraph.alignment = alignment;
    return result;
}

void drawTextIn(graphics::Canvas& canvas, std::string_view text, const graphics::TextStyle& style,
                const graphics::Rect& box) {
    canvas.drawText(graphics::AttributedText(text, style), box);
}

void drawWatermark(graphics::Canvas& canvas, const graphics::TextStyle& style) {
    const graphics::AttributedText text(kWatermark, style);
    const graphics::Size size = canvas.measure(text);
    const graphics::Size page = canvas.pageSize();
    // save and restore bracket the transform, so whatever is drawn after the watermark uses the
    // page's normal coordinates.
    canvas.save();
    canvas.translate(page.width * 0.5, page.height * 0.5);
    // A rotation of −π/4 turns the text 45 degrees clockwise. The box centred on the origin, which
    // now sits at the page centre, makes the text turn about its own middle.
    canvas.rotate(-std::numbers::pi / 4);
    canvas.drawText(text, graphics::Rect{-size.width * 0.5, -size.height * 0.5, size.width, size.height});
    canvas.restore();
}

// ---- The one-page statement

namespace {

using statement_page::kContentWidth;
using statement_page::kRight;
constexpr double kLeft = statement_page::kMargin;

// Below the holdings table, as five holdings leave it: the heading 40 below
// the table, the allocation rows from 50 below, the rule 24 under the last
// row, the contact block's bottom 60 under the rule.
constexpr double kHoldingsTop = 394;
// These gaps are chosen so that, with five holdings at the 22-point pitch, the contact block's
// bottom lands exactly on kLowestContactBlockBottom (see layoutFundStatement).
constexpr double kStandardPitch = 22;
constexpr double kStandardCellHeight = 18;
constexpr double kAllocationHeadingGap = 40;
constexpr double kAllocationRowsGap = 50;
constexpr double kRuleGap = 24;
constexpr double kContactBelowRule = 60;
constexpr double kContactHeight = 45;

// Above the holdings table, from the top of the page down: bottoms of the
// title, heading and date boxes and the rule under them; the client rows
// and the summary rows, each from the bottom of its first row by its own
// pitch; the two headings and the holdings' column titles.
constexpr double kTitleBottom = 767;
constexpr double kHeadingBottom = 737;
constexpr double kAsOfBottom = 712;
constexpr double kHeaderRuleY = 697;
constexpr double kFirstClientRowBottom = 659;
constexpr double kClientRowPitch = 22;
constexpr double kSummaryHeadingBottom = 554;
constexpr double kFirstSummaryRowBottom = 526;
constexpr double kSummaryRowPitch = 25;
constexpr double kHoldingsHeadingBottom = 429;
constexpr double kColumnTitlesBottom = 399;
// The summary row whose value is coloured as a gain or a loss.
constexpr std::size_t kNetChangeRow = 2;
// Ties the colouring of the net-change row to the label it sits beside, so reordering
// kSummaryLabels breaks the build instead of colouring the wrong row.
static_assert(small_texts::kSummaryLabels[kNetChangeRow] == "Net Change:");

graphics::TextStyle style(FontWeight weight, double size, graphics::Alignment alignment = graphics::Alignment::left,
                          graphics::Color color = graphics::colors::black) {
    return textStyle(weight, size, alignment, color);
}

void drawIn(graphics::Canvas& canvas, std::string_view text, const graphics::TextStyle& style,
            const graphics::Rect& box) {
    drawTextIn(canvas, text, style, box);
}

}  // namespace

// With 4 as the bound, the drawn count is 5 through 8, matching kMinimumHoldings and
// kMaximumHoldings.
FundStatement buildFundStatement(const GenerationContext& context) {
    return buildFundStatement(
        context, kMinimumHoldings + randomIntBelow(context.random(), kMaximumHoldings - kMinimumHoldings + 1));
}

FundStatement buildFundStatement(const GenerationContext& context, std::size_t holdingCount) {
    if (holdingCount < 1 || holdingCount > kMaximumHoldings) {
        throw std::invalid_argument("a fund statement holds 1 to 8 holdings");
    }
    // All text comes from the faker built from the context, and every figure comes from the
    // context's random source, so one context gives one statement.
    sham::Faker faker = makeFaker(context);
    platform::RandomSource& random = context.random();
    FundStatement statement;
    statement.firmName = faker.company().name() + std::string(small_texts::kFirmSuffix);
    statement.address = fakeMailingAddress(faker);
    statement.phone = faker.phoneNumber().phoneNumber();
    statement.website = std::string(small_texts::kWebsitePrefix) + faker.internet().domainName(true);
    statement.clientName = faker.name().name();
    statement.accountNumber =
        std::string(small_texts::kAccountPrefix) + std::to_string(faker.number().randomInt(100000, 999999));
    statement.advisorName = faker.name().name();

    // The clock is read once, so the "as of" date and the period start a month earlier come from
    // the same instant.
    const platform::TimePoint today = context.clock().now();
    statement.locale = context.locale();
    statement.asOfDate = platform::format::date(statement.locale, today, platform::format::DateStyle::longStyle);
    statement.periodStart = platform::format::date(statement.locale, platform::addingMonths(today, -1),
                                                   platform::format::DateStyle::medium);

    // The same fraction-digit count rounds the stored amounts and formats them later, so each
    // stored figure is exactly the one printed.
    const int fractionDigits = platform::format::currencyFractionDigits(statement.locale);
    statement.total =
        roundedToShownUnit(randomDoubleInClosedRange(random, kMinimumTotal, kMaximumTotal), fractionDigits);
    // The previous value lies within 15 percent of the current one either way. It is therefore at
    // least 85000 and never zero, and the percentage below is always defined.
    const double factor = randomDoubleInClosedRange(random, 0.85, 1.15);
    statement.previous = roundedToShownUnit(statement.total * factor, fractionDigits);
    // The difference is taken in integer minor units, so the change is exactly total minus
    // previous as both are shown.
    statement.change = amountOfMinorUnits(
        minorUnitsOf(statement.total, fractionDigits) - minorUnitsOf(statement.previous, fractionDigits),
        fractionDigits);
    statement.changePercent = statement.change / statement.previous * 100;

    std::vector<double> weights;
    for (std::size_t index = 0; index < holdingCount; ++index) {
        // Securities come from the first 20 rows in order. A count of 20 or more would wrap and
        // repeat symbols, which the limit of 8 rules out.
        const Security& security = kSecurities[index % kSmallSecurityCount];
        Holding holding;
        holding.symbol = security.symbol;
        holding.name = security.companyName;
        // Each price is drawn from 50 to 400 and rounded to the currency's unit before the shares
        // are derived from it.
        holding.price = roundedToShownUnit(randomDoubleInClosedRange(random, 50, 400), fractionDigits);
        weights.push_back(randomDoubleInClosedRange(random, 5, 25));
        statement.holdings.push_back(std::move(holding));
    }
    // Only this percentage of the total is spread over the holdings, so their allocations add up
    // to about 75 to 95 percent, not 100.
    statement.stockShare = randomDoubleInClosedRange(random, 75, 95);
    // The holdings make up the stock share of the total: whole shares at a
    // price in the currency's smallest unit come as near their drawn part as
    // whole shares can, so that a value is the shares shown times the price
    // shown, to that unit, and the percentages shown add up to the stock
    // share.
    const double weightSum = std::accumulate(weights.begin(), weights.end(), 0.0);
    for (std::size_t index = 0; index < holdingCount; ++index) {
        Holding& holding = statement.holdings[index];
        const double drawnPart = statement.stockShare * weights[index] / weightSum;
        // The count is rounded to the nearest whole share and is never below one. For example, a
        // stock share of 80 with a weight of 10 out of 50 gives a drawn part of 16; 16/100 ×
        // 500000 / 200 gives 400 shares.
        holding.shares = std::max(1.0, std::round(drawnPart / 100 * statement.total / holding.price));
        holding.value = valueOfShares(holding.shares, holding.price, fractionDigits);
        // Each allocation is computed from the exact value, so it drifts from the drawn part only
        // by the share rounding. In the example above, 80000 over 500000 gives 16.0.
        holding.allocation = holding.value / statement.total * 100;
    }

    // The asset classes are drawn after the holdings from the same source, so any change in the
    // order of draws changes every later figure.
    statement.assetClasses = drawnShares(kAssetClasses, random);
    return statement;
}

std::array<std::string, kHoldingColumns.size()> holdingCells(const platform::UserLocale& locale,
                                                             const Holding& holding) {
    // Each cell uses the locale's own currency digits, matching the rounding applied when the
    // statement was built.
    const int digits = platform::format::currencyFractionDigits(locale);
    return {holding.symbol,
            holding.name,
            sharesText(locale, holding.shares),
            priceText(locale, holding.price, digits),
            currencyText(locale, holding.value, digits, digits),
            percentText(locale, holding.allocation, 1)};
}

std::array<std::string, small_texts::kSummaryLabels.size()> summaryTexts(const FundStatement& statement) {
    const int digits = platform::format::currencyFractionDigits(statement.locale);
    // The net change passes the same digit count as both minimum and maximum, so it prints with
    // exactly as many decimals as the totals.
    return {currencyText(statement.locale, statement.total, digits, digits),
            currencyText(statement.locale, statement.previous, digits, digits),
            signedChangeText(statement.locale, statement.change, statement.changePercent, digits, digits)};
}

FundStatementLayout layoutFundStatement(std::size_t holdingCount) {
    // Counts the pitches between the first holding row and the last allocation row: n holdings
    // plus 5 more for the six allocation rows.
    const double rows = static_cast<double>(holdingCount + kAssetClasses.size() - 1);
    // Five holdings leave the contact block at its lowest; more narrow the
    // pitch of both tables so that it stays there.
    const double room = kHoldingsTop - kAllocationRowsGap - kStandardCellHeight - kRuleGap - kContactBelowRule -
                        kLowestContactBlockBottom;
    FundStatementLayout layout;
    // The room works out to 394 − 50 − 18 − 24 − 60 − 22 = 220, so five holdings (10 pitches) keep
    // the pitch at 22. Eight holdings (13 pitches) narrow it to about 16.92; fewer than five keep
    // 22 and leave the contact block higher.
    layout.rowPitch = std::min(kStandardPitch, room / rows);
    // Cells keep at least 4 points of space under them, so the 18-point cell drops to about 12.92
    // when the pitch is about 16.92.
    layout.cellHeight = std::min(kStandardCellHeight, layout.rowPitch - 4);
    layout.holdingsTop = kHoldingsTop;
    layout.tableEnd = kHoldingsTop - layout.rowPitch * static_cast<double>(holdingCount);
    layout.allocationHeadingBottom = layout.tableEnd - kAllocationHeadingGap;
    const double allocationTop = layout.tableEnd - kAllocationRowsGap;
    layout.firstAllocationRowBottom = allocationTop - layout.cellHeight;
    // The last allocation row keeps the full 18-point cell height here, so the rule does not move
    // with cellHeight. With five holdings it gives 234 − 110 − 18 − 24 = 82, and a contact bottom
    // of 22; eight holdings also give 82.
    layout.ruleY = allocationTop - layout.rowPitch * static_cast<double>(kAssetClasses.size() - 1) -
                   kStandardCellHeight - kRuleGap;
    // Boxes are {x, bottom, width, height} in points from the page's bottom edge, so this block
    // spans 22 to 67 when the rule is at 82.
    layout.contactBlock = {kLeft, layout.ruleY - kContactBelowRule, kContentWidth, kContactHeight};
    return layout;
}

std::vector<std::byte> renderFundStatement(const FundStatement& statement, const GenerationContext& context) {
    using graphics::Alignment;
    const graphics::TextStyle title = style(FontWeight::bold, 14, Alignment::center);
    const graphics::TextStyle heading = style(FontWeight::bold, 10, Alignment::center);
    const graphics::TextStyle label = style(FontWeight::bold, 9);
    const graphics::TextStyle labelRight = style(FontWeight::bold, 9, Alignment::right);
    const graphics::TextStyle columnTitle = style(FontWeight::bold, 9, Alignment::center);
    const graphics::TextStyle body = style(FontWeight::regular, 8);
    const graphics::TextStyle bodyCenter = style(FontWeight::regular, 8, Alignment::center);
    const graphics::TextStyle bodyRight = style(FontWeight::regular, 8, Alignment::right);
    const graphics::TextStyle contact = style(FontWeight::regular, 7, Alignment::center);
    const graphics::TextStyle watermark =
        style(FontWeight::regular, 48, Alignment::left, graphics::colors::gray.withAlpha(0.1));
    // The layout depends only on the holding count, so it is computed once, before the drawing
    // closure that uses it.
    const FundStatementLayout layout = layoutFundStatement(statement.holdings.size());

    const auto draw = [&](graphics::Canvas& canvas) {
        // The watermark is drawn first so that everything after it paints over it.
        drawWatermark(canvas, watermark);

        drawIn(canvas, statement.firmName, title, {kLeft, kTitleBottom, kContentWidth, 25});
        drawIn(canvas, small_texts::kTitle, heading, {kLeft, kHeadingBottom, kContentWidth, 20});
        drawIn(canvas, std::string(small_texts::kAsOf) + statement.asOfDate, bodyCenter,
               {kLeft, kAsOfBottom, kContentWidth, 15});
        // Every position on this page is measured upward from the bottom edge, so lower items have
        // smaller y values.
        canvas.strokeLine({kLeft, kHeaderRuleY}, {kRight, kHeaderRuleY}, {graphics::colors::black, 1});

        const double labelWidth = kContentWidth * 0.35;
        const std::array<std::string, 4> clientValues{statement.clientName, statement.accountNumber,
                                                      statement.advisorName,
                                                      statement.periodStart + " - " + statement.asOfDate};
        for (std::size_t row = 0; row < clientValues.size(); ++row) {
            const double bottom = kFirstClientRowBottom - kClientRowPitch * static_cast<double>(row);
            // From one top edge the bold 9 label would stand about a point
            // below its value in 8, and a date in a tall script some points
            // below the label.
            drawOnOneBaseline(
                canvas, {{small_texts::kClientLabels[row], label, {kLeft, bottom, labelWidth, 18}},
                         {clientValues[row], body, {kLeft + labelWidth, bottom, kContentWidth - labelWidth, 18}}});
        }

        drawIn(canvas, small_texts::kSummaryHeading, heading, {kLeft, kSummaryHeadingBottom, kContentWidth, 20});
        const auto summaryValues = summaryTexts(statement);
        const double summaryLabelWidth = kContentWidth * 0.6;
        for (std::size_t row = 0; row < summaryValues.size(); ++row) {
            const double bottom = kFirstSummaryRowBottom - kSummaryRowPitch * static_cast<double>(row);
            graphics::TextStyle valueStyle = labelRight;
            // Only the net-change value is coloured: green when the change is zero or a gain, red
            // when it is a loss.
            if (row == kNetChangeRow) {
                valueStyle.color = statement.change >= 0 ? graphics::colors::green : graphics::colors::red;
            }
            drawOnOneBaseline(canvas,
                              {{small_texts::kSummaryLabels[row], label, {kLeft, bottom, summaryLabelWidth, 18}},
                               {summaryValues[row],
                                valueStyle,
                                {kLeft + summaryLabelWidth, bottom, kContentWidth - summaryLabelWidth, 18}}});
        }

        drawIn(canvas, small_texts::kHoldingsHeading, heading, {kLeft, kHoldingsHeadingBottom, kContentWidth, 20});
        // The grey band spans 394 to 419, right above the first row's top edge, and holds the
        // column titles, whose boxes start at 399.
        canvas.fillRect({kLeft, kHoldingsTop, kContentWidth, 25}, graphics::Color::gray(0.9));
        // The left edges of the columns are remembered so the rows below line up with the titles.
        // The fractions add up to 1.0, so the last column ends at kRight.
        std::array<double, kHoldingColumns.size()> columnX{};
        double x = kLeft;
        for (std::size_t column = 0; column < kHoldingColumns.size(); ++column) {
            columnX[column] = x;
            const double width = kContentWidth * kHoldingColumns[column].fraction;
            drawIn(canvas, kHoldingColumns[column].title, columnTitle, {x, kColumnTitlesBottom, width, 20});
            x += width;
        }
        double top = layout.holdingsTop;
        for (const Holding& holding : statement.holdings) {
            const auto cells = holdingCells(statement.locale, holding);
            std::vector<TextInBox> row;
            for (std::size_t column = 0; column < cells.size(); ++column) {
                const graphics::TextStyle& cellStyle =
                    kHoldingColumns[column].alignment == Alignment::center  ? bodyCenter
                    : kHoldingColumns[column].alignment == Alignment::right ? bodyRight
                                                                            : body;
                row.push_back({cells[column],
                               cellStyle,
                               {columnX[column], top - layout.cellHeight,
                                kContentWidth * kHoldingColumns[column].fraction, layout.cellHeight}});
            }
            // The boxes are shifted so that all cells of the row share one baseline despite their
            // different alignments, and each cell is then drawn in its adjusted box.
            const std::vector<graphics::Rect> boxes = boxesOnOneBaseline(canvas, row);
            for (std::size_t column = 0; column < row.size(); ++column) {
                drawIn(canvas, row[column].text, row[column].style, boxes[column]);
            }
            // The separator sits 2 points above the next row's top edge, below this row's cell,
            // whose height is at most pitch − 4.
            const double ruleY = top - (layout.rowPitch - 2);
            canvas.strokeLine({kLeft, ruleY}, {kRight, ruleY}, {graphics::Color::gray(0.8), 0.5});
            top -= layout.rowPitch;
        }

        drawIn(canvas, small_texts::kAllocationHeading, heading,
               {kLeft, layout.allocationHeadingBottom, kContentWidth, 20});
        const double assetLabelWidth = kContentWidth * 0.7;
        for (std::size_t row = 0; row < kAssetClasses.size(); ++row) {
            // The allocation rows use the same narrowed pitch and cell height as the holdings,
            // which keeps the contact block off the bottom margin.
            const double bottom = layout.firstAllocationRowBottom - layout.rowPitch * static_cast<double>(row);
            drawOnOneBaseline(
                canvas, {{kAssetClasses[row].label, body, {kLeft, bottom, assetLabelWidth, layout.cellHeight}},
                         {percentText(statement.locale, statement.assetClasses[row], 1),
                          bodyRight,
                          {kLeft + assetLabelWidth, bottom, kContentWidth - assetLabelWidth, layout.cellHeight}}});
        }
        canvas.strokeLine({kLeft, layout.ruleY}, {kRight, layout.ruleY}, {graphics::colors::black, 1});
        drawIn(canvas,
               statement.firmName + "\n" + statement.address + std::string(small_texts::kPhone) + statement.phone +
                   std::string(small_texts::kWebsite) + statement.website,
               contact, layout.contactBlock);
    };
    // The draw closure is handed to the one-page renderer, which calls it with the canvas and
    // returns the PDF bytes.
    return statement_page::renderOnePage(context, draw);
}

}  // namespace fund_portfolio

fs::path FundPortfolioPDFGenerator::generate(const fs::path& destination, ContentSize,
                                             const GenerationContext& context) {
    // The content-size argument is ignored, and this statement is always a single page. The data
    // is built first and drawn afterwards; the two steps share nothing but the context.
    const fund_portfolio::FundStatement statement = fund_portfolio::buildFundStatement(context);
    const std::vector<std::byte> pdf = fund_portfolio::renderFundStatement(statement, context);
    return writePDFData(destination, pdf, context);
}

}  // namespace stubforge
