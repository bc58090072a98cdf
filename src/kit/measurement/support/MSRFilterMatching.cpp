#include "kit/measurement/support/MSRFilterMatching.h"

#include "MSRRegexTestHooks.h"

#include "AudienceLines.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRRegexHelper.h"
#include "kit/measurement/support/MSRThreadCPUClock.h"
#include "kit/measurement/support/MSRStrings.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uregex.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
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

// The text as UTF-16, bytes that are not UTF-8 each read as U+FFFD.
std::u16string utf16Of(std::string_view text, UErrorCode& status) {
    std::u16string units(text.size(), u'\0');
    int32_t length = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return units;
}

bool isCaseSensitive(const MSRPBStringFilter& filter) {
    return NanoMessageHasField(filter, kStringCaseSensitive) && NanoMessageGetBool(filter, kStringCaseSensitive);
}

// A match cut off for its cost decides nothing: the filter gives no
// outcome, so its bits stay as they are (a complement does not turn it
// true), and it is named once in a pass.
std::optional<bool> cutOff(const MSRPBStringFilter& filter, MSRFilterTime* time) {
    const std::string context = stringFilterContext(filter);
    if (time == nullptr || time->cutOffFilters.insert(context).second) {
        audience_lines::log(audience_lines::kRegularExpressionMatchCutOff, context);
    }
    return std::nullopt;
}

// Why the helper could not answer, for the line that names it.
constexpr std::string_view kHelperShortOfMemory = "helper short of memory";

std::string unansweredCause(bool stopped, int startError) {
    if (stopped) {
        return "stopped by the quit";
    }
    if (startError == 0) {
        return "helper ended before it was ready";
    }
    if (startError == ETIMEDOUT) {
        return "helper gave no answer within its ceiling";
    }
    if (startError == ESRCH) {
        return "helper killed under the request";
    }
    if (startError == EPROTO) {
        return "helper's answer did not fit its request";
    }
    const char* name = strerrorname_np(startError);
    return std::string("helper not started: ") + (name != nullptr ? name : std::to_string(startError).c_str());
}

// Names the helper's want of an answer once a pass; the filter gives no
// outcome, its bits staying as they are until a helper can answer.
std::optional<bool> unanswered(const MSRPBStringFilter& filter, int startError, MSRFilterTime* time) {
    if (time == nullptr || !time->helperUnanswered) {
        audience_lines::log(audience_lines::kRegularExpressionHelperUnanswered, unansweredCause(false, startError),
                            stringFilterContext(filter));
    }
    if (time != nullptr) {
        time->helperUnanswered = true;
    }
    return std::nullopt;
}

}  // namespace

// One match's answer, as the pass's batch gave it, and the match it
// answers.
struct MSRFilterBatch::Answer {
    enum class Outcome { answered, outOfTime, shortOfMemory, notRun, unavailable };
    Outcome outcome = Outcome::notRun;
    int status = 0;
    std::int32_t start = -1;
    int startError = 0;
    std::string expression;
    std::uint32_t text = 0;
    bool caseInsensitive = false;
};

struct MSRFilterBatch::Asked {
    std::size_t filter;
    std::string expression;
    std::u16string pattern;
    std::uint32_t text;
    bool caseInsensitive;
    std::chrono::nanoseconds allowance;
};

MSRFilterBatch::MSRFilterBatch() = default;
MSRFilterBatch::~MSRFilterBatch() = default;

void MSRFilterBatch::beginFilter(std::size_t index) {
    filter_ = index;
    waiting_ = false;
    passSpent_ = false;
}

const MSRFilterBatch::Answer* MSRFilterBatch::answerFor(std::string_view expression, bool caseInsensitive,
                                                        std::string_view text) const {
    if (filter_ >= answers_.size() || answers_[filter_].empty()) {
        return nullptr;
    }
    const std::optional<std::uint32_t> textIndex = knownText(text);
    if (!textIndex) {
        return nullptr;
    }
    // A filter asks a few matches at most: one for each parameter filter.
    for (const Answer& answer : answers_[filter_]) {
        if (answer.text == *textIndex && answer.caseInsensitive == caseInsensitive && answer.expression == expression) {
            return &answer;
        }
    }
    return nullptr;
}

