/*
 * Implements the shared text helpers: ASCII lowercasing, fixed-decimal text, money rounded through
 * integer minor units, fake address strings drawn from a Faker, text styles, and alignment of a
 * row's texts on one baseline. Alignment goes through firstBaseline for each box, lowestBaseline
 * over the row, and boxesOnBaseline, which shifts each box by its distance from the chosen
 * baseline. drawOnOneBaseline and drawItemCells draw with those boxes. placeWholeInCell decides
 * whether a cell's text keeps its box or is shrunk, and drawItemCells picks the row's baseline
 * from that result.
 */
#include "DocumentText.h"

#include "platform/Format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace stubforge {

namespace graphics = platform::graphics;

std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            // Only the 26 ASCII capitals change, for example 'Q' to 'q'; every other byte,
            // including each byte of a UTF-8 sequence, is kept.
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::vector<std::string> listOf(std::span<const std::string_view> items) { return {items.begin(), items.end()}; }

std::string fixedDecimals(double value, int digits) {
    char buffer[64];
    // result.ptr marks the end of the characters written, so the string is built from that range
    // without a terminator.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return std::string(buffer, result.ptr);
}

// llround sends halves away from zero: -0.125 becomes -12.5 and then -13 cents.
std::int64_t centsOf(double amount) { return std::llround(amount * 100.0); }

