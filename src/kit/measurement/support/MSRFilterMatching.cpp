#include "kit/measurement/support/MSRFilterMatching.h"

#include "IcuHandles.h"
#include "MSRRegexTestHooks.h"

#include "AudienceLines.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRRegexCost.h"
#include "kit/measurement/support/MSRRegexWatch.h"
#include "kit/measurement/support/MSRStrings.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kit::measurement {

namespace {

// Slots.
constexpr int kFilterString = 0;
constexpr int kFilterNumber = 1;
constexpr int kFilterComplement = 2;
constexpr int kNumberType = 0;
constexpr int kNumberValue = 2;
constexpr int kNumberMin = 3;
constexpr int kNumberMax = 4;
constexpr int kStringMatchType = 0;
constexpr int kStringExpression = 1;
constexpr int kStringCaseSensitive = 2;
constexpr int kStringList = 3;

// Expressions come from the remote configuration: each match is bounded by
// the CPU time it spends (MSRRegexWatch.h), and by the backtrack stack.
// Compiling cannot be stopped: an expression is refused when compiling it
// alone could cost more than some 0.6 s (MSRRegexCost.h).
constexpr int32_t kRegexStackLimit = 1 << 20;
constexpr std::uint64_t kRegexCompileLimit = 64'000'000;

std::string numberFilterContext(const MSRPBNumberFilter& filter) {
    std::string text = "NumberFilter type " + std::to_string(NanoMessageGetInt32(filter, kNumberType));
    for (auto [slot, label] : {std::pair{kNumberValue, " value "}, {kNumberMin, " min "}, {kNumberMax, " max "}}) {
        if (auto value = NanoMessageGetString(filter, slot)) {
            text += label + *value;
        }
    }
    return text;
}

std::string stringFilterContext(const MSRPBStringFilter& filter) {
    return "StringFilter type " + std::to_string(NanoMessageGetInt32(filter, kStringMatchType)) + " expression " +
           NanoMessageGetString(filter, kStringExpression).value_or("(nil)");
}

std::optional<bool> comparison(int type, auto value, auto target, auto min, auto max) {
    switch (type) {
    case MSRComparisonLessThan:
        return value < target;
    case MSRComparisonGreaterThan:
        return value > target;
    case MSRComparisonEqual:
        return value == target;
    case MSRComparisonBetween:
        return min <= value && value <= max;
    default:
        return std::nullopt;
    }
}

// The double of a decimal string: exactly the decimal test's grammar.
std::optional<double> parseDouble(const std::optional<std::string>& text) {
    if (!text || !MSRIsDecimalNumberString(*text)) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    if (digits.starts_with("+")) {
        digits.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::u32string codePoints(std::string_view text, bool fold) {
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const char32_t codePoint = msr_nextCodePoint(text, position);
        result.push_back(fold ? static_cast<char32_t>(u_foldCase(static_cast<UChar32>(codePoint), U_FOLD_CASE_DEFAULT))
                              : codePoint);
    }
    return result;
}

// Compiled with the match's stack bound; the estimate is checked first.
std::shared_ptr<URegularExpression> compile(std::string_view expression, bool caseSensitive, UErrorCode& status) {
    MSRCountFilterCompile();
    UParseError parseError{};
    TextHandle pattern(utext_openUTF8(nullptr, expression.data(), static_cast<int64_t>(expression.size()), &status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    RegexHandle compiled(
        uregex_openUText(pattern.get(), caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, &parseError, &status));
    if (U_SUCCESS(status)) {
        uregex_setStackLimit(compiled.get(), kRegexStackLimit, &status);
    }
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return std::shared_ptr<URegularExpression>(compiled.release(), RegexCloser());
}

bool isCaseSensitive(const MSRPBStringFilter& filter) {
    return NanoMessageHasField(filter, kStringCaseSensitive) && NanoMessageGetBool(filter, kStringCaseSensitive);
}

// A match cut off for its cost counts as no match; the filter is named once
// in a pass.
bool cutOff(const MSRPBStringFilter& filter, MSRFilterTime* time) {
    const std::string context = stringFilterContext(filter);
    if (time == nullptr || time->cutOffFilters.insert(context).second) {
        audience_lines::log(audience_lines::kRegularExpressionMatchCutOff, context);
    }
    return false;
}

// The expression searched in the text, which is matched as UTF-16: through a
// UTF-8 text handle each back-reference compare costs many times as much.
// `started`: the CPU time when the filter's evaluation began, so that the
// check's compiling counts too.
std::optional<bool> matchExpression(const MSRPBStringFilter& filter, URegularExpression* expression,
                                    std::string_view text, bool caseSensitive, std::chrono::nanoseconds started,
                                    MSRFilterTime* time) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string pattern = NanoMessageGetString(filter, kStringExpression).value_or(std::string());
    std::u16string subject(text.size(), u'\0');
    int32_t length = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(subject.data()), static_cast<int32_t>(subject.size()), &length,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    subject.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    std::chrono::nanoseconds allowance = kFilterMatchTime;
    if (time != nullptr) {
        allowance = std::min(allowance, time->remaining);
    }
    const auto settle = [&] {
        if (time != nullptr) {
            time->remaining -= MSRThreadCPUTime() - started;
        }
    };
    if (U_SUCCESS(status) && (allowance - (MSRThreadCPUTime() - started) <= std::chrono::nanoseconds(0) ||
                              !MSRRegexStepIsShort(std::string_view(pattern), subject, !caseSensitive))) {
        settle();
        return cutOff(filter, time);
    }
    bool found = false;
    bool ranOutOfTime = false;
    bool stoppedByQuit = false;
    // A kept expression is never searched itself: its matcher would keep
    // the backtrack stack the search grew (up to twice the stack bound). A
    // clone shares the compiled pattern and goes with what it grew.
    RegexHandle searched;
    if (U_SUCCESS(status)) {
        searched.reset(uregex_clone(expression, &status));
    }
    if (U_SUCCESS(status)) {
        uregex_setStackLimit(searched.get(), kRegexStackLimit, &status);
    }
    if (U_SUCCESS(status)) {
        uregex_setText(searched.get(), reinterpret_cast<const UChar*>(subject.data()),
                       static_cast<int32_t>(subject.size()), &status);
        // A pass stopped by the quit is evaluated again at the next launch.
        MSRRegexWatch watch(searched.get(), allowance - (MSRThreadCPUTime() - started), {}, nullptr, nullptr, true);
        found = U_SUCCESS(status) && watch.isWatching() && uregex_find(searched.get(), 0, &status) != 0;
        ranOutOfTime = watch.ranOutOfTime();
        stoppedByQuit = watch.stoppedByQuit();
    }
    settle();
    if (ranOutOfTime) {
        return cutOff(filter, time);
    }
    // Not the filter's fault: its pass ends here, and is evaluated again at
    // the next launch.
    if (stoppedByQuit) {
        return std::nullopt;
    }
    if (U_FAILURE(status)) {
        audience_lines::log(audience_lines::kStringFilterInvalidAudienceFilterNot, stringFilterContext(filter),
                            u_errorName(status));
        return std::nullopt;
    }
    return found;
}

// tooDearForPassNamed: cut off like tooDearForPass, already named (9007)
// under this configuration.
enum class Check { valid, invalid, tooDearForPass, tooDearForPassNamed };

// The check of a string filter, which hands out a regular expression's
// compiled form. `passTimeLeft`: the pass's, when evaluating.
Check checkStringFilter(const MSRPBStringFilter& filter, std::shared_ptr<URegularExpression>* compiled,
                        MSRFilterExpressions* expressions, std::optional<std::chrono::nanoseconds> passTimeLeft) {
    if (!NanoMessageHasField(filter, kStringMatchType)) {
        audience_lines::log(audience_lines::kStringFilterNoMatchType, stringFilterContext(filter));
        return Check::invalid;
    }
    const int type = NanoMessageGetInt32(filter, kStringMatchType);
    if (type == 0) {
        audience_lines::log(audience_lines::kStringFilterUnknownMatchType, stringFilterContext(filter));
        return Check::invalid;
    }
    if (type == MSRMatchInList) {
        const auto list = NanoMessageGetArray<std::string>(filter, kStringList);
        if (!list || list->empty()) {
            audience_lines::log(audience_lines::kStringFilterNoExpressionList, stringFilterContext(filter));
            return Check::invalid;
        }
        return Check::valid;
    }
    const std::optional<std::string> expression = NanoMessageGetString(filter, kStringExpression);
    if (!expression) {
        audience_lines::log(audience_lines::kStringFilterNoExpression, stringFilterContext(filter));
        return Check::invalid;
    }
    if (type != MSRMatchRegexp) {
        return Check::valid;
    }
    // Without the configuration's kept expressions, this check's own.
    std::optional<MSRFilterExpressions> own;
    if (expressions == nullptr) {
        expressions = &own.emplace();
    }
    MSRFilterExpressions::Found found = expressions->find(*expression, isCaseSensitive(filter), passTimeLeft);
    switch (found.state) {
    case MSRFilterExpressions::State::compiled:
        if (compiled != nullptr) {
            *compiled = std::move(found.expression);
        }
        return Check::valid;
    case MSRFilterExpressions::State::tooDearForPass:
        return found.named ? Check::tooDearForPassNamed : Check::tooDearForPass;
    case MSRFilterExpressions::State::unpaid:
        return Check::invalid;
    case MSRFilterExpressions::State::invalid:
        break;
    }
    audience_lines::log(audience_lines::kUnableParseRegularExpression, stringFilterContext(filter),
                        u_errorName(static_cast<UErrorCode>(found.status)));
    return Check::invalid;
}

}  // namespace

MSRAudienceComparisonValues MSRAudienceComparisonValues::fromNumberFilter(const MSRPBNumberFilter& filter) {
    MSRAudienceComparisonValues values;
    const auto decimalOf = [&](const std::string& text,
                               const log_lines::Line& bad) -> std::optional<platform::Decimal> {
        auto decimal = MSRDecimalNumberFromString(text);
        if (!decimal) {
            audience_lines::log(bad, numberFilterContext(filter));
            values.isValid = false;
        }
        return decimal;
    };
    const int type = NanoMessageGetInt32(filter, kNumberType);
    if (type == MSRComparisonBetween) {
        // A bound whose bytes are not UTF-8 reads as no bound at all.
        const std::optional<std::string> min = NanoMessageGetString(filter, kNumberMin);
        const std::optional<std::string> max = NanoMessageGetString(filter, kNumberMax);
        if (!min || !max) {
            audience_lines::log(audience_lines::kNumberFilterDoesNotBothMin, numberFilterContext(filter));
            values.isValid = false;
            return values;
        }
        values.minComparisonValue = decimalOf(*min, audience_lines::kNumberFilterMinNotNumber);
        values.maxComparisonValue = decimalOf(*max, audience_lines::kNumberFilterMaxNotNumber);
    } else if (const std::optional<std::string> text = NanoMessageGetString(filter, kNumberValue)) {
        values.comparisonValue = decimalOf(*text, audience_lines::kNumberFilterComparisonValueNotNumber);
    } else {
        audience_lines::log(audience_lines::kNumberFilterNoComparisonValue, numberFilterContext(filter));
        values.isValid = false;
    }
    return values;
}

bool MSRIsValidNumberFilter(const MSRPBNumberFilter& filter) {
    if (!NanoMessageHasField(filter, kNumberType)) {
        audience_lines::log(audience_lines::kNumberFilterNoComparisonType, numberFilterContext(filter));
        return false;
    }
    const int type = NanoMessageGetInt32(filter, kNumberType);
    const auto decimalAt = [&](int slot) {
        const auto text = NanoMessageGetString(filter, slot);
        return text && MSRIsDecimalNumberString(*text);
    };
    switch (type) {
    case 0:
        audience_lines::log(audience_lines::kNumberFilterUnknownComparisonType, numberFilterContext(filter));
        return false;
    case MSRComparisonLessThan:
    case MSRComparisonGreaterThan:
    case MSRComparisonEqual:
        if (!decimalAt(kNumberValue)) {
            audience_lines::log(audience_lines::kNumericFilterDoesNotValidComparison, numberFilterContext(filter));
            return false;
        }
        return true;
    case MSRComparisonBetween: {
        bool valid = true;
        if (!decimalAt(kNumberMin)) {
            audience_lines::log(audience_lines::kNumericFilterDoesNotValidMin, numberFilterContext(filter));
            valid = false;
        }
        if (!decimalAt(kNumberMax)) {
            audience_lines::log(audience_lines::kNumericFilterDoesNotValidMax, numberFilterContext(filter));
            valid = false;
        }
        return valid;
    }
    default:
        audience_lines::log(audience_lines::kNumberFilterRealUnknownComparisonType, numberFilterContext(filter));
        return false;
    }
}

std::optional<bool> MSRCompareDecimal(const MSRPBNumberFilter& filter, const platform::Decimal& value) {
    if (!MSRIsValidNumberFilter(filter)) {
        return std::nullopt;
    }
    const MSRAudienceComparisonValues values = MSRAudienceComparisonValues::fromNumberFilter(filter);
    if (!values.isValid) {
        audience_lines::log(audience_lines::kParsedDecimalNumberComparisonValuesNot, numberFilterContext(filter));
        return std::nullopt;
    }
    const platform::Decimal zero;
    return comparison(NanoMessageGetInt32(filter, kNumberType), value, values.comparisonValue.value_or(zero),
                      values.minComparisonValue.value_or(zero), values.maxComparisonValue.value_or(zero));
}

std::optional<bool> MSRCompareInt64(const MSRPBNumberFilter& filter, std::int64_t value) {
    return MSRCompareDecimal(filter, platform::Decimal::fromInt64(value));
}

std::optional<bool> MSRCompareDouble(const MSRPBNumberFilter& filter, double value) {
    if (!MSRIsValidNumberFilter(filter)) {
        return std::nullopt;
    }
    const int type = NanoMessageGetInt32(filter, kNumberType);
    std::optional<double> target;
    std::optional<double> min;
    std::optional<double> max;
    bool parsed = true;
    if (type == MSRComparisonBetween) {
        min = parseDouble(NanoMessageGetString(filter, kNumberMin));
        max = parseDouble(NanoMessageGetString(filter, kNumberMax));
        parsed = min && max;
    } else {
        target = parseDouble(NanoMessageGetString(filter, kNumberValue));
        parsed = target.has_value();
    }
    if (!parsed) {
        audience_lines::log(audience_lines::kNumberFilterInvalidComparisonFilterNot, numberFilterContext(filter));
        return std::nullopt;
    }
    return comparison(type, value, target.value_or(0), min.value_or(0), max.value_or(0));
}

namespace {
thread_local MSRScopedFilterCompileCount* compileCount = nullptr;
}  // namespace

MSRScopedFilterCompileCount::MSRScopedFilterCompileCount() noexcept : outer_(compileCount) { compileCount = this; }

MSRScopedFilterCompileCount::~MSRScopedFilterCompileCount() { compileCount = outer_; }

void MSRCountFilterCompile() noexcept {
    if (compileCount != nullptr) {
        ++compileCount->count_;
    }
}

namespace {

// What remembering a pattern takes beside what its compiling left: its
// entry, its text where that does not fit in the entry, and some ten words
// of the heap's (a tree node's links and header, a shared count).
template <class Key, class Found>
std::size_t entryBytes(const Key& key) {
    const std::size_t text = key.first.size() > std::string().capacity() ? key.first.capacity() + 1 : 0;
    return sizeof(std::pair<const Key, Found>) + text + 10 * sizeof(void*);
}

}  // namespace

MSRFilterExpressions::MSRFilterExpressions(std::chrono::nanoseconds compileTime, std::size_t keptBytesLimit)
    : compileTimeLeft_(compileTime), keptBytesLimit_(keptBytesLimit) {}

MSRFilterExpressions::~MSRFilterExpressions() = default;

MSRFilterExpressions::Found MSRFilterExpressions::find(std::string_view pattern, bool caseSensitive,
                                                       std::optional<std::chrono::nanoseconds> passTimeLeft) {
    Key key{std::string(pattern), caseSensitive};
    if (const auto kept = kept_.find(key); kept != kept_.end()) {
        return kept->second;
    }
    // What cannot be kept is compiled at each use, as if nothing were kept:
    // in a pass, on the pass's time alone.
    const bool atEachUse = compiledAtEachUse_.contains(key) || !fits(entryBytes<Key, Found>(key));
    const bool onPassTime = atEachUse && passTimeLeft.has_value();
    Found found;
    std::size_t compiledBytes = 0;
    const std::uint64_t estimate = MSRRegexCompileCost(pattern, !caseSensitive);
    if (estimate > kRegexCompileLimit) {
        found.status = U_REGEX_PATTERN_TOO_BIG;
    } else if (!onPassTime && compileTimeLeft_ <= std::chrono::nanoseconds(0)) {
        found.state = State::unpaid;
        audience_lines::log(audience_lines::kRegularExpressionNotCompiledCompileTimeSpent, std::string(pattern));
    } else if (passTimeLeft && estimate * kRegexWorkUnitTime > *passTimeLeft) {
        found.state = State::tooDearForPass;
        if (tooDearNamed_.contains(key)) {
            found.named = true;
        } else if (fits(entryBytes<Key, Found>(key))) {
            keptBytes_ += entryBytes<Key, Found>(key);
            tooDearNamed_.insert(std::move(key));
        }
        return found;
    } else {
        // What the compiled expression holds is what its compiling left
        // taken from the operation's budget: ICU's heap is charged to it.
        std::optional<OperationMemory> measuring;
        if (OperationMemory::current() == nullptr) {
            measuring.emplace("filter expression");
        }
        const OperationMemory& memory = *OperationMemory::current();
        const std::size_t spentBefore = memory.spent();
        const std::chrono::nanoseconds started = MSRThreadCPUTime();
        UErrorCode status = U_ZERO_ERROR;
        found.expression = compile(pattern, caseSensitive, status);
        if (!onPassTime) {
            compileTimeLeft_ -= MSRThreadCPUTime() - started;
        }
        compiledBytes = memory.spent() > spentBefore ? memory.spent() - spentBefore : 0;
        found.state = found.expression ? State::compiled : State::invalid;
        found.status = status;
        if (!found.expression && (status == U_MEMORY_ALLOCATION_ERROR || memory.passed())) {
            // Refused for this operation's memory, not for the expression:
            // the next operation compiles it afresh.
            return found;
        }
    }
    if (!(atEachUse && found.state == State::compiled)) {
        keep(std::move(key), found, compiledBytes);
    }
    return found;
}

void MSRFilterExpressions::keep(Key key, const Found& found, std::size_t compiledBytes) {
    const std::size_t keyBytes = entryBytes<Key, Found>(key);
    if (fits(keyBytes + compiledBytes)) {
        keptBytes_ += keyBytes + compiledBytes;
        kept_.emplace(std::move(key), found);
    } else if (found.state == State::compiled && fits(keyBytes)) {
        keptBytes_ += keyBytes;
        compiledAtEachUse_.insert(std::move(key));
    }
}

bool MSRIsValidStringFilter(const MSRPBStringFilter& filter, std::shared_ptr<URegularExpression>* compiled,
                            MSRFilterExpressions* expressions) {
    return checkStringFilter(filter, compiled, expressions, std::nullopt) == Check::valid;
}

std::optional<bool> MSRMatchString(const MSRPBStringFilter& filter, std::optional<std::string_view> text,
                                   MSRFilterTime* time) {
    if (!text) {
        audience_lines::log(audience_lines::kEvaluationStringNilAudienceFilterNot, stringFilterContext(filter));
        return std::nullopt;
    }
    const int type = NanoMessageGetInt32(filter, kStringMatchType);
    const bool caseSensitive = isCaseSensitive(filter);
    // Once the pass's time is spent, nothing more is compiled or searched.
    if (type == MSRMatchRegexp && time != nullptr && time->remaining <= std::chrono::nanoseconds(0)) {
        return cutOff(filter, time);
    }
    // Reading the CPU clock costs a system call, dear beside a plain compare;
    // only an expression's compile and search are timed.
    const std::chrono::nanoseconds started = type == MSRMatchRegexp ? MSRThreadCPUTime() : std::chrono::nanoseconds(0);
    std::shared_ptr<URegularExpression> compiled;
    const Check check = checkStringFilter(filter, &compiled, time != nullptr ? time->expressions : nullptr,
                                          time != nullptr ? std::optional(time->remaining) : std::nullopt);
    if (check == Check::tooDearForPass || check == Check::tooDearForPassNamed) {
        time->remaining -= MSRThreadCPUTime() - started;
        // Never kept, so met again in every pass: named once a configuration.
        if (check == Check::tooDearForPassNamed) {
            return false;
        }
        return cutOff(filter, time);
    }
    if (check == Check::invalid) {
        audience_lines::log(audience_lines::kStringFilterInvalidAudienceFilterNot, stringFilterContext(filter));
        return std::nullopt;
    }
    if (type == MSRMatchRegexp) {
        return matchExpression(filter, compiled.get(), *text, caseSensitive, started, time);
    }
    if (type > MSRMatchInList) {
        return false;
    }
    const std::u32string subject = codePoints(*text, !caseSensitive);
    if (type == MSRMatchInList) {
        const auto list = NanoMessageGetArray<std::string>(filter, kStringList).value_or(std::vector<std::string>{});
        for (const std::string& entry : list) {
            if (codePoints(entry, !caseSensitive) == subject) {
                return true;
            }
        }
        return false;
    }
    const std::u32string expression =
        codePoints(NanoMessageGetString(filter, kStringExpression).value_or(std::string()), !caseSensitive);
    switch (type) {
    case MSRMatchBeginsWith:
        return subject.starts_with(expression);
    case MSRMatchEndsWith:
        return subject.ends_with(expression);
    case MSRMatchContains:
        return subject.find(expression) != std::u32string::npos;
    default:
        return subject == expression;
    }
}

std::optional<bool> MSRFilterOutcome(const MSRPBFilter& filter, const MSRValue& value, MSRFilterTime* time) {
    const auto numberFilter = NanoMessageGetMessage<MSRPBNumberFilter>(filter, kFilterNumber);
    const auto stringFilter = NanoMessageGetMessage<MSRPBStringFilter>(filter, kFilterString);
    const bool hasNumber = NanoMessageHasField(filter, kFilterNumber) && numberFilter;
    const bool hasString = NanoMessageHasField(filter, kFilterString) && stringFilter;
    std::optional<bool> outcome;
    if (!hasNumber && !hasString) {
        audience_lines::log(audience_lines::kFilterNeitherNumberNorStringFilter);
        return std::nullopt;
    }
    if (hasNumber) {
        if (const std::string* text = value.stringValue()) {
            if (!MSRIsDecimalNumberString(*text)) {
                audience_lines::log(audience_lines::kStringValueNotNumericValueAudience, *text,
                                    numberFilterContext(*numberFilter));
                return std::nullopt;
            }
            const auto decimal = MSRDecimalNumberFromString(*text);
            if (!decimal) {
                return std::nullopt;
            }
            outcome = MSRCompareDecimal(*numberFilter, *decimal);
        } else if (value.isDouble()) {
            if (!std::isfinite(value.doubleValue())) {
                audience_lines::log(audience_lines::kValueNotWithinDoubleRangeAudience);
                return std::nullopt;
            }
            outcome = MSRCompareDouble(*numberFilter, value.doubleValue());
        } else if (value.isInt64()) {
            outcome = MSRCompareInt64(*numberFilter, value.int64Value());
        } else {
            return std::nullopt;
        }
    } else {
        const std::string* text = value.stringValue();
        if (text == nullptr) {
            audience_lines::log(audience_lines::kValueNotStringAudienceFilterNot);
            return std::nullopt;
        }
        outcome = MSRMatchString(*stringFilter, *text, time);
    }
    if (outcome && NanoMessageHasField(filter, kFilterComplement) && NanoMessageGetBool(filter, kFilterComplement)) {
        outcome = !*outcome;
    }
    return outcome;
}

}  // namespace kit::measurement
