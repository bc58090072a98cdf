#pragma once

// The two investment portfolio statements: their data, built first from the
// context's random source, clock and fake-data engine, then drawn. Private to
// the PDF library; the tests build statements through it.

#include "stubforge/pdf/DocumentRandom.h"
#include "stubforge/pdf/DocumentSupport.h"

#include "platform/graphics/Canvas.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stubforge::fund_portfolio {

// ---- Shared ----------------------------------------------------------------

struct Security {
    std::string_view symbol;
    std::string_view companyName;
};

// The small statement uses the first 20 rows, the long one all 50.
inline constexpr std::array<Security, 50> kSecurities{{
    {"AAPL", "Apple Inc."},
    {"ORCL", "Oracle Corp."},
    {"MSFT", "Microsoft Corp."},
    {"AMZN", "Amazon.com Inc."},
    {"TSLA", "Tesla Inc."},
    {"META", "Meta Platforms Inc."},
    {"NVDA", "NVIDIA Corp."},
    {"JPM", "JPMorgan Chase & Co."},
    {"V", "Visa Inc."},
    {"JNJ", "Johnson & Johnson"},
    {"PG", "Procter & Gamble Co."},
    {"UNH", "UnitedHealth Group Inc."},
    {"HD", "Home Depot Inc."},
    {"MA", "Mastercard Inc."},
    {"DIS", "Walt Disney Co."},
    {"ADBE", "Adobe Inc."},
    {"CRM", "Salesforce Inc."},
    {"NFLX", "Netflix Inc."},
    {"PYPL", "PayPal Holdings Inc."},
    {"INTC", "Intel Corp."},
    {"CSCO", "Cisco Systems Inc."},
    {"KO", "Coca-Cola Co."},
    {"PFE", "Pfizer Inc."},
    {"XOM", "Exxon Mobil Corp."},
    {"BAC", "Bank of America Corp."},
    {"WMT", "Walmart Inc."},
    {"ABBV", "AbbVie Inc."},
    {"TMO", "Thermo Fisher Scientific"},
    {"CVX", "Chevron Corp."},
    {"ACN", "Accenture PLC"},
    {"AVGO", "Broadcom Inc."},
    {"NKE", "Nike Inc."},
    {"LLY", "Eli Lilly & Co."},
    {"MRK", "Merck & Co. Inc."},
    {"COST", "Costco Wholesale Corp."},
    {"NEE", "NextEra Energy Inc."},
    {"DHR", "Danaher Corp."},
    {"TXN", "Texas Instruments Inc."},
    {"UNP", "Union Pacific Corp."},
    {"LOW", "Lowe's Companies Inc."},
    {"QCOM", "Qualcomm Inc."},
    {"MDT", "Medtronic PLC"},
    {"HON", "Honeywell International"},
    {"UPS", "United Parcel Service"},
    {"SBUX", "Starbucks Corp."},
    {"RTX", "Raytheon Technologies"},
    {"T", "AT&T Inc."},
    {"IBM", "International Business Machines"},
    {"CAT", "Caterpillar Inc."},
    {"GS", "Goldman Sachs Group Inc."},
}};

inline constexpr std::size_t kSmallSecurityCount = 20;

// A percentage drawn uniformly from `lower` to `upper`, both included.
struct DrawnPercent {
    std::string_view label;
    double lower;
    double upper;
};

// `percents` scaled so that they add up to 100 and rounded to tenths, the
// largest remainders rounding up, so that the figures as shown ("%.1f%%")
// add up to 100.0.
void scaleToHundredInTenths(std::span<double> percents);

// Percentages drawn apart from each other, in the order given, then scaled
// as above.
template <std::size_t count>
std::array<double, count> drawnShares(const std::array<DrawnPercent, count>& ranges, platform::RandomSource& random) {
    std::array<double, count> percents{};
    for (std::size_t index = 0; index < count; ++index) {
        percents[index] = randomDoubleInClosedRange(random, ranges[index].lower, ranges[index].upper);
    }
    scaleToHundredInTenths(percents);
    return percents;
}

