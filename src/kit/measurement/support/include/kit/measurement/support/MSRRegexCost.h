#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the regular-expression engine (ICU) may cost, for the callers that run
// patterns from the network: the script runtime and the audience filters.
// Costs are in work units of about ten nanoseconds (the script runtime's work
// meter counts in them). The engine reports its work in steps of about ten
// thousand of its operations; its find-progress callback reports each new
// start position. Neither sees all of its work, which is charged here from
// the pattern beforehand:
// - at each start position it may compare a literal run of the pattern, and
//   comparing without case folds each unit (some ten times dearer);
// - after each step it may compare a back reference, a captured text as long
//   as the whole text, so a back reference makes each step dearer by the
//   text's length;
// - compiling, which cannot be stopped, costs up to the square of the
//   pattern's length, and a set or property closed over case is dear.
namespace kit::measurement {

// A step: about as long as ten thousand engine operations take. Every search
// pays for the step it begins, however little of it runs.
inline constexpr std::uint64_t kRegexStepCost = 16'000;
// Each start position past the first: one unit, and per pattern unit a
// quarter, or two where case is ignored.
inline constexpr std::uint64_t kRegexPositionCost = 1;
inline constexpr std::uint64_t kRegexPatternUnitsPerPositionUnit = 4;
inline constexpr std::uint64_t kRegexCaseInsensitivePositionUnitCost = 2;
// Added to each step where the pattern may hold a back reference, per unit
// of the text.
inline constexpr std::uint64_t kRegexBackReferenceTextUnitCost = 256;
inline constexpr std::uint64_t kRegexCaseInsensitiveBackReferenceTextUnitCost = 4096;
// Compiling: each unit, the square of the length over the divisor (some
// constructs make compiling quadratic), and each set or property ("[", "\p",
// "\P"), far dearer where case may be ignored, since a set is then closed
// over case.
inline constexpr std::uint64_t kRegexPatternUnitCost = 8;
inline constexpr std::uint64_t kRegexPatternSquareDivisor = 16;
inline constexpr std::uint64_t kRegexSetCost = 16'000;
inline constexpr std::uint64_t kRegexCaseInsensitiveSetCost = 768'000;

// Whether the pattern may turn case-insensitive matching on: a flag group
// such as "(?i)" or "(?s-i:", any "(?" followed by letters among which is an
// "i". Once free spacing is on ("x"), a later group may be spelt with spaces
// ("( ?i)"), so an "x" counts too.
template <typename Char>
bool MSRRegexMayIgnoreCase(std::basic_string_view<Char> pattern) {
    for (std::size_t at = 0; at + 1 < pattern.size(); ++at) {
        if (pattern[at] != Char('(') || pattern[at + 1] != Char('?')) {
            continue;
        }
        for (std::size_t position = at + 2; position < pattern.size(); ++position) {
            const Char unit = pattern[position];
            if (unit == Char('i') || unit == Char('x')) {
                return true;
            }
            if (!((unit >= Char('a') && unit <= Char('z')) || (unit >= Char('A') && unit <= Char('Z')) ||
                  unit == Char('-'))) {
                break;
            }
        }
    }
    return false;
}

// Whether the pattern may hold a back reference ("\1" to "\9", "\k<name>").
// An escaped backslash is passed whole; anything else errs on the dear side.
template <typename Char>
bool MSRRegexMayReferBack(std::basic_string_view<Char> pattern) {
    for (std::size_t position = 0; position + 1 < pattern.size(); ++position) {
        if (pattern[position] == Char('\\')) {
            const Char escaped = pattern[++position];
            if ((escaped >= Char('1') && escaped <= Char('9')) || escaped == Char('k')) {
                return true;
            }
        }
    }
    return false;
}

// What compiling the pattern may cost at most.
template <typename Char>
std::uint64_t MSRRegexCompileCost(std::basic_string_view<Char> pattern, bool ignoreCase) {
    const std::uint64_t length = pattern.size();
    std::uint64_t sets = 0;
    for (std::size_t position = 0; position < pattern.size(); ++position) {
        if (pattern[position] == Char('[') ||
            (pattern[position] == Char('\\') && position + 1 < pattern.size() &&
             (pattern[position + 1] == Char('p') || pattern[position + 1] == Char('P')))) {
            ++sets;
        }
    }
    const bool folds = ignoreCase || MSRRegexMayIgnoreCase(pattern);
    return length * kRegexPatternUnitCost + length * length / kRegexPatternSquareDivisor +
           sets * (folds ? kRegexCaseInsensitiveSetCost : kRegexSetCost);
}

// What one search of the pattern in a text pays for each step and for each
// start position past the first. `ignoreCase`: the pattern is compiled
// case-insensitive whatever it says.
struct MSRRegexSearchCost {
    std::uint64_t step = kRegexStepCost;
    std::uint64_t position = kRegexPositionCost;
};

template <typename Char>
MSRRegexSearchCost MSRRegexSearchCostOf(std::basic_string_view<Char> pattern, std::size_t textLength, bool ignoreCase) {
    const bool folds = ignoreCase || MSRRegexMayIgnoreCase(pattern);
    MSRRegexSearchCost cost;
    cost.position += folds ? pattern.size() * kRegexCaseInsensitivePositionUnitCost
                           : pattern.size() / kRegexPatternUnitsPerPositionUnit;
    if (MSRRegexMayReferBack(pattern)) {
        cost.step +=
            textLength * (folds ? kRegexCaseInsensitiveBackReferenceTextUnitCost : kRegexBackReferenceTextUnitCost);
    }
    return cost;
}

}  // namespace kit::measurement
