#include "IdleRegexHelper.h"
#include "OrdinaryRegexCases.h"
#include "ProgressWait.h"
#include "ScriptTestSupport.h"
#include "TickingCPUClock.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"
#include "kit/core/KitContext.h"
#include "kit/measurement/script/MSRPMethodEvaluators.h"
#include "kit/measurement/script/ScriptModules.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>
#include <unicode/uregex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace script_test {
namespace {

constexpr ProgramCase stringMethodCases[] = {
    // charAt
    {R"((2 "abc" "charAt" (7 -1)))", "s:"},
    {R"((2 "abc" "charAt" (7 3)))", "s:"},
    {R"((2 "abc" "charAt" (7 1.9)))", "s:b"},
    {R"((2 "abc" "charAt" (7)))", "s:a"},
    {R"((2 "abc" "charAt" (7 1e300)))", "s:"},
    {R"((2 "abc" "charAt" (7 -1e300)))", "s:"},
    {R"((2 "abc" "charAt" (7 NaN)))", "s:a"},
    {R"((2 "abc" "charAt" (7 1 2)))", "error:9"},
    // concat
    {R"((2 "a" "concat" (7 "b" 1 (44) (7 2 3))))", "s:ab1undefined2,3"},
    {R"((2 "a" "concat" (7)))", "s:a"},
    // hasOwnProperty
    {R"((2 "ab" "hasOwnProperty" (7 "length")))", "true"},
    {R"((2 "" "hasOwnProperty" (7 0)))", "false"},
    {R"((2 "ab" "hasOwnProperty" (7 1.5)))", "false"},
    {R"((2 "ab" "hasOwnProperty" (7 1)))", "true"},
    {R"((2 "ab" "hasOwnProperty" (7 "1")))", "true"},
    {R"((2 "ab" "hasOwnProperty" (7 "x")))", "false"},
    {R"((2 "ab" "hasOwnProperty" (7 -1)))", "false"},
    {R"((2 "ab" "hasOwnProperty" (7)))", "error:9"},
    // indexOf
    {R"((2 "abcb" "indexOf" (7 "b" 2)))", "n:3"},
    {R"((2 "abcb" "indexOf" (7 "b" 10)))", "n:-1"},
    {R"((2 "abcb" "indexOf" (7 "b" -5)))", "n:1"},
    {R"((2 "abcb" "indexOf" (7 "")))", "n:-1"},
    {R"((2 "abcb" "indexOf" (7)))", "n:-1"},
    {R"((2 "xundefined" "indexOf" (7)))", "n:1"},
    {R"((2 "abcb" "indexOf" (7 "b" 1 2)))", "error:9"},
    // lastIndexOf
    {R"((2 "abcb" "lastIndexOf" (7 "b")))", "n:3"},
    {R"((2 "abcb" "lastIndexOf" (7 "b" 2)))", "n:1"},
    {R"((2 "abcb" "lastIndexOf" (7 "b" -5)))", "n:-1"},
    {R"((2 "bab" "lastIndexOf" (7 "b" -5)))", "n:0"},
    {R"((2 "abcb" "lastIndexOf" (7 "b" NaN)))", "n:3"},
    {R"((2 "abcb" "lastIndexOf" (7 "cb" 2)))", "n:2"},
    {R"((2 "abcb" "lastIndexOf" (7 "")))", "n:-1"},
    // match and search
    {R"((2 "ab12cd34" "match" (7 "[0-9]+")))", "[s:12]"},
    {R"((2 "ab12cd34" "match" (7 "x")))", "null"},
    {R"((2 "ab12cd34" "match" (7 "")))", "[s:]"},
    {R"((2 "ab12cd34" "match" (7)))", "[s:]"},
    {R"((2 "ab12cd34" "search" (7 "[0-9]+")))", "n:2"},
    {R"((2 "ab12cd34" "search" (7 "")))", "n:0"},
    {R"((2 "ab12cd34" "search" (7 "x")))", "n:-1"},
    {R"((2 "is undefined" "search" (7)))", "n:3"},
    {R"((2 "ab" "match" (7 "a" "b")))", "error:9"},
    // replace
    {R"((2 "a-b-c" "replace" (7 "-" "+")))", "s:a+b-c"},
    {R"((2 "a-b-c" "replace" (7 "x" "+")))", "s:a-b-c"},
    {R"((2 "a-b-c" "replace" (7 "" "+")))", "s:+a-b-c"},
    {R"((2 "xay" "replace" (7 "a")))", "s:xundefinedy"},
    {R"((2 "x.y" "replace" (7 "." "[$&]")))", "s:x[$&]y"},
    {R"((2 "a-b-c" "replace" (7 "-" (51 "" (7 "s" "p" "w") (36 (0 (0 (15 "s") (15 "p")) (15 "w")))))))",
     "s:a-1a-b-cb-c"},
    {R"((41 "n") (3 "n" 0) (2 "abc" "replace" (7 "x" (51 "" (7) (3 "n" 1)))) (15 "n"))", "n:0"},
    {R"((2 "abc" "replace" (7 "b" (51 "" (7) (3 "zz" 1)))))", "error:2"},
    // slice and substring
    {R"((2 "abcdef" "slice" (7 -3)))", "s:def"},
    {R"((2 "abcdef" "slice" (7 4 2)))", "s:"},
    {R"((2 "abcdef" "slice" (7 1 -1)))", "s:bcde"},
    {R"((2 "abcdef" "slice" (7 -1e300 1e300)))", "s:abcdef"},
    {R"((2 "abcdef" "substring" (7 4 2)))", "s:cd"},
    {R"((2 "abcdef" "substring" (7 -1 2)))", "s:ab"},
    {R"((2 "abcdef" "substring" (7 4)))", "s:ef"},
    {R"((2 "abcdef" "substring" (7 NaN 1e300)))", "s:abcdef"},
    // split
    {R"((2 "a,b,,c" "split" (7 ",")))", "[s:a,s:b,s:,s:c]"},
    {R"((2 "a,b,,c" "split" (7 "," 2)))", "[s:a,s:b]"},
    {R"((2 "a,b,,c" "split" (7 "," 0)))", "[]"},
    {R"((2 "a,b,,c" "split" (7 "," -1)))", "[s:a,s:b,s:,s:c]"},
    {R"((2 "a,b,,c" "split" (7 "," NaN)))", "[]"},
    {R"((2 "a,b,,c" "split" (7 "," 4294967297)))", "[s:a]"},
    {R"((2 "a,b" "split" (7 ",b")))", "[s:a,s:]"},
    {R"((2 "abc" "split" (7 "")))", "[s:a,s:b,s:c]"},
    {R"((2 "abc" "split" (7 "" 2)))", "[s:a,s:b]"},
    {R"((2 "" "split" (7 ",")))", "[s:]"},
    {R"((2 "abc" "split" (7)))", "[s:abc]"},
    {R"((2 "aundefinedb" "split" (7 (44))))", "[s:a,s:b]"},
    // case, toString, trim
    {R"((2 "AbC" "toLowerCase" (7)))", "s:abc"},
    {R"((2 "AbC" "toUpperCase" (7)))", "s:ABC"},
    {R"((2 "straße" "toUpperCase" (7)))", "s:STRASSE"},
    {R"((16 (2 "ß" "toUpperCase" (7)) "length"))", "n:2"},
    {R"((2 "AbC" "toLowerCase" (7 1)))", "error:9"},
    {R"((2 "abc" "toString" (7)))", "s:abc"},
    {R"((2 "abc" "toString" (7 1)))", "error:9"},
    {R"((2 " \n\u0009 a b \u00a0\u2028\u3000" "trim" (7)))", "s:a b"},
    {R"((2 " \n " "trim" (7)))", "s:"},
    {R"((2 "x" "trim" (7 1)))", "error:9"},
    // Code units, canonical order and strict equality.
    {R"((16 "😀" "length"))", "n:2"},
    {R"((16 (2 "😀" "charAt" (7 0)) "length"))", "n:1"},
    {R"((20 (2 "😀" "charAt" (7 1)) (2 "😀" "slice" (7 1))))", "true"},
    {R"((20 (2 "😀" "charAt" (7 0)) (2 "😀" "charAt" (7 1))))", "false"},
    {R"((16 (2 "😀" "split" (7 "")) "length"))", "n:2"},
    {R"((24 "\u00e9" "e\u0301"))", "true"},
    {R"((19 "\u00e9" "e\u0301"))", "true"},
    {R"((20 "\u00e9" "e\u0301"))", "false"},
    // Names outside the table; argument errors pass through.
    {R"((2 "abc" "nope" (7)))", "error:17"},
    {R"((2 "abc" "length" (7)))", "error:17"},
    {R"((2 "abc" "trim" (7 (3 "zz" 1))))", "error:2"},
};

class StringMethodCases : public testing::TestWithParam<ProgramCase> {};

TEST_P(StringMethodCases, RunsToItsResult) {
    // Neither a search's driving on a slow machine nor a helper's start
    // spends the run's time.
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    kit::measurement::testing::startIdleRegexHelper();
    EXPECT_EQ(runText(GetParam().program), GetParam().expected) << GetParam().program;
}

INSTANTIATE_TEST_SUITE_P(StringMethods, StringMethodCases, testing::ValuesIn(stringMethodCases));

TEST(StringMethods, TheTableHoldsTheSeventeenMethods) {
    std::vector<std::u16string> names = MSRPStringCommandEvaluator::sharedInstance().allSupportedCommands();
    std::sort(names.begin(), names.end());
    const std::vector<std::u16string> expected = {u"charAt",
                                                  u"concat",
                                                  u"hasOwnProperty",
                                                  u"indexOf",
                                                  u"lastIndexOf",
                                                  u"match",
                                                  u"replace",
                                                  u"search",
                                                  u"slice",
                                                  u"split",
                                                  u"substring",
                                                  u"toLocaleLowerCase",
                                                  u"toLocaleUpperCase",
                                                  u"toLowerCase",
                                                  u"toString",
                                                  u"toUpperCase",
                                                  u"trim"};
    EXPECT_EQ(names, expected);
}

// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* lcAll, const char* lcCtype, const char* lang) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        set("LC_ALL", lcAll);
        set("LC_CTYPE", lcCtype);
        set("LANG", lang);
    }
    ~LocaleEnvironment() {
        for (std::size_t position = 0; position < saved_.size(); ++position) {
            set(names[position], saved_[position] ? saved_[position]->c_str() : nullptr);
        }
    }

