#include "ProgressWait.h"
#include "ScriptTestSupport.h"
#include "TickingCPUClock.h"
#include "kit/core/KitContext.h"
#include "kit/measurement/script/MSRPMethodEvaluators.h"
#include "kit/measurement/script/ScriptModules.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>
#include <unicode/utypes.h>

#include <algorithm>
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
// stands still: only a refusal or the run's meter could stop them, and the
// meter charges each start position for the pattern's longest literal run,
// not for every name it lists.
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
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))").text(), c.expected)
            << c.text.size() << " units, " << c.pattern.substr(0, 40);
    }
}

TEST(StringMethods, DeepBacktrackingEndsWithTheStackOverflow) {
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

// The CPU clock stands still: what stops the calls is the meter, however
// slow the machine.
TEST(StringMethods, RegularExpressionsDrawOnTheRunsBudget) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const struct {
        int calls;
        const char* method;
        int length;
    } cases[] = {
        // About a hundred engine steps each: the run pays for them all.
        {100, "match", 24},
        {100, "search", 24},
        // Under one engine step each: every call pays for the step it begins.
        {6000, "match", 14},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        std::string program = regexLoop(c.calls, c.method, backtracking(c.length), "(a|aa)+$");
        EXPECT_EQ(run(runtime, program).text(), "error:18") << program;
        // It stopped part of the way, having spent the meter.
        double callsMade = std::stod(loopCount(runtime).substr(2));
        EXPECT_LT(callsMade, c.calls * 0.8) << program;
        EXPECT_GT(callsMade, 0) << program;
        EXPECT_GT(stateOf(runtime).meterUsed, limits::meterUnitsPerRun) << program;
        EXPECT_LT(runtime.getInstructionCount(), 100000) << program;
    }
}

// The CPU clock moves on a microsecond at each reading: the run's time grows
// with its work, far from its bound, on any machine.
TEST(StringMethods, RegularExpressionCostIsSharedWithinARunAndResetForTheNext) {
    const kit::measurement::testing::TickingCPUClock clock(std::chrono::microseconds(1));
    MSRPRuntime runtime;
    // Some two hundred steps, a small part of the meter and of the run's time.
    const std::string program = regexLoop(2, "match", backtracking(24), "(a|aa)+$");
    EXPECT_EQ(run(runtime, program).text(), "null");
    EXPECT_EQ(loopCount(runtime), "n:2");
    const std::uint64_t steps = stateOf(runtime).regexSteps;
    const std::uint64_t used = stateOf(runtime).meterUsed;
    const std::chrono::nanoseconds time = stateOf(runtime).regexTime;
    EXPECT_GE(steps, 2u * 100);
    EXPECT_GT(time, std::chrono::nanoseconds(0));
    // Within the same run, a second pass adds to both.
    EXPECT_EQ(run(runtime, program).text(), "null");
    EXPECT_EQ(stateOf(runtime).regexSteps, 2 * steps);
    EXPECT_GT(stateOf(runtime).meterUsed, 2 * used - used / 10);
    EXPECT_GT(stateOf(runtime).regexTime, time);
    // A new run starts afresh and pays the same again.
    runtime.resetInstructionCount();
    EXPECT_EQ(stateOf(runtime).regexSteps, 0u);
    EXPECT_EQ(stateOf(runtime).regexTime, std::chrono::nanoseconds(0));
    EXPECT_EQ(run(runtime, program).text(), "null");
    EXPECT_EQ(stateOf(runtime).regexSteps, steps);
    // Many passes in one program: one run, which runs out.
    runtime.resetInstructionCount();
    EXPECT_EQ(run(runtime, regexLoop(50, "match", backtracking(24), "(a|aa)+$")).text(), "error:18");
}

