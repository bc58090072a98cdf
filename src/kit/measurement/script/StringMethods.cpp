/*
 * Implements the methods a script can call on a string value, each working on the receiver's
 * UTF-16 text with its arguments, the calling scope and an error slot. MSRPStringCommandEvaluator
 * maps method names to these functions through one shared table, and evaluateStringMethod is the
 * entry point that holds the receiver alive while the method runs. Methods that scan or copy text
 * charge work on the scope's execution state before doing so, and methods that build strings or
 * arrays check the length limits and record a size-limit failure. match and search hand the
 * pattern to the out-of-process regular-expression helper with the run's remaining time allowance
 * and add the time it spent back to the run.
 */
#include "kit/measurement/script/MSRPArrayValue.h"
#include "kit/measurement/script/MSRPMethodEvaluators.h"
#include "kit/measurement/script/ScriptRoutines.h"
#include "kit/measurement/support/MSRRegexHelper.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace kit::measurement::script {

namespace {

using kit::measurement::MSRRegexAnswer;
using kit::measurement::MSRRegexRequest;
using kit::measurement::MSRRegexRun;

// The domain of regular-expression failures; the code is ICU's status.
constexpr const char* regexErrorDomain = "ICURegex";

// A result that would pass a size limit: error `code`, noted on the run.
ValueRef sizeLimitFailure(MSRPScope& scope, ScriptErrorCode code, ScriptError& error) {
    // Also marks the run's execution state as ended by a size limit, when the scope has a state.
    failAtSizeLimit(scope.executionState(), code, error);
    return undefinedValue();
}

// Returns 0 on a conversion error, so callers must test the error, not the value. Out-of-range
// numbers saturate to the 64-bit bounds.
std::int64_t integerOf(const ValueRef& value, ScriptError& error) {
    double number = value->doubleValueOrError(error);
    return error ? 0 : toInt64Saturated(number);
}

// A position counted from the end when negative, clamped to [0, length].
std::int64_t relativePosition(std::int64_t position, std::int64_t length) {
    if (position < 0) {
        return std::max<std::int64_t>(length + position, 0);
    }
    return std::min(position, length);
}

// A missing argument reads as the text "undefined", so calling indexOf with no arguments searches
// for that word.
std::u16string stringOfArgument(const ValueList& arguments, std::size_t position, ScriptError& error) {
    if (position >= arguments.size()) {
        return u"undefined";
    }
    return arguments[position]->stringValueOrError(error);
}

// Reinterprets the UTF-16 units as ICU's 16-bit UChar without copying; the view must outlive the
// use.
const UChar* units(std::u16string_view text) noexcept { return reinterpret_cast<const UChar*>(text.data()); }

// Expects 0 <= start <= end <= text length; callers clamp before calling.
ValueRef substringValue(const std::u16string& text, std::int64_t start, std::int64_t end, MSRPScope& scope,
                        ScriptError& error) {
    return makeStringValue(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), scope,
                           error);
}

// An out-of-range position gives the empty string instead of an error; for "abc", position 3 or -1
// gives "".
ValueRef charAtMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 1, error)) {
        return undefinedValue();
    }
    std::int64_t position = arguments.empty() ? 0 : integerOf(arguments[0], error);
    if (error) {
        return undefinedValue();
    }
    if (position < 0 || position >= static_cast<std::int64_t>(text.size())) {
        return makeStringValue(std::u16string(), scope, error);
    }
    return makeStringValue(std::u16string(1, text[static_cast<std::size_t>(position)]), scope, error);
}

// Arguments are converted to text in order, and the first failed conversion stops the join. The
// length test is arranged so it cannot wrap: once the joined text reaches the maximum, the room
// left is 0 and any non-empty part fails.
ValueRef concatMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    std::u16string joined = text;
    for (const ValueRef& argument : arguments) {
        std::u16string part = argument->stringValueOrError(error);
        if (error) {
            return undefinedValue();
        }
        if (part.size() > limits::maximumStringLength - std::min(joined.size(), limits::maximumStringLength)) {
            return sizeLimitFailure(scope, ScriptErrorCode::limitReached, error);
        }
        joined += part;
    }
    return makeStringValue(std::move(joined), scope, error);
}