private:
    static void set(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    static constexpr const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(StringMethods, TheLocaleComesFromTheEnvironment) {
    const struct {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        const char* locale;
    } cases[] = {
        {nullptr, nullptr, "tr_TR.UTF-8", "tr_TR"},
        {nullptr, nullptr, "de_DE.UTF-8@euro", "de_DE"},
        {"", "", "az_AZ", "az_AZ"},
        {"tr_TR.UTF-8", "C", "C", "tr_TR"},
        {nullptr, "tr_TR", "C", "tr_TR"},
        {nullptr, nullptr, "C", ""},
        {nullptr, nullptr, "POSIX", ""},
        {"C.UTF-8", "tr_TR", nullptr, ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        LocaleEnvironment environment(c.lcAll, c.lcCtype, c.lang);
        EXPECT_EQ(currentCaseLocale(), c.locale) << (c.lang ? c.lang : "(none)");
    }
}

TEST(StringMethods, LocaleCaseFollowsTheCurrentLocale) {
    {
        LocaleEnvironment environment(nullptr, nullptr, "tr_TR.UTF-8");
        EXPECT_EQ(runText(R"((2 "i" "toLocaleUpperCase" (7)))"), "s:\u0130");
        EXPECT_EQ(runText(R"((2 "i" "toUpperCase" (7)))"), "s:I");
        EXPECT_EQ(runText(R"((2 "I" "toLocaleLowerCase" (7)))"), "s:\u0131");
        EXPECT_EQ(runText(R"((2 "I" "toLowerCase" (7)))"), "s:i");
    }
    {
        LocaleEnvironment environment(nullptr, nullptr, "C");
        EXPECT_EQ(runText(R"((2 "i" "toLocaleUpperCase" (7)))"), "s:I");
        EXPECT_EQ(runText(R"((2 "i" "toUpperCase" (7)))"), "s:I");
        EXPECT_EQ(runText(R"((2 "I" "toLocaleLowerCase" (7)))"), "s:i");
    }
}

void expectRegexError(std::string_view program, UErrorCode status) {
    MSRPRuntime runtime;
    Outcome outcome = run(runtime, program);
    ASSERT_TRUE(outcome.error) << program;
    EXPECT_EQ(outcome.error->domain(), "ICURegex") << program;
    EXPECT_EQ(outcome.error->code(), static_cast<int>(status)) << program;
    EXPECT_EQ(describe(outcome.value.get()), "undefined") << program;
}

TEST(StringMethods, BadPatternsEndWithTheRegexError) {
    // The compile is not cut off for its cost however slow the machine,
    // nor for a helper's start.
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    kit::measurement::testing::startIdleRegexHelper();
    expectRegexError(R"((2 "a(b" "match" (7 "(")))", U_REGEX_MISMATCHED_PAREN);
    expectRegexError(R"((2 "a(b" "search" (7 "(")))", U_REGEX_MISMATCHED_PAREN);
}

// The engine's own limit on steps is off: what stops a search is the run's
// meter or its time for regular expressions, with error 18. The CPU clock
// stands still: the meter stops it on any machine.
TEST(StringMethods, CatastrophicBacktrackingEndsWithTheRunsLimit) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    std::string subject(40, 'a');
    subject += 'b';
    for (const char* method : {"match", "search"}) {
        MSRPRuntime runtime;
        EXPECT_EQ(run(runtime, R"((2 ")" + subject + R"(" ")" + method + R"(" (7 "(a+)+$")))").text(), "error:18")
            << method;
    }
}

template <typename Text>
Text repeated(const Text& part, int count) {
    Text whole;
    for (int copy = 0; copy < count; ++copy) {
        whole += part;
    }
    return whole;
}

// Ordinary searches that no step makes long run to their end on long texts,
// however long the pattern and whether case is ignored: an allow-list over
// 100,000 units, a greedy search over prose (thousands of steps, past the
// engine's own step limit of old), a long pattern after an escaped
// parenthesis, case-insensitive allow-lists of event names searched for
// anywhere in 50 to 100 KB (tens of milliseconds of CPU each). The CPU clock
// stands still and the run may search for a minute (a parameter), so a busy
// machine's helper stops none of them: only a refusal or the run's meter
// could, and the meter charges each start position for the pattern's
// longest literal run, not for every name it lists.
TEST(StringMethods, OrdinarySearchesRunOnLongTexts) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    std::string names;
    for (int number = 0; number <= 55; ++number) {
        names += (number == 0 ? "" : "|") + std::string("name_0") + (number < 10 ? "0" : "") + std::to_string(number);
    }
    const std::string allowList = "(?i)^(" + names + ")$";
    // Allow-lists of event names searched for anywhere in a long text: each
    // start position tries every name, a few engine operations each.
    const auto eventNames = [](int count) {
        std::string list;
        for (int number = 0; number < count; ++number) {
            list += (number == 0 ? "" : "|") + std::string("app_event_") + std::to_string(100 + number);
        }
        return list;
    };
    std::u16string query;
    while (query.size() < 100000) {
        query += u"app_event_007=purchase&screen=Main&";
    }
    std::u16string prose;
    while (prose.size() < 3000) {
        prose += u"The quick brown fox jumps over the lazy dog. ";
    }
    // 10 KB: a password with one digit near its end, an address among words
    // (also ten times as much), prose whose first repeated word comes late,
    // JSON whose last field holds its own name.
    std::u16string password = repeated<std::u16string>(u"abcdefgh", 1250);
    password[9000] = u'7';
    std::u16string mail = repeated<std::u16string>(u"contact ", 1250);
    mail.replace(8000, 16, u"someone@host.org");
    const std::u16string sentence = u"The quick brown fox jumps over a lazy dog, and then it rests. ";
    std::u16string prose10k = repeated(sentence, 113) + u"It rests rests. " + repeated(sentence, 48);
    std::u16string json = u"{";
    for (int field = 0; json.size() < 10000; ++field) {
        const std::string digits = std::to_string(field);
        const std::u16string number(digits.begin(), digits.end());
        json += u"\"key" + number + u"\": \"value" + number + u"\", ";
    }
    json += u"\"same\": \"same\"}";
    std::u16string accented;
    while (accented.size() < 100000) {
        accented += u"Cafe\u0301 de\u0301ja\u0300 vu, na\u0308ive re\u0301sume\u0301 over\u00adlong words. ";
    }
    accented.resize(100000, u' ');
    accented += u" app_event_159 ";
    const struct {
        std::u16string text;
        std::string pattern;
        const char* expected;
    } cases[] = {
        {u"NAME_042", allowList, "n:0"},
        {std::u16string(100000, u'x'), allowList, "n:-1"},
        {u"name_042" + std::u16string(100000, u'x'), allowList, "n:-1"},
        {prose, ".*end$", "n:-1"},
        {prose + u"the end", ".*end$", "n:0"},
        {std::u16string(100000, u'x') + u"(i" + std::u16string(600, u'b'), R"(\\(?i)" + std::string(600, 'b'),
         "n:100000"},
        {query, "(?i)(?:" + eventNames(30) + ")=zz", "n:-1"},
        {query.substr(0, 50000), "(?i)(?:" + eventNames(45) + ")=zz", "n:-1"},
        {query, "(?i)(?:" + eventNames(60) + ")=zz", "n:-1"},
        {query + u"APP_EVENT_159=zz", "(?i)(?:" + eventNames(60) + ")=zz", "n:100030"},
        {std::u16string(100000, u'q'), R"((?i)\\b(?:)" + eventNames(30) + R"()\\b)", "n:-1"},
        // Word boundaries on prose whose accents are marks of their own
        // (U+0301) and whose words break at soft hyphens (U+00AD).
        {accented, R"(\\bapp_event_159\\b)", "n:100001"},
        {accented, R"(\\b(?:)" + eventNames(60) + R"()\\b)", "n:100001"},
        {accented, R"((?i)\\b(?:)" + eventNames(60) + R"()\\b)", "n:100001"},
        // Loops in lookaheads that run once per start position scan the
        // text once there.
        {password, R"(^(?=.*\\d)(?=.*[a-z]).{8,}$)", "n:0"},
        {password.substr(0, 9000), R"(^(?=.*\\d)(?=.*[a-z]).{8,}$)", "n:-1"},
        {mail, R"((?=[^@]*@)\\S+)", "n:0"},
        {repeated(mail, 10), R"((?=[^@]*@)\\S+)", "n:0"},
        // Back references compare what their group took, here a word.
        {prose10k, R"(\\b(\\w+)\\s+\\1\\b)", "n:7009"},
        {json, R"(\"(\\w+)\"\\s*:\\s*\"\\1\")", "n:10011"},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        runtime.objectManager().executionState().regexTimeLimit = std::chrono::minutes(1);
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))").text(), c.expected)
            << c.text.size() << " units, " << c.pattern.substr(0, 40);
    }
}

TEST(StringMethods, DeepBacktrackingEndsWithTheStackOverflow) {
    // Only the stack's bound ends it, however slow the machine or a
    // helper's start.
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    kit::measurement::testing::startIdleRegexHelper();
    MSRPRuntime runtime;
    runtime.globalScope().addValue(makeRef<MSRPStringValue>(std::u16string(200000, u'a')), u"s");
    Outcome outcome = run(runtime, R"((2 (15 "s") "search" (7 "(a|b)*c")))");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), "ICURegex");
    EXPECT_EQ(outcome.error->code(), static_cast<int>(U_REGEX_STACK_OVERFLOW));
}