std::optional<std::uint32_t> MSRFilterBatch::knownText(std::string_view text) const {
    const auto known = textIndexes_.find(text);
    return known == textIndexes_.end() ? std::nullopt : std::optional(known->second);
}

std::uint32_t MSRFilterBatch::addText(std::string_view text, std::u16string units) {
    texts_.push_back(std::move(units));
    textIndexes_.emplace(std::string(text), static_cast<std::uint32_t>(texts_.size() - 1));
    return static_cast<std::uint32_t>(texts_.size() - 1);
}

void MSRFilterBatch::ask(std::string expression, std::u16string pattern, std::uint32_t text, bool caseInsensitive,
                         std::chrono::nanoseconds allowance) {
    asked_.push_back(Asked{filter_, std::move(expression), std::move(pattern), text, caseInsensitive, allowance});
    waiting_ = true;
}

bool MSRFilterBatch::send(MSRFilterTime& time) {
    if (asked_.empty()) {
        return true;
    }
    MSRRegexBatchAnswer sent;
    if (time.helperUnanswered) {
        // Named already in this pass: nothing more is asked.
        sent.outcome = MSRRegexAnswer::Outcome::unavailable;
        sent.items.assign(asked_.size(), MSRRegexBatchAnswer::Item{});
    } else {
        std::vector<MSRRegexBatchItem> items;
        items.reserve(asked_.size());
        for (const Asked& asked : asked_) {
            items.push_back(MSRRegexBatchItem{asked.pattern, asked.text, asked.caseInsensitive, asked.allowance});
        }
        // A pass stopped by the quit is evaluated again at the next launch.
        sent = MSRRegexRunBatch(MSRRegexBatch{texts_, items, time.remaining, true});
        time.remaining -= sent.spent;
        time.helperTime += sent.spent;
        time.helperStarts += sent.startSpent;
    }
    if (sent.outcome == MSRRegexAnswer::Outcome::stopped) {
        asked_.clear();
        return false;
    }
    if (answers_.size() < filter_ + 1) {
        answers_.resize(filter_ + 1);
    }
    for (std::size_t index = 0; index < asked_.size(); ++index) {
        const MSRRegexBatchAnswer::Item& item = sent.items[index];
        Answer answer;
        answer.expression = std::move(asked_[index].expression);
        answer.text = asked_[index].text;
        answer.caseInsensitive = asked_[index].caseInsensitive;
        switch (item.outcome) {
        case MSRRegexBatchAnswer::Item::Outcome::answered:
            answer.outcome = Answer::Outcome::answered;
            answer.status = item.status;
            answer.start = item.start;
            break;
        case MSRRegexBatchAnswer::Item::Outcome::outOfTime:
            answer.outcome = Answer::Outcome::outOfTime;
            break;
        case MSRRegexBatchAnswer::Item::Outcome::failed:
            answer.outcome = Answer::Outcome::shortOfMemory;
            break;
        case MSRRegexBatchAnswer::Item::Outcome::notRun:
            answer.outcome = sent.outcome == MSRRegexAnswer::Outcome::unavailable ? Answer::Outcome::unavailable
                                                                                  : Answer::Outcome::notRun;
            answer.startError = sent.startError;
            break;
        }
        const std::size_t filter = asked_[index].filter;
        if (answers_.size() <= filter) {
            answers_.resize(filter + 1);
        }
        answers_[filter].push_back(answer);
    }
    // The texts stay for the pass: its answers are found by them.
    asked_.clear();
    return true;
}