// The CPU clock stands still: the charge stops the compiling on any machine.
TEST(StringMethods, CompilingIsChargedBeforeItStarts) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    // Each case-insensitive set is closed over case while compiling: a few
    // hundred of them would take far longer than a run may. Free spacing
    // lets a later flag group be spelt with spaces.
    for (const char* start : {R"((?i))", R"((?x)( ?i))", R"((?x)(? i))", R"((?s-i)(?i:))"}) {
        std::string pattern = start;
        for (int count = 0; count < 100; ++count) {
            pattern += R"([\\p{Any}])";
        }
        MSRPRuntime runtime;
        EXPECT_EQ(run(runtime, R"((2 "a" "match" (7 ")" + pattern + R"(")))").text(), "error:18") << start;
        EXPECT_EQ(stateOf(runtime).regexSteps, 0u);
    }
    MSRPRuntime runtime;
    // A pattern long enough to compile slowly, even without sets.
    runtime.resetInstructionCount();
    declareString(runtime, 40000, u'a');
    EXPECT_EQ(run(runtime, R"((2 "a" "search" (7 (15 "s"))))").text(), "error:18");
}

// The CPU clock stands still: only the meter could stop them.
TEST(StringMethods, OrdinaryRegularExpressionProgramsRun) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRPRuntime runtime;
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

// Work the engine does without counting steps: a literal run of the pattern
// compared at each start position, back references compared after each step.
// However long the text, such calls end with the run's meter (the CPU clock
// stands still, so nothing else ends them on a slow machine).
TEST(StringMethods, LiteralRunsAndBackReferencesEndWithTheMeter) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const std::string literal4000 = std::string(4000, 'a') + "b";
    const std::string literal250 = std::string(250, 'a') + "b";
    const struct {
        std::size_t length;
        int calls;
        std::string pattern;
    } cases[] = {
        {std::size_t{1} << 20, 1, "(?i)" + literal4000},
        {std::size_t{1} << 20, 1, literal4000},
        {std::size_t{1} << 20, 100, "(?i)" + literal250},
        {std::size_t{1} << 20, 100, literal250},
        {2000, 1000, R"((a*)\\1b)"},
        {2000, 1000, R"((?i)(a*)\\1b)"},
        {std::size_t{1} << 20, 1, R"((?i)(a*)\\1b)"},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        declareString(runtime, c.length, u'a');
        const std::string program = R"((41 "i" "r") (3 "i" 0) (42 (23 (15 "i") )" + std::to_string(c.calls) +
                                    R"() (3 "i" (0 (15 "i") 1)) false (46 (3 "r" (2 (15 "s") "search" (7 ")" +
                                    c.pattern + R"("))))) (15 "r"))";
        const std::string label =
            std::to_string(c.length) + " units, " + std::to_string(c.calls) + " calls of " + c.pattern.substr(0, 40);
        EXPECT_EQ(run(runtime, program).text(), "error:18") << label;
        EXPECT_GT(stateOf(runtime).meterUsed, limits::meterUnitsPerRun) << label;
        // It ran out within the calls, not after them.
        if (c.calls > 1) {
            EXPECT_LT(std::stod(loopCount(runtime).substr(2)), c.calls * 0.8) << label;
        }
    }
}

