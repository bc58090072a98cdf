/*
 * Builds a fake long store receipt and renders it as a multi-page PDF. buildLongReceiptData draws
 * the store details, the items and the totals, keeping money in whole cents. planLongReceiptPages
 * then splits the item rows into pages and picks where the closing block goes: under the last row
 * if it fits above the footer, otherwise on an extra page of its own. renderLongReceipt walks that
 * plan page by page: the store header on the first page, the column band, the rows downward, any
 * closing block, and a page number. generate runs the two steps in order and writes the bytes.
 */
#include "Documents.h"
#include "Receipts.h"

#include "DocumentText.h"
#include "StatementPage.h"

#include "stubforge/pdf/DocumentSupport.h"

#include "stubforge/core/FakeData.h"

#include "platform/Format.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace stubforge {

namespace fs = std::filesystem;
namespace graphics = platform::graphics;

namespace receipt {

namespace {

using statement_page::kContentWidth;
using statement_page::kMargin;
using statement_page::kRight;
// Both tops are the top edge of the first item row: the column band sits directly above it, at
// kLongTopLine on continuation pages and at kLongFirstPageTableTop on the first page.
constexpr double kContinuationTableTop = kLongTopLine - kLongTableHeaderHeight;
constexpr double kFirstPageTableTop = kLongFirstPageTableTop - kLongTableHeaderHeight;

// A table column, given as a share of kContentWidth; the five shares in kColumns add to 1.00, so
// the columns span the content width exactly.
struct Column {
    std::string_view heading;
    double fraction;
    graphics::Alignment alignment;  // of the heading and the cells alike
};

constexpr std::array<Column, 5> kColumns{{
    {"No.", 0.08, graphics::Alignment::center},
    {"Description", 0.45, graphics::Alignment::left},
    {"Qty", 0.12, graphics::Alignment::center},
    {"Unit Price", 0.17, graphics::Alignment::right},
    {"Total", 0.18, graphics::Alignment::right},
}};

// Index of the "Description" column in kColumns, which drawRow passes to drawItemCells along with
// a taller box for that cell.
constexpr std::size_t kNameColumn = 1;

// Every style the receipt uses, made once per render by makeStyles and passed down to each drawing
// function.
struct Styles {
    graphics::TextStyle store;
    graphics::TextStyle address;
    graphics::TextStyle smallCentred;
    graphics::TextStyle label;
    graphics::TextStyle value;
    graphics::TextStyle heading;
    graphics::TextStyle totalsLabel;
    graphics::TextStyle totalsValue;
    graphics::TextStyle totalLabel;  // the "TOTAL:" row
    graphics::TextStyle totalValue;
    std::array<graphics::TextStyle, 5> columnHeadings;
    std::array<graphics::TextStyle, 5> cells;
};

// The totals rows reuse the plain label and value styles; only the row whose label contains
// "TOTAL" gets the bold 14-point pair.
Styles makeStyles() {
    const graphics::Font regular11 = graphics::Font::system(11);
    const graphics::Font bold14 = graphics::Font::boldSystem(14);
    Styles styles;
    styles.store = textStyle(graphics::Font::boldSystem(20), graphics::Alignment::center);
    styles.address = textStyle(regular11, graphics::Alignment::center);
    styles.smallCentred = textStyle(graphics::Font::system(9), graphics::Alignment::center);
    styles.label = textStyle(regular11);
    styles.value = textStyle(regular11, graphics::Alignment::right);
    styles.heading = textStyle(bold14, graphics::Alignment::center);
    styles.totalsLabel = styles.label;
    styles.totalsValue = styles.value;
    styles.totalLabel = textStyle(bold14);
    styles.totalValue = textStyle(bold14, graphics::Alignment::right);
    for (std::size_t index = 0; index < kColumns.size(); ++index) {
        styles.columnHeadings[index] = textStyle(regular11.asBold(), kColumns[index].alignment);
        styles.cells[index] = textStyle(regular11, kColumns[index].alignment);
    }
    return styles;
}

struct ColumnBox {
    double x;
    double width;
};

// Each x is the running sum of the widths before it, starting at kMargin: "Description" starts at
// kMargin + 0.08 × kContentWidth and is 0.45 × kContentWidth wide. "Total" ends at kMargin +
// kContentWidth.
std::array<ColumnBox, 5> columnBoxes() {
    std::array<ColumnBox, 5> boxes{};
    double x = kMargin;
    for (std::size_t index = 0; index < kColumns.size(); ++index) {
        boxes[index] = {x, kContentWidth * kColumns[index].fraction};
        x += boxes[index].width;
    }
    return boxes;
}

graphics::AttributedText text(std::string_view string, const graphics::TextStyle& style) {
    return graphics::AttributedText(string, style);
}

// A horizontal rule across the whole content width at height y.
void line(graphics::Canvas& canvas, double y, double width) {
    canvas.strokeLine({kMargin, y}, {kRight, y}, graphics::Stroke{graphics::colors::black, width});
}

// y counts downward from kLongTopLine, and each Rect reaches up from y − height to y. The store
// name takes the top 25 points, the address the next 35, and the contact line the next 15. The
// rule sits at kLongTopLine − 105.
void drawHeader(graphics::Canvas& canvas, const LongReceiptData& data, const Styles& styles) {
    double y = kLongTopLine;
    canvas.drawText(text(data.storeName, styles.store), graphics::Rect{kMargin, y - 25, kContentWidth, 25});
    y -= 35;
    canvas.drawText(text(data.address, styles.address), graphics::Rect{kMargin, y - 35, kContentWidth, 35});
    y -= 45;
    canvas.drawText(text("Phone: " + data.phone + " | Email: " + data.email, styles.smallCentred),
                    graphics::Rect{kMargin, y - 15, kContentWidth, 15});
    line(canvas, y - 25, 1.5);
    const std::array<std::pair<std::string_view, std::string>, 5> details{{
        {texts::kDateTime, data.dateText},
        {texts::kTransactionID, data.transactionID},
        {texts::kRegister, joined({"#", std::to_string(data.registerNumber)})},
        {texts::kCashier, data.cashier},
        {texts::kCustomerNumber, std::to_string(data.customerNumber)},
    }};
    // Five detail rows start at kLongTopLine − 135 and step down 18 each. Each has its label in
    // the left 40% and its right-aligned value in the right 60%.
    double rowBottom = y - 55;
    for (const auto& [label, value] : details) {
        // The date is in the user's script, which may stand taller.
        drawOnOneBaseline(canvas,
                          {{label, styles.label, {kMargin, rowBottom, kContentWidth * 0.4, 15}},
                           {value, styles.value, {kMargin + kContentWidth * 0.4, rowBottom, kContentWidth * 0.6, 15}}});
        rowBottom -= 18;
    }
    // This rule sits 15 points above the first page's column band, closing off the detail rows.
    line(canvas, kLongFirstPageTableTop + 15, 1);
}

// The column header band under `top`.
void drawTableHeader(graphics::Canvas& canvas, double top, const Styles& styles) {
    // The grey fill goes first so that the headings, drawn in the band's top 20 points, and the
    // border stroked last both show on top of it.
    const graphics::Rect band{kMargin, top - kLongTableHeaderHeight, kContentWidth, kLongTableHeaderHeight};
    canvas.fillRect(band, graphics::Color::gray(0.9));
    const auto boxes = columnBoxes();
    for (std::size_t index = 0; index < kColumns.size(); ++index) {
        canvas.drawText(text(kColumns[index].heading, styles.columnHeadings[index]),
                        graphics::Rect{boxes[index].x, top - 20, boxes[index].width, 20});
    }
    canvas.strokeRect(band, graphics::Stroke{graphics::colors::black, 1});
}

// `bottom` is the row's lower edge. The cells sit 3 points above it in 17-point boxes, while the
// name cell gets nearly the full row height (kLongRowHeight − 2).
void drawRow(graphics::Canvas& canvas, const LongReceiptItem& item, double bottom, const Styles& styles) {
    const auto boxes = columnBoxes();
    const std::array<std::string, 5> cells{std::to_string(item.number), item.name, std::to_string(item.quantity),
                                           dollars(item.unitPrice), dollars(item.total)};
    std::vector<TextInBox> row;
    for (std::size_t index = 0; index < cells.size(); ++index) {
        row.push_back({cells[index], styles.cells[index], {boxes[index].x, bottom + 3, boxes[index].width, 17}});
    }
    // A long product name is wider than its column.
    drawItemCells(canvas, row, kNameColumn,
                  graphics::Rect{boxes[kNameColumn].x, bottom + 1, boxes[kNameColumn].width, kLongRowHeight - 2});
    canvas.strokeRect(graphics::Rect{kMargin, bottom, kContentWidth, kLongRowHeight},
                      graphics::Stroke{graphics::Color::gray(0.7), 0.5});
}

// Everything is placed at fixed offsets below `top`. Totals rows sit at −38, −60, −82 and −104.
// The payment heading is at −141 and its rows at −163, −181 and −199. The thank-you is at −240 and
// the return policy at −277. The survey text's box reaches down to top − kLongClosingBlockDepth,
// which is the depth closingFitsBelow reserves.
void drawClosingBlock(graphics::Canvas& canvas, const LongReceiptData& data, double top, const Styles& styles) {
    line(canvas, top, 1.5);
    const std::array<std::pair<std::string, std::string>, 4> totals{{
        {std::string(texts::kSubtotal), dollars(data.subtotal)},
        {std::string(texts::kDiscount), joined({"-", dollars(data.discount)})},
        {joined({"Tax (", fixedDecimals(data.taxRate * 100, 1), "%):"}), dollars(data.tax)},
        {std::string(texts::kTotal), dollars(data.total)},
    }};
    double rowBottom = top - 38;
    for (const auto& [label, value] : totals) {
        // The test is case-sensitive, so only a label containing upper-case "TOTAL" gets the bold
        // style.
        const bool total = label.find("TOTAL") != std::string::npos;
        drawOnOneBaseline(canvas, {{label,
                                    total ? styles.totalLabel : styles.totalsLabel,
                                    {kMargin + kContentWidth * 0.5, rowBottom, kContentWidth * 0.3, 18}},
                                   {value,
                                    total ? styles.totalValue : styles.totalsValue,
                                    {kMargin + kContentWidth * 0.8, rowBottom, kContentWidth * 0.2, 18}}});
        rowBottom -= 22;
    }
    canvas.drawText(text(texts::kPaymentInformation, styles.heading),
                    graphics::Rect{kMargin, top - 141, kContentWidth, 18});
    // The amount paid is the total and the change is always $0.00.
    const std::array<std::pair<std::string_view, std::string>, 3> payment{{
        {texts::kPaymentMethod, data.paymentMethod},
        {texts::kAmountPaid, dollars(data.total)},
        {texts::kChange, "$0.00"},
    }};
    rowBottom = top - 163;
    for (const auto& [label, value] : payment) {
        // The value's box is wider to the left than its column, so that
        // "AMERICAN EXPRESS ****9012" stays on its one line; right-aligned, it
        // ends where the column does.
        drawOnOneBaseline(canvas,
                          {{label, styles.label, {kMargin + kContentWidth * 0.3, rowBottom, kContentWidth * 0.4, 15}},
                           {value, styles.value, {kMargin + kContentWidth * 0.5, rowBottom, kContentWidth * 0.5, 15}}});
        rowBottom -= 18;
    }
    canvas.drawText(text(texts::kLongThankYou, styles.heading), graphics::Rect{kMargin, top - 240, kContentWidth, 18});
    canvas.drawText(text(texts::kLongReturnPolicy, styles.smallCentred),
                    graphics::Rect{kMargin, top - 277, kContentWidth, 30});
    // The store name lower-cased with its spaces dropped, e.g. "Acme Foods" becomes "acmefoods",
    // appended to the feedback site.
    std::string storePart;
    for (const char character : data.storeName) {
        if (character != ' ') {
            storePart.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(character))));
        }
    }
    // Transaction IDs are "TXN" plus seven digits, so the last eight characters of "TXN1234567"
    // give "N1234567".
    const std::string code = data.transactionID.substr(data.transactionID.size() - 8);
    canvas.drawText(text(joined({"Customer Survey: Visit ", texts::kFeedbackSite, storePart, "\nEnter code: ", code,
                                 " to receive 10% off your next purchase!"}),
                         styles.smallCentred),
                    graphics::Rect{kMargin, top - kLongClosingBlockDepth, kContentWidth, 30});
}