namespace {

// Whether ICU's status says the pattern does not compile, rather than that
// a search of it failed (its stack, its time, a stop) or something else.
bool isCompileError(int status) {
    const auto code = static_cast<UErrorCode>(status);
    return code >= U_REGEX_ERROR_START && code < U_REGEX_ERROR_LIMIT && code != U_REGEX_STACK_OVERFLOW &&
           code != U_REGEX_TIME_OUT && code != U_REGEX_STOPPED_BY_CALLER;
}

// The outcome the pass's batch answered for the filter's match.
std::optional<bool> answeredInBatch(const MSRPBStringFilter& filter, const MSRFilterBatch::Answer& answer,
                                    MSRFilterTime& time) {
    switch (answer.outcome) {
    case MSRFilterBatch::Answer::Outcome::answered:
        break;
    case MSRFilterBatch::Answer::Outcome::outOfTime:
    case MSRFilterBatch::Answer::Outcome::shortOfMemory:
        if (time.expressions != nullptr) {
            time.expressions->noteCutOffInBatch(answer.expression, !answer.caseInsensitive);
        }
        if (answer.outcome == MSRFilterBatch::Answer::Outcome::shortOfMemory) {
            // Refused for the helper's memory, as `find` names it: no verdict
            // on the expression, and the helper may answer the others.
            audience_lines::log(audience_lines::kRegularExpressionHelperUnanswered, std::string(kHelperShortOfMemory),
                                stringFilterContext(filter));
            return std::nullopt;
        }
        return cutOff(filter, &time);
    case MSRFilterBatch::Answer::Outcome::notRun:
        time.batch->notePassSpent();
        return false;
    case MSRFilterBatch::Answer::Outcome::unavailable:
        return unanswered(filter, answer.startError, &time);
    }
    const auto status = static_cast<UErrorCode>(answer.status);
    if (U_FAILURE(status)) {
        // Compiled in the batch with its match (one not remembered): a
        // pattern that does not compile is named as a check names it.
        if (isCompileError(answer.status)) {
            audience_lines::log(audience_lines::kUnableParseRegularExpression, stringFilterContext(filter),
                                u_errorName(status));
        }
        audience_lines::log(audience_lines::kStringFilterInvalidAudienceFilterNot, stringFilterContext(filter),
                            u_errorName(status));
        return std::nullopt;
    }
    return answer.start >= 0;
}

// A match of the pass's batch not answered yet: it is asked for the batch's
// next send and the filter waits for it. `helperSpent`: what the check
// spent compiling, which the match's own allowance leaves out but for a
// helper's start (`helperStarts`), which costs the pass alone.
std::optional<bool> askInBatch(const MSRPBStringFilter& filter, std::string_view text, bool caseSensitive,
                               std::chrono::nanoseconds helperSpent, std::chrono::nanoseconds helperStarts,
                               MSRFilterTime& time) {
    MSRFilterBatch& batch = *time.batch;
    time.remaining -= helperSpent;
    time.helperTime += helperSpent;
    time.helperStarts += helperStarts;
    if (time.helperUnanswered) {
        return std::nullopt;
    }
    if (time.remaining <= std::chrono::nanoseconds(0)) {
        batch.notePassSpent();
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::string expression = NanoMessageGetString(filter, kStringExpression).value_or(std::string());
    std::u16string pattern = utf16Of(expression, status);
    // The pass's values are few: each is made UTF-16 once.
    std::optional<std::uint32_t> subject = batch.knownText(text);
    if (!subject && U_SUCCESS(status)) {
        std::u16string units = utf16Of(text, status);
        if (U_SUCCESS(status)) {
            subject = batch.addText(text, std::move(units));
        }
    }
    if (U_FAILURE(status)) {
        audience_lines::log(audience_lines::kStringFilterInvalidAudienceFilterNot, stringFilterContext(filter),
                            u_errorName(status));
        return std::nullopt;
    }
    const std::chrono::nanoseconds allowance = time.matchTime - (helperSpent - helperStarts);
    if (allowance <= std::chrono::nanoseconds(0)) {
        return cutOff(filter, &time);
    }
    batch.ask(std::move(expression), std::move(pattern), *subject, !caseSensitive, allowance);
    return std::nullopt;
}

// The expression searched in the text, as UTF-16, in the regular-expression
// helper (MSRRegexHelper.h), which is killed once the match's time is spent.
// `started`: the CPU time when the filter's evaluation began, and
// `helperSpent` what the check spent on the helper, so that they count too;
// a helper's start (`helperStarts`) counts against the pass alone.
std::optional<bool> matchExpression(const MSRPBStringFilter& filter, std::string_view text, bool caseSensitive,
                                    std::chrono::nanoseconds started, std::chrono::nanoseconds helperSpent,
                                    std::chrono::nanoseconds helperStarts, MSRFilterTime* time) {
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string expression =
        utf16Of(NanoMessageGetString(filter, kStringExpression).value_or(std::string()), status);
    const std::u16string subject = utf16Of(text, status);
    std::chrono::nanoseconds allowance = kFilterMatchTime;
    if (time != nullptr) {
        allowance = std::min(time->matchTime, time->remaining);
    }
    const auto spentSoFar = [&] { return MSRThreadCPUTime() - started + helperSpent; };
    MSRRegexAnswer answer;
    answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
    const auto matchSpent = [&] { return spentSoFar() - helperStarts; };
    if (time != nullptr && time->helperUnanswered) {
        // Named already in this pass.
        answer.outcome = MSRRegexAnswer::Outcome::unavailable;
    } else if (U_SUCCESS(status) && allowance > matchSpent()) {
        // A pass stopped by the quit is evaluated again at the next launch.
        // A helper started for the match costs the pass, not the match.
        const std::chrono::nanoseconds budget = (time != nullptr ? time->remaining : kFilterPassTime) - spentSoFar();
        answer = MSRRegexRun(
            MSRRegexRequest{expression, subject, !caseSensitive, false, allowance - matchSpent(), true, budget});
    }
    if (time != nullptr) {
        time->remaining -= spentSoFar() + answer.spent;
        time->helperTime += helperSpent + answer.spent;
        time->helperStarts += helperStarts + answer.startSpent;
    }
    switch (answer.outcome) {
    case MSRRegexAnswer::Outcome::outOfTime:
    case MSRRegexAnswer::Outcome::failed:
        if (U_SUCCESS(status)) {
            return cutOff(filter, time);
        }
        break;
    case MSRRegexAnswer::Outcome::stopped:
        // Not the filter's fault: its pass ends here, and is evaluated again
        // at the next launch.
        return std::nullopt;
    case MSRRegexAnswer::Outcome::unavailable:
        // Nothing is known of the match: the filter's bits stay as they are
        // until a helper can answer.
        return unanswered(filter, answer.startError, time);
    case MSRRegexAnswer::Outcome::answered:
        status = static_cast<UErrorCode>(answer.status);
        break;
    }
    if (U_FAILURE(status)) {
        audience_lines::log(audience_lines::kStringFilterInvalidAudienceFilterNot, stringFilterContext(filter),
                            u_errorName(status));
        return std::nullopt;
    }
    return answer.start >= 0;
}

// tooDearForPassNamed: cut off like tooDearForPass, already named (9007)
// under this configuration.
// unanswered: the helper could not answer (not started, or the quit), so
// the expression is neither valid nor invalid yet.
// unpaid: the load's compile time was spent before it: unchecked as well.
// inBatch: left for the pass's batch to compile with its match.
enum class Check { valid, invalid, tooDearForPass, tooDearForPassNamed, unanswered, unpaid, inBatch };

// The check of a string filter; `helperSpent` gains what compiling a
// regular expression spent, and `helperStarts` what of it went to starting
// a helper (or to compiling again what a new helper did not hold).
// `passTimeLeft`: the pass's, when evaluating. `helperUnanswered`: the
// operation's (a load's, a pass's); once set, only what is remembered is
// known and nothing more is compiled. A stop is named only where `nameStop`
// (a load, which saves the filter unchecked; a pass stopped is done again
// whole). `batchCompiles`: MSRFilterExpressions::find's.
Check checkStringFilter(const MSRPBStringFilter& filter, std::chrono::nanoseconds* helperSpent,
                        std::chrono::nanoseconds* helperStarts, MSRFilterExpressions* expressions,
                        std::optional<std::chrono::nanoseconds> passTimeLeft, bool* helperUnanswered, bool nameStop,
                        bool batchCompiles = false, std::unordered_set<std::size_t>* compiledAgainInPass = nullptr) {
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
    MSRFilterExpressions::Found found;
    if (helperUnanswered != nullptr && *helperUnanswered) {
        const auto known = expressions->known(*expression, isCaseSensitive(filter));
        if (!known) {
            return Check::unanswered;
        }
        found = *known;
    } else {
        found =
            expressions->find(*expression, isCaseSensitive(filter), passTimeLeft, batchCompiles, compiledAgainInPass);
    }
    if (helperSpent != nullptr) {
        *helperSpent += found.spent;
    }
    if (helperStarts != nullptr) {
        *helperStarts += found.compiledAgain ? found.spent : found.startSpent;
    }
    switch (found.state) {
    case MSRFilterExpressions::State::compiled:
        return Check::valid;
    case MSRFilterExpressions::State::tooDearForPass:
        return found.named ? Check::tooDearForPassNamed : Check::tooDearForPass;
    case MSRFilterExpressions::State::unpaid:
        return Check::unpaid;
    case MSRFilterExpressions::State::inBatch:
        return Check::inBatch;
    case MSRFilterExpressions::State::unanswered:
        if (!found.stopped || nameStop) {
            audience_lines::log(audience_lines::kRegularExpressionHelperUnanswered,
                                found.shortOfMemory ? std::string(kHelperShortOfMemory)
                                                    : unansweredCause(found.stopped, found.startError),
                                stringFilterContext(filter));
        }
        // Short of memory for this one, the helper may still answer others;
        // one that cannot be started (for the machine's memory too) answers
        // none.
        if (helperUnanswered != nullptr && !found.shortOfMemory) {
            *helperUnanswered = true;
        }
        return Check::unanswered;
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

std::size_t expressionDigest(std::string_view pattern, bool caseSensitive) {
    return std::hash<std::string_view>{}(pattern)*2 + (caseSensitive ? 1 : 0);
}

}  // namespace

MSRFilterExpressions::MSRFilterExpressions(std::chrono::nanoseconds compileTime, std::size_t keptBytesLimit)
    : compileTimeLeft_(compileTime), keptBytesLimit_(keptBytesLimit) {}

MSRFilterExpressions::~MSRFilterExpressions() = default;

MSRFilterExpressions::Found MSRFilterExpressions::find(std::string_view pattern, bool caseSensitive,
                                                       std::optional<std::chrono::nanoseconds> passTimeLeft,
                                                       bool batchCompiles,
                                                       std::unordered_set<std::size_t>* compiledAgainInPass) {
    Key key{std::string(pattern), caseSensitive};
    const auto kept = kept_.find(key);
    // One a batch cut off is compiled again in a pass, once, on its time: a
    // new helper may not hold it, and would compile it within the match's.
    const std::size_t digest = cutOffInBatch_.empty() ? 0 : expressionDigest(pattern, caseSensitive);
    const bool compileAgain = passTimeLeft && kept != kept_.end() && kept->second.state == State::compiled &&
                              !cutOffInBatch_.empty() && cutOffInBatch_.contains(digest) &&
                              (compiledAgainInPass == nullptr || !compiledAgainInPass->contains(digest));
    // What a load's time did not reach is no verdict for a pass: it
    // compiles it. What is found costs nothing now: neither its compile nor
    // the start of the helper that compiled it, which would widen a match's
    // allowance.
    if (kept != kept_.end() && !(passTimeLeft && kept->second.state == State::unpaid) && !compileAgain) {
        Found found = kept->second;
        found.spent = std::chrono::nanoseconds(0);
        found.startSpent = std::chrono::nanoseconds(0);
        return found;
    }
    if (const auto known = loadOnly_.find(key); known != loadOnly_.end() && !passTimeLeft) {
        Found found = known->second;
        found.spent = std::chrono::nanoseconds(0);
        found.startSpent = std::chrono::nanoseconds(0);
        return found;
    }
    // What cannot be remembered is compiled at each use: in a pass's batch,
    // with its match, in its one request. A pass compiles on its own time
    // alone, never on the load's.
    const bool atEachUse = kept == kept_.end() && !fits(entryBytes<Key, Found>(key));
    const bool onPassTime = passTimeLeft.has_value();
    Found found;
    if (onPassTime && batchCompiles && atEachUse &&
        !cutOffInBatch_.contains(expressionDigest(pattern, caseSensitive))) {
        found.state = State::inBatch;
        return found;
    }
    if (!onPassTime && compileTimeLeft_ <= std::chrono::nanoseconds(0)) {
        found.state = State::unpaid;
        audience_lines::log(audience_lines::kRegularExpressionNotCompiledCompileTimeSpent, std::string(pattern));
        keep(std::move(key), found);
        return found;
    }
    // The helper compiles it (and keeps it compiled for the searches), and
    // is killed once the time it may spend is spent: the configuration's
    // compile time left, or in a pass no more than the pass has left.
    std::chrono::nanoseconds allowance = onPassTime ? *passTimeLeft : compileTimeLeft_;
    const bool passBounds = passTimeLeft && *passTimeLeft <= allowance;
    if (passTimeLeft) {
        allowance = std::min(allowance, *passTimeLeft);
    }
    MSRCountFilterCompile();
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string expression = utf16Of(pattern, status);
    // Stopped from the quit's start on: a compile stopped leaves the
    // expression unchecked (not invalid), checked again at its next use.
    const MSRRegexAnswer answer =
        MSRRegexRun(MSRRegexRequest{expression, std::u16string_view(), !caseSensitive, true, allowance, true});
    found.spent = answer.spent;
    found.startSpent = answer.startSpent;
    // A compile the pass stopped is the pass's alone.
    if (!onPassTime && !(answer.outcome == MSRRegexAnswer::Outcome::outOfTime && passBounds)) {
        compileTimeLeft_ -= answer.spent;
    }
    switch (answer.outcome) {
    case MSRRegexAnswer::Outcome::answered:
        found.status = answer.status;
        found.state = U_SUCCESS(static_cast<UErrorCode>(answer.status)) ? State::compiled : State::invalid;
        found.compiledAgain = compileAgain;
        if (compileAgain && compiledAgainInPass != nullptr) {
            compiledAgainInPass->insert(digest);
        }
        break;
    case MSRRegexAnswer::Outcome::outOfTime:
        if (passBounds) {
            // Too dear for the pass: never kept, so met again in every pass,
            // and named once a configuration.
            found.state = State::tooDearForPass;
            forget(key);
            if (tooDearNamed_.contains(key)) {
                found.named = true;
            } else if (fits(entryBytes<Key, Found>(key))) {
                keptBytes_ += entryBytes<Key, Found>(key);
                tooDearNamed_.insert(std::move(key));
            }
            return found;
        }
        found.state = State::unpaid;
        audience_lines::log(audience_lines::kRegularExpressionNotCompiledCompileTimeSpent, std::string(pattern));
        if (!atEachUse) {
            keep(std::move(key), found);
        }
        return found;
    case MSRRegexAnswer::Outcome::failed:
        // Refused for the helper's memory, which is no verdict on it:
        // unchecked, and not kept, so the next use compiles it afresh.
        found.state = State::unanswered;
        found.shortOfMemory = true;
        return found;
    case MSRRegexAnswer::Outcome::stopped:
    case MSRRegexAnswer::Outcome::unavailable:
        // No answer about the expression at all: nothing is kept, and the
        // next use asks again.
        found.state = State::unanswered;
        found.stopped = answer.outcome == MSRRegexAnswer::Outcome::stopped;
        found.startError = answer.startError;
        return found;
    }
    if (!atEachUse) {
        keep(std::move(key), found);
    }
    return found;
}

std::optional<MSRFilterExpressions::Found> MSRFilterExpressions::known(std::string_view pattern,
                                                                       bool caseSensitive) const {
    const Key key{std::string(pattern), caseSensitive};
    auto kept = kept_.find(key);
    if (kept == kept_.end()) {
        kept = loadOnly_.find(key);
        if (kept == loadOnly_.end()) {
            return std::nullopt;
        }
    }
    Found found = kept->second;
    found.spent = std::chrono::nanoseconds(0);
    return found;
}

void MSRFilterExpressions::keep(Key key, const Found& found) {
    if (const auto kept = kept_.find(key); kept != kept_.end()) {
        kept->second = found;
        return;
    }
    const std::size_t keyBytes = entryBytes<Key, Found>(key);
    if (fits(keyBytes)) {
        keptBytes_ += keyBytes;
        kept_.emplace(std::move(key), found);
    }
}

void MSRFilterExpressions::forget(const Key& key) {
    if (const auto kept = kept_.find(key); kept != kept_.end()) {
        keptBytes_ -= std::min(keptBytes_, entryBytes<Key, Found>(kept->first));
        kept_.erase(kept);
    }
}

void MSRFilterExpressions::noteCutOffInBatch(std::string_view pattern, bool caseSensitive) {
    if (cutOffInBatch_.size() < kMostCutOffInBatch) {
        cutOffInBatch_.insert(expressionDigest(pattern, caseSensitive));
    }
}

void MSRFilterExpressions::endLoad() {
    loadOnly_.clear();
    for (auto entry = kept_.begin(); entry != kept_.end();) {
        if (entry->second.state == State::unpaid) {
            keptBytes_ -= std::min(keptBytes_, entryBytes<Key, Found>(entry->first));
            entry = kept_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void MSRFilterExpressions::compileTogether(const std::vector<std::pair<std::string, bool>>& expressions) {
    if (compileTimeLeft_ <= std::chrono::nanoseconds(0)) {
        return;
    }
    // Each item searches the empty text, which compiles its pattern (the
    // helper keeps it compiled) and costs next to nothing more.
    const std::vector<std::u16string> texts(1);
    std::vector<Key> keys;
    std::vector<std::u16string> patterns;
    std::set<Key> asked;
    for (const auto& [pattern, caseSensitive] : expressions) {
        Key key{pattern, caseSensitive};
        if (kept_.contains(key) || loadOnly_.contains(key) || asked.contains(key)) {
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        std::u16string units = utf16Of(pattern, status);
        if (U_FAILURE(status)) {
            continue;
        }
        asked.insert(key);
        keys.push_back(std::move(key));
        patterns.push_back(std::move(units));
    }
    if (keys.empty()) {
        return;
    }
    std::vector<MSRRegexBatchItem> items;
    items.reserve(keys.size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
        MSRCountFilterCompile();
        items.push_back(MSRRegexBatchItem{patterns[index], 0, !keys[index].second, compileTimeLeft_});
    }
    const MSRRegexBatchAnswer sent = MSRRegexRunBatch(MSRRegexBatch{texts, items, compileTimeLeft_, true});
    compileTimeLeft_ -= sent.spent;
    // Stopped, or no helper to answer: nothing is decided, and the
    // expressions are asked one at a time, as a load without this would.
    if (sent.outcome != MSRRegexAnswer::Outcome::answered) {
        return;
    }
    for (std::size_t index = 0; index < keys.size(); ++index) {
        const MSRRegexBatchAnswer::Item& item = sent.items[index];
        Found found;
        switch (item.outcome) {
        case MSRRegexBatchAnswer::Item::Outcome::answered:
            if (U_SUCCESS(static_cast<UErrorCode>(item.status))) {
                found.state = State::compiled;
            } else if (isCompileError(item.status)) {
                found.state = State::invalid;
                found.status = item.status;
            } else {
                continue;
            }
            break;
        case MSRRegexBatchAnswer::Item::Outcome::outOfTime:
            // The load's time was spent under it: unchecked, and compiled at
            // its first use in a pass.
            found.state = State::unpaid;
            audience_lines::log(audience_lines::kRegularExpressionNotCompiledCompileTimeSpent, keys[index].first);
            break;
        case MSRRegexBatchAnswer::Item::Outcome::failed:
        case MSRRegexBatchAnswer::Item::Outcome::notRun:
            continue;
        }
        // What is not remembered the load still knows, for its own checks.
        const std::size_t keyBytes = entryBytes<Key, Found>(keys[index]);
        if (fits(keyBytes)) {
            keptBytes_ += keyBytes;
            kept_.emplace(std::move(keys[index]), found);
        } else {
            loadOnly_.emplace(std::move(keys[index]), found);
        }
    }
}

bool MSRIsValidStringFilter(const MSRPBStringFilter& filter, MSRFilterExpressions* expressions) {
    return checkStringFilter(filter, nullptr, nullptr, expressions, std::nullopt, nullptr, true) == Check::valid;
}

MSRStringFilterCheck MSRCheckStringFilter(const MSRPBStringFilter& filter, MSRFilterExpressions* expressions,
                                          bool* helperUnanswered) {
    switch (checkStringFilter(filter, nullptr, nullptr, expressions, std::nullopt, helperUnanswered, true)) {
    case Check::valid:
        return MSRStringFilterCheck::valid;
    case Check::unanswered:
    case Check::unpaid:
        return MSRStringFilterCheck::unchecked;
    default:
        return MSRStringFilterCheck::invalid;
    }
}

std::optional<bool> MSRMatchString(const MSRPBStringFilter& filter, std::optional<std::string_view> text,
                                   MSRFilterTime* time) {
    if (!text) {
        audience_lines::log(audience_lines::kEvaluationStringNilAudienceFilterNot, stringFilterContext(filter));
        return std::nullopt;
    }
    const int type = NanoMessageGetInt32(filter, kStringMatchType);
    const bool caseSensitive = isCaseSensitive(filter);
    // In a batch the pass's clock counts the thread's time, and a match
    // already answered is taken even once the pass's time is spent.
    const bool inBatch = time != nullptr && time->batch != nullptr;
    // Once the pass's time is spent, nothing more is compiled or searched.
    if (type == MSRMatchRegexp && !inBatch && time != nullptr && time->remaining <= std::chrono::nanoseconds(0)) {
        return cutOff(filter, time);
    }
    // Reading the CPU clock costs a system call, dear beside a plain compare;
    // only an expression's compile and search are timed.
    const std::chrono::nanoseconds started =
        type == MSRMatchRegexp && !inBatch ? MSRThreadCPUTime() : std::chrono::nanoseconds(0);
    std::chrono::nanoseconds helperSpent{0};
    std::chrono::nanoseconds helperStarts{0};
    // A match answered in the pass's batch passed its check when it was
    // asked: an expression that is compiled at each use is not compiled
    // again for it.
    if (type == MSRMatchRegexp && inBatch) {
        if (const std::optional<std::string> expression = NanoMessageGetString(filter, kStringExpression)) {
            if (const MSRFilterBatch::Answer* answer = time->batch->answerFor(*expression, !caseSensitive, *text)) {
                return answeredInBatch(filter, *answer, *time);
            }
        }
        // Once the pass's time is spent nothing more is compiled or asked:
        // the filter is left as those the pass does not reach are.
        if (time->remaining <= std::chrono::nanoseconds(0)) {
            time->batch->notePassSpent();
            return std::nullopt;
        }
    }
    const Check check =
        checkStringFilter(filter, &helperSpent, &helperStarts, time != nullptr ? time->expressions : nullptr,
                          time != nullptr ? std::optional(time->remaining) : std::nullopt,
                          time != nullptr ? &time->helperUnanswered : nullptr, false, inBatch,
                          inBatch ? &time->batch->compiledAgain() : nullptr);
    if (check == Check::tooDearForPass || check == Check::tooDearForPassNamed) {
        time->remaining -= (inBatch ? std::chrono::nanoseconds(0) : MSRThreadCPUTime() - started) + helperSpent;
        time->helperTime += helperSpent;
        // Never kept, so met again in every pass: named once a configuration.
        if (check == Check::tooDearForPassNamed) {
            return std::nullopt;
        }
        return cutOff(filter, time);
    }
    if (check == Check::unanswered || check == Check::unpaid) {
        return std::nullopt;
    }
    if (check == Check::invalid) {
        audience_lines::log(audience_lines::kStringFilterInvalidAudienceFilterNot, stringFilterContext(filter));
        return std::nullopt;
    }
    if (type == MSRMatchRegexp) {
        if (inBatch || check == Check::inBatch) {
            return askInBatch(filter, *text, caseSensitive, helperSpent, helperStarts, *time);
        }
        return matchExpression(filter, *text, caseSensitive, started, helperSpent, helperStarts, time);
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