// Shapes where one engine step does far more work than most: a long literal
// group inside a loop, an alternation that compares a long literal before
// giving it up, back references, grapheme clusters. Whatever the shape, one
// run's regular expressions end within about half a second of CPU, with
// error 18. The CPU clock moves on a millisecond at each reading.
TEST(StringMethods, CostlyShapesEndWithinTheRunsTime) {
    const struct {
        std::u16string text;
        std::string pattern;
        int calls;
        const char* ending = "error:18";
    } cases[] = {
        {repeated<std::u16string>(u"aB", 30000), "(?i)(?:" + repeated<std::string>("ab", 50) + ")*+z", 2},
        {repeated<std::u16string>(u"aB", 90000), "(?i)(?:" + repeated<std::string>("ab", 450) + ")*+z", 2},
        {std::u16string(60000, u'a'), R"(\\X*+Y)", 2},
        {u"a" + std::u16string(100000, u'\u0301'), R"((?:\\X|\\x{301})*Y)", 2},
        {std::u16string(100000, u'a'), "(?i)(?:" + std::string(199, 'a') + "c|a)*z", 2},
        {std::u16string(100000, u'a'), "(?:" + std::string(1999, 'a') + "c|a)*z", 2},
        {std::u16string(450, u'a'), R"((?i)(a*)\\1\\1X)", 1000},
        {std::u16string(4000, u'a'), R"((a*)\\1\\1X)", 1000},
        {std::u16string(std::size_t{1} << 20, u'a'), R"((a*)\\1\\1X)", 1},
        {std::u16string(std::size_t{1} << 20, u'a'), "(?i)" + std::string(4000, 'a') + "b", 1},
        // Backtracking without end, charged little per position.
        {std::u16string(40, u'a') + u"X", "(a+)+$", 1},
        {std::u16string(200, u'a'), "(.*a){25}x", 1},
        // A back reference on a long text: each step may compare what its
        // group took after each operation.
        {std::u16string(100000, u'a'), R"((.*)\\1x)", 1},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        const std::string program = R"((41 "i" "r") (3 "i" 0) (42 (23 (15 "i") )" + std::to_string(c.calls) +
                                    R"() (3 "i" (0 (15 "i") 1)) false (46 (3 "r" (2 (15 "s") "search" (7 ")" +
                                    c.pattern + R"("))))) (15 "r"))";
        const std::string label = std::to_string(c.text.size()) + " units, " + c.pattern.substr(0, 40);
        const kit::measurement::testing::TickingCPUClock clock(std::chrono::milliseconds(1));
        EXPECT_EQ(run(runtime, program).text(), c.ending) << label;
        EXPECT_LT(clock.now(), std::chrono::milliseconds(500)) << label;
    }
}

// Loops inside lookaheads that may run again: each engine operation may scan
// the rest of the text, and ten thousand of them come between two of the
// engine's callbacks. On these texts one step alone could outlast the run's
// time, so the search is refused before the engine starts, with error 18,
// also on a text the program built itself. The CPU clock leaps a second at
// each reading: a search that started would run one step.
TEST(StringMethods, LoopsInLookaheadsThatScanTheTextAreRefusedOnLongTexts) {
    const std::u16string million(1000000, u'a');
    const std::u16string hundredThousand(100000, u'a');
    const std::string doubled = R"((41 "i") (3 "i" 0) (42 (23 (15 "i") 18) (3 "i" (0 (15 "i") 1)) false )"
                                R"((46 (3 "s" (0 (15 "s") (15 "s"))))))";
    const struct {
        std::u16string text;
        std::string pattern;
        std::string before = "";
    } cases[] = {
        {million, "(?:(?=.*a).)*z"},
        {million, "(?:(?=[a-z]*a).)*z"},
        {million, "(?:(?=[^z]*a).)*z"},
        {million, "(?:(?=(.*))a)*z"},
        {hundredThousand, "(?:(?=.*a).)*z"},
        {hundredThousand, "a*(?=.*a)b"},
        {hundredThousand, "(?:(?>[^z]*)a|a)*z"},
        // "aaa" doubled 18 times: 786,432 units.
        {u"aaa", "(?:(?=.*a).)*z", doubled},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        const std::string label = std::to_string(c.text.size()) + " units, " + c.pattern;
        const kit::measurement::testing::TickingCPUClock clock(std::chrono::seconds(1));
        EXPECT_EQ(run(runtime, c.before + R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))").text(), "error:18")
            << label;
        EXPECT_EQ(stateOf(runtime).regexSteps, 0u) << label;
    }
}

