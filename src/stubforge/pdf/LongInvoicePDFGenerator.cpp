/*
 * Builds a long invoice with a drawn or given number of line items, splits the items into pages,
 * draws each page and writes the PDF, then logs the path it was written to. The first page carries
 * the header blocks; continuation pages carry only the column band and rows; the last page adds
 * the totals and payment terms. Every page draws its band from the shared column table, so
 * headings, rows and vertical rules line up. Data is built before rendering, and the subtotal is
 * computed once for the totals page.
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

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace stubforge {

namespace fs = std::filesystem;
namespace graphics = platform::graphics;

namespace invoice {

namespace {

using statement_page::kContentWidth;
using statement_page::kMargin;
constexpr double kTableRight = statement_page::kRight;

// One invoice table column: its heading, width and alignment.
struct Column {
    std::string_view heading;
    double width;
    bool leftAligned;  // the description; every other column is right-aligned
};

// The widths add up to the whole content width (0.1 + 0.35 + 0.15 + 0.2 + 0.2 = 1).
constexpr std::array<Column, 5> kColumns{{
    {texts::kNumber, kContentWidth * 0.1, false},
    {texts::kDescription, kContentWidth * 0.35, true},
    {texts::kQuantity, kContentWidth * 0.15, false},
    {texts::kUnitPrice, kContentWidth * 0.2, false},
    {texts::kTotal, kContentWidth * 0.2, false},
}};

// For example, column 0 starts at kMargin and column 1 at kMargin + 0.1 × kContentWidth.
constexpr std::array<double, 5> columnStarts() {
    std::array<double, 5> starts{};
    double x = kMargin;
    for (std::size_t index = 0; index < kColumns.size(); ++index) {
        starts[index] = x;
        x += kColumns[index].width;
    }
    return starts;
}

constexpr std::array<double, 5> kColumnX = columnStarts();
constexpr std::size_t kDescriptionColumn = 1;
// Keeps kDescriptionColumn pointing at the left-aligned description if columns are reordered.
static_assert(kColumns[kDescriptionColumn].leftAligned);

const graphics::Stroke kBlackLine{graphics::colors::black, 1};

// The heading band whose top is at `top`.
void drawBand(graphics::Canvas& canvas, double top, const InvoiceStyles& styles) {
    const graphics::Rect band{kMargin, top - kBandHeight, kContentWidth, kBandHeight};
    canvas.fillRect(band, graphics::colors::lightGray);
    for (std::size_t index = 0; index < kColumns.size(); ++index) {
        const Column& column = kColumns[index];
        canvas.drawText(
            graphics::AttributedText(column.heading, column.leftAligned ? styles.leftHeading : styles.rightHeading),
            graphics::Rect{kColumnX[index] + 5, top - 25, column.width - 10, 20});
    }
    canvas.strokeRect(band, kBlackLine);
    for (const double x : kColumnX) {
        canvas.strokeLine({x, top}, {x, top - kBandHeight}, kBlackLine);
    }
    canvas.strokeLine({kTableRight, top}, {kTableRight, top - kBandHeight}, kBlackLine);
}

void drawRow(graphics::Canvas& canvas, const platform::UserLocale& locale, std::size_t number, const LineItem& item,
             double bottom, const InvoiceStyles& styles) {
    // The white fill paints over whatever lies under the row before its text is drawn.
    canvas.fillRect(graphics::Rect{kMargin, bottom, kContentWidth, kRowHeight}, graphics::colors::white);
    const std::array<std::string, 5> cells{std::to_string(number), item.description, std::to_string(item.quantity),
                                           rowMoney(locale, item.unitPrice), rowMoney(locale, item.total())};
    std::vector<TextInBox> row;
    for (std::size_t index = 0; index < kColumns.size(); ++index) {
        row.push_back({cells[index],
                       kColumns[index].leftAligned ? styles.seller : styles.information,
                       {kColumnX[index] + 5, bottom + 5, kColumns[index].width - 10, 15}});
    }
    // A product name is often wider than its column.
    drawItemCells(canvas, row, kDescriptionColumn, cellInRow(row[kDescriptionColumn].box, bottom));
    canvas.strokeLine({kMargin, bottom}, {kTableRight, bottom}, kBlackLine);
}

}  // namespace

// Passing 0 makes the item count random.
InvoiceData buildLongInvoiceData(const GenerationContext& context) { return buildLongInvoiceData(context, 0); }

// A count of 0 draws it, as the document does; tests pass their own.
InvoiceData buildLongInvoiceData(const GenerationContext& context, std::size_t itemCount) {
    sham::Faker faker = makeFaker(context);
    InvoiceData data;
    buildReferences(faker, context, data);
    const std::size_t count = itemCount != 0 ? itemCount : static_cast<std::size_t>(faker.number().randomInt(3, 100));
    for (std::size_t index = 0; index < count; ++index) {
        data.items.push_back(buildLineItem(faker, platform::format::currencyFractionDigits(context.locale())));
    }
    buildParties(faker, data);
    return data;
}

// The first page takes up to kFirstPageRows items. Continuation pages follow while more than
// kLastPageRows items remain, and the last page gets the rest and the totals. When every item fits
// on the first page, the last page has zero rows and holds only the totals.
std::vector<LongInvoicePage> planLongInvoicePages(std::size_t itemCount) {
    std::vector<LongInvoicePage> pages;
    std::size_t drawn = std::min(itemCount, kFirstPageRows);
    pages.push_back({0, drawn, true, false});
    while (drawn + kLastPageRows < itemCount) {
        const std::size_t rows = std::min(itemCount - drawn, kContinuationPageRows);
        pages.push_back({drawn, rows, false, false});
        drawn += rows;
    }
    pages.push_back({drawn, itemCount - drawn, false, true});
    return pages;
}

std::vector<std::byte> renderLongInvoice(const InvoiceData& data, const GenerationContext& context) {
    const InvoiceStyles styles = makeInvoiceStyles();
    const std::vector<LongInvoicePage> plan = planLongInvoicePages(data.items.size());
    const double subtotal = subtotalOf(data.items);
    return statement_page::renderPages(context, plan.size(), [&](graphics::Canvas& canvas, std::size_t pageIndex) {
        const LongInvoicePage& page = plan[pageIndex];
        if (page.headerBlocks) {
            drawHeaderBlocks(canvas, data, styles);
        }
        const double bandTop = page.headerBlocks ? kFirstPageBandTop : kPageBandTop;
        drawBand(canvas, bandTop, styles);
        double bottom = bandTop - kBandHeight;
        for (std::size_t row = page.firstRow; row < page.firstRow + page.rowCount; ++row) {
            // The row's bottom is lowered before the row is drawn, so each row sits just under the
            // previous one.
            bottom -= kRowHeight;
            drawRow(canvas, data.locale, row + 1, data.items[row], bottom, styles);
        }
        if (page.totals) {
            // The totals start 20 below the last row, and the payment terms start
            // kLongInvoiceClosingDepth below it.
            drawTotals(canvas, data.locale, subtotal, bottom - 20, styles);
            drawPaymentTerms(canvas, bottom - kLongInvoiceClosingDepth, styles);
        }
        canvas.drawText(graphics::AttributedText(pageOfPages(pageIndex + 1, plan.size()), styles.information),
                        graphics::Rect{kMargin, 25, kContentWidth, 30});
    });
}

}  // namespace invoice

fs::path LongInvoicePDFGenerator::generate(const fs::path& destination, ContentSize, const GenerationContext& context) {
    const invoice::InvoiceData data = invoice::buildLongInvoiceData(context);
    // The path is logged only after writePDFData returns.
    const fs::path written = writePDFData(destination, invoice::renderLongInvoice(data, context), context);
    context.log().log("org.stubforge.pdf", "LongInvoicePDFGenerator", platform::LogType::info,
                      std::string(invoice::texts::kWrittenLine) + written.string());
    return written;
}

}  // namespace stubforge