// The text's properties are "length" and each whole index below its length. For "abc", "1" gives
// true, while "3", "1.5" and a non-numeric name give false; NaN fails every comparison.
ValueRef hasOwnPropertyMethod(const std::u16string& text, const ValueList& arguments, MSRPScope&, ScriptError& error) {
    if (!requireArgumentCount(arguments, 1, error)) {
        return undefinedValue();
    }
    std::u16string name = arguments[0]->stringValueOrError(error);
    if (error) {
        return undefinedValue();
    }
    if (name == u"length") {
        return booleanValue(true);
    }
    double number = arguments[0]->doubleValueOrError(error);
    if (error) {
        return undefinedValue();
    }
    return booleanValue(number >= 0 && std::trunc(number) == number && number < static_cast<double>(text.size()));
}

ValueRef indexOfMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 2, error)) {
        return undefinedValue();
    }
    std::u16string search = stringOfArgument(arguments, 0, error);
    // A start beyond either end is clamped; for example, -4 searches from 0.
    std::int64_t start = arguments.size() < 2 ? 0 : integerOf(arguments[1], error);
    if (error) {
        return undefinedValue();
    }
    start = std::clamp<std::int64_t>(start, 0, static_cast<std::int64_t>(text.size()));
    // An empty search string gives -1 here, even though it would match at the start.
    if (search.empty()) {
        return numberValue(-1, scope.executionState());
    }
    // Only the part of the text from start on is charged; for "abcabc" searched for "c" from 3,
    // the charge is 3 and the result is 5.
    if (!chargeWork(scope.executionState(), text.size() - static_cast<std::size_t>(start), error)) {
        return undefinedValue();
    }
    std::size_t found = text.find(search, static_cast<std::size_t>(start));
    return numberValue(found == std::u16string::npos ? -1 : static_cast<double>(found), scope.executionState());
}

ValueRef lastIndexOfMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope,
                           ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 2, error)) {
        return undefinedValue();
    }
    const auto length = static_cast<std::int64_t>(text.size());
    std::u16string search = stringOfArgument(arguments, 0, error);
    std::int64_t start = length;
    // A NaN position, or no position at all, means the search begins at the end of the text.
    if (!error && arguments.size() == 2) {
        double number = arguments[1]->doubleValueOrError(error);
        if (!std::isnan(number)) {
            start = toInt64Saturated(number);
        }
    }
    if (error) {
        return undefinedValue();
    }
    if (search.empty()) {
        return numberValue(-1, scope.executionState());
    }
    if (!chargeWork(scope.executionState(), text.size(), error)) {
        return undefinedValue();
    }
    // rfind takes the last match that starts at or before the clamped position; in "abcabc", "b"
    // from position 3 gives 1.
    std::size_t found = text.rfind(search, static_cast<std::size_t>(std::clamp<std::int64_t>(start, 0, length)));
    return numberValue(found == std::u16string::npos ? -1 : static_cast<double>(found), scope.executionState());
}

// The error carries the ICU domain, ICU's numeric status and its symbolic name in the message.
void setRegexError(ScriptError& error, UErrorCode status) {
    error.emplace(regexErrorDomain, static_cast<int>(status),
                  std::string("Regular expression failed: ") + u_errorName(status));
}

// Offsets are in UTF-16 units of the searched text, with end one past the last matched unit.
struct RegexMatch {
    std::int64_t start = -1;  // -1: no match
    std::int64_t end = -1;
};