// Leaves one row height of gap under the last row, then the block's full depth, and requires the
// result to stay at or above the footer's top.
bool closingFitsBelow(double lastRowBottom) {
    return lastRowBottom - kLongRowHeight - kLongClosingBlockDepth >= kLongFooterTop;
}

}  // namespace

// ---- Data

LongReceiptData buildLongReceiptData(const GenerationContext& context) { return buildLongReceiptData(context, 0); }

// A count of 0 draws it, as the document does; tests pass their own.
LongReceiptData buildLongReceiptData(const GenerationContext& context, std::size_t itemCount) {
    sham::Faker faker = makeFaker(context);
    platform::RandomSource& random = context.random();
    LongReceiptData data;
    data.storeName = faker.company().name();
    data.address = fakeMailingAddress(faker);
    data.phone = faker.phoneNumber().phoneNumber();
    data.email = faker.internet().email();
    data.transactionID = joined({"TXN", std::to_string(faker.number().randomInt(1000000, 9999999))});
    data.registerNumber = faker.number().randomInt(1, 50);
    data.cashier = faker.name().name();
    data.customerNumber = faker.number().randomInt(100000, 999999);
    data.dateText = platform::format::date(context.locale(), context.clock().now(), platform::format::DateStyle::medium,
                                           platform::format::DateStyle::shortStyle);
    data.paymentMethod = texts::kPaymentMethods[randomIntBelow(random, texts::kPaymentMethods.size())];
    // A nonzero itemCount is used as given; otherwise the count is 15 plus a draw below 86.
    const std::size_t count = itemCount != 0 ? itemCount : static_cast<std::size_t>(15 + randomIntBelow(random, 86));
    for (std::size_t index = 0; index < count; ++index) {
        LongReceiptItem item;
        // Items are numbered from 1 in the order drawn.
        item.number = static_cast<std::int64_t>(index) + 1;
        item.name = faker.commerce().productName();
        item.quantity = static_cast<std::int64_t>(randomIntBelow(random, 10)) + 1;
        item.unitPrice = roundedToCents(randomDoubleInClosedRange(random, 0.99, 199.99));
        // Each line total is rounded once from price × quantity, e.g. 19.99 × 3 = 59.97.
        item.total = roundedToCents(item.unitPrice * static_cast<double>(item.quantity));
        data.items.push_back(std::move(item));
    }
    // The subtotal is summed from the already rounded line totals, in cents, so it matches the
    // printed rows.
    data.subtotal = sumOfCents(data.items, [](const LongReceiptItem& item) { return item.total; });
    // The rate goes in the steps its label prints (tenths of a percent), so
    // that the tax is the subtotal times the rate shown, to the cent.
    const std::int64_t taxTenthsOfPercent = 50 + static_cast<std::int64_t>(randomIntBelow(random, 71));
    data.taxRate = static_cast<double>(taxTenthsOfPercent) / 1000;
    // The discount rate is continuous and never printed; only its rounded amount appears.
    data.discountRate = randomDoubleInClosedRange(random, 0, 0.15);
    // Cents times tenths of a percent, +500, then integer division by 1000 rounds half up. For a
    // $123.45 subtotal at 75: 12345 × 75 = 925875, +500 = 926375, /1000 = 926 cents = $9.26.
    data.tax = amountOfCents((centsOf(data.subtotal) * taxTenthsOfPercent + 500) / 1000);
    data.discount = roundedToCents(data.subtotal * data.discountRate);
    // Total = subtotal + tax − discount, each already whole cents and summed as cents.
    data.total = sumOfCents(std::array{data.subtotal, data.tax, -data.discount});
    return data;
}