// Shapes whose structure the pattern's text hides: under free spacing the
// engine still reads "( ?=", "(? =" and "* +" as a lookahead and a
// possessive quantifier, and a comment or an empty quote may stand inside
// one; these count as loops in lookarounds that may run again. A word
// boundary under "w" segments the text's words by dictionary within one
// operation, which counts by the text's length; and where the text holds
// words found by dictionary, each boundary test may segment it anew (ICU
// keeps only the last stretch it segmented, and tests that alternate
// between two stretches of Han on 4,001 units once ran 2.4 s between two
// callbacks). An empty quote hides a case flag ("(\Q\E?i)", "(?\Q\Ei)"),
// which makes each compared unit dearer. On these texts one step could
// outlast the run's time: each search is refused before it starts (it never
// reads the CPU clock), with error 18.
TEST(StringMethods, HiddenLookaroundsAndDictionaryBoundariesAreRefusedOnLongTexts) {
    const std::u16string bees = std::u16string((std::size_t{1} << 20) - 1, u'b') + u"a";
    const std::u16string han(std::size_t{1} << 20, u'\u4e2d');
    const std::u16string twoHanRuns = std::u16string(2000, u'\u4e2d') + u" " + std::u16string(2000, u'\u4e2d');
    const std::u16string many(16000, u'a');
    const struct {
        std::u16string text;
        std::string pattern;
    } cases[] = {
        {bees, "(?x)(?:( ?=.*a).)*z"},
        {bees, "(?x)(?:(? =.*a).)*z"},
        {bees, "(?x)(?:.* +a|b)*z"},
        {bees, "(?x:(?:( ?=.*a).)*z)"},
        {bees, "(?x)(?:(#c\\n?=.*a).)*z"},
        {bees, R"((?:(\\Q\\E?=.*a).)*z)"},
        {han, R"((?w)\\b.Q)"},
        {han, R"((?x)( ?w)\\B.Q)"},
        {twoHanRuns, R"((?w)(?:(?=.*\\b.)\\b\\p{Han}+?)*X)"},
        {many, R"((\\Q\\E?i))" + std::string(16000, 'a') + "b"},
        {many, R"((?\\Q\\Ei))" + std::string(16000, 'a') + "b"},
        {many, R"((?s\\Q\\Ei))" + std::string(16000, 'a') + "b"},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        const std::string label = std::to_string(c.text.size()) + " units, " + c.pattern.substr(0, 40);
        const kit::measurement::testing::TickingCPUClock clock(std::chrono::seconds(1));
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))").text(), "error:18") << label;
        EXPECT_EQ(clock.now(), std::chrono::nanoseconds(0)) << label;
    }
}

// A word boundary ("\b", "\B") tested after a run of marks that extend the
// character before them (U+0301) or of format characters (U+00AD) walks
// back over the whole run, within one engine operation, to find the
// character the boundary follows; each of a step's operations may be such
// a test, as may each boundary the pattern holds between two operations
// (100,000 marks once cost 0.45 ms a test, 2.2 s between two callbacks).
// On these texts one step could outlast the run's time: each search is
// refused before it starts (it never reads the CPU clock), with error 18,
// where case is ignored, at the text's end, behind a grapheme cluster that
// takes the run in one operation (no callback comes at all before the
// boundaries), and on a text the program built itself by doubling. The CPU
// clock leaps a second at each reading: a search that started would read it.
TEST(StringMethods, WordBoundariesAfterLongRunsOfMarksAreRefused) {
    const std::u16string marks = u"a" + std::u16string(100000, u'\u0301') + u"bc";
    const std::u16string softHyphens = u"a" + std::u16string(100000, u'\u00ad') + u"bc";
    const std::u16string endingInMarks = u"a" + std::u16string(100000, u'\u0301');
    // A mark doubled 17 times, between "a" and "bc": 131,075 units.
    const std::string doubled = R"((41 "i") (3 "i" 0) (42 (23 (15 "i") 17) (3 "i" (0 (15 "i") 1)) false )"
                                R"((46 (3 "s" (0 (15 "s") (15 "s"))))) (3 "s" (0 (0 "a" (15 "s")) "bc")))";
    const struct {
        std::u16string text;
        std::string pattern;
        std::string before = "";
    } cases[] = {
        {marks, R"((?:\\B){4900}b)"},
        {marks, R"((?i)(?:\\B){4900}b)"},
        {marks, R"((?:\\B\\B\\B\\B\\B){980}b)"},
        {softHyphens, R"((?:\\B){4900}bQ)"},
        {endingInMarks, R"((?:\\b){4900}$)"},
        {marks, R"(\\X(?:\\B){4900}b)"},
        {u"\u0301", R"((?:\\B){4900}b)", doubled},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        const std::string label = std::to_string(c.text.size()) + " units, " + c.pattern;
        const kit::measurement::testing::TickingCPUClock clock(std::chrono::seconds(1));
        EXPECT_EQ(run(runtime, c.before + R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))").text(), "error:18")
            << label;
        EXPECT_EQ(clock.now(), std::chrono::nanoseconds(0)) << label;
        EXPECT_EQ(stateOf(runtime).regexSteps, 0u) << label;
    }
}