// A search stopped for its time or its memory ends the run with error 18,
// its meter spent, as if the search had run to its end.
RegexMatch spendRun(ExecutionState* run, ScriptError& error) {
    // The meter is spent only while a run is active; the error is set either way.
    if (run != nullptr && run->isRunning()) {
        run->charge(limits::meterUnitsPerRun);
    }
    setScriptError(error, ScriptErrorCode::limitReached);
    return RegexMatch{};
}

// The first match of the pattern in the whole text, found by ICU in the
// regular-expression helper (MSRRegexHelper.h), which is killed once the
// run's time for regular expressions is spent. A bad pattern or the
// backtrack stack's bound reached fills the slot with ICU's status; the
// run's time spent, the helper's memory bound reached, or the quit
// stopping, with error 18.
RegexMatch findFirstMatch(std::u16string_view pattern, std::u16string_view text, ExecutionState* run,
                          ScriptError& error) {
    // The pattern and the text are copied to the helper.
    if (!chargeWork(run, text.size() + pattern.size(), error)) {
        return RegexMatch{};
    }
    // Outside a running state, nothing is metered and each search gets the fixed per-run
    // allowance.
    ExecutionState* metered = run != nullptr && run->isRunning() ? run : nullptr;
    const std::chrono::nanoseconds allowance =
        metered != nullptr ? metered->regexTimeLimit - metered->regexTime : limits::regexTimePerRun;
    // Stopped from the quit's start on: the quit waits on no search.
    const MSRRegexAnswer answer = MSRRegexRun(MSRRegexRequest{pattern, text, false, false, allowance, true});
    if (metered != nullptr) {
        // Time is added even when the search fails, so later searches in the run get less.
        metered->regexTime += answer.spent;
    }
    switch (answer.outcome) {
    case MSRRegexAnswer::Outcome::answered:
        break;
    case MSRRegexAnswer::Outcome::stopped:
        setScriptError(error, ScriptErrorCode::limitReached);
        return RegexMatch{};
    case MSRRegexAnswer::Outcome::outOfTime:
    case MSRRegexAnswer::Outcome::failed:
    case MSRRegexAnswer::Outcome::unavailable:
        return spendRun(metered, error);
    }
    // ICU's status is only read for an answered search; a failure status, such as a bad pattern,
    // becomes an ICU-domain error.
    if (U_FAILURE(static_cast<UErrorCode>(answer.status))) {
        setRegexError(error, static_cast<UErrorCode>(answer.status));
        return RegexMatch{};
    }
    return RegexMatch{answer.start, answer.end};
}

// Only the whole first match is returned, as a one-element array; capture groups are not reported.
ValueRef matchMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 1, error)) {
        return undefinedValue();
    }
    std::u16string pattern = arguments.empty() ? std::u16string() : arguments[0]->stringValueOrError(error);
    if (error) {
        return undefinedValue();
    }
    // An empty pattern matches the empty string at the start, so it returns [""] without a search.
    if (pattern.empty()) {
        return MSRPObjectManager::arrayValueWithArray(
            ValueList{makeRef<MSRPStringValue>(std::u16string(), scope.executionState())}, scope);
    }
    RegexMatch match = findFirstMatch(pattern, text, scope.executionState(), error);
    if (error) {
        return undefinedValue();
    }
    // No match gives null, not an empty array.
    if (match.start < 0) {
        return nullValue();
    }
    ValueRef matched = substringValue(text, match.start, match.end, scope, error);
    if (error) {
        return undefinedValue();
    }
    return MSRPObjectManager::arrayValueWithArray(ValueList{matched}, scope);
}