// ---- Pages

std::vector<LongReceiptPage> planLongReceiptPages(std::size_t itemCount) {
    std::vector<LongReceiptPage> pages;
    std::size_t drawn = 0;
    bool closed = false;
    // Adds a page's rows to the count drawn. If this page ends the items and the closing block
    // fits, it sets closingTop one row height below the last row's bottom, the same gap
    // closingFitsBelow allows for.
    const auto place = [&](LongReceiptPage page, double tableTop) {
        drawn += page.rowCount;
        const double lastRowBottom = tableTop - kLongRowHeight * static_cast<double>(page.rowCount);
        if (drawn == itemCount && closingFitsBelow(lastRowBottom)) {
            page.closingTop = lastRowBottom - kLongRowHeight;
            closed = true;
        }
        pages.push_back(page);
    };
    // The first page always exists, with the store header and column band, even for zero items.
    // With zero items its closing check runs at once.
    place({0, std::min(itemCount, kLongFirstPageRows), true, true, std::nullopt}, kFirstPageTableTop);
    while (drawn < itemCount) {
        const std::size_t left = itemCount - drawn;
        // Remaining rows that fit a closing page all go on it. Any more fill a full page, leaving
        // the rest for the next pass.
        const std::size_t rows = left <= kLongClosingPageRows ? left : std::min(left, kLongFullPageRows);
        place({drawn, rows, false, true, std::nullopt}, kContinuationTableTop);
    }
    // If no page had room for the closing block, an extra page with no rows and no headers carries
    // it at kLongTopLine.
    if (!closed) {
        pages.push_back({itemCount, 0, false, false, kLongTopLine});
    }
    return pages;
}

