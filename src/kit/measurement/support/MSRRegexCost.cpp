#include "kit/measurement/support/MSRRegexCost.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace kit::measurement {

namespace {

// Below U+0300 only the soft hyphen (U+00AD, a format character) is passed
// over; the rest of the text is asked of ICU's character properties.
constexpr char16_t kFirstExtendingUnit = u'\u0300';
constexpr char16_t kSoftHyphen = u'\u00ad';

bool isPassedOver(UChar32 character) noexcept {
    return u_hasBinaryProperty(character, UCHAR_GRAPHEME_EXTEND) || u_charType(character) == U_FORMAT_CHAR;
}

}  // namespace

std::size_t MSRRegexLongestBoundaryWalk(std::u16string_view text) noexcept {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t position = 0; position < text.size();) {
        const char16_t unit = text[position];
        std::size_t units = 1;
        bool passedOver = unit == kSoftHyphen;
        if (unit >= kFirstExtendingUnit) {
            UChar32 character = unit;
            if (U16_IS_LEAD(unit) && position + 1 < text.size() && U16_IS_TRAIL(text[position + 1])) {
                character = U16_GET_SUPPLEMENTARY(unit, text[position + 1]);
                units = 2;
            }
            passedOver = isPassedOver(character);
        }
        run = passedOver ? run + units : 0;
        longest = std::max(longest, run);
        position += units;
    }
    return longest;
}

}  // namespace kit::measurement