// A string of `count` units in the global scope as "s".
void declareString(MSRPRuntime& runtime, std::size_t count, char16_t unit) {
    runtime.globalScope().addValue(makeRef<MSRPStringValue>(std::u16string(count, unit)), u"s");
}

TEST(StringMethods, GrowthStopsAtTheLimits) {
    const struct {
        std::size_t length;
        char16_t unit;
        const char* program;
        const char* expected;
    } cases[] = {
        {std::size_t{1} << 19, u'x', R"((2 (15 "s") "concat" (7 (15 "s") "x")))", "error:18"},
        {(std::size_t{1} << 19) + 1, u'\u00df', R"((2 (15 "s") "toUpperCase" (7)))", "error:18"},
        {(std::size_t{1} << 19) + 1, u'\u00df', R"((2 (15 "s") "toLocaleUpperCase" (7)))", "error:18"},
        {std::size_t{1} << 20, u'x', R"((2 (15 "s") "replace" (7 "x" "yy")))", "error:18"},
        {std::size_t{1} << 20, u'x', R"((2 (15 "s") "replace" (7 "x" "y")))", "n:1048576"},
        {std::size_t{1} << 20, u'x', R"((2 (15 "s") "split" (7 "")))", "error:11"},
        {1000001, u',', R"((2 (15 "s") "split" (7 ",")))", "error:11"},
        {999999, u',', R"((16 (2 (15 "s") "split" (7 ",")) "length"))", "n:1000000"},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        declareString(runtime, c.length, c.unit);
        std::string program = c.program;
        if (std::string_view(c.expected) == "n:1048576") {
            program = "(16 " + program + " \"length\")";
        }
        EXPECT_EQ(run(runtime, program).text(), c.expected) << c.program;
    }
}