// ---- Rendering

std::vector<std::byte> renderLongReceipt(const LongReceiptData& data, const GenerationContext& context) {
    const Styles styles = makeStyles();
    const std::vector<LongReceiptPage> plan = planLongReceiptPages(data.items.size());
    // The page count and each page's contents come from the plan, so rendering makes no layout
    // decisions of its own.
    return statement_page::renderPages(context, plan.size(), [&](graphics::Canvas& canvas, std::size_t pageIndex) {
        const LongReceiptPage& page = plan[pageIndex];
        // y tracks the top of whatever is drawn next on this page.
        double y = kLongTopLine;
        if (page.storeHeader) {
            drawHeader(canvas, data, styles);
            y = kLongFirstPageTableTop;
        }
        if (page.tableHeader) {
            drawTableHeader(canvas, y, styles);
            y -= kLongTableHeaderHeight;
        }
        for (std::size_t row = page.firstRow; row < page.firstRow + page.rowCount; ++row) {
            // y is lowered before each row so it is that row's bottom edge, the same arithmetic
            // planLongReceiptPages used for lastRowBottom.
            y -= kLongRowHeight;
            drawRow(canvas, data.items[row], y, styles);
        }
        if (page.closingTop) {
            drawClosingBlock(canvas, data, *page.closingTop, styles);
        }
        // "Page n of m", with n counted from 1, in a box 20 points above the page bottom.
        canvas.drawText(text(joined({texts::kPagePrefix, std::to_string(pageIndex + 1), texts::kPageOf,
                                     std::to_string(plan.size())}),
                             styles.smallCentred),
                        graphics::Rect{kMargin, 20, kContentWidth, 15});
    });
}

}  // namespace receipt

// The ContentSize argument is unnamed and unused. The item count comes from buildLongReceiptData's
// own draw.
fs::path LongReceiptPDFGenerator::generate(const fs::path& destination, ContentSize, const GenerationContext& context) {
    const receipt::LongReceiptData data = receipt::buildLongReceiptData(context);
    return writePDFData(destination, receipt::renderLongReceipt(data, context), context);
}

}  // namespace stubforge
