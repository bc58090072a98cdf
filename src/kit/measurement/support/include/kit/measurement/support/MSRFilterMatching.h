#pragma once

#include "kit/measurement/messages/NanoMessage.h"
#include "kit/measurement/support/MSRValue.h"
#include "platform/Decimal.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// The leaf test of audience evaluation: a filter decides true, false, or
// nothing (it cannot be evaluated, and its stored bits stay as they are).
namespace kit::measurement {

enum MSRComparisonType : int {
    MSRComparisonLessThan = 1,
    MSRComparisonGreaterThan = 2,
    MSRComparisonEqual = 3,
    MSRComparisonBetween = 4
};
enum MSRMatchType : int {
    MSRMatchRegexp = 1,
    MSRMatchBeginsWith = 2,
    MSRMatchEndsWith = 3,
    MSRMatchContains = 4,
    MSRMatchExact = 5,
    MSRMatchInList = 6
};

// The parsed decimals of one number filter; invalid from the first value
// that is missing or does not parse.
struct MSRAudienceComparisonValues {
    std::optional<platform::Decimal> comparisonValue;
    std::optional<platform::Decimal> minComparisonValue;
    std::optional<platform::Decimal> maxComparisonValue;
    bool isValid = true;

    static MSRAudienceComparisonValues fromNumberFilter(const MSRPBNumberFilter& filter);
};

// The CPU time the compiling of one configuration's regular expressions may
// spend, all of them together: each compile runs in the regular-expression
// helper (MSRRegexHelper.h), which is stopped once this is spent. The
// expressions not yet compiled then are left unchecked, not invalid: each
// is compiled at its first use in a pass, on the pass's time.
inline constexpr std::chrono::nanoseconds kFilterCompileTime = std::chrono::milliseconds(500);

// What one configuration's remembered expressions may hold: each pattern's
// text and entry, valid or not (the compiled forms stay in the helper).
// What does not fit is not remembered: each use compiles it again. 2 MiB is
// what the memory sum of src/kit/README.md leaves under 256 MB.
inline constexpr std::size_t kFilterKeptExpressionBytes = std::size_t{2} << 20;

// The regular expressions of one configuration's filters, each distinct one
// (with its case flag) compiled once in the helper, which keeps it compiled,
// and remembered as valid or not for as long as the configuration stands,
// while they fit `keptBytesLimit`. Worker queue only.
class MSRFilterExpressions {
public:
    explicit MSRFilterExpressions(std::chrono::nanoseconds compileTime = kFilterCompileTime,
                                  std::size_t keptBytesLimit = kFilterKeptExpressionBytes);
    ~MSRFilterExpressions();
    MSRFilterExpressions(const MSRFilterExpressions&) = delete;
    MSRFilterExpressions& operator=(const MSRFilterExpressions&) = delete;

    // unanswered: the helper could not answer (it could not be started, or
    // the quit stopped it), so nothing is known of the expression and
    // nothing is kept: the next use asks again.
    // inBatch: not remembered, and too many to remember: a pass's batch
    // compiles it with its match (one that does not compile answers so).
    enum class State { compiled, invalid, unpaid, tooDearForPass, unanswered, inBatch };
    struct Found {
        State state = State::invalid;
        // Invalid: ICU's status.
        int status = 0;
        // tooDearForPass: found so before, under this configuration.
        bool named = false;
        // unanswered: stopped by the quit, refused for the helper's memory
        // (this expression alone: the helper may answer others), else not
        // started for `startError` (MSRRegexAnswer::startError).
        bool stopped = false;
        bool shortOfMemory = false;
        int startError = 0;
        // The CPU time this find spent compiling, and of it what starting
        // a helper cost.
        std::chrono::nanoseconds spent{0};
        std::chrono::nanoseconds startSpent{0};
        // Compiled again, on the pass's time, for a helper that did not hold
        // it: like a helper's start, the pass's cost alone, none of a match's.
        bool compiledAgain = false;
    };