TEST(StringMethods, SplittingInALoopEndsWithTheMeter) {
    MSRPRuntime runtime;
    declareString(runtime, 500000, u'x');
    Outcome outcome = run(runtime, R"((42 true 0 false (46 (2 (15 "s") "split" (7 "")))))");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), static_cast<int>(ScriptErrorCode::limitReached));
    EXPECT_LT(runtime.getInstructionCount(), 10000);
}

// A program that calls `method` with `pattern` on `subject` `calls` times in
// a loop counting in "i", then reads the last result.
std::string regexLoop(int calls, std::string_view method, std::string_view subject, std::string_view pattern) {
    return R"((41 "i" "r") (3 "i" 0) (42 (23 (15 "i") )" + std::to_string(calls) +
           R"() (3 "i" (0 (15 "i") 1)) false (46 (3 "r" (2 ")" + std::string(subject) + R"(" ")" + std::string(method) +
           R"(" (7 ")" + std::string(pattern) + R"("))))) (15 "r"))";
}

std::string backtracking(int length) { return std::string(static_cast<std::size_t>(length), 'a') + "X"; }

std::string loopCount(MSRPRuntime& runtime) { return describe(runtime.globalScope().valueForName(u"i").get()); }

const ExecutionState& stateOf(MSRPRuntime& runtime) { return runtime.objectManager().executionState(); }