// Replaces only the first occurrence of the search text, matched literally and not as a pattern. A
// missing search argument searches for "undefined".
ValueRef replaceMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 2, error)) {
        return undefinedValue();
    }
    std::u16string search = stringOfArgument(arguments, 0, error);
    if (error) {
        return undefinedValue();
    }
    if (!chargeWork(scope.executionState(), text.size(), error)) {
        return undefinedValue();
    }
    std::size_t found = text.find(search);
    if (found == std::u16string::npos) {
        return makeStringValue(text, scope, error);
    }
    std::u16string replacement;
    if (arguments.size() == 2) {
        // A function replacement is called with the matched text, its offset and the whole text,
        // and its result is converted to a string.
        if (Ref<MSRPFunctionValue> function{valueAs<MSRPFunctionValue>(arguments[1].get())}) {
            ValueRef result = function->invokeWithEvaluatedArguments(
                ValueList{makeRef<MSRPStringValue>(search, scope.executionState()),
                          numberValue(static_cast<double>(found), scope.executionState()),
                          makeRef<MSRPStringValue>(text, scope.executionState())},
                error);
            if (!error) {
                replacement = result->stringValueOrError(error);
            }
        } else {
            replacement = arguments[1]->stringValueOrError(error);
        }
        if (error) {
            return undefinedValue();
        }
    } else {
        // With no replacement argument, the match is replaced by the text "undefined".
        replacement = u"undefined";
    }
    // Only a longer replacement can grow the text. The growth, replacement length minus search
    // length, must fit in the room left below the maximum string length.
    if (replacement.size() > search.size() &&
        replacement.size() - search.size() >
            limits::maximumStringLength - std::min(text.size(), limits::maximumStringLength)) {
        return sizeLimitFailure(scope, ScriptErrorCode::limitReached, error);
    }
    std::u16string replaced = text;
    replaced.replace(found, search.size(), replacement);
    return makeStringValue(std::move(replaced), scope, error);
}

ValueRef searchMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 1, error)) {
        return undefinedValue();
    }
    std::u16string pattern = stringOfArgument(arguments, 0, error);
    if (error) {
        return undefinedValue();
    }
    // An empty pattern matches at position 0 without a search.
    if (pattern.empty()) {
        return numberValue(0, scope.executionState());
    }
    RegexMatch match = findFirstMatch(pattern, text, scope.executionState(), error);
    // A search that runs but finds nothing returns the match's start, -1.
    return error ? undefinedValue() : numberValue(static_cast<double>(match.start), scope.executionState());
}

// Negative positions count from the end, and an end before the start gives "". For "hello", (-3,
// -1) gives "ll" and (3, 1) gives "".
ValueRef sliceMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 2, error)) {
        return undefinedValue();
    }
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t start = arguments.empty() ? 0 : relativePosition(integerOf(arguments[0], error), length);
    std::int64_t end = arguments.size() < 2 ? length : relativePosition(integerOf(arguments[1], error), length);
    if (error) {
        return undefinedValue();
    }
    return substringValue(text, start, std::max(start, end), scope, error);
}