    // Whether the expression compiles, from those remembered or compiled now
    // while this configuration's compile time lasts (once it is spent:
    // unpaid, named once in a load, and unchecked). `passTimeLeft`: an
    // evaluation pass's time left, when the pass meets the expression first
    // (or one its load left unpaid): a pass compiles on its own time only,
    // never on the configuration's, and its compiling is stopped once that
    // is spent (tooDearForPass, and nothing is kept but that it was found
    // so, `named` from the second time on). One that cannot be remembered is
    // compiled at each use.
    // `batchCompiles`: the pass's batch compiles what cannot be remembered
    // with its match (inBatch), sparing it a request of its own.
    Found find(std::string_view pattern, bool caseSensitive,
               std::optional<std::chrono::nanoseconds> passTimeLeft = std::nullopt, bool batchCompiles = false,
               std::unordered_set<std::size_t>* compiledAgainInPass = nullptr);
    // Compiles the expressions (each with its case flag) together, in as few
    // requests to the helper as they fit, on this configuration's compile
    // time, and remembers what the helper decided: compiled, invalid, or
    // unpaid where the time was spent under it. What it did not decide (the
    // time spent before it, the quit, no helper to answer, a memory
    // failure) is left to `find`. What does not fit what may be remembered
    // is known for the load alone, until `endLoad`.
    void compileTogether(const std::vector<std::pair<std::string, bool>>& expressions);
    // Forgets what a load left unpaid (passes compile it on their own time)
    // and what it knew beyond what may be remembered.
    void endLoad();
    // A pass's batch cut off the expression's item: from its next use in a
    // pass on, it is compiled in a request of its own, on the pass's time,
    // before its match (one remembered too, as its helper may be gone and
    // another compile it), so that a compile dearer than a match's
    // allowance is not cut off (with its helper) in every pass.
    void noteCutOffInBatch(std::string_view pattern, bool caseSensitive);

    // What is remembered of the expression, without compiling it.
    std::optional<Found> known(std::string_view pattern, bool caseSensitive) const;

    // What the kept expressions hold, at most `keptBytesLimit`.
    std::size_t keptBytes() const { return keptBytes_; }

private:
    using Key = std::pair<std::string, bool>;
    // Keeps what was found, if it fits (in place of what was kept).
    void keep(Key key, const Found& found);
    void forget(const Key& key);
    bool fits(std::size_t bytes) const { return bytes <= keptBytesLimit_ - std::min(keptBytes_, keptBytesLimit_); }

    std::map<Key, Found> kept_;
    // The load's verdicts on what does not fit in `kept_`.
    std::map<Key, Found> loadOnly_;
    std::set<Key> tooDearNamed_;
    // Those noted cut off in a batch, by a digest of their key (a collision
    // only sends one more expression to a request of its own), at most
    // kMostCutOffInBatch.
    std::unordered_set<std::size_t> cutOffInBatch_;
    static constexpr std::size_t kMostCutOffInBatch = 4096;
    std::chrono::nanoseconds compileTimeLeft_;
    std::size_t keptBytesLimit_;
    std::size_t keptBytes_ = 0;
};

// The CPU time one pass (one event, one user property) may spend on its
// filters, their reading and regular expressions included, and the filters
// cut off in it so far. Each match is cut off past kFilterMatchTime or past
// what the pass has left; the pass's filters left once it is spent give no
// outcome (their bits stay as they are). Saving the pass's results, and the one
// match or compile under way (up to the helper's watch, some 10 ms), may
// pass it: some 50 ms are left for them within half a second.
inline constexpr std::chrono::nanoseconds kFilterPassTime = std::chrono::milliseconds(400);
inline constexpr std::chrono::nanoseconds kFilterMatchTime = std::chrono::milliseconds(20);
struct MSRFilterTime;

// The expression matches of one pass, sent to the regular-expression helper
// together (MSRRegexRunBatch): one send and one answer for all of them,
// where one each cost more than an ordinary match. A pass decides its
// filters in rounds: a filter that asks a match not yet answered waits
// (`waiting`), the round's matches are sent together, and each waiting
// filter is decided again with its answers, each found by the expression,
// case flag and value it was asked for (a filter may ask them in another
// order when decided again: a check that ended before it asked may ask
// then); a filter that asks another waits for the next round. Each match
// keeps its own allowance, and the batch spends no more than the pass has
// left. Worker queue only.
class MSRFilterBatch {
public:
    MSRFilterBatch();
    ~MSRFilterBatch();
    MSRFilterBatch(const MSRFilterBatch&) = delete;
    MSRFilterBatch& operator=(const MSRFilterBatch&) = delete;