// Ordinary searches of the same text run before such a search (the CPU
// clock stands still, so only a refusal stops one), and the run ends at it
// with error 18 rather than spending seconds between two callbacks; the
// same boundaries after a short run of marks search.
TEST(StringMethods, WordBoundariesAfterLongRunsOfMarksAreRefusedAfterOrdinarySearches) {
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    std::string ordinary;
    for (int search = 0; search < 9; ++search) {
        ordinary += R"((2 (15 "s") "search" (7 "bc")) )";
    }
    const struct {
        std::u16string text;
        const char* expected;
    } cases[] = {
        {u"a" + std::u16string(100000, u'\u0301') + u"bc", "error:18"},
        {u"a" + std::u16string(10, u'\u0301') + u"bc", "n:11"},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(c.text), u"s");
        EXPECT_EQ(run(runtime, ordinary + R"((2 (15 "s") "search" (7 "(?:\\B){4900}b")))").text(), c.expected)
            << c.text.size();
    }
}

// A quit that has begun while such a search would run: the engine calls
// back nowhere before it has tested every boundary of "\X(?:\B){4900}b"
// (the cluster takes the run of marks in one operation), so the quit would
// wait for all of them; the search is refused before it starts instead.
TEST(StringMethods, AQuitNeverWaitsOnWordBoundariesAfterALongRunOfMarks) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    const kit::measurement::testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRPRuntime runtime;
    runtime.globalScope().addValue(makeRef<MSRPStringValue>(u"a" + std::u16string(100000, u'\u0301') + u"bc"), u"s");
    platform::stopAllWork();
    EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 "\\X(?:\\B){4900}b")))").text(), "error:18");
    EXPECT_EQ(stateOf(runtime).regexSteps, 0u);
}

// Compiling cannot be stopped, and closing a set over case makes it far
// dearer: an empty quote that hides a case flag, between "(" and "?",
// between "?" and the letters, or among them, counts as folding, so a
// pattern of forty sets is refused before it compiles, with error 18 (800
// such sets once compiled for 1.4 s of CPU). The same sets without the
// quote compile and search. The CPU clock stands still.
TEST(StringMethods, AnEmptyQuoteThatHidesACaseFlagMakesCompilingDear) {
    const kit::measurement::testing::TickingCPUClock clock(std::chrono::nanoseconds(0));
    const std::string sets = repeated<std::string>(R"([\\p{L}\\p{N}])", 40);
    const struct {
        std::string pattern;
        const char* ending;
    } cases[] = {
        {R"((\\Q\\E?i))" + sets, "error:18"},
        {R"((?\\Q\\Ei))" + sets, "error:18"},
        {R"((?s\\Q\\Ei))" + sets, "error:18"},
        {sets, "n:-1"},
    };
    for (const auto& c : cases) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(u"abc"), u"s");
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 ")" + c.pattern + R"(")))").text(), c.ending)
            << c.pattern.substr(0, 20);
    }
}