// The value of a whole number of `shares` at a `price` in cents, exact to
// the cent.
double valueOfShares(double shares, double price);
// The same in the smallest unit of a currency of `fractionDigits`.
double valueOfShares(double shares, double price, int fractionDigits);

// printf-style formatting of figures, independent of the locale.
std::string printfText(const char* format, double value);
std::string printfText(const char* format, double first, double second);

// Currency text of `value` with the given fraction digits; "$" and the
// integer part when the formatter gives nothing.
std::string currencyText(const platform::UserLocale& locale, double value, int minimumFractionDigits,
                         int maximumFractionDigits);

// The statements' other figures, in the locale's digits and separators and,
// for money, in its currency, grouped only where a total is. Under US
// English they read as the fixed formats in the comments write them.
// Shares, "%.0f": "4053".
std::string sharesText(const platform::UserLocale& locale, double shares);
// A price with `fractionDigits` (never more than the currency has), "$%.2f"
// for two: "$270.46"; in whole units for a currency with none.
std::string priceText(const platform::UserLocale& locale, double price, int fractionDigits);
// A percentage, "%.1f%%" for one fraction digit: "7.7%", "7,7 %" under de_DE.
std::string percentText(const platform::UserLocale& locale, double percent, int fractionDigits);
// A change, with between the given fraction digits, and its percentage,
// each signed as the locale signs it: "+$45,210.50 (+2.41%)",
// "-$8,000.00 (-0.50%)"; the percentage's sign is the change's, even where
// it rounds to zero.
std::string signedChangeText(const platform::UserLocale& locale, double change, double changePercent,
                             int minimumFractionDigits, int maximumFractionDigits);
// A gain or loss in whole units and its percentage, "$%.0f (%.1f%%)": the
// minus beside the digits, "$-5 (-2.3%)", "-5 € (-2,3 %)" under de_DE.
std::string gainText(const platform::UserLocale& locale, double amount, double percent);

// The system font of `weight` and `size`, aligned and coloured.
platform::graphics::TextStyle textStyle(FontWeight weight, double size,
                                        platform::graphics::Alignment alignment = platform::graphics::Alignment::left,
                                        platform::graphics::Color color = platform::graphics::colors::black);

// `text` wrapped in `box` from its top edge down.
void drawTextIn(platform::graphics::Canvas& canvas, std::string_view text, const platform::graphics::TextStyle& style,
                const platform::graphics::Rect& box);

// The watermark both statements draw first on every page: `text` centred on
// the page, turned 45 degrees clockwise.
void drawWatermark(platform::graphics::Canvas& canvas, const platform::graphics::TextStyle& style);

inline constexpr std::string_view kWatermark = "Generated by Stubforge";

// ---- The one-page statement -------------------------------------------------

namespace small_texts {
inline constexpr std::string_view kFirmSuffix = " Asset Management";
inline constexpr std::string_view kWebsitePrefix = "www.";
inline constexpr std::string_view kAccountPrefix = "ACC";
inline constexpr std::string_view kTitle = "INVESTMENT PORTFOLIO STATEMENT";
inline constexpr std::string_view kAsOf = "As of ";
inline constexpr std::array<std::string_view, 4> kClientLabels{
    "Client Name:", "Account Number:", "Financial Advisor:", "Report Period:"};
inline constexpr std::string_view kSummaryHeading = "PORTFOLIO SUMMARY";
inline constexpr std::array<std::string_view, 3> kSummaryLabels{
    "Current Total Value:", "Previous Period Value:", "Net Change:"};
inline constexpr std::string_view kHoldingsHeading = "TOP HOLDINGS";
inline constexpr std::string_view kAllocationHeading = "ASSET ALLOCATION";
inline constexpr std::string_view kPhone = "\nPhone: ";
inline constexpr std::string_view kWebsite = " | Website: ";
}  // namespace small_texts