    // The filter decided from now on, by its index in the pass.
    void beginFilter(std::size_t index);
    // Whether the filter asked a match that is not answered yet.
    bool waiting() const { return waiting_; }
    // Whether one of its matches was not run: the pass's time was spent
    // before it.
    bool passSpent() const { return passSpent_; }
    // Sends the matches asked since the last send; false when the quit
    // stopped them (the pass then ends).
    bool send(MSRFilterTime& time);

    // For the matching: the answer to the filter's match of `expression`
    // in `text`, if it has one, else the match is asked for the next send.
    struct Answer;
    const Answer* answerFor(std::string_view expression, bool caseInsensitive, std::string_view text) const;
    // The index of a value (as UTF-8) among the texts asked in the pass, if
    // it is one.
    std::optional<std::uint32_t> knownText(std::string_view text) const;
    std::uint32_t addText(std::string_view text, std::u16string units);
    void ask(std::string expression, std::u16string pattern, std::uint32_t text, bool caseInsensitive,
             std::chrono::nanoseconds allowance);
    void notePassSpent() { passSpent_ = true; }
    // The expressions (by digest) compiled again in this pass.
    std::unordered_set<std::size_t>& compiledAgain() { return compiledAgain_; }

private:
    std::unordered_set<std::size_t> compiledAgain_;
    struct Asked;
    std::vector<std::vector<Answer>> answers_;
    std::vector<Asked> asked_;
    std::vector<std::u16string> texts_;
    std::map<std::string, std::uint32_t, std::less<>> textIndexes_;
    std::size_t filter_ = 0;
    bool waiting_ = false;
    bool passSpent_ = false;
};

struct MSRFilterTime {
    std::chrono::nanoseconds remaining = kFilterPassTime;
    // What each match may spend (a parameter tests set).
    std::chrono::nanoseconds matchTime = kFilterMatchTime;
    // What the pass's expressions spent in the regular-expression helper,
    // which the thread's CPU clock does not count.
    std::chrono::nanoseconds helperTime{0};
    std::set<std::string> cutOffFilters;
    // The helper could not answer once in this pass: the pass asks it
    // nothing more, and its expression filters left give no outcome (their
    // bits stay as they are), named once (9010).
    bool helperUnanswered = false;
    // What the pass spent starting helpers, and compiling again in a new
    // one what another held.
    std::chrono::nanoseconds helperStarts{0};
    // The configuration's compiled expressions; none: each filter compiles
    // its own, once in each evaluation.
    MSRFilterExpressions* expressions = nullptr;
    // The pass's matches sent together; none: each is sent on its own.
    MSRFilterBatch* batch = nullptr;
};

// `time`: the pass's, or none for a filter matched on its own.
std::optional<bool> MSRFilterOutcome(const MSRPBFilter& filter, const MSRValue& value, MSRFilterTime* time = nullptr);

bool MSRIsValidNumberFilter(const MSRPBNumberFilter& filter);
std::optional<bool> MSRCompareDecimal(const MSRPBNumberFilter& filter, const platform::Decimal& value);
std::optional<bool> MSRCompareDouble(const MSRPBNumberFilter& filter, double value);
std::optional<bool> MSRCompareInt64(const MSRPBNumberFilter& filter, std::int64_t value);

// A regular-expression filter's check compiles it through `expressions`, or
// on its own without them.
bool MSRIsValidStringFilter(const MSRPBStringFilter& filter, MSRFilterExpressions* expressions = nullptr);
// The check as audience validation makes it: `unchecked` where the helper
// could not answer for a regular expression (it is checked at its first
// use), named once (9010) per `helperUnanswered`, which then spares the
// helper the expressions left and leaves those not remembered unchecked.
enum class MSRStringFilterCheck { valid, invalid, unchecked };
MSRStringFilterCheck MSRCheckStringFilter(const MSRPBStringFilter& filter, MSRFilterExpressions* expressions,
                                          bool* helperUnanswered = nullptr);
// `text` nothing stands for nil.
std::optional<bool> MSRMatchString(const MSRPBStringFilter& filter, std::optional<std::string_view> text,
                                   MSRFilterTime* time = nullptr);

}  // namespace kit::measurement
