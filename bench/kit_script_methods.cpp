// Array and string method speed: ns per element for "indexOf", "join",
// "split" and "sort" without a comparator on 100,000 elements, and "sort" with
// a script comparator on 5,000 (aim: under 0.2 s; the instruction limit allows
// about 150,000 comparator calls). Then the CPU time of the costliest
// regular-expression programs, each one run as for one event (aim: each ends,
// with error 18 where it runs out, within 0.5 s): backtracking, costly
// compiling, long literal runs, literal groups in loops, grapheme clusters
// and back references on texts of up to 2^20 units.
#include "kit/measurement/script/MSRPArrayValue.h"
#include "kit/measurement/script/ScriptRuntime.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kit::measurement::script;

ValueRef text(std::u16string value) { return makeRef<MSRPStringValue>(std::move(value)); }

ValueRef statement(std::u16string name, ValueList arguments) {
    return makeRef<MSRPStatementValue>(std::move(name), std::move(arguments));
}

// (2 (15 receiver) method (7 arguments...))
ValueRef methodCall(std::u16string receiver, std::u16string method, ValueList arguments) {
    return statement(u"2", {statement(u"15", {text(std::move(receiver))}), text(std::move(method)),
                            statement(u"7", std::move(arguments))});
}

struct Timing {
    double seconds = 1e9;
    int errorCode = 0;
};

// The best of a few runs, each a fresh run of the runtime.
Timing best(MSRPRuntime& runtime, const ValueRef& program, int repetitions) {
    Timing timing;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        runtime.resetInstructionCount();
        ScriptError error;
        auto start = std::chrono::steady_clock::now();
        ValueRef result = runtime.executeValues(std::span<const ValueRef>(&program, 1), error);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        timing.seconds = std::min(timing.seconds, seconds);
        timing.errorCode = error ? error->code() : 0;
        result = nullptr;
        runtime.collectGarbage();
    }
    return timing;
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

ValueRef number(double value) { return makeRef<MSRPNumberValue>(value); }

// for (i = 0; i < calls; i = i + 1) { receiver.method(pattern) }, where the
// pattern may be a statement reading "i"; the receiver is a variable's name.
std::vector<ValueRef> regexLoop(double calls, std::u16string receiver, std::u16string method, ValueRef pattern) {
    ValueRef i = statement(u"15", {text(u"i")});
    return {
        statement(u"41", {text(u"i")}), statement(u"3", {text(u"i"), number(0)}),
        statement(u"42",
                  {statement(u"23", {i, number(calls)}), statement(u"3", {text(u"i"), statement(u"0", {i, number(1)})}),
                   ValueRef(MSRPBooleanValue::booleanValueWithBool(false)),
                   statement(u"46", {methodCall(std::move(receiver), std::move(method), {std::move(pattern)})})})};
}

// One run of the program, as for one event: its CPU time and how it ended.
void reportRegex(MSRPRuntime& runtime, const char* name, const std::vector<ValueRef>& program) {
    runtime.resetInstructionCount();
    ScriptError error;
    double start = cpuSeconds();
    ValueRef result = runtime.executeValues(program, error);
    double seconds = cpuSeconds() - start;
    const ExecutionState& state = runtime.objectManager().executionState();
    std::printf("%-58s %7.3f s CPU  %s, %.3f s in the regex helper, %d evaluations\n", name, seconds,
                error ? ("error " + std::to_string(error->code())).c_str() : "ended",
                std::chrono::duration<double>(state.regexTime).count(), runtime.getInstructionCount());
    result = nullptr;
    runtime.collectGarbage();
}

void report(const char* name, const Timing& timing, std::size_t elements) {
    std::printf("%-34s %8.3f ms  %7.1f ns per element%s\n", name, timing.seconds * 1e3,
                timing.seconds * 1e9 / static_cast<double>(elements),
                timing.errorCode != 0 ? "  (ended with an error)" : "");
}

}  // namespace