// Where one step fits in the run's time, such a search runs, and stops once
// less than a step's time is left, so it never runs past the run's time. The
// CPU clock moves on a millisecond at each reading.
TEST(StringMethods, ASearchStopsWhileAStepStillFitsInTheRunsTime) {
    const kit::measurement::testing::TickingCPUClock clock(std::chrono::milliseconds(1));
    MSRPRuntime runtime;
    declareString(runtime, 1000, u'a');
    EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 "(?:(?=.*a).)*z")))").text(), "error:18");
    // It ran on its time, which stopped it, not the meter.
    EXPECT_GT(stateOf(runtime).regexSteps, 0u);
    EXPECT_GT(stateOf(runtime).regexTime, limits::regexTimePerRun - std::chrono::milliseconds(20));
    EXPECT_LT(stateOf(runtime).regexTime, limits::regexTimePerRun);
}

// What one call that finds nothing is charged, as the only work of its run.
std::uint64_t chargeOfOneSearch(std::size_t length, std::string_view pattern) {
    MSRPRuntime runtime;
    declareString(runtime, length, u'a');
    EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 ")" + std::string(pattern) + R"(")))").text(), "n:-1") << pattern;
    return stateOf(runtime).meterUsed;
}

TEST(StringMethods, TheChargeOfACallGrowsWithTextAndPatternLength) {
    for (const char* start : {"", "(?i)"}) {
        const std::string shorter = start + std::string(200, 'a') + "b";
        const std::string longer = start + std::string(400, 'a') + "b";
        const std::uint64_t base = chargeOfOneSearch(20000, shorter);
        EXPECT_GT(chargeOfOneSearch(40000, shorter), base * 3 / 2) << start;
        EXPECT_GT(chargeOfOneSearch(20000, longer), base * 3 / 2) << start;
    }
    // Case-insensitive comparing is dearer.
    EXPECT_GT(chargeOfOneSearch(20000, "(?i)" + std::string(200, 'a') + "b"),
              chargeOfOneSearch(20000, std::string(200, 'a') + "b") * 2);
    // A back reference may be compared after every step: its steps are
    // dearer on a longer text.
    EXPECT_GT(chargeOfOneSearch(4000, R"((x)\\1)"), chargeOfOneSearch(2000, R"((x)\\1)") * 3 / 2);
    EXPECT_LT(chargeOfOneSearch(4000, R"(\\\\1)"), chargeOfOneSearch(4000, R"((x)\\1)") / 10);
    // So are those of a loop inside a lookahead that may run again, which may
    // scan the rest of the text at each operation (here the search ends
    // within its first step).
    const auto chargeOfLookahead = [](std::size_t length) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(makeRef<MSRPStringValue>(u"z" + std::u16string(length, u'a')), u"s");
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 "(?:(?=.*b).)*z")))").text(), "n:0");
        return stateOf(runtime).meterUsed;
    };
    EXPECT_GT(chargeOfLookahead(4000), chargeOfLookahead(2000) * 3 / 2);
    // And so are those of a word boundary, by the longest run of marks a
    // test may walk back over, not by the text's length.
    const auto chargeOfBoundary = [](std::size_t marks, std::size_t letters) {
        MSRPRuntime runtime;
        runtime.globalScope().addValue(
            makeRef<MSRPStringValue>(u"a" + std::u16string(marks, u'\u0301') + std::u16string(letters, u'b')), u"s");
        EXPECT_EQ(run(runtime, R"((2 (15 "s") "search" (7 "\\Bz")))").text(), "n:-1");
        return stateOf(runtime).meterUsed;
    };
    EXPECT_GT(chargeOfBoundary(2000, 0), chargeOfBoundary(1000, 1000) * 3 / 2);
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
