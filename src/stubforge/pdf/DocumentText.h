#pragma once

// Small text and style pieces the document generators share: joining,
// number and money texts, page numbers, fake addresses and text styles.

#include "platform/UserLocale.h"
#include "platform/graphics/AttributedText.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/UserLocale.h"

#include "platform/UserLocale.h"

#include "sham/Faker.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stubforge {

// The parts one after another. Built by appending: GCC 12 at -O3 warns
// (restrict) on a literal + a temporary string.
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

// ASCII only, whatever the process locale.
std::string lowercase(std::string text);

std::vector<std::string> listOf(std::span<const std::string_view> items);

// `value` with exactly `digits` decimals, "." whatever the locale, no
// grouping: 2.5 → "2.50" for 2.
std::string fixedDecimals(double value, int digits);

// Money as the statements show it: whole cents. Each amount is rounded to
// cents where it is made, and every sum is taken from the rounded amounts in
// integer cents, so that the figures on a page add up to the cent.
std::int64_t centsOf(double amount);  // nearest cent, halves away from zero
double amountOfCents(std::int64_t cents);
inline double roundedToCents(double amount) { return amountOfCents(centsOf(amount)); }
// The same in the smallest unit a currency of `fractionDigits` shows: whole
// yen for 0, cents for 2, a dinar's fils for 3; 0 to 4 digits.
std::int64_t minorUnitsOf(double amount, int fractionDigits);  // nearest, halves away from zero
double amountOfMinorUnits(std::int64_t units, int fractionDigits);
// To that unit, so that the amounts shown add up as shown.
inline double roundedToShownUnit(double amount, int fractionDigits) {
    return amountOfMinorUnits(minorUnitsOf(amount, fractionDigits), fractionDigits);
}
// The exact sum of amounts rounded to cents.
double sumOfCents(std::span<const double> amounts);
// The same over the amount `amountOf` gives for each of `items`.
template <typename Items, typename AmountOf>
double sumOfCents(const Items& items, AmountOf amountOf) {
    std::int64_t cents = 0;
    for (const auto& item : items) {
        cents += centsOf(amountOf(item));
    }
    return amountOfCents(cents);
}

// A whole-dollar amount as the currency formatter writes it, or "$" and the
// digits where it cannot.
std::string wholeDollars(const platform::UserLocale& locale, std::int64_t amount);

// "3 / 7".
std::string pageOfPages(std::size_t page, std::size_t pageCount);

// "street\ncity, ST postcode", drawn in that order.
std::string fakeMailingAddress(sham::Faker& faker);

// "street, city, State", then " postcode" when asked, drawn in that order.
std::string fakeAddressLine(sham::Faker& faker, bool withPostcode);

platform::graphics::TextStyle textStyle(platform::graphics::Font font,
                                        platform::graphics::Alignment alignment = platform::graphics::Alignment::left);

// The smallest size a table cell's text is shrunk to.
inline constexpr double kSmallestCellTextSize = 7;

// Where a text goes whole in a table cell. It goes into `box` as it is when
// it fits there; otherwise it is set at the largest smaller size, in steps
// of half a point, at which it wraps into `cell` (the room the row leaves
// it, `box` widened in height), and centred in the cell's height. A fixed
// box alone would drop the lines that do not fit, cutting the text.
struct TextInCell {
    platform::graphics::TextStyle style;
    platform::graphics::Rect box;
    bool asGiven = true;  // else set smaller and placed in the cell
};
TextInCell placeWholeInCell(platform::graphics::Canvas& canvas, std::string_view text,
                            const platform::graphics::TextStyle& style, const platform::graphics::Rect& box,
                            const platform::graphics::Rect& cell);

platform::graphics::TextStyle textStyle(platform::graphics::Font font,
                                        const platform::graphics::ParagraphStyle& paragraph);

// One text of a row whose texts stand on one baseline: a label and its
// figure, the cells of a table row.
struct TextInBox {
    std::string_view text;
    const platform::graphics::TextStyle& style;
    platform::graphics::Rect box;
};

// The boxes of `texts`, each lowered so that the first lines of all of them,
// drawn from their boxes' top edges down, stand on the lowest of their
// baselines: as one line holding them all would, below the tallest first
// line's ascent. A figure in a tall script (Burmese, Tibetan) beside a Latin
// label would otherwise stand lower than the label. Texts of one font keep
// their boxes.
std::vector<platform::graphics::Rect> boxesOnOneBaseline(platform::graphics::Canvas& canvas,
                                                         std::span<const TextInBox> texts);

// The baseline of `item`'s first line, drawn from its box's top edge down.
double firstBaseline(platform::graphics::Canvas& canvas, const TextInBox& item);
// The lowest of the first lines' baselines of `texts`.
double lowestBaseline(platform::graphics::Canvas& canvas, std::span<const TextInBox> texts);
// The boxes of `texts`, each moved up or down so that its first line stands
// on `baseline`.
std::vector<platform::graphics::Rect> boxesOnBaseline(platform::graphics::Canvas& canvas,
                                                      std::span<const TextInBox> texts, double baseline);

// Draws each text in its box as boxesOnOneBaseline places it.
void drawOnOneBaseline(platform::graphics::Canvas& canvas, std::initializer_list<TextInBox> texts);

// Draws a table row's `cells` on one baseline, the product name at
// `nameIndex` whole in `nameCell` (placeWholeInCell). A name set smaller
// keeps its place in the cell and the other cells stand on its first line's
// baseline, as they would on the baseline of a name that fits.
void drawItemCells(platform::graphics::Canvas& canvas, std::span<const TextInBox> cells, std::size_t nameIndex,
                   const platform::graphics::Rect& nameCell);

}  // namespace stubforge
