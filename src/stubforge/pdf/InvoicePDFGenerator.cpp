/*
 * Builds a one-page invoice from fake data and returns it as PDF bytes. buildInvoiceData draws the
 * references, the parties and the line items from one Faker made from the context. renderInvoice
 * then draws onto a single page, in order: the header blocks, the item table, the totals and the
 * payment terms. Page coordinates grow upward, so every lower element has a smaller y and the
 * table grows downward from its heading band. InvoicePDFGenerator::generate ties these together,
 * writes the bytes and logs the path it wrote.
 */
#include "Documents.h"
#include "Invoices.h"

#include "DocumentText.h"
#include "StatementPage.h"

#include "stubforge/pdf/DocumentSupport.h"

#include "stubforge/core/FakeData.h"

#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace stubforge {

namespace fs = std::filesystem;
namespace graphics = platform::graphics;

namespace invoice {

namespace {

using statement_page::kContentWidth;
using statement_page::kMargin;
// The header blocks sit in two columns, each half the content width; the right column starts at
// its midpoint.
constexpr double kColumnWidth = kContentWidth * 0.5;
constexpr double kRightColumnX = kMargin + kColumnWidth;

// The four table columns: starts and widths (40/20/20/20 % of the content).
constexpr std::array<double, 4> kColumnX{50, 248, 347, 446};
constexpr std::array<double, 4> kColumnWidths{198, 99, 99, 99};
// The right edge of the last column: 446 + 99 = 545. The closing vertical rule of every row is
// drawn here.
constexpr double kTableRight = 545;
// The heading band spans 512 to 542, and item rows hang below 512.
constexpr double kBandBottom = 512;
constexpr double kBandHeight = 30;

// The label box runs 245 to 395 and the value box 395 to 545. Right-aligned amounts therefore end
// at the table's right edge.
constexpr double kTotalsLabelX = 245;
constexpr double kTotalsValueX = 395;
constexpr double kTotalsWidth = 150;
constexpr double kTotalsRowHeight = 20;
constexpr double kPaymentTermsHeight = 150;

const graphics::Stroke kBlackLine{graphics::colors::black, 1};

// A prefix followed by a six-digit number, for example "INV" + "482913".
std::string referenceNumber(std::string_view prefix, sham::Faker& faker) {
    return joined({prefix, std::to_string(faker.number().randomInt(100000, 999999))});
}

// Each call makes its own draws from the faker, so the billing and delivery addressees are drawn
// separately.
Addressee buildAddressee(sham::Faker& faker) {
    Addressee person;
    person.firstName = faker.name().firstName();
    person.lastName = faker.name().lastName();
    person.streetAddress = faker.address().streetAddress(false);
    person.city = faker.address().city();
    person.stateAbbreviation = faker.address().stateAbbreviation();
    return person;
}

// The heading ends in a newline and kAttention carries its own newlines, so the name, the
// attention line, the street and "city, state" each take one line. The box spans y 562 to 662,
// between the band and the information block.
void drawAddress(graphics::Canvas& canvas, double x, std::string_view heading, const Addressee& person,
                 const InvoiceStyles& styles) {
    graphics::AttributedText text(heading, styles.addressHeading);
    text.append(joined({person.firstName, " ", person.lastName, texts::kAttention, person.streetAddress, "\n",
                        person.city, ", ", person.stateAbbreviation}),
                styles.addressText);
    canvas.drawText(text, graphics::Rect{x, 562, kColumnWidth, 100});
}

// Draws the gray heading band first, with its outline and verticals. Then it adds one 25-point row
// per item beneath it, and each row gets its own bottom rule and verticals.
void drawTable(graphics::Canvas& canvas, const InvoiceData& data, const InvoiceStyles& styles) {
    const std::array<std::string_view, 4> headings{texts::kDescription, texts::kQuantity, texts::kUnitPrice,
                                                   texts::kTotal};
    canvas.fillRect(graphics::Rect{kMargin, kBandBottom, kContentWidth, kBandHeight}, graphics::colors::lightGray);
    for (std::size_t column = 0; column < headings.size(); ++column) {
        // The description heading is left-aligned and the numeric headings are right-aligned. Each
        // is inset 5 points on both sides.
        canvas.drawText(
            graphics::AttributedText(headings[column], column == 0 ? styles.leftHeading : styles.rightHeading),
            graphics::Rect{kColumnX[column] + 5, kBandBottom + 5, kColumnWidths[column] - 10, 20});
    }
    canvas.strokeRect(graphics::Rect{kMargin, kBandBottom, kContentWidth, kBandHeight}, kBlackLine);
    // Draws a rule at each of the four column starts plus one at the right edge, between the given
    // top and bottom.
    const auto verticals = [&](double top, double bottom) {
        for (const double x : kColumnX) {
            canvas.strokeLine({x, top}, {x, bottom}, kBlackLine);
        }
        canvas.strokeLine({kTableRight, top}, {kTableRight, bottom}, kBlackLine);
    };
    verticals(kBandBottom + kBandHeight, kBandBottom);

    double bottom = kBandBottom;
    for (const LineItem& item : data.items) {
        // The row occupies [bottom, bottom + 25]. The first item's row spans 487 to 512, and the
        // third item's bottom is 437.
        bottom -= kRowHeight;
        canvas.fillRect(graphics::Rect{kMargin, bottom, kContentWidth, kRowHeight}, graphics::colors::white);
        // The numbers: quantity, unit price and line total.
        const std::array<std::string, 3> numbers{std::to_string(item.quantity), rowMoney(data.locale, item.unitPrice),
                                                 rowMoney(data.locale, item.total())};
        // The description uses the left-aligned style, and the quantity and both amounts use the
        // right-aligned one.
        std::vector<TextInBox> cells{
            {item.description, styles.seller, {kColumnX[0] + 5, bottom + 5, kColumnWidths[0] - 10, 15}}};
        for (std::size_t index = 0; index < numbers.size(); ++index) {
            const std::size_t column = index + 1;
            cells.push_back({numbers[index],
                             styles.information,
                             {kColumnX[column] + 5, bottom + 5, kColumnWidths[column] - 10, 15}});
        }
        // A product name may be wider than its column.
        drawItemCells(canvas, cells, 0, cellInRow(cells[0].box, bottom));
        // Only the bottom rule is drawn here. The row's top is the previous row's bottom rule or
        // the band outline.
        canvas.strokeLine({kMargin, bottom}, {kTableRight, bottom}, kBlackLine);
        verticals(bottom + kRowHeight, bottom);
    }
}

}  // namespace

// ---- Data

double subtotalOf(std::span<const LineItem> items) {
    // Each total() is already rounded to cents, so the subtotal equals the sum of the totals the
    // rows display.
    return sumOfCents(items, [](const LineItem& item) { return item.total(); });
}

double totalPayableOf(double subtotal) {
    // The discount is negative, so a subtotal of 1000.00 gives 1000.00 + 0 + 43 − 45 = 998.00.
    const std::array<double, 4> amounts{subtotal, kSalesTaxAmount, kShippingAmount, kDiscountAmount};
    return sumOfCents(amounts);
}

void buildReferences(sham::Faker& faker, const GenerationContext& context, InvoiceData& data) {
    data.invoiceNumber = referenceNumber(texts::kInvoicePrefix, faker);
    data.accountNumber = referenceNumber(texts::kAccountPrefix, faker);
    data.purchaseOrderNumber = referenceNumber(texts::kPurchaseOrderPrefix, faker);
    // The locale stored here is the one used for every amount later shown on the invoice.
    data.locale = context.locale();
    data.dateText =
        platform::format::date(context.locale(), context.clock().now(), platform::format::DateStyle::medium);
}

void buildParties(sham::Faker& faker, InvoiceData& data) {
    data.seller.companyName = faker.company().name();
    data.seller.streetAddress = faker.address().streetAddress(false);
    data.seller.city = faker.address().city();
    data.seller.stateAbbreviation = faker.address().stateAbbreviation();
    data.seller.postcode = faker.address().postcode("");
    data.billing = buildAddressee(faker);
    data.delivery = buildAddressee(faker);
}

// The unit price starts as randomInt(100, 10000) / 100. For example, 4237 gives 42.37, which is
// then passed to roundedToShownUnit with the currency's fraction digits.
LineItem buildLineItem(sham::Faker& faker, int fractionDigits) {
    LineItem item;
    item.description = faker.commerce().productName();
    item.quantity = faker.number().randomInt(1, 100);
    item.unitPrice =
        roundedToShownUnit(static_cast<double>(faker.number().randomInt(100, 10000)) / 100.0, fractionDigits);
    return item;
}

InvoiceData buildInvoiceData(const GenerationContext& context) {
    sham::Faker faker = makeFaker(context);
    InvoiceData data;
    buildReferences(faker, context, data);
    buildParties(faker, data);
    // The item count decides the table depth, and renderInvoice places the totals and terms from
    // it.
    const std::int64_t count = faker.number().randomInt(3, 8);
    for (std::int64_t index = 0; index < count; ++index) {
        data.items.push_back(buildLineItem(faker, platform::format::currencyFractionDigits(context.locale())));
    }
    return data;
}

// ---- Shared pieces

graphics::Rect cellInRow(const graphics::Rect& box, double rowBottom) {
    // For a row with bottom 487, the cell is y 488 with height 23.
    return graphics::Rect{box.x, rowBottom + 1, box.width, kRowHeight - 2};
}

// The body text is 12 points, the title is bold 24 and the addresses are 14.
InvoiceStyles makeInvoiceStyles() {
    const graphics::Font body = graphics::Font::system(12);
    const graphics::Font bodyBold = body.asBold();
    InvoiceStyles styles;
    styles.seller = textStyle(body, graphics::Alignment::left);
    styles.information = textStyle(body, graphics::Alignment::right);
    styles.leftHeading = textStyle(bodyBold, graphics::Alignment::left);
    styles.rightHeading = textStyle(bodyBold, graphics::Alignment::right);
    styles.title = textStyle(graphics::Font::boldSystem(24), graphics::Alignment::right);
    styles.addressHeading = textStyle(graphics::Font::boldSystem(14), graphics::Alignment::left);
    styles.addressText = textStyle(graphics::Font::system(14), graphics::Alignment::left);
    return styles;
}

std::string rowMoney(const platform::UserLocale& locale, double value) {
    std::string text = platform::format::currency(locale, value);
    // When the currency format yields nothing, to_chars writes the shortest decimal text that
    // round-trips, such as "12.5". 64 bytes is enough for any double.
    if (text.empty()) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        text.assign(buffer, result.ptr);
    }
    return text;
}