// A run's regular expressions share its time: once a search has spent it
// (cut off with error 18), the next in the same run is refused before it
// reaches the helper; the next run starts afresh.
TEST(StringMethods, RegularExpressionTimeIsSharedWithinARunAndResetForTheNext) {
    // Only the helper's CPU counts, and its start is spent before: the
    // hostile search spends the run's time there, and the ordinary ones
    // spend next to none of it on a slow machine.
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    kit::measurement::testing::startIdleRegexHelper();
    MSRPRuntime runtime;
    const std::string hostile = R"((2 ")" + backtracking(40) + R"(" "search" (7 "(a+)+$")))";
    const std::string ordinary = R"((2 "ab12cd34" "search" (7 "[0-9]+")))";
    EXPECT_EQ(run(runtime, ordinary).text(), "n:2");
    EXPECT_LT(stateOf(runtime).regexTime, limits::regexTimePerRun);
    EXPECT_EQ(run(runtime, hostile).text(), "error:18");
    EXPECT_GE(stateOf(runtime).regexTime, limits::regexTimePerRun);
    const std::uint64_t sent = kit::measurement::MSRRegexRequestsSent();
    EXPECT_EQ(run(runtime, ordinary).text(), "error:18");
    EXPECT_EQ(kit::measurement::MSRRegexRequestsSent(), sent);
    runtime.resetInstructionCount();
    EXPECT_EQ(stateOf(runtime).regexTime, std::chrono::nanoseconds(0));
    // The hostile search may have ended its helper.
    kit::measurement::testing::startIdleRegexHelper();
    EXPECT_EQ(run(runtime, ordinary).text(), "n:2");
}