ValueRef splitMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 2, error)) {
        return undefinedValue();
    }
    // Empty text, or no separator at all, gives a one-element array holding the whole text.
    if (text.empty() || arguments.empty()) {
        return MSRPObjectManager::arrayValueWithArray(ValueList{makeRef<MSRPStringValue>(text, scope.executionState())},
                                                      scope);
    }
    std::u16string separator = arguments[0]->stringValueOrError(error);
    std::uint64_t limit = UINT64_MAX;
    if (!error && arguments.size() == 2) {
        double number = arguments[1]->doubleValueOrError(error);
        // The limit is a count of pieces; a limit of 0 skips both loops and gives an empty array.
        limit = toUint32Value(number);
    }
    if (error) {
        return undefinedValue();
    }
    // The scan is charged up front; each piece, a new value, as a slot's worth
    // once they are made (at most one more than the units). The pieces are
    // live values: the budget is checked after each.
    if (!chargeWork(scope.executionState(), text.size(), error)) {
        return undefinedValue();
    }
    ValueList pieces;
    // Texts never change, so equal short pieces share one value: the empty
    // piece and each ASCII unit are made once per split.
    std::array<ValueRef, 129> common;
    auto addPiece = [&](std::u16string piece) {
        if (pieces.size() >= limits::maximumArrayLength) {
            failAtSizeLimit(scope.executionState(), ScriptErrorCode::invalidArrayLength, error);
            return false;
        }
        if (piece.empty() || (piece.size() == 1 && piece[0] < 128)) {
            // Slot 128 holds the empty piece, and slots 0 to 127 hold the ASCII units by value.
            ValueRef& shared = common[piece.empty() ? 128 : piece[0]];
            if (!shared) {
                shared = makeRef<MSRPStringValue>(std::move(piece), scope.executionState());
            }
            pieces.push_back(shared);
            return withinBudget(scope.executionState(), error);
        }
        pieces.push_back(makeRef<MSRPStringValue>(std::move(piece), scope.executionState()));
        return withinBudget(scope.executionState(), error);
    };
    // An empty separator splits the text into single UTF-16 units, up to the limit.
    if (separator.empty()) {
        for (std::size_t position = 0; position < text.size() && pieces.size() < limit; ++position) {
            if (!addPiece(std::u16string(1, text[position]))) {
                return undefinedValue();
            }
        }
    } else {
        std::size_t start = 0;
        // Text after the last separator becomes the final piece. For example, "a,b,,c" split on
        // "," gives "a", "b", "", "c", and with limit 2 it gives "a", "b".
        while (pieces.size() < limit) {
            std::size_t found = text.find(separator, start);
            if (!addPiece(text.substr(start, found == std::u16string::npos ? std::u16string::npos : found - start))) {
                return undefinedValue();
            }
            if (found == std::u16string::npos) {
                break;
            }
            start = found + separator.size();
        }
    }
    if (!chargeWork(scope.executionState(), pieces.size() * limits::slotCost, error)) {
        return undefinedValue();
    }
    return MSRPObjectManager::arrayValueWithArray(std::move(pieces), scope);
}

// Each position is clamped to [0, length], and the smaller becomes the start. For "hello", (4, 1)
// gives "ell", and (-2, 2) gives "he".
ValueRef substringMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireAtMostArgumentCount(arguments, 2, error)) {
        return undefinedValue();
    }
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t start = arguments.empty() ? 0 : integerOf(arguments[0], error);
    std::int64_t end = arguments.size() < 2 ? length : integerOf(arguments[1], error);
    if (error) {
        return undefinedValue();
    }
    start = std::clamp<std::int64_t>(start, 0, length);
    end = std::clamp<std::int64_t>(end, 0, length);
    return substringValue(text, std::min(start, end), std::max(start, end), scope, error);
}

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// ICU's full mapping, so the length may change ("ß" becomes "SS").
ValueRef mapCase(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error,
                 CaseMapping mapping, const char* locale) {
    if (!requireArgumentCount(arguments, 0, error)) {
        return undefinedValue();
    }
    if (!chargeWork(scope.executionState(), text.size(), error)) {
        return undefinedValue();
    }
    std::u16string mapped(text.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    // An empty locale string selects ICU's root case rules.
    int32_t length = mapping(reinterpret_cast<UChar*>(mapped.data()), static_cast<int32_t>(mapped.size()), units(text),
                             static_cast<int32_t>(text.size()), locale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        if (static_cast<std::size_t>(length) > limits::maximumStringLength) {
            return sizeLimitFailure(scope, ScriptErrorCode::limitReached, error);
        }
        mapped.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = mapping(reinterpret_cast<UChar*>(mapped.data()), static_cast<int32_t>(mapped.size()), units(text),
                         static_cast<int32_t>(text.size()), locale, &status);
    }
    // Only a failure after the buffer retry ends here.
    if (U_FAILURE(status)) {
        // Only allocation failures or unpaired input can end here; the
        // text is kept rather than lost.
        return makeStringValue(text, scope, error);
    }
    mapped.resize(static_cast<std::size_t>(length));
    return makeStringValue(std::move(mapped), scope, error);
}

ValueRef toLowerCaseMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope,
                           ScriptError& error) {
    return mapCase(text, arguments, scope, error, u_strToLower, "");
}