struct Column {
    std::string_view title;
    double fraction;
    platform::graphics::Alignment alignment;
};

inline constexpr std::array<Column, 6> kHoldingColumns{{
    {"Symbol", 0.12, platform::graphics::Alignment::center},
    {"Company", 0.35, platform::graphics::Alignment::left},
    {"Shares", 0.13, platform::graphics::Alignment::center},
    {"Price", 0.12, platform::graphics::Alignment::right},
    {"Value", 0.15, platform::graphics::Alignment::right},
    {"% Portfolio", 0.13, platform::graphics::Alignment::center},
}};

inline constexpr std::array<DrawnPercent, 6> kAssetClasses{{
    {"Large Cap Stocks", 40, 60},
    {"Mid Cap Stocks", 15, 25},
    {"Small Cap Stocks", 5, 15},
    {"International Stocks", 10, 20},
    {"Bonds", 5, 15},
    {"Cash & Equivalents", 2, 8},
}};

struct Holding {
    std::string symbol;
    std::string name;
    double shares = 0;      // whole, at least 1
    double price = 0;       // in the currency's smallest unit: cents, whole yen, fils
    double value = 0;       // shares × price, in that unit
    double allocation = 0;  // value over the total value, in percent
};

struct FundStatement {
    // The locale the dates and amounts are shown in.
    platform::UserLocale locale;
    std::string firmName;
    std::string address;  // two lines
    std::string phone;
    std::string website;
    std::string clientName;
    std::string accountNumber;
    std::string advisorName;
    std::string asOfDate;     // today, long style
    std::string periodStart;  // a month ago, medium style
    double total = 0;         // drawn, in the currency's smallest unit; the holdings make up its stock share
    double previous = 0;      // in that unit
    double change = 0;        // total − previous, in that unit
    double changePercent = 0;
    double stockShare = 0;  // percent of the total the holdings were drawn to make up
    std::vector<Holding> holdings;
    std::array<double, kAssetClasses.size()> assetClasses{};  // in tenths, adding up to 100
};

// The texts of a holding's row, column by column.
std::array<std::string, kHoldingColumns.size()> holdingCells(const platform::UserLocale& locale,
                                                             const Holding& holding);

inline constexpr std::size_t kMinimumHoldings = 5;
inline constexpr std::size_t kMaximumHoldings = 8;
// The range the current total value is drawn from.
inline constexpr double kMinimumTotal = 100'000;
inline constexpr double kMaximumTotal = 2'000'000;

// A statement with a drawn holding count (5 to 8).
FundStatement buildFundStatement(const GenerationContext& context);
// A statement with `holdingCount` holdings, 1 to 8 (std::invalid_argument
// otherwise).
FundStatement buildFundStatement(const GenerationContext& context, std::size_t holdingCount);

// Where the parts below the holdings table go for a holding count: rows of
// both tables one pitch apart, narrowed from 22 when more than five holdings
// would push the contact block below where five leave it.
struct FundStatementLayout {
    double rowPitch = 22;
    double cellHeight = 18;
    double holdingsTop = 394;  // the first row's top edge
    double tableEnd = 0;       // below the last row
    double allocationHeadingBottom = 0;
    double firstAllocationRowBottom = 0;
    double ruleY = 0;
    platform::graphics::Rect contactBlock;
};

inline constexpr double kLowestContactBlockBottom = 22;

FundStatementLayout layoutFundStatement(std::size_t holdingCount);

// The values of the summary rows: total, previous and the signed change.
std::array<std::string, small_texts::kSummaryLabels.size()> summaryTexts(const FundStatement& statement);

std::vector<std::byte> renderFundStatement(const FundStatement& statement, const GenerationContext& context);

// ---- The long statement ------------------------------------------------------