// Thousands of searches in one run, each a round trip to the helper, fit in
// the run's meter. What they spend in the helper (tens of µs each, some
// 100 ms for 3,000 on an idle machine) is no bound here: the run may search
// for a minute, so a busy machine's helper cuts none of them off.
TEST(StringMethods, OrdinaryRegularExpressionProgramsRun) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRPRuntime runtime;
    runtime.objectManager().executionState().regexTimeLimit = std::chrono::minutes(1);
    EXPECT_EQ(run(runtime, regexLoop(1000, "match", "ab12cd34", "[0-9]+")).text(), "[s:12]");
    EXPECT_EQ(loopCount(runtime), "n:1000");
    runtime.resetInstructionCount();
    EXPECT_EQ(run(runtime, regexLoop(1000, "search", "Purchase_Item", "(?i)item")).text(), "n:9");
    // A kept pattern is compiled, and charged, once: three thousand calls of
    // one with case-insensitive sets fit in a run.
    runtime.resetInstructionCount();
    EXPECT_EQ(run(runtime, regexLoop(3000, "match", "Event_42", "(?i)[a-z]+_[0-9]+")).text(), "[s:Event_42]");
    EXPECT_LT(stateOf(runtime).meterUsed, limits::meterUnitsPerRun);
    // Many different patterns, each used a few times.
    runtime.resetInstructionCount();
    std::string program = R"((41 "r") (3 "r" (7)))";
    for (int pattern = 0; pattern < 40; ++pattern) {
        for (int use = 0; use < 3; ++use) {
            program += R"( (2 (15 "r") "push" (7 (2 "k)" + std::to_string(pattern) + R"(" "search" (7 "[a-z]+)" +
                       std::to_string(pattern) + R"(")))))";
        }
    }
    program += R"( (16 (15 "r") "length"))";
    EXPECT_EQ(run(runtime, program).text(), "n:120");
}

// What a run's searches spent, by the helper's CPU clock, reached the run's
// time and went past it no further than the helper's CPU timer is late: a
// tick on an idle machine, up to some 80 ms on one loaded far past its
// cores; so the ceiling is ten times the 50 ms the bound allows, not the
// years these searches would take.
void expectWithinTheRunsTime(MSRPRuntime& runtime, const std::string& label) {
    EXPECT_GE(stateOf(runtime).regexTime, limits::regexTimePerRun) << label;
    EXPECT_LE(stateOf(runtime).regexTime, limits::regexTimePerRun + 10 * std::chrono::milliseconds(50)) << label;
}

// Backtracking without end: each of these would run for years, so on any
// machine the helper is killed at the run's time, and the run ends with
// error 18.
TEST(StringMethods, CostlyShapesEndWithinTheRunsTime) {
    // Only the helper's CPU clock counts: this thread's waiting, which grows
    // with the time the search takes by the wall on a loaded machine, is no
    // part of the lateness measured.
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const struct {
        std::u16string text;
        std::string pattern;
    } cases[] = {
        {std::u16string(40, u'a') + u"X", "(a+)+$"},
        {std::u16string(200, u'a'), "(.*a){25}x"},
        {std::u16string(100, u'a'), "(a|aa)*b"},
        {std::u16string(std::size_t{1} << 20, u'a'), R"((?:(?=.*a).)*z)"},
        {std::u16string(100000, u'a'), R"((.*)\\1x)"},
    };
    for (const auto& c : cases) {
        // An earlier case's search may have ended its helper: a start
        // would count in what this one spent.
        kit::measurement::testing::startIdleRegexHelper();
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        const std::string label = std::to_string(c.text.size()) + " units, " + c.pattern;
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))").text(), "error:18") << label;
        expectWithinTheRunsTime(runtime, label);
    }
}

// Patterns the engine tests many word boundaries in without calling back:
// a loop that saves a state at each of S boundaries, then K boundaries
// written after it, tested anew at every return to a saved state (S x K
// tests, here some 30 to 80 times the run's time), greedy, lazy, under
// (?i), with an alternative in the loop; a loop whose body is thousands of
// boundaries, on a million letters; boundaries after a million marks that
// each test walks back over. Each ends with error 18 within the run's time,
// alone and after ordinary searches of the same run.
std::string boundaries(int count) { return repeated<std::string>(R"(\\B)", count); }

struct HostileSearch {
    std::u16string text;
    std::string pattern;
};