ValueRef toUpperCaseMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope,
                           ScriptError& error) {
    return mapCase(text, arguments, scope, error, u_strToUpper, "");
}

ValueRef toLocaleLowerCaseMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope,
                                 ScriptError& error) {
    // The temporary locale string lives until mapCase returns, so its c_str stays valid for the
    // whole call.
    return mapCase(text, arguments, scope, error, u_strToLower, currentCaseLocale().c_str());
}

ValueRef toLocaleUpperCaseMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope,
                                 ScriptError& error) {
    return mapCase(text, arguments, scope, error, u_strToUpper, currentCaseLocale().c_str());
}

// Takes no arguments and returns a new string value with the same text.
ValueRef toStringMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireArgumentCount(arguments, 0, error)) {
        return undefinedValue();
    }
    return makeRef<MSRPStringValue>(text, scope.executionState());
}

// Takes no arguments. A text made only of trimmed spaces gives "".
ValueRef trimMethod(const std::u16string& text, const ValueList& arguments, MSRPScope& scope, ScriptError& error) {
    if (!requireArgumentCount(arguments, 0, error)) {
        return undefinedValue();
    }
    if (!chargeWork(scope.executionState(), text.size(), error)) {
        return undefinedValue();
    }
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && isTrimmedSpace(text[start])) {
        ++start;
    }
    while (end > start && isTrimmedSpace(text[end - 1])) {
        --end;
    }
    return makeStringValue(text.substr(start, end - start), scope, error);
}

// Maps each method name to its function; a name not listed here is not a string method.
constexpr MSRPStringCommandEvaluator::Entry stringMethods[] = {
    {u"charAt", charAtMethod},
    {u"concat", concatMethod},
    {u"hasOwnProperty", hasOwnPropertyMethod},
    {u"indexOf", indexOfMethod},
    {u"lastIndexOf", lastIndexOfMethod},
    {u"match", matchMethod},
    {u"replace", replaceMethod},
    {u"search", searchMethod},
    {u"slice", sliceMethod},
    {u"split", splitMethod},
    {u"substring", substringMethod},
    {u"toLowerCase", toLowerCaseMethod},
    {u"toLocaleLowerCase", toLocaleLowerCaseMethod},
    {u"toUpperCase", toUpperCaseMethod},
    {u"toLocaleUpperCase", toLocaleUpperCaseMethod},
    {u"toString", toStringMethod},
    {u"trim", trimMethod},
};

}  // namespace

// The first non-empty variable among LC_ALL, LC_CTYPE and LANG decides; later ones are not read,
// even when the first is "C". The codeset and modifier are removed, so "de_DE.UTF-8" gives
// "de_DE". "C" and "POSIX" give the empty string, which selects ICU's root rules.
std::string currentCaseLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        return name == "C" || name == "POSIX" ? std::string() : name;
    }
    return {};
}

MSRPStringCommandEvaluator::MSRPStringCommandEvaluator() : MSRPMethodTable(stringMethods) {}

// A function-local static, built once on first use; the language makes that first initialization
// thread-safe.
const MSRPStringCommandEvaluator& MSRPStringCommandEvaluator::sharedInstance() {
    static const MSRPStringCommandEvaluator instance;
    return instance;
}

ValueRef evaluateStringMethod(std::u16string_view name, const MSRPStringValue& string, const ValueList& arguments,
                              MSRPScope& scope, ScriptError& error) {
    // The receiver is held: an argument statement could drop the last
    // reference to it.
    Ref<MSRPStringValue> keep(const_cast<MSRPStringValue*>(&string));
    // The text is passed by reference from the held receiver, so it also stays valid while the
    // arguments are evaluated.
    return MSRPStringCommandEvaluator::sharedInstance().evaluateCommand(name, string.value(), arguments, scope, error);
}

}  // namespace kit::measurement::script