namespace long_texts {
inline constexpr std::string_view kFirmSuffix = " Wealth Management";
inline constexpr std::string_view kWebsitePrefix = "www.";
inline constexpr std::string_view kAccountPrefix = "WM";
inline constexpr std::string_view kTitle = "COMPREHENSIVE PORTFOLIO STATEMENT";
inline constexpr std::string_view kStatementPeriod = "Statement Period: ";
inline constexpr std::string_view kClientInformation = "CLIENT INFORMATION";
inline constexpr std::string_view kFinancialAdvisor = "FINANCIAL ADVISOR";
inline constexpr std::array<std::string_view, 2> kClientLabels{"Name:", "Account:"};
inline constexpr std::array<std::string_view, 3> kAdvisorLabels{"Advisor:", "Phone:", "Email:"};
inline constexpr std::string_view kSummaryHeading = "PORTFOLIO SUMMARY";
inline constexpr std::array<std::string_view, 3> kSummaryLabels{"Current Portfolio Value", "Previous Period Value",
                                                                "Net Change"};
inline constexpr std::string_view kHoldingsHeading = "DETAILED HOLDINGS";
inline constexpr std::string_view kFooterPrefix = "Portfolio Statement - Page ";
inline constexpr std::string_view kFooterOf = " of ";
inline constexpr std::string_view kFooterSeparator = " - ";
inline constexpr std::string_view kAllocationHeading = "ASSET ALLOCATION ANALYSIS";
inline constexpr std::string_view kPerformanceHeading = "PERFORMANCE METRICS";
inline constexpr std::string_view kRiskHeading = "RISK ANALYSIS";
inline constexpr std::string_view kPhone = "\nPhone: ";
inline constexpr std::string_view kWebsite = " | Website: ";
inline constexpr std::string_view kEmail = " | Email: ";
inline constexpr std::string_view kDisclosure =
    "IMPORTANT DISCLOSURES: This statement is for informational purposes only and does not constitute investment "
    "advice or recommendations. Past performance does not guarantee future results. All investments involve risk, "
    "including potential loss of principal. Market values are subject to change and may not reflect actual "
    "liquidation values. Please consult with your financial advisor before making investment decisions. Securities "
    "are not FDIC insured and are not guaranteed by any government agency.";
}  // namespace long_texts

inline constexpr std::array<std::pair<std::string_view, double>, 8> kLongColumns{{
    {"Symbol", 0.10},
    {"Company", 0.25},
    {"Shares", 0.08},
    {"Price", 0.10},
    {"Market Value", 0.12},
    {"% Port.", 0.08},
    {"Day Change", 0.12},
    {"Total Return", 0.15},
}};

// Drawn in two columns of five.
inline constexpr std::array<DrawnPercent, 10> kCategories{{
    {"Large Cap Growth", 25, 40},
    {"Large Cap Value", 15, 25},
    {"Mid Cap Stocks", 10, 20},
    {"Small Cap Stocks", 5, 15},
    {"International Developed", 8, 18},
    {"Emerging Markets", 3, 8},
    {"Fixed Income Bonds", 5, 15},
    {"REITs", 2, 8},
    {"Commodities", 1, 5},
    {"Cash & Money Market", 1, 5},
}};

// How an analysis figure reads, with two fraction digits: a ratio ("%.2f"),
// a percentage ("%.2f%%") or a loss in percent ("-%.2f%%").
enum class FigureShape { ratio, percent, loss };

struct Figure {
    std::string_view label;
    double lower;
    double upper;
    FigureShape shape;
};

inline constexpr std::array<Figure, 6> kPeriods{{
    {"1 Month", -8, 12, FigureShape::percent},
    {"3 Months", -15, 20, FigureShape::percent},
    {"6 Months", -20, 25, FigureShape::percent},
    {"1 Year", -25, 35, FigureShape::percent},
    {"3 Years (Ann.)", -5, 25, FigureShape::percent},
    {"5 Years (Ann.)", 2, 20, FigureShape::percent},
}};

