#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What the regular-expression engine (ICU) may cost, for the callers that run
// patterns from the network: the script runtime and the audience filters.
// The bound that holds is the CPU time a search really spends, read in the
// engine's callbacks (MSRRegexWatch.h). This page keeps the rest:
// - how long a step may run between two callbacks (MSRRegexStepIsShort): a
//   search whose steps could run long is refused before it starts;
// - what compiling, which cannot be stopped, may cost (MSRRegexCompileCost);
// - the deterministic rates the script runtime's work meter charges, in work
//   units of about ten nanoseconds, so that an ordinary program ends the same
//   way on every machine. The engine reports its work in steps of about ten
//   thousand of its operations, and each new start position; a literal run
//   compared at each position, and a back reference compared after each
//   step, make them dearer.
namespace kit::measurement {

// A step: about as long as ten thousand engine operations take. Every search
// pays for the step it begins, however little of it runs.
inline constexpr std::uint64_t kRegexStepCost = 16'000;
// Each start position past the first: one unit, and per unit of the
// pattern's longest literal run (which one operation may compare there) a
// quarter, or two where case is ignored. Whatever else the pattern tries at
// a position (the names of an allow-list, say) the engine counts in steps.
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
inline constexpr std::uint64_t kRegexCaseInsensitiveSetCost = 1'600'000;
// What a work unit stands for in CPU time, where a cost must be weighed
// against the time left before the work begins.
inline constexpr std::chrono::nanoseconds kRegexWorkUnitTime{10};

// Whether a flag group ("(?" then letters or "-") may name one of `flags`.
// An escaped parenthesis ("\(?i", an optional "(" then "i") opens no group.
template <typename Char>
bool MSRRegexMaySetFlag(std::basic_string_view<Char> pattern, std::string_view flags) {
    for (std::size_t at = 0; at + 1 < pattern.size(); ++at) {
        if (pattern[at] == Char('\\')) {
            ++at;
            continue;
        }
        if (pattern[at] != Char('(') || pattern[at + 1] != Char('?')) {
            continue;
        }
        for (std::size_t position = at + 2; position < pattern.size(); ++position) {
            const Char unit = pattern[position];
            if (std::any_of(flags.begin(), flags.end(), [&](char flag) { return unit == Char(flag); })) {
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

// Whether the pattern may turn case-insensitive matching on: a flag group
// such as "(?i)" or "(?s-i:", any "(?" followed by letters among which is an
// "i". Once free spacing is on ("x"), a later group may be spelt with spaces
// ("( ?i)"), so an "x" counts too.
template <typename Char>
bool MSRRegexMayIgnoreCase(std::basic_string_view<Char> pattern) {
    return MSRRegexMaySetFlag(pattern, "ix");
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

// Whether the pattern may turn free spacing on, where white space and
// "#" comments are left out and a literal runs on across them.
template <typename Char>
bool MSRRegexMaySpaceFreely(std::basic_string_view<Char> pattern) {
    return MSRRegexMaySetFlag(pattern, "x");
}

// The longest run of the pattern that one engine operation may compare as a
// literal: the units between two characters that end a literal ("|", "(",
// ")", "[", "]", "{", "}", "*", "+", "?", ".", "^", "$"). An escape counts
// whole as part of a run (with its braces: "\x{61}"), and a set's content or
// a quantified last unit counts too, which errs on the long side. Where a
// literal may run on across such characters (quoting with "\Q", comment
// groups "(?#", free spacing), the whole pattern counts.
template <typename Char>
std::size_t MSRRegexLongestLiteral(std::basic_string_view<Char> pattern) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t position = 0; position < pattern.size(); ++position) {
        const Char unit = pattern[position];
        if (unit == Char('\\') && position + 1 < pattern.size()) {
            const Char escaped = pattern[++position];
            if (escaped == Char('Q')) {
                return pattern.size();
            }
            run += 2;
            if (position + 1 < pattern.size() && pattern[position + 1] == Char('{')) {
                while (++position < pattern.size() && pattern[position] != Char('}')) {
                    ++run;
                }
                ++run;
            }
        } else if (unit == Char('(') && position + 2 < pattern.size() && pattern[position + 1] == Char('?') &&
                   pattern[position + 2] == Char('#')) {
            return pattern.size();
        } else if (unit == Char('|') || unit == Char('(') || unit == Char(')') || unit == Char('[') ||
                   unit == Char(']') || unit == Char('{') || unit == Char('}') || unit == Char('*') ||
                   unit == Char('+') || unit == Char('?') || unit == Char('.') || unit == Char('^') ||
                   unit == Char('$')) {
            run = 0;
        } else {
            ++run;
        }
        longest = std::max(longest, run);
    }
    return MSRRegexMaySpaceFreely(pattern) ? pattern.size() : longest;
}

// ICU calls back once every ten thousand operations of a match, and a single
// operation may compare a literal run of the pattern, or, for a back
// reference, a captured text as long as the text; folding case makes each
// compared unit some ten times dearer. A step may thus compare up to ten
// thousand times that, and the longest step allowed is some twenty-five
// milliseconds of work (measured: about half a nanosecond per unit).
inline constexpr std::uint64_t kRegexOperationsPerStep = 10'000;
inline constexpr std::uint64_t kRegexCaseFoldingFactor = 10;
inline constexpr std::uint64_t kRegexLongestStep = 50'000'000;

// Whether every step of a search of the pattern in a text of that length
// stays short, so that the callbacks come often enough to stop it in time.
// Only this is refused before a search starts: how long the whole search
// runs is for the CPU clock to decide.
template <typename Char>
bool MSRRegexStepIsShort(std::basic_string_view<Char> pattern, std::size_t textLength, bool ignoreCase) {
    std::uint64_t compared = std::min<std::uint64_t>(MSRRegexLongestLiteral(pattern), textLength);
    if (MSRRegexMayReferBack(pattern)) {
        compared = textLength;
    }
    if (ignoreCase || MSRRegexMayIgnoreCase(pattern)) {
        compared *= kRegexCaseFoldingFactor;
    }
    return compared <= kRegexLongestStep / kRegexOperationsPerStep;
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
    const std::uint64_t literal = MSRRegexLongestLiteral(pattern);
    MSRRegexSearchCost cost;
    cost.position +=
        folds ? literal * kRegexCaseInsensitivePositionUnitCost : literal / kRegexPatternUnitsPerPositionUnit;
    if (MSRRegexMayReferBack(pattern)) {
        cost.step +=
            textLength * (folds ? kRegexCaseInsensitiveBackReferenceTextUnitCost : kRegexBackReferenceTextUnitCost);
    }
    return cost;
}

}  // namespace kit::measurement