// Unlike rowMoney there is no fallback, so an empty format leaves the value cell blank.
std::string totalsMoney(const platform::UserLocale& locale, double value) {
    return platform::format::currency(locale, value);
}

void drawHeaderBlocks(graphics::Canvas& canvas, const InvoiceData& data, const InvoiceStyles& styles) {
    const Seller& seller = data.seller;
    // The seller block occupies the top-left box, y 732 to 792.
    canvas.drawText(graphics::AttributedText(seller.companyName + "\n" + seller.streetAddress + "\n" + seller.city +
                                                 ", " + seller.stateAbbreviation + " " + seller.postcode,
                                             styles.seller),
                    graphics::Rect{kMargin, 732, kColumnWidth, 60});
    // The title is at the top right, from 762 to 792, and the information block sits just below
    // it, from 672 to 762.
    canvas.drawText(graphics::AttributedText(texts::kTitle, styles.title),
                    graphics::Rect{kRightColumnX, 762, kColumnWidth, 30});
    canvas.drawText(graphics::AttributedText("Date: " + data.dateText + "\nInvoice Number: " + data.invoiceNumber +
                                                 "\nAccount No.: " + data.accountNumber +
                                                 "\nPurchase Order No.: " + data.purchaseOrderNumber,
                                             styles.information),
                    graphics::Rect{kRightColumnX, 672, kColumnWidth, 90});
    drawAddress(canvas, kMargin, texts::kBillingHeading, data.billing, styles);
    drawAddress(canvas, kRightColumnX, texts::kDeliveryHeading, data.delivery, styles);
}