inline constexpr std::array<Figure, 4> kRiskMetrics{{
    {"Beta (vs S&P 500)", 0.7, 1.3, FigureShape::ratio},
    {"Standard Deviation", 8, 25, FigureShape::percent},
    {"Sharpe Ratio", 0.3, 1.8, FigureShape::ratio},
    {"Max Drawdown", 5, 35, FigureShape::loss},
}};

// An analysis figure as its shape reads.
std::string figureText(const platform::UserLocale& locale, FigureShape shape, double value);

// The table shows a market value up to this one to the cent, a larger one
// in whole dollars.
inline constexpr double kMarketValueCentsLimit = 10000;
// A market value in whole cents as the table shows it: rounded to the
// dollar, halves up, above the limit.
double shownMarketValue(double marketValue);
// The same in a currency with `fractionDigits`: in whole units, halves up,
// whatever the value, for one that shows no fraction (yen).
double shownMarketValue(double marketValue, int fractionDigits);

struct LongHolding {
    std::string symbol;
    std::string companyName;
    double shares = 0;            // whole
    double price = 0;             // whole cents (whole units of a currency without cents)
    double marketValue = 0;       // shares × price, whole cents
    double portfolioPercent = 0;  // of the total market value
    // Each percentage is drawn and kept in tenths, as shown; its dollar
    // figure is the change that led to the market value shown.
    double dayChange = 0;
    double dayChangePercent = 0;
    double totalReturn = 0;
    double totalReturnPercent = 0;
};

struct LongFundStatement {
    // The locale the dates and amounts are shown in.
    platform::UserLocale locale;
    std::string firmName;
    std::string firmAddress;  // two lines
    std::string firmPhone;
    std::string firmWebsite;
    std::string firmEmail;
    std::string clientName;
    std::string accountNumber;
    std::string advisorName;
    std::string advisorPhone;
    std::string advisorEmail;
    std::string startDate;    // three months ago, medium style
    std::string endDate;      // today, long style
    double currentValue = 0;  // the market values as shown, added up
    double previousValue = 0;
    double netChange = 0;  // current − previous
    double netChangePercent = 0;
    std::vector<LongHolding> holdings;                    // largest market value first
    std::array<double, kCategories.size()> categories{};  // in tenths, adding up to 100
    std::array<double, kPeriods.size()> periods{};
    std::array<double, kRiskMetrics.size()> riskMetrics{};
};

inline constexpr std::size_t kMinimumLongHoldings = 25;
inline constexpr std::size_t kMaximumLongHoldings = 100;
inline constexpr std::size_t kMaximumBuiltLongHoldings = 1000;

// A statement with a drawn holding count (25 to 100).
LongFundStatement buildLongFundStatement(const GenerationContext& context);
// A statement with `holdingCount` holdings, 1 to 1000 (std::invalid_argument
// otherwise).
LongFundStatement buildLongFundStatement(const GenerationContext& context, std::size_t holdingCount);

// ---- Pages of the long statement

// The page geometry the planner and the sections share (points from the
// bottom edge).
namespace long_layout {
inline constexpr double kLeft = 50;
inline constexpr double kContentWidth = 495;
inline constexpr double kTop = 792;
inline constexpr double kHeaderRowHeight = 25;
inline constexpr double kHoldingRowHeight = 22;
// Where the statement header and the holdings heading leave the cursor.
inline constexpr double kHeaderEnd = 542;
inline constexpr double kHoldingsHeadingStep = 25;
inline constexpr double kFirstTableTop = kHeaderEnd - kHoldingsHeadingStep;
inline constexpr double kFooterBottom = 15;
inline constexpr double kFooterHeight = 15;
inline constexpr double kFooterTop = kFooterBottom + kFooterHeight;
inline constexpr std::size_t kFirstPageRows = 15;
inline constexpr std::size_t kContinuationRows = 30;
inline constexpr std::size_t kShortContinuationRows = 20;
// The closing page: the analysis starts 30 below the top.
inline constexpr double kAnalysisTop = kTop - 30;
// Performance items are 25 high; their rows stand this far apart so that a
// value never runs into the label below it.
inline constexpr double kPerformanceItemHeight = 25;
inline constexpr double kPerformanceRowPitch = 28;
}  // namespace long_layout

