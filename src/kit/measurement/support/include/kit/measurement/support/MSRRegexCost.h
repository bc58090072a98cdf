#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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
// Added to each step where a loop inside a lookaround may scan the rest of
// the text at each operation (MSRRegexScans), per unit of the text; and to
// each start position, per sixteen units of the text, for each such loop
// that runs once there.
inline constexpr std::uint64_t kRegexScanTextUnitCost = 256;
inline constexpr std::uint64_t kRegexTextUnitsPerScanPositionUnit = 16;
// Added to each step where a word boundary may be found by dictionary
// (MSRRegexMaySegmentWords), per unit of the text: one such boundary
// segments the text's words, 270-400 ns a unit of Han text, within one
// operation; where the text holds words found by dictionary, each operation
// of the step may segment them anew (MSRRegexMayHoldDictionaryWords).
inline constexpr std::uint64_t kRegexSegmentedTextUnitCost = 100;
// Added to each step, per word boundary the pattern holds and per unit of
// the longest run of characters a boundary test walks back over
// (MSRRegexBoundaryWalk): ten thousand tests a step, some 6 ns a unit each.
inline constexpr std::uint64_t kRegexBoundaryRunUnitCost = 6'000;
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
// ICU drops a quote before it parses, and an empty one ("\Q\E") may stand
// anywhere in a flag group ("(\Q\E?i)", "(?\Q\Ei)", "(?s\Q\Ei)"): a pattern
// that quotes may set any flag.
template <typename Char>
bool MSRRegexMaySetFlag(std::basic_string_view<Char> pattern, std::string_view flags) {
    for (std::size_t at = 0; at + 1 < pattern.size(); ++at) {
        if (pattern[at] == Char('\\')) {
            if (pattern[++at] == Char('Q')) {
                return true;
            }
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

// Loops (a "*", "+" or "{" quantifier) inside a lookaround, an atomic group
// or a possessive quantifier. The engine runs a loop over a character or a
// set as one operation that may scan the rest of the text, and backtracks
// over what it took one position per step; but once such a construct has
// ended, its backtracking is dropped unpaid. Run again after backtracking
// (inside a loop, or after anything that can backtrack, such as
// "(?:(?=.*a).)*z" or "a*(?=.*a)b"), it may then scan the text for each
// operation. Where it can run only once per start position (leading its
// alternative, behind nothing but anchors, flags, single characters and such
// constructs, as in "^(?=.*\d)(?=.*[a-z]).{8,}$" or "(?=[^@]*@)\S+"), it
// scans the text at most once between two callbacks.
struct MSRRegexScans {
    // Some such construct may run again after backtracking.
    bool rescans = false;
    // How many run at most once per start position.
    std::size_t once = 0;
};

namespace regex_scans {

enum : unsigned char { kNone = 0, kOptional = 1, kLoop = 2, kPossessive = 4 };

// The end of the quantifier at `at` (`at` itself when there is none), and
// its kind.
template <typename Char>
std::size_t quantifierEnd(std::basic_string_view<Char> pattern, std::size_t at, unsigned char& kind) {
    kind = kNone;
    if (at >= pattern.size()) {
        return at;
    }
    if (pattern[at] == Char('?')) {
        kind = kOptional;
    } else if (pattern[at] == Char('*') || pattern[at] == Char('+')) {
        kind = kLoop;
    } else if (pattern[at] == Char('{')) {
        kind = kLoop;
        while (at < pattern.size() && pattern[at] != Char('}')) {
            ++at;
        }
    } else {
        return at;
    }
    if (++at < pattern.size() && pattern[at] == Char('+')) {
        kind |= kPossessive;
        ++at;
    } else if (at < pattern.size() && pattern[at] == Char('?')) {
        ++at;
    }
    return std::min(at, pattern.size());
}

// The end of the atom at `at`: an escape (with its braces: "\p{L}"), a set
// (sets nest; a "]" first in a set is one of its members), or one unit.
template <typename Char>
std::size_t atomEnd(std::basic_string_view<Char> pattern, std::size_t at) {
    if (pattern[at] == Char('\\')) {
        at += 2;
        if (at < pattern.size() && pattern[at] == Char('{')) {
            const Char escaped = pattern[at - 1];
            if (escaped == Char('x') || escaped == Char('p') || escaped == Char('P') || escaped == Char('N')) {
                while (at < pattern.size() && pattern[at] != Char('}')) {
                    ++at;
                }
                ++at;
            }
        }
        return std::min(at, pattern.size());
    }
    if (pattern[at] != Char('[')) {
        return at + 1;
    }
    std::size_t depth = 0;
    for (; at < pattern.size(); ++at) {
        if (pattern[at] == Char('\\')) {
            ++at;
        } else if (pattern[at] == Char('[')) {
            ++depth;
            if (at + 1 < pattern.size() && pattern[at + 1] == Char('^')) {
                ++at;
            }
            if (at + 1 < pattern.size() && pattern[at + 1] == Char(']')) {
                ++at;
            }
        } else if (pattern[at] == Char(']') && --depth == 0) {
            return at + 1;
        }
    }
    return pattern.size();
}

template <typename Char>
bool contains(std::basic_string_view<Char> pattern, std::string_view part) {
    for (std::size_t at = 0; at + part.size() <= pattern.size(); ++at) {
        std::size_t matched = 0;
        while (matched < part.size() && pattern[at + matched] == Char(part[matched])) {
            ++matched;
        }
        if (matched == part.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace regex_scans

// Whether a word boundary ("\b", "\B") may be found by ICU's dictionary
// word segmentation: under the "w" flag, which free spacing may spell
// "( ?w)". One such boundary may segment the whole text (a run of Han or
// Thai, say) within one operation, with no callback while it runs. An
// escaped backslash errs on the dear side.
template <typename Char>
bool MSRRegexMaySegmentWords(std::basic_string_view<Char> pattern) {
    return MSRRegexMaySetFlag(pattern, "wx") &&
           (regex_scans::contains(pattern, "\\b") || regex_scans::contains(pattern, "\\B"));
}

// The first UTF-16 unit of the scripts ICU segments by dictionary (Thai,
// Lao, Myanmar, Khmer and their neighbours, Han, kana); a character past
// the Basic Multilingual Plane comes as surrogates, past it too.
inline constexpr char16_t kRegexFirstDictionaryUnit = u'\u0e00';

// Whether the text may hold words that ICU's word segmentation finds by
// dictionary. Its break iterator keeps only the last stretch it segmented
// that way, so boundary tests that alternate between two stretches (of Han,
// say) segment one of them anew at each operation. Without such words, a
// boundary is found by rules, near where it is tested.
inline bool MSRRegexMayHoldDictionaryWords(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit >= kRegexFirstDictionaryUnit; });
}

// How many word boundaries ("\b", "\B") one operation may test: those of
// the pattern's alternative that holds the most. The engine saves its state
// (and counts an operation) as it enters each top-level alternative but the
// first, and resumes a saved state only where one was saved, so no run
// between two counts passes from one alternative into another: an
// allow-list written "\bone\b|\btwo\b|..." tests two boundaries an
// operation, not two for each name. An escaped backslash is passed whole; a
// boundary inside a set counts, on the dear side. Where a "|" could be
// misread as parting alternatives (a set, a comment group, a control
// escape), every boundary of the pattern counts; where quoting or free
// spacing could hide how the engine reads an escape, every "b" and "B".
template <typename Char>
std::uint64_t MSRRegexWordBoundaries(std::basic_string_view<Char> pattern) {
    const bool hidden = MSRRegexMaySpaceFreely(pattern);
    std::uint64_t boundaries = 0;
    std::uint64_t inAlternative = 0;
    std::uint64_t mostInAlternative = 0;
    bool misreadable = false;
    int depth = 0;
    for (std::size_t position = 0; position < pattern.size(); ++position) {
        const Char unit = pattern[position];
        if (hidden) {
            boundaries += unit == Char('b') || unit == Char('B') ? 1 : 0;
        } else if (unit == Char('\\') && position + 1 < pattern.size()) {
            const Char escaped = pattern[++position];
            const std::uint64_t boundary = escaped == Char('b') || escaped == Char('B') ? 1 : 0;
            boundaries += boundary;
            inAlternative += boundary;
            // "\c" takes the next unit whatever it is, a backslash too.
            misreadable = misreadable || escaped == Char('c');
        } else if (unit == Char('[')) {
            misreadable = true;
        } else if (unit == Char('(')) {
            misreadable = misreadable || (position + 2 < pattern.size() && pattern[position + 1] == Char('?') &&
                                          pattern[position + 2] == Char('#'));
            ++depth;
        } else if (unit == Char(')')) {
            --depth;
        } else if (unit == Char('|') && depth == 0) {
            mostInAlternative = std::max(mostInAlternative, inAlternative);
            inAlternative = 0;
        }
    }
    if (hidden || misreadable) {
        return boundaries;
    }
    return std::max(mostInAlternative, inAlternative);
}

// The longest run of UTF-16 units, in one pass of the text, that a word
// boundary's test walks back over: to tell whether a position is a boundary,
// the engine looks for the character before it past every mark that extends
// a character (Grapheme_Extend: U+0301, U+200C, U+FF9E, ...) and every
// format character (Cf: U+00AD, U+200D, ...), within one operation. 100,000
// such units cost some 0.4-0.6 ms a test; the character after the position
// is looked at alone.
std::size_t MSRRegexLongestBoundaryWalk(std::u16string_view text) noexcept;

// What the walk below is held to: far past what any caller lets run, so
// that the rates it is multiplied by never wrap.
inline constexpr std::uint64_t kRegexLongestCountedBoundaryWalk = std::uint64_t{1} << 32;

// What one operation of a step may walk back over, for the boundaries it may
// test (MSRRegexWordBoundaries): the engine calls back only every ten
// thousand operations, and runs what stands between two of them (a loop's
// body of several boundaries, a pattern of boundaries in a row) without
// counting, so each operation may test every boundary of an alternative
// once.

template <typename Char>
std::uint64_t MSRRegexBoundaryWalk(std::basic_string_view<Char> pattern, std::u16string_view text) {
    const std::uint64_t boundaries = MSRRegexWordBoundaries(pattern);
    if (boundaries == 0) {
        return 0;
    }
    const std::uint64_t run = MSRRegexLongestBoundaryWalk(text);
    if (run != 0 && boundaries > kRegexLongestCountedBoundaryWalk / run) {
        return kRegexLongestCountedBoundaryWalk;
    }
    return boundaries * run;
}

template <typename Char>
MSRRegexScans MSRRegexScansOf(std::basic_string_view<Char> pattern) {
    using regex_scans::atomEnd;
    using regex_scans::kLoop;
    using regex_scans::kNone;
    using regex_scans::kPossessive;
    using regex_scans::quantifierEnd;
    MSRRegexScans scans;
    // Quoting, comments and free spacing hide the structure: the engine
    // still reads "( ?=", "(?#…)?=", "(\Q\E?=" or "* +" as a lookaround or a
    // possessive quantifier, so the pattern counts as one that scans again.
    const auto unsure = [&] {
        scans.rescans = true;
        return scans;
    };
    if (MSRRegexMaySpaceFreely(pattern)) {
        return unsure();
    }
    // First the quantifier after each group, by the position of its "(".
    std::vector<unsigned char> groupQuantifier(pattern.size(), kNone);
    std::vector<std::size_t> open;
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern[at] == Char('\\') && at + 1 < pattern.size() && pattern[at + 1] == Char('Q')) {
            return unsure();
        }
        if (pattern[at] == Char('(')) {
            if (at + 2 < pattern.size() && pattern[at + 1] == Char('?') && pattern[at + 2] == Char('#')) {
                return unsure();
            }
            open.push_back(at++);
        } else if (pattern[at] == Char(')')) {
            ++at;
            if (!open.empty()) {
                at = quantifierEnd(pattern, at, groupQuantifier[open.back()]);
                open.pop_back();
            }
        } else {
            at = atomEnd(pattern, at);
        }
    }
    // Then each alternative from its start: `once`, it is entered at most
    // once per start position; `leading`, nothing before it in the
    // alternative can backtrack.
    struct Group {
        bool once = true;
        bool leading = true;
        bool deterministic = true;
        bool loops = false;
        bool looksAround = false;
        bool openedLeading = true;
        unsigned char quantifier = kNone;
    };
    std::vector<Group> groups(1);
    const auto count = [&](bool once) {
        if (once) {
            ++scans.once;
        } else {
            scans.rescans = true;
        }
    };
    for (std::size_t at = 0; at < pattern.size();) {
        Group& group = groups.back();
        if (pattern[at] == Char('|')) {
            group.deterministic = false;
            group.leading = group.once;
            ++at;
        } else if (pattern[at] == Char('(')) {
            Group inner;
            inner.quantifier = groupQuantifier[at];
            inner.openedLeading = group.leading;
            inner.once = group.leading && inner.quantifier == kNone;
            inner.leading = inner.once;
            std::size_t content = at + 1;
            if (content < pattern.size() && pattern[content] == Char('?')) {
                ++content;
                const Char kind = content < pattern.size() ? pattern[content] : Char(0);
                const Char next = content + 1 < pattern.size() ? pattern[content + 1] : Char(0);
                if (kind == Char('=') || kind == Char('!') || kind == Char('>')) {
                    inner.looksAround = true;
                    ++content;
                } else if (kind == Char('<') && (next == Char('=') || next == Char('!'))) {
                    inner.looksAround = true;
                    content += 2;
                } else if (kind == Char('<')) {
                    while (content < pattern.size() && pattern[content] != Char('>')) {
                        ++content;
                    }
                    ++content;
                } else {
                    // Flags, then ":" to open a group, or ")" to end their setting.
                    while (content < pattern.size() && pattern[content] != Char(':') && pattern[content] != Char(')')) {
                        ++content;
                    }
                    if (content < pattern.size() && pattern[content] == Char(':')) {
                        ++content;
                    }
                }
            }
            groups.push_back(inner);
            at = std::min(content, pattern.size());
        } else if (pattern[at] == Char(')') && groups.size() > 1) {
            const Group inner = groups.back();
            groups.pop_back();
            Group& outer = groups.back();
            unsigned char ignored = kNone;
            at = quantifierEnd(pattern, at + 1, ignored);
            const bool ownLoop = (inner.quantifier & kLoop) != 0;
            const bool possessive = (inner.quantifier & kPossessive) != 0;
            if (inner.looksAround && inner.loops) {
                count(inner.once);
            }
            if (possessive && (inner.loops || ownLoop)) {
                count(inner.openedLeading);
            }
            outer.loops = outer.loops || inner.loops || ownLoop;
            const bool deterministic =
                possessive || (inner.quantifier == kNone && (inner.looksAround || inner.deterministic));
            if (!deterministic) {
                outer.leading = false;
                outer.deterministic = false;
            }
        } else {
            unsigned char quantifier = kNone;
            at = quantifierEnd(pattern, atomEnd(pattern, at), quantifier);
            if ((quantifier & kLoop) != 0) {
                group.loops = true;
                if ((quantifier & kPossessive) != 0) {
                    count(group.leading);
                }
            }
            if (quantifier != kNone && (quantifier & kPossessive) == 0) {
                group.leading = false;
                group.deterministic = false;
            }
        }
    }
    return scans;
}

// ICU calls back once every ten thousand operations of a match, and a single
// operation may compare a literal run of the pattern, or, for a back
// reference, a captured text as long as the text, or scan the rest of the
// text where a loop inside a lookaround may run again (MSRRegexScans);
// folding case makes each compared unit some ten times dearer. Between two
// callbacks the engine may thus compare up to ten thousand times that, and
// scan the text once more for each loop in a lookaround that runs once per
// start position (the callbacks come at each new one).
inline constexpr std::uint64_t kRegexOperationsPerStep = 10'000;
inline constexpr std::uint64_t kRegexCaseFoldingFactor = 10;
// A word boundary found by dictionary segments the text, per unit of the
// text as long as comparing this many units (some 1,000 ns; Han text was
// measured at 270-400 ns): at each operation where the text holds words
// found by dictionary, else once between two callbacks.
inline constexpr std::uint64_t kRegexSegmentedUnitWork = 2'000;
// A unit a word boundary's test walks back over is as long as comparing this
// many units (4-6.3 ns measured, against half a nanosecond a compared unit).
inline constexpr std::uint64_t kRegexBoundaryWalkUnitWork = 16;
// Some twenty-five milliseconds of work (measured: about half a nanosecond
// per compared unit).
inline constexpr std::uint64_t kRegexLongestStep = 50'000'000;
inline constexpr std::uint64_t kRegexComparedUnitsPerMicrosecond = 2'000;

// How many times a word boundary may segment the text between two
// callbacks (MSRRegexMaySegmentWords, MSRRegexMayHoldDictionaryWords).
template <typename Char>
std::uint64_t MSRRegexSegmentationsPerStep(std::basic_string_view<Char> pattern, std::u16string_view text) {
    if (!MSRRegexMaySegmentWords(pattern)) {
        return 0;
    }
    return MSRRegexMayHoldDictionaryWords(text) ? kRegexOperationsPerStep : 1;
}

// How many units a search of the pattern in the text may compare or scan
// between two callbacks.
template <typename Char>
std::uint64_t MSRRegexStepWork(std::basic_string_view<Char> pattern, std::u16string_view text, bool ignoreCase) {
    const std::size_t textLength = text.size();
    const MSRRegexScans scans = MSRRegexScansOf(pattern);
    std::uint64_t compared = std::min<std::uint64_t>(MSRRegexLongestLiteral(pattern), textLength);
    if (MSRRegexMayReferBack(pattern) || scans.rescans) {
        compared = textLength;
    }
    if (ignoreCase || MSRRegexMayIgnoreCase(pattern)) {
        compared *= kRegexCaseFoldingFactor;
    }
    const std::uint64_t segmented = MSRRegexSegmentationsPerStep(pattern, text) * textLength * kRegexSegmentedUnitWork;
    const std::uint64_t walked = MSRRegexBoundaryWalk(pattern, text) * kRegexBoundaryWalkUnitWork;
    return (compared + walked) * kRegexOperationsPerStep + scans.once * textLength + segmented;
}

// How much CPU time that work may take: a search is started only with this
// much time left, and stopped at a callback once less is left.
template <typename Char>
std::chrono::nanoseconds MSRRegexStepTime(std::basic_string_view<Char> pattern, std::u16string_view text,
                                          bool ignoreCase) {
    return std::chrono::microseconds(MSRRegexStepWork(pattern, text, ignoreCase) / kRegexComparedUnitsPerMicrosecond +
                                     1);
}

// Whether every step of a search of the pattern in the text stays short
// (some twenty-five milliseconds at most), so that the callbacks come often
// enough to stop it in time.
template <typename Char>
bool MSRRegexStepIsShort(std::basic_string_view<Char> pattern, std::u16string_view text, bool ignoreCase) {
    return MSRRegexStepWork(pattern, text, ignoreCase) <= kRegexLongestStep;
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

// What one search of the pattern in the text pays for each step and for each
// start position past the first. `ignoreCase`: the pattern is compiled
// case-insensitive whatever it says.
struct MSRRegexSearchCost {
    std::uint64_t step = kRegexStepCost;
    std::uint64_t position = kRegexPositionCost;
};

template <typename Char>
MSRRegexSearchCost MSRRegexSearchCostOf(std::basic_string_view<Char> pattern, std::u16string_view text,
                                        bool ignoreCase) {
    const std::size_t textLength = text.size();
    const bool folds = ignoreCase || MSRRegexMayIgnoreCase(pattern);
    const std::uint64_t literal = MSRRegexLongestLiteral(pattern);
    const MSRRegexScans scans = MSRRegexScansOf(pattern);
    MSRRegexSearchCost cost;
    cost.position +=
        folds ? literal * kRegexCaseInsensitivePositionUnitCost : literal / kRegexPatternUnitsPerPositionUnit;
    cost.position += scans.once * textLength / kRegexTextUnitsPerScanPositionUnit;
    std::uint64_t perTextUnit = scans.rescans ? kRegexScanTextUnitCost : 0;
    if (MSRRegexMayReferBack(pattern)) {
        perTextUnit = std::max(
            perTextUnit, folds ? kRegexCaseInsensitiveBackReferenceTextUnitCost : kRegexBackReferenceTextUnitCost);
    }
    perTextUnit += MSRRegexSegmentationsPerStep(pattern, text) * kRegexSegmentedTextUnitCost;
    cost.step += textLength * perTextUnit + MSRRegexBoundaryWalk(pattern, text) * kRegexBoundaryRunUnitCost;
    return cost;
}

}  // namespace kit::measurement