double amountOfCents(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

namespace {

// 10 to the power of `fractionDigits`, exactly.
double minorUnitsPerUnit(int fractionDigits) {
    static constexpr std::array<double, 5> kScales{1, 10, 100, 1000, 10000};
    // Digits outside 0 to 4 are clamped to the table: 5 uses 10000 and -1 uses 1.
    return kScales[static_cast<std::size_t>(std::clamp(fractionDigits, 0, static_cast<int>(kScales.size()) - 1))];
}

}  // namespace

std::int64_t minorUnitsOf(double amount, int fractionDigits) {
    // Halves go away from zero here too: 0.5 with 0 digits gives 1.
    return std::llround(amount * minorUnitsPerUnit(fractionDigits));
}

double amountOfMinorUnits(std::int64_t units, int fractionDigits) {
    return static_cast<double>(units) / minorUnitsPerUnit(fractionDigits);
}

double sumOfCents(std::span<const double> amounts) {
    // The identity accessor routes plain amounts through the template, so each amount is rounded
    // before summing: {0.004, 0.004} sums to 0, not to the 0.01 that rounding 0.008 would give.
    return sumOfCents(amounts, [](double amount) { return amount; });
}

std::string wholeDollars(const platform::UserLocale& locale, std::int64_t amount) {
    const std::string text = platform::format::currency(locale, static_cast<double>(amount));
    // An empty text is taken as the formatter failing; the fallback has no grouping, so 45000
    // gives "$45000".
    if (text.empty()) {
        return std::string("$").append(std::to_string(amount));
    }
    return text;
}

std::string pageOfPages(std::size_t page, std::size_t pageCount) {
    // Neither number is checked against the other.
    return joined({std::to_string(page), " / ", std::to_string(pageCount)});
}

// Each part is appended as it is drawn, so the draws keep their order.
std::string fakeMailingAddress(sham::Faker& faker) {
    std::string address = faker.address().streetAddress(false);
    address.append("\n").append(faker.address().city());
    address.append(", ").append(faker.address().stateAbbreviation());
    address.append(" ").append(faker.address().postcode(""));
    return address;
}

// Unlike fakeMailingAddress, this uses the full state name, and the postcode is drawn only when
// asked, so withPostcode changes how many values are taken from the Faker.
std::string fakeAddressLine(sham::Faker& faker, bool withPostcode) {
    std::string address = faker.address().streetAddress(false);
    address.append(", ").append(faker.address().city());
    address.append(", ").append(faker.address().state());
    if (withPostcode) {
        address.append(" ").append(faker.address().postcode());
    }
    return address;
}

graphics::TextStyle textStyle(graphics::Font font, graphics::Alignment alignment) {
    // Every setting except the font and the alignment keeps its default.
    graphics::TextStyle style;
    style.font = std::move(font);
    style.paragraph.alignment = alignment;
    return style;
}

graphics::TextStyle textStyle(graphics::Font font, const graphics::ParagraphStyle& paragraph) {
    graphics::TextStyle style;
    style.font = std::move(font);
    style.paragraph = paragraph;
    return style;
}

double firstBaseline(graphics::Canvas& canvas, const TextInBox& item) {
    // Box y 100, height 20 and ascent 12 give a baseline of 108.
    return item.box.y + item.box.height - canvas.measureLine(graphics::AttributedText(item.text, item.style)).ascent;
}

double lowestBaseline(graphics::Canvas& canvas, std::span<const TextInBox> texts) {
    // An empty span returns infinity, which is why boxesOnOneBaseline checks for empty first.
    double lowest = std::numeric_limits<double>::infinity();
    for (const TextInBox& item : texts) {
        lowest = std::min(lowest, firstBaseline(canvas, item));
    }
    return lowest;
}

std::vector<graphics::Rect> boxesOnBaseline(graphics::Canvas& canvas, std::span<const TextInBox> texts,
                                            double baseline) {
    std::vector<graphics::Rect> boxes;
    for (const TextInBox& item : texts) {
        graphics::Rect box = item.box;
        // A box whose baseline is 108 against a target of 104 has its y reduced by 4; when the
        // baseline is already on the target, the box is left unchanged.
        box.y -= firstBaseline(canvas, item) - baseline;
        boxes.push_back(box);
    }
    return boxes;
}

std::vector<graphics::Rect> boxesOnOneBaseline(graphics::Canvas& canvas, std::span<const TextInBox> texts) {
    if (texts.empty()) {
        return {};
    }
    return boxesOnBaseline(canvas, texts, lowestBaseline(canvas, texts));
}

void drawOnOneBaseline(graphics::Canvas& canvas, std::initializer_list<TextInBox> texts) {
    const std::span<const TextInBox> items(texts.begin(), texts.size());
    // The boxes come back in the order of the items, so one index pairs each text with its box.
    const std::vector<graphics::Rect> boxes = boxesOnOneBaseline(canvas, items);
    for (std::size_t index = 0; index < items.size(); ++index) {
        canvas.drawText(graphics::AttributedText(items[index].text, items[index].style), boxes[index]);
    }
}

TextInCell placeWholeInCell(graphics::Canvas& canvas, std::string_view text, const graphics::TextStyle& style,
                            const graphics::Rect& box, const graphics::Rect& cell) {
    // Measured with wrapping at box.width; a text that fits returns its own style and box with
    // asGiven set.
    if (canvas.measure(graphics::AttributedText(text, style), box.width).height <= box.height) {
        return {style, box, true};
    }
    graphics::TextStyle smaller = style;
    double height = 0;
    // Sizes fall by half a point, so a 9-point font tries 8.5, 8, 7.5 and 7 and stops at the first
    // that fits the cell's height. When none fits, the last size tried is kept.
    for (double size = style.font.size - 0.5; size >= kSmallestCellTextSize; size -= 0.5) {
        smaller.font = style.font.withSize(size);
        height = canvas.measure(graphics::AttributedText(text, smaller), box.width).height;
        if (height <= cell.height) {
            break;
        }
    }
    // The box reaches past the text's last line so that no line is left out
    // for a rounding of its height; nothing is drawn there.
    const double margin = (cell.height - std::min(height, cell.height)) / 2;
    // The margin is half the unused cell height: with a cell of 30 and a text of 20 it is 5, and a
    // text still taller than the cell gets 0. The margin is subtracted for a bottom-left origin
    // and added otherwise.
    const double boxY = canvas.origin() == graphics::Origin::bottomLeft ? cell.y - margin : cell.y + margin;
    // box.x and box.width are kept, so the wrapping matches the width that was measured.
    return {smaller, graphics::Rect{box.x, boxY, box.width, cell.height}, false};
}

void drawItemCells(graphics::Canvas& canvas, std::span<const TextInBox> cells, std::size_t nameIndex,
                   const graphics::Rect& nameCell) {
    // nameIndex must be below cells.size().
    const TextInBox& name = cells[nameIndex];
    const TextInCell placed = placeWholeInCell(canvas, name.text, name.style, name.box, nameCell);
    // A name that fits joins the other cells in the usual lowest-baseline choice; a shrunk name
    // sets the baseline itself from its placed box.
    const double baseline = placed.asGiven ? lowestBaseline(canvas, cells)
                                           : firstBaseline(canvas, TextInBox{name.text, placed.style, placed.box});
    std::vector<graphics::Rect> boxes = boxesOnBaseline(canvas, cells, baseline);
    if (!placed.asGiven) {
        // boxesOnBaseline moved the name's original box using its original style, so a shrunk name
        // gets back the box placeWholeInCell chose.
        boxes[nameIndex] = placed.box;
    }
    for (std::size_t index = 0; index < cells.size(); ++index) {
        canvas.drawText(
            graphics::AttributedText(cells[index].text, index == nameIndex ? placed.style : cells[index].style),
            boxes[index]);
    }
}

}  // namespace stubforge