std::vector<HostileSearch> hostileBoundarySearches() {
    const std::string saved = "a(?:\\\\B){0,32000}";
    return {
        {u"ab", saved + boundaries(8000) + "c"},
        {u"ab", "(?i)" + saved + boundaries(8000) + "c"},
        {u"ab", R"(a(?:\\B|x){0,32000})" + boundaries(8000) + "c"},
        {u"ab", R"(a(?:\\B){0,100000}?)" + boundaries(8000) + "c"},
        {std::u16string(std::size_t{1} << 20, u'a'), "(?:" + boundaries(4000) + ".)*$Q"},
        {u"a" + std::u16string(std::size_t{1} << 20, u'\u0301') + u"bc", R"((?:\\B){4900}b)"},
    };
}

TEST(StringMethods, BoundariesTestedWithoutCallbacksEndWithinTheRunsTime) {
    // Only the helper's CPU clock counts, as above.
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    for (const char* method : {"search", "match"}) {
        for (const HostileSearch& c : hostileBoundarySearches()) {
            for (bool afterOrdinary : {false, true}) {
                // An earlier case's search ended its helper: a start would
                // count in what this one spent.
                kit::measurement::testing::startIdleRegexHelper();
                MSRPRuntime runtime;
                runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
                std::string program;
                if (afterOrdinary) {
                    for (int search = 0; search < 9; ++search) {
                        program += R"((2 "abc" ")" + std::string(method) + R"(" (7 "b")) )";
                    }
                }
                program += R"((2 (15 "s") ")" + std::string(method) + R"(" (7 ")" + c.pattern + R"(")))";
                const std::string label = std::string(method) + (afterOrdinary ? " after ordinary searches, " : ", ") +
                                          std::to_string(c.text.size()) + " units, " + c.pattern.substr(0, 30);
                EXPECT_EQ(run(runtime, program).text(), "error:18") << label;
                expectWithinTheRunsTime(runtime, label);
            }
        }
    }
}

// The quit stops a search under way in the helper: the search is given a
// minute (the run's time, a parameter, set long), so only the quit ends it,
// with error 18, its meter not spent, long before its time.
TEST(StringMethods, AQuitStopsEachHostileSearchUnderWay) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    for (const HostileSearch& c : hostileBoundarySearches()) {
        for (bool afterOrdinary : {false, true}) {
            MSRPRuntime runtime;
            runtime.objectManager().executionState().regexTimeLimit = std::chrono::seconds(60);
            runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
            std::string program;
            if (afterOrdinary) {
                for (int search = 0; search < 9; ++search) {
                    program += R"((2 "abc" "search" (7 "b")) )";
                }
            }
            program += R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))";
            const std::uint64_t sent = kit::measurement::MSRRegexRequestsSent();
            const std::uint64_t expected = sent + (afterOrdinary ? 10 : 1);
            std::promise<Outcome> outcome;
            std::thread searching([&] { outcome.set_value(run(runtime, program)); });
            const bool underWay = platform::testing::eventuallyWhileWorking(
                [&] { return kit::measurement::MSRRegexRequestsSent() >= expected; });
            platform::stopAllWork();
            searching.join();
            platform::resumeAllWork();
            const std::string label = std::to_string(c.text.size()) + " units, " + c.pattern.substr(0, 30);
            ASSERT_TRUE(underWay) << label;
            EXPECT_EQ(outcome.get_future().get().text(), "error:18") << label;
            EXPECT_LT(stateOf(runtime).meterUsed, limits::meterUnitsPerRun) << label;
            EXPECT_LT(stateOf(runtime).regexTime, std::chrono::seconds(30)) << label;
        }
    }
}

// The quit's start (platform::requestStop), not only its end, stops a
// search under way: given 20 s (the run's time, set long), the search ends
// at the quit with error 18 and its meter not spent.
TEST(StringMethods, TheQuitsStartStopsASearchUnderWay) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    const HostileSearch c = hostileBoundarySearches().front();
    MSRPRuntime runtime;
    runtime.objectManager().executionState().regexTimeLimit = std::chrono::seconds(20);
    runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
    const std::string program = R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))";
    const std::uint64_t sent = kit::measurement::MSRRegexRequestsSent();
    std::promise<Outcome> outcome;
    std::thread searching([&] { outcome.set_value(run(runtime, program)); });
    const bool underWay =
        platform::testing::eventuallyWhileWorking([&] { return kit::measurement::MSRRegexRequestsSent() > sent; });
    platform::requestStop();
    searching.join();
    platform::resumeAllWork();
    ASSERT_TRUE(underWay);
    EXPECT_EQ(outcome.get_future().get().text(), "error:18");
    EXPECT_LT(stateOf(runtime).meterUsed, limits::meterUnitsPerRun);
    EXPECT_LT(stateOf(runtime).regexTime, std::chrono::seconds(10));
}