int main() {
    constexpr std::size_t count = 100000;
    constexpr std::size_t comparatorCount = 5000;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> draw(0, 1e6);

    MSRPRuntime runtime;
    ValueList numbers;
    for (std::size_t position = 0; position < count; ++position) {
        numbers.push_back(makeRef<MSRPNumberValue>(std::floor(draw(random))));
    }
    runtime.globalScope().addValue(makeRef<MSRPArrayValue>(numbers), u"numbers");
    ValueList few(numbers.begin(), numbers.begin() + comparatorCount);
    runtime.globalScope().addValue(makeRef<MSRPArrayValue>(few), u"few");
    std::u16string list;
    for (std::size_t position = 0; position < count; ++position) {
        list += position == 0 ? u"abc" : u",abc";
    }
    runtime.globalScope().addValue(text(list), u"list");

    report("indexOf (missing value)", best(runtime, methodCall(u"numbers", u"indexOf", {text(u"missing")}), 5), count);
    report("join", best(runtime, methodCall(u"numbers", u"join", {text(u",")}), 5), count);
    report("split", best(runtime, methodCall(u"list", u"split", {text(u",")}), 5), count);
    // Each run sorts a fresh copy, so no run sees sorted input.
    ValueRef copyThenSort = statement(u"2", {methodCall(u"numbers", u"slice", {}), text(u"sort"), statement(u"7", {})});
    report("sort without a comparator", best(runtime, copyThenSort, 3), count);

    // function (x, y) { return x - y; }
    ValueRef comparator = statement(
        u"51",
        {text(u""), statement(u"7", {text(u"x"), text(u"y")}),
         statement(u"36", {statement(u"37", {statement(u"15", {text(u"x")}), statement(u"15", {text(u"y")})})})});
    ValueRef copyThenSortWith =
        statement(u"2", {methodCall(u"few", u"slice", {}), text(u"sort"), statement(u"7", {comparator})});
    Timing withComparator = best(runtime, copyThenSortWith, 3);
    report("sort with a script comparator", withComparator, comparatorCount);
    std::printf("sort of %zu with a script comparator: %.3f s (aim: under 0.2 s)\n", comparatorCount,
                withComparator.seconds);

    std::printf("\nRegular-expression programs, one run each (aim: within 0.5 s of CPU):\n");
    MSRPRuntime regexRuntime;
    regexRuntime.globalScope().addValue(text(std::u16string(28, u'a') + u"X"), u"backtracking28");
    regexRuntime.globalScope().addValue(text(std::u16string(14, u'a') + u"X"), u"backtracking14");
    regexRuntime.globalScope().addValue(text(u"ab12cd34"), u"digits");
    regexRuntime.globalScope().addValue(text(u"a"), u"one");
    const std::u16string backtracking28 = u"backtracking28";
    const std::u16string backtracking14 = u"backtracking14";
    reportRegex(regexRuntime, "50,000 x match (a|aa)+$ on 28 a and X",
                regexLoop(50000, backtracking28, u"match", text(u"(a|aa)+$")));
    reportRegex(regexRuntime, "50,000 x search (a|aa)+$ on 28 a and X",
                regexLoop(50000, backtracking28, u"search", text(u"(a|aa)+$")));
    reportRegex(regexRuntime, "50,000 x match (a|aa)+$ on 14 a and X (under a step)",
                regexLoop(50000, backtracking14, u"match", text(u"(a|aa)+$")));
    reportRegex(regexRuntime, "50,000 x match [0-9]+ on ab12cd34",
                regexLoop(50000, u"digits", u"match", text(u"[0-9]+")));
    // A new pattern each call, each closing a set over case when compiled.
    reportRegex(
        regexRuntime, "50,000 x match (?i)[\\p{Any}] and the count (new each call)",
        regexLoop(50000, u"one", u"match", statement(u"0", {text(u"(?i)[\\p{Any}]"), statement(u"15", {text(u"i")})})));
    std::u16string sets;
    for (int piece = 0; piece < 40; ++piece) {
        sets += u"(?i)[\\p{Any}]";
    }
    reportRegex(regexRuntime, "50,000 x match 40 x (?i)[\\p{Any}]", regexLoop(50000, u"one", u"match", text(sets)));
    // Compiling some constructs takes time quadratic in the pattern's length.
    std::u16string quadratic;
    while (quadratic.size() < 30000) {
        quadratic += u"(a){3}";
    }
    reportRegex(regexRuntime, "50,000 x match 5,000 x (a){3} (30,000 units)",
                regexLoop(50000, u"one", u"match", text(quadratic)));
    std::u16string longer = quadratic;
    while (longer.size() < 40000) {
        longer += u"(a){3}";
    }
    reportRegex(regexRuntime, "50,000 x match (a){3} of 40,000 units (over the meter)",
                regexLoop(50000, u"one", u"match", text(longer)));

    // Work the engine does without counting steps: comparing a literal run of
    // the pattern at each start position, and back references.
    regexRuntime.globalScope().addValue(text(std::u16string(std::size_t{1} << 20, u'a')), u"long");
    regexRuntime.globalScope().addValue(text(std::u16string(2000, u'a')), u"medium");
    const std::u16string literal4000 = std::u16string(4000, u'a') + u"b";
    const std::u16string literal250 = std::u16string(250, u'a') + u"b";
    reportRegex(regexRuntime, "1 x search (?i) 4,000 a and b on 2^20 a",
                regexLoop(1, u"long", u"search", text(u"(?i)" + literal4000)));
    reportRegex(regexRuntime, "1 x search 4,000 a and b on 2^20 a",
                regexLoop(1, u"long", u"search", text(literal4000)));
    reportRegex(regexRuntime, "100 x search (?i) 250 a and b on 2^20 a",
                regexLoop(100, u"long", u"search", text(u"(?i)" + literal250)));
    reportRegex(regexRuntime, "100 x search 250 a and b on 2^20 a",
                regexLoop(100, u"long", u"search", text(literal250)));
    reportRegex(regexRuntime, "100 x search [ab]a{250} on 2^20 a",
                regexLoop(100, u"long", u"search", text(u"[ab]a{250}b")));
    reportRegex(regexRuntime, "1,000 x search (a*)\\1b on 2,000 a",
                regexLoop(1000, u"medium", u"search", text(u"(a*)\\1b")));
    reportRegex(regexRuntime, "1,000 x search (?i)(a*)\\1b on 2,000 a",
                regexLoop(1000, u"medium", u"search", text(u"(?i)(a*)\\1b")));
    reportRegex(regexRuntime, "1 x search (?i)(a*)\\1b on 2^20 a",
                regexLoop(1, u"long", u"search", text(u"(?i)(a*)\\1b")));
    reportRegex(regexRuntime, "100 x search a*b on 2^20 a", regexLoop(100, u"long", u"search", text(u"a*b")));

    // Steps that each do far more work than most: a literal group inside a
    // loop (compared whole in one step), an alternation that compares a long
    // literal before giving it up, grapheme clusters, back references.
    const auto repeated = [](std::u16string_view part, std::size_t copies) {
        std::u16string whole;
        for (std::size_t copy = 0; copy < copies; ++copy) {
            whole += part;
        }
        return whole;
    };
    regexRuntime.globalScope().addValue(text(repeated(u"aB", 30000)), u"aB60000");
    regexRuntime.globalScope().addValue(text(repeated(u"aB", 90000)), u"aB180000");
    regexRuntime.globalScope().addValue(text(std::u16string(60000, u'a')), u"a60000");
    regexRuntime.globalScope().addValue(text(std::u16string(100000, u'a')), u"a100000");
    regexRuntime.globalScope().addValue(text(u"a" + std::u16string(100000, u'\u0301')), u"marks");
    regexRuntime.globalScope().addValue(text(std::u16string(450, u'a')), u"a450");
    regexRuntime.globalScope().addValue(text(std::u16string(4000, u'a')), u"a4000");
    const struct {
        const char* label;
        double calls;
        const char16_t* receiver;
        std::u16string pattern;
    } costlySteps[] = {
        {"2 x search (?i)(?:ab x 50)*+z on 60,000 of aB", 2, u"aB60000", u"(?i)(?:" + repeated(u"ab", 50) + u")*+z"},
        {"2 x search (?i)(?:ab x 450)*+z on 180,000 of aB", 2, u"aB180000",
         u"(?i)(?:" + repeated(u"ab", 450) + u")*+z"},
        {"2 x search \\X*+Y on 60,000 a", 2, u"a60000", u"\\X*+Y"},
        {"2 x search (?:\\X|\\x{301})*Y on a and 100,000 marks", 2, u"marks", u"(?:\\X|\\x{301})*Y"},
        {"2 x search (?i)(?:a x 199 c|a)*z on 100,000 a", 2, u"a100000",
         u"(?i)(?:" + std::u16string(199, u'a') + u"c|a)*z"},
        {"2 x search (?:a x 1,999 c|a)*z on 100,000 a", 2, u"a100000", u"(?:" + std::u16string(1999, u'a') + u"c|a)*z"},
        {"1,000 x search (?i)(a*)\\1\\1X on 450 a", 1000, u"a450", u"(?i)(a*)\\1\\1X"},
        {"1,000 x search (a*)\\1\\1X on 4,000 a", 1000, u"a4000", u"(a*)\\1\\1X"},
        {"1 x search (a*)\\1\\1X on 2^20 a (refused)", 1, u"long", u"(a*)\\1\\1X"},
    };
    for (const auto& shape : costlySteps) {
        reportRegex(regexRuntime, shape.label, regexLoop(shape.calls, shape.receiver, u"search", text(shape.pattern)));
    }
    return 0;
}