void drawTotals(graphics::Canvas& canvas, const platform::UserLocale& locale, double subtotal, double firstRowBottom,
                const InvoiceStyles& styles) {
    struct Row {
        std::string_view label;
        double value;
    };
    const std::array<Row, 5> rows{{
        {texts::kSubtotal, subtotal},
        {texts::kSalesTax, kSalesTaxAmount},
        {texts::kShipping, kShippingAmount},
        {texts::kDiscount, kDiscountAmount},
        {texts::kTotalPayable, totalPayableOf(subtotal)},
    }};
    double bottom = firstRowBottom;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // Only the last row, Total Amount Payable, uses the bold right-aligned style.
        const graphics::TextStyle& style = index + 1 == rows.size() ? styles.rightHeading : styles.information;
        drawOnOneBaseline(
            canvas,
            {{rows[index].label, style, {kTotalsLabelX, bottom, kTotalsWidth, kTotalsRowHeight}},
             {totalsMoney(locale, rows[index].value), style, {kTotalsValueX, bottom, kTotalsWidth, kTotalsRowHeight}}});
        // With a first row at 297, the five rows' bottoms are 297, 277, 257, 237 and 217.
        bottom -= kTotalsRowHeight;
    }
}

void drawPaymentTerms(graphics::Canvas& canvas, double bottom, const InvoiceStyles& styles) {
    canvas.drawText(graphics::AttributedText(texts::kPaymentTerms, styles.seller),
                    graphics::Rect{kMargin, bottom, kContentWidth, kPaymentTermsHeight});
}

// ---- The one-page invoice

std::vector<std::byte> renderInvoice(const InvoiceData& data, const GenerationContext& context) {
    const InvoiceStyles styles = makeInvoiceStyles();
    // Everything is drawn on one page, and the offsets below are fixed.
    return statement_page::renderOnePage(context, [&](graphics::Canvas& canvas) {
        drawHeaderBlocks(canvas, data, styles);
        drawTable(canvas, data, styles);
        // This is where the table ends: 512 − 25 × item count. With 7 items it is 337, which puts
        // the totals' first row at 297 and the terms box at 47 to 197.
        const double lastRowBottom = kBandBottom - kRowHeight * static_cast<double>(data.items.size());
        drawTotals(canvas, data.locale, subtotalOf(data.items), lastRowBottom - 40, styles);
        drawPaymentTerms(canvas, lastRowBottom - 290, styles);
    });
}

}  // namespace invoice

// The ContentSize argument is unnamed and has no effect on the output. The log line reports the
// path writePDFData returned.
fs::path InvoicePDFGenerator::generate(const fs::path& destination, ContentSize, const GenerationContext& context) {
    const invoice::InvoiceData data = invoice::buildInvoiceData(context);
    const fs::path written = writePDFData(destination, invoice::renderInvoice(data, context), context);
    context.log().log("org.stubforge.pdf", "InvoicePDFGenerator", platform::LogType::info,
                      std::string(invoice::texts::kWrittenLine) + written.string());
    return written;
}

}  // namespace stubforge