// A search whose helper reaches its memory bound (set small here: the text
// alone passes it) ends the run with error 18, as a search cut off for its
// time does; the next run, under the ordinary bound, searches.
TEST(StringMethods, ASearchPastTheHelpersMemoryEndsWithTheRunsLimit) {
    // The search under the ordinary bound is not cut off for its cost
    // however slow the machine.
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRPRuntime runtime;
    declareString(runtime, std::size_t{1} << 20, u'a');
    {
        const kit::measurement::MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 "b")))").text(), "error:18");
    }
    runtime.resetInstructionCount();
    // A helper under the ordinary bound, started before the run.
    kit::measurement::testing::startIdleRegexHelper();
    EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 "b")))").text(), "n:-1");
}

// ICU's own answer for the first match of `pattern` in `text`: its start,
// -1 for none.
std::int32_t icuSearch(const std::u16string& pattern, const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression* regex = uregex_open(reinterpret_cast<const UChar*>(pattern.data()),
                                            static_cast<int32_t>(pattern.size()), 0, &parseError, &status);
    uregex_setText(regex, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
    std::int32_t start = -1;
    if (uregex_find(regex, 0, &status) && U_SUCCESS(status)) {
        start = uregex_start(regex, 0, &status);
    }
    uregex_close(regex);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return start;
}

std::u16string wide(std::string_view narrowText) { return std::u16string(narrowText.begin(), narrowText.end()); }

// Ordinary patterns run, with and without (?i), and give ICU's answer. The
// CPU clock stands still and each run may search for a minute (an address
// pattern on text under stacked marks takes ICU some 100 ms), so a busy
// machine changes nothing.
TEST(StringMethods, OrdinaryPatternsGiveICUsAnswer) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const kit::measurement::testing::OrdinaryRegexCases cases = kit::measurement::testing::ordinaryRegexCases();
    std::vector<std::u16string> texts;
    for (const std::string& text : cases.texts) {
        const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
        texts.emplace_back(reinterpret_cast<const char16_t*>(units.getBuffer()), units.length());
    }
    for (const std::string& unflagged : cases.patterns) {
        for (const char* flags : {"", "(?i)"}) {
            const std::string unescaped = flags + unflagged;
            // The pattern as a program writes it: its backslashes escaped.
            std::string pattern;
            for (const char unit : unescaped) {
                pattern += unit == '\\' ? std::string("\\\\") : std::string(1, unit);
            }
            for (const std::u16string& text : texts) {
                MSRPRuntime runtime;
                runtime.objectManager().executionState().regexTimeLimit = std::chrono::minutes(1);
                runtime.globalScope().addValue(makeRef<MSRPStringValue>(text), u"s");
                const std::string label = pattern.substr(0, 40) + " on " + std::to_string(text.size()) + " units";
                EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 ")" + pattern + R"(")))").text(),
                          "n:" + std::to_string(icuSearch(wide(unescaped), text)))
                    << label;
            }
        }
    }
}

// The program quits while a script runs a regular expression on the
// worker: the expression ends at once, the run with code 18, and the quit
// waits for no more of it.
TEST(StringMethods, AQuitStopsARunningRegularExpression) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    // Hands the script its pattern once the quit has begun, having said
    // that the script is about to search.
    class PatternAtQuit final : public MSRPNativeFunctionValue {
    public:
        PatternAtQuit(std::promise<void>& searching, std::u16string pattern)
            : MSRPNativeFunctionValue(u"patternAtQuit"), searching_(&searching), pattern_(std::move(pattern)) {}
        ValueRef invokeWithArguments(const ValueList&, MSRPScope& scope, ScriptError&) override {
            searching_->set_value();
            (void)platform::testing::eventuallyWhileWorking([] { return platform::workStopped(); });
            return makeRef<MSRPStringValue>(pattern_, scope.executionState());
        }

    private:
        std::promise<void>* searching_;
        std::u16string pattern_;
    };
    std::promise<void> searching;
    std::optional<kit::KitContext> context(std::in_place);
    auto worker = std::make_shared<platform::SerialQueue>("script-quit");
    MSRPRuntime runtime;
    declareString(runtime, std::size_t{1} << 20, u'a');
    runtime.globalScope().addValue(makeRef<PatternAtQuit>(searching, u"(?i)" + std::u16string(100, u'a') + u"b"),
                                   u"patternAtQuit");
    std::optional<Outcome> outcome;
    worker->async([&] {
        // The worker's CPU clock stands still: only the quit stops the search.
        const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
        outcome = run(runtime, R"((2 (15 "s") "search" (7 (patternAtQuit))))");
    });
    ASSERT_TRUE(platform::testing::readyWhileWorking(searching.get_future()));
    context->shutdown();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->text(), "error:18");
    // Stopped by the quit, long before the meter ran out.
    EXPECT_LT(stateOf(runtime).meterUsed, limits::meterUnitsPerRun / 10);
}

}  // namespace
}  // namespace script_test