struct HoldingsPage {
    std::size_t firstRow = 0;
    std::size_t rowCount = 0;
    bool first = false;  // the page with the statement header
    // Top edge of the table header, and the bottom of its last row.
    double tableTop() const { return first ? long_layout::kFirstTableTop : long_layout::kTop; }
    double rowsBottom() const {
        return tableTop() - long_layout::kHeaderRowHeight -
               long_layout::kHoldingRowHeight * static_cast<double>(rowCount);
    }
};

struct LongFundPagePlan {
    std::vector<HoldingsPage> holdingsPages;
    // The holdings pages and the closing page.
    int pageCount() const { return static_cast<int>(holdingsPages.size()) + 1; }
};

// Fifteen rows on the first page; then pages of 30 while more than 20 rows
// remain, else of the rest; then the closing page. Pure: the renderer draws
// exactly these pages, and the footers count them.
LongFundPagePlan planLongFundPages(std::size_t holdingCount);

// The positions the analysis page and the closing block take below `top`.
struct ClosingPageLayout {
    double allocationHeadingBottom = 0;
    double firstAllocationRowBottom = 0;  // later rows 18 lower each
    double performanceHeadingBottom = 0;
    double performanceBase = 0;  // the first row's base; each item hangs 25 below its base
    double riskHeadingBottom = 0;
    double firstRiskRowBottom = 0;
    double analysisEnd = 0;  // where the analysis leaves the cursor
    double closingRule = 0;
    platform::graphics::Rect contactBlock;
    platform::graphics::Rect disclosure;
};

ClosingPageLayout layoutClosingPage(double top = long_layout::kAnalysisTop);

std::vector<std::byte> renderLongFundStatement(const LongFundStatement& statement, const GenerationContext& context);

// ---- Sections of the long statement's pages

struct LongFundStyles {
    platform::graphics::TextStyle title, heading, blockLabel, period, body, bodyRight, small, smallCenter, smallRight,
        columnCenter, columnLeft, columnRight, figure, gainLoss, disclosure, watermark;
};

LongFundStyles makeLongFundStyles();

void drawStatementHeader(platform::graphics::Canvas& canvas, double& y, const LongFundStatement& statement,
                         const LongFundStyles& styles);
void drawHoldingsHeading(platform::graphics::Canvas& canvas, double& y, const LongFundStyles& styles);
void drawTableHeader(platform::graphics::Canvas& canvas, double& y, const LongFundStyles& styles);
// The texts of a holding's row, column by column, and the three figures of
// the summary boxes.
std::array<std::string, kLongColumns.size()> longHoldingCells(const platform::UserLocale& locale,
                                                              const LongHolding& holding);
std::array<std::string, long_texts::kSummaryLabels.size()> longSummaryFigures(const LongFundStatement& statement);

void drawHoldingRow(platform::graphics::Canvas& canvas, const platform::UserLocale& locale, double& y,
                    const LongHolding& holding, bool firstPage, const LongFundStyles& styles);
void drawPageFooter(platform::graphics::Canvas& canvas, int page, int pageCount, std::string_view firmName,
                    const LongFundStyles& styles);
void drawAnalysisPage(platform::graphics::Canvas& canvas, double& y, const LongFundStatement& statement,
                      const LongFundStyles& styles);
void drawClosingBlock(platform::graphics::Canvas& canvas, double y, const LongFundStatement& statement,
                      const LongFundStyles& styles);

}  // namespace stubforge::fund_portfolio
