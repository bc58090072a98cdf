/*
 * Builds a random one-page shop receipt and draws it as PDF bytes. buildReceiptData fills a
 * ReceiptData from the context's faker and random source, rounding every price and sum to cents.
 * planReceiptLayout works from the item count alone and turns it into vertical positions for
 * everything under the header. It squeezes a set of spacings between their generous and least
 * values so the survey box ends above kReceiptBottomLimit. renderReceipt draws the header at fixed
 * coordinates and the rest at the planned positions, and ReceiptPDFGenerator::generate chains the
 * three and writes the file.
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
#include <stdexcept>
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
// The detail rows split the content width 40/60 between the left-aligned label and the
// right-aligned value, so the two boxes meet edge to edge.
constexpr double kLabelWidth = kContentWidth * 0.4;
constexpr double kValueWidth = kContentWidth * 0.6;

// One vertical distance of the part below the header: the generous one
// and the least that keeps its lines apart.
struct Spacing {
    double generous;
    double least;

    // A linear blend: stretch 1 gives generous and 0 gives least, so kItemStep at 0.5 is 32 + 0.5
    // × 13 = 38.5.
    double at(double stretch) const { return least + stretch * (generous - least); }
};

// Each pair is {generous, least}. depthAt and planReceiptLayout must use the same set in the same
// order, or the planned depth and the placed positions drift apart.
constexpr Spacing kItemStep{45, 32};
constexpr Spacing kDetailDrop{20, 15};
constexpr Spacing kItemsRuleGap{10, 6};
constexpr Spacing kTotalsGap{20, 10};
constexpr Spacing kRowStep{25, 19};
constexpr Spacing kPaymentGap{10, 4};
constexpr Spacing kClosingRuleGap{20, 10};
constexpr Spacing kThanksDrop{20, 10};
constexpr Spacing kPolicyGap{30, 22};
constexpr Spacing kSurveyGap{45, 26};
constexpr Spacing kSurveyHeight{45, 36};
// These heights do not stretch; planReceiptLayout instead caps the thanks and policy boxes at the
// gap below them.
constexpr double kRowBoxHeight = 18;
constexpr double kThanksHeight = 20;
constexpr double kPolicyHeight = 35;

// The height from the first item's top to the survey box's bottom.
double depthAt(std::size_t itemCount, double stretch) {
    // Summed out, the generous depth is 45n + 350 and the least is 32n + 238, with six row steps
    // for the three totals rows and three payment rows. Against the 442 points available, two
    // items fit generously (440) and six fit at the least (430), matching kReceiptMaximumItems.
    return static_cast<double>(itemCount) * kItemStep.at(stretch) + kItemsRuleGap.at(stretch) + kTotalsGap.at(stretch) +
           6 * kRowStep.at(stretch) + kPaymentGap.at(stretch) + kClosingRuleGap.at(stretch) + kThanksDrop.at(stretch) +
           kPolicyGap.at(stretch) + kSurveyGap.at(stretch) + kSurveyHeight.at(stretch);
}

void rule(graphics::Canvas& canvas, double y) {
    // A 1-point black line across the full content width, from margin to right edge, at the given
    // y.
    canvas.strokeLine({kMargin, y}, {kRight, y}, graphics::Stroke{graphics::colors::black, 1});
}

}  // namespace

// Always "$" followed by fixedDecimals to two places, so 59.97 prints as "$59.97".
std::string dollars(double value) { return joined({"$", fixedDecimals(value, 2)}); }

// ---- Data

ReceiptData buildReceiptData(const GenerationContext& context) { return buildReceiptData(context, 0); }

// A count of 0 draws it, as the document does; tests pass their own.
ReceiptData buildReceiptData(const GenerationContext& context, std::size_t itemCount) {
    // Company, address, phone and names come from the faker; item count, quantities, prices and
    // payment method come from the context's random source.
    sham::Faker faker = makeFaker(context);
    platform::RandomSource& random = context.random();
    ReceiptData data;
    data.storeName = faker.company().name();
    data.address = fakeMailingAddress(faker);
    data.phone = faker.phoneNumber().phoneNumber();
    // The ID is always six digits after "TXN", so nine characters in all; renderReceipt takes the
    // last six as the survey code.
    data.transactionID = joined({"TXN", std::to_string(faker.number().randomInt(100000, 999999))});
    data.registerNumber = faker.number().randomInt(1, 20);
    data.cashier = faker.name().firstName();
    data.dateText = platform::format::date(context.locale(), context.clock().now(), platform::format::DateStyle::medium,
                                           platform::format::DateStyle::shortStyle);
    // An index below 5 picks only from the first five methods, never the last two.
    data.paymentMethod = texts::kPaymentMethods[randomIntBelow(random, 5)];
    // Zero means the count is drawn: randomIntBelow(4) + 2 gives 2 to 5 items. Any other count is
    // kept as given, even one that planReceiptLayout later rejects.
    const std::size_t count = itemCount != 0 ? itemCount : static_cast<std::size_t>(randomIntBelow(random, 4) + 2);
    for (std::size_t index = 0; index < count; ++index) {
        ReceiptItem item;
        item.name = faker.commerce().productName();
        item.quantity = static_cast<std::int64_t>(randomIntBelow(random, 5)) + 1;
        // Each amount is rounded to cents before use, so the line total comes from the printed
        // unit price: 3 × 19.99 gives 59.97.
        item.unitPrice = roundedToCents(randomDoubleInClosedRange(random, 1.99, 99.99));
        item.total = roundedToCents(item.unitPrice * static_cast<double>(item.quantity));
        data.items.push_back(std::move(item));
    }
    // The sums come from the already rounded amounts, so the printed subtotal equals the printed
    // line totals added up. A subtotal of 100.00 gives tax 8.75 and a total of 108.75.
    data.subtotal = sumOfCents(data.items, [](const ReceiptItem& item) { return item.total; });
    data.tax = roundedToCents(data.subtotal * kTaxRate);
    data.total = sumOfCents(std::array{data.subtotal, data.tax});
    return data;
}

// ---- Layout

ReceiptLayout planReceiptLayout(std::size_t itemCount) {
    // 482 − 40 = 442 points lie between the first item's top and the lowest point the survey box
    // may reach.
    const double available = kReceiptItemsTop - kReceiptBottomLimit;
    const double generous = depthAt(itemCount, 1);
    const double least = depthAt(itemCount, 0);
    // Here even the least spacing overflows: seven items need 32 × 7 + 238 = 462, which is more
    // than 442.
    if (least > available) {
        throw std::invalid_argument(joined({"a one-page receipt cannot hold ", std::to_string(itemCount), " items"}));
    }
    // Generous spacing is used when it fits; otherwise the fraction chosen makes the depth equal
    // the available height exactly. generous − least = 13n + 112 is never zero. For four items,
    // (442 − 366) / (530 − 366) ≈ 0.46.
    const double stretch = generous <= available ? 1.0 : (available - least) / (generous - least);

    ReceiptLayout layout;
    double y = kReceiptItemsTop;
    for (std::size_t index = 0; index < itemCount; ++index) {
        layout.itemTops.push_back(y);
        y -= kItemStep.at(stretch);
    }
    layout.detailDrop = kDetailDrop.at(stretch);
    // The rule sits one full item step below the last item's top, plus its own gap.
    layout.itemsRule = y - kItemsRuleGap.at(stretch);
    const double rowStep = kRowStep.at(stretch);
    y = layout.itemsRule - kTotalsGap.at(stretch);
    for (double& top : layout.totalsTops) {
        top = y;
        y -= rowStep;
    }
    // This gap separates the totals group from the payment group. The six row steps in depthAt
    // include the step taken after the last payment row.
    y -= kPaymentGap.at(stretch);
    for (double& top : layout.paymentTops) {
        top = y;
        y -= rowStep;
    }
    layout.rowHeight = kRowBoxHeight;
    layout.closingRule = y - kClosingRuleGap.at(stretch);
    layout.thanksTop = layout.closingRule - kThanksDrop.at(stretch);
    // Capping each box at the gap to the next top keeps it clear of the box below. The policy gap
    // never drops below 22, so the thanks box keeps its 20, while the policy box shrinks below 35
    // once the survey gap does.
    layout.thanksHeight = std::min(kThanksHeight, kPolicyGap.at(stretch));
    layout.policyTop = layout.thanksTop - kPolicyGap.at(stretch);
    layout.policyHeight = std::min(kPolicyHeight, kSurveyGap.at(stretch));
    layout.surveyTop = layout.policyTop - kSurveyGap.at(stretch);
    layout.surveyHeight = kSurveyHeight.at(stretch);
    return layout;
}

// ---- Rendering

std::vector<std::byte> renderReceipt(const ReceiptData& data, const GenerationContext& context) {
    // Planned from the item count alone, so data with more items than the page can take throws
    // here, before anything is drawn.
    const ReceiptLayout layout = planReceiptLayout(data.items.size());
    const graphics::TextStyle store = textStyle(graphics::Font::boldSystem(18), graphics::Alignment::center);
    const graphics::TextStyle centred12 = textStyle(graphics::Font::system(12), graphics::Alignment::center);
    const graphics::TextStyle plain12 = textStyle(graphics::Font::system(12));
    const graphics::TextStyle right12 = textStyle(graphics::Font::system(12), graphics::Alignment::right);
    const graphics::TextStyle small = textStyle(graphics::Font::system(10));
    const graphics::TextStyle smallCentred = textStyle(graphics::Font::system(10), graphics::Alignment::center);
    const graphics::TextStyle heading = textStyle(graphics::Font::boldSystem(14), graphics::Alignment::center);
    const graphics::TextStyle totalLabel = textStyle(graphics::Font::boldSystem(14));
    const graphics::TextStyle totalValue = textStyle(graphics::Font::boldSystem(14), graphics::Alignment::right);

    const auto text = [](std::string_view string, const graphics::TextStyle& style) {
        return graphics::AttributedText(string, style);
    };
    // A label and value pair whose boxes' tops are at `top`.
    const auto pair = [&](graphics::Canvas& canvas, double top, std::string_view label, std::string_view value,
                          bool bold) {
        // Both boxes share the row's top and height; the label takes 297 points from the margin
        // and the value is right-aligned in 198 points from x 347. Bold switches both to the
        // 14-point bold styles, which only the TOTAL row uses.
        drawOnOneBaseline(
            canvas, {{label, bold ? totalLabel : plain12, {kMargin, top - layout.rowHeight, 297, layout.rowHeight}},
                     {value, bold ? totalValue : right12, {347, top - layout.rowHeight, 198, layout.rowHeight}}});
    };

    // Canvas y grows upward here: each Rect is given by its bottom edge, so a box hanging from
    // `top` has y = top − height.
    return statement_page::renderOnePage(context, [&](graphics::Canvas& canvas) {
        // The header sits at fixed coordinates and never shrinks; the planned part begins below it
        // at kReceiptItemsTop.
        canvas.drawText(text(data.storeName, store), graphics::Rect{kMargin, 762, kContentWidth, 30});
        canvas.drawText(text(data.address, centred12), graphics::Rect{kMargin, 712, kContentWidth, 40});
        canvas.drawText(text(data.phone, centred12), graphics::Rect{kMargin, 682, kContentWidth, 20});
        rule(canvas, 662);

        const std::array<std::pair<std::string_view, std::string>, 4> details{{
            {texts::kDateTime, data.dateText},
            {texts::kTransactionID, data.transactionID},
            {texts::kRegister, joined({"#", std::to_string(data.registerNumber)})},
            {texts::kCashier, data.cashier},
        }};
        // Four detail rows sit 25 apart, their tops running from 642 down to 567. y ends at 542,
        // which puts the rule at 532, above the items heading box from 492 to 512.
        double y = 642;
        for (const auto& [label, value] : details) {
            // The date is in the user's script, which may stand taller.
            drawOnOneBaseline(canvas, {{label, plain12, {kMargin, y - 18, kLabelWidth, 18}},
                                       {value, right12, {kMargin + kLabelWidth, y - 18, kValueWidth, 18}}});
            y -= 25;
        }
        rule(canvas, y - 10);
        canvas.drawText(text(texts::kItemsPurchased, heading), graphics::Rect{kMargin, 492, kContentWidth, 20});

        for (std::size_t index = 0; index < data.items.size(); ++index) {
            const ReceiptItem& item = data.items[index];
            const double top = layout.itemTops[index];
            canvas.drawText(text(item.name, plain12), graphics::Rect{kMargin, top - 15, kContentWidth, 15});
            // The detail box's top sits detailDrop below the item's top, and its bottom 15 lower.
            const double detailBottom = top - layout.detailDrop - 15;
            // The detail is set smaller than the line total it reads with.
            const std::string detail =
                joined({std::to_string(item.quantity), " \u00D7 $", fixedDecimals(item.unitPrice, 2)});
            const std::string lineTotal = dollars(item.total);
            // One shared baseline lines up the 10-point detail with the 12-point line total.
            drawOnOneBaseline(canvas, {{detail, small, {70, detailBottom, 297, 15}},
                                       {lineTotal, right12, {347, detailBottom, 198, 15}}});
        }
        rule(canvas, layout.itemsRule);

        pair(canvas, layout.totalsTops[0], texts::kSubtotal, dollars(data.subtotal), false);
        pair(canvas, layout.totalsTops[1], texts::kTax, dollars(data.tax), false);
        pair(canvas, layout.totalsTops[2], texts::kTotal, dollars(data.total), true);
        pair(canvas, layout.paymentTops[0], texts::kPaymentMethod, data.paymentMethod, false);
        pair(canvas, layout.paymentTops[1], texts::kAmountPaid, dollars(data.total), false);
        // Amount paid is always the total, and change is always 0.00.
        pair(canvas, layout.paymentTops[2], texts::kChange, dollars(0.0), false);
        rule(canvas, layout.closingRule);

        canvas.drawText(text(texts::kThankYou, heading), graphics::Rect{kMargin, layout.thanksTop - layout.thanksHeight,
                                                                        kContentWidth, layout.thanksHeight});
        canvas.drawText(
            text(texts::kReturnPolicy, smallCentred),
            graphics::Rect{kMargin, layout.policyTop - layout.policyHeight, kContentWidth, layout.policyHeight});
        // Takes the last six characters of the ID as the survey code; buildReceiptData makes these
        // the six digits.
        const std::string code = data.transactionID.substr(data.transactionID.size() - 6);
        canvas.drawText(
            text(joined({"Visit ", texts::kSurveyAddress, "\nEnter code: ", code, texts::kSurveyPrize}), smallCentred),
            graphics::Rect{kMargin, layout.surveyTop - layout.surveyHeight, kContentWidth, layout.surveyHeight});
    });
}

}  // namespace receipt

// The content size is not used, so the receipt always gets a drawn count of 2 to 5 items.
fs::path ReceiptPDFGenerator::generate(const fs::path& destination, ContentSize, const GenerationContext& context) {
    const receipt::ReceiptData data = receipt::buildReceiptData(context);
    return writePDFData(destination, receipt::renderReceipt(data, context), context);
}

}  // namespace stubforge
