// CPU time (the thread's and the regular-expression helper's) of single
// searches that one engine step could make long, each run as for one event
// (aim: each ends within 0.45 s of CPU, with error 18 where it is stopped): loops inside lookaheads that scan the rest
// of the text at each step, back references, and the costly shapes of backtracking, long literal runs and grapheme
// clusters, word boundaries after long runs of marks or format characters (each test walks back over the run); then
// ordinary searches of the same kinds on 10 to 100 KB, which run to their
// result.
#include "kit/measurement/script/MSRPArrayValue.h"
#include "kit/measurement/script/ScriptRuntime.h"

#include "MSRRegexTestHooks.h"

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kit::measurement::script;

ValueRef text(std::u16string value) { return makeRef<MSRPStringValue>(std::move(value)); }
ValueRef number(double value) { return makeRef<MSRPNumberValue>(value); }

ValueRef statement(std::u16string name, ValueList arguments) {
    return makeRef<MSRPStatementValue>(std::move(name), std::move(arguments));
}

ValueRef read(std::u16string name) { return statement(u"15", {text(std::move(name))}); }

// s.search(pattern)
ValueRef search(std::u16string pattern) {
    return statement(u"2", {read(u"s"), text(u"search"), statement(u"7", {text(std::move(pattern))})});
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::u16string repeated(std::u16string_view part, std::size_t copies) {
    std::u16string whole;
    for (std::size_t copy = 0; copy < copies; ++copy) {
        whole += part;
    }
    return whole;
}

std::u16string narrowToWide(int value) {
    std::u16string result;
    for (char digit : std::to_string(value)) {
        result += static_cast<char16_t>(digit);
    }
    return result;
}

std::string narrow(std::u16string_view wide) {
    std::string result;
    for (char16_t unit : wide) {
        result += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return result;
}

// The CPU time of this process and of the helpers it ended so far.
double programAndHelpersSeconds() {
    kit::measurement::MSRRegexEndIdleHelpers();
    double seconds = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
            seconds += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
        }
    }
    return seconds;
}

// One run of the program, as for one event, with "s" holding `subject`: its
// CPU time as the run counts it, what the program and its helpers spent in
// all (a helper's start included: the idle ones are ended before and after
// so that theirs is counted), and how it ended.
void report(const char* label, const std::u16string& subject, const std::vector<ValueRef>& program) {
    MSRPRuntime runtime;
    runtime.globalScope().addValue(text(subject), u"s");
    runtime.resetInstructionCount();
    ScriptError error;
    const double everything = programAndHelpersSeconds();
    const double start = cpuSeconds();
    ValueRef result = runtime.executeValues(program, error);
    const double all = programAndHelpersSeconds() - everything;
    // The thread's CPU time and the regular-expression helper's.
    const double seconds = cpuSeconds() - start +
                           std::chrono::duration<double>(runtime.objectManager().executionState().regexTime).count();
    std::string ending = error ? "error " + std::to_string(error->code()) : "ended";
    if (!error) {
        ScriptError ignored;
        ending += ", " + narrow(result->stringValueOrError(ignored));
    }
    std::printf("%-62s %8.1f ms CPU, %8.1f ms program and helpers  %s\n", label, seconds * 1e3, all * 1e3,
                ending.c_str());
}

void reportSearch(const char* label, const std::u16string& subject, std::u16string pattern) {
    report(label, subject, {search(std::move(pattern))});
}

}  // namespace

int main() {
    const std::u16string a1m(1000000, u'a');
    const std::u16string a100k(100000, u'a');

    std::printf("Loops in lookaheads that scan the rest of the text:\n");
    reportSearch("(?:(?=.*a).)*z on 1,000,000 a", a1m, u"(?:(?=.*a).)*z");
    reportSearch("(?:(?=[a-z]*a).)*z on 1,000,000 a", a1m, u"(?:(?=[a-z]*a).)*z");
    reportSearch("(?:(?=[^z]*a).)*z on 1,000,000 a", a1m, u"(?:(?=[^z]*a).)*z");
    reportSearch("(?:(?=(.*))a)*z on 1,000,000 a", a1m, u"(?:(?=(.*))a)*z");
    reportSearch("(?:(?=.*a).)*z on 100,000 a", a100k, u"(?:(?=.*a).)*z");
    // s = "aaa"; 18 times s = s + s; s.search(...)
    report("aaa doubled 18 times, then (?:(?=.*a).)*z", u"aaa",
           {statement(u"41", {text(u"i")}), statement(u"3", {text(u"i"), number(0)}),
            statement(u"42",
                      {statement(u"23", {read(u"i"), number(18)}),
                       statement(u"3", {text(u"i"), statement(u"0", {read(u"i"), number(1)})}),
                       ValueRef(MSRPBooleanValue::booleanValueWithBool(false)),
                       statement(u"46", {statement(u"3", {text(u"s"), statement(u"0", {read(u"s"), read(u"s")})})})}),
            search(u"(?:(?=.*a).)*z")});

    std::printf("\nBack references:\n");
    std::u16string prose;
    while (prose.size() < 10000) {
        prose += u"The quick brown fox jumps over a lazy dog, and then it rests. ";
        if (prose.size() > 5000 && prose.find(u"rests rests") == std::u16string::npos) {
            prose += u"It rests rests. ";
        }
    }
    reportSearch("\\b(\\w+)\\s+\\1\\b on 10 KB of prose", prose, u"\\b(\\w+)\\s+\\1\\b");
    std::u16string json = u"{";
    for (int field = 0; json.size() < 10000; ++field) {
        json += u"\"key" + narrowToWide(field) + u"\": \"value" + narrowToWide(field) + u"\", ";
    }
    json += u"\"same\": \"same\"}";
    reportSearch("\"(\\w+)\"\\s*:\\s*\"\\1\" on 10 KB of JSON", json, u"\"(\\w+)\"\\s*:\\s*\"\\1\"");
    reportSearch("(.*)\\1x on 100,000 a", a100k, u"(.*)\\1x");

    std::printf("\nCostly shapes:\n");
    const struct {
        const char* label;
        std::u16string subject;
        std::u16string pattern;
    } costly[] = {
        {"(a+)+$ on 40 a and X", std::u16string(40, u'a') + u"X", u"(a+)+$"},
        {"(.*a){25}x on 200 a", std::u16string(200, u'a'), u"(.*a){25}x"},
        {"(a|aa)*b on 100 a", std::u16string(100, u'a'), u"(a|aa)*b"},
        {"(?i)(\u00df|ss|s)+$ on 100 ss and X", repeated(u"ss", 100) + u"X", u"(?i)(\u00df|ss|s)+$"},
        {"\\X{1,1000}y on 100,000 a", a100k, u"\\X{1,1000}y"},
        {"(?i)(?:ab x 50)*+z on 60,000 of aB", repeated(u"aB", 30000), u"(?i)(?:" + repeated(u"ab", 50) + u")*+z"},
        {"(?i)(?:ab x 450)*+z on 180,000 of aB", repeated(u"aB", 90000), u"(?i)(?:" + repeated(u"ab", 450) + u")*+z"},
        {"\\X*+Y on 60,000 a", std::u16string(60000, u'a'), u"\\X*+Y"},
        {"(?:\\X|\\x{301})*Y on a and 100,000 marks", u"a" + std::u16string(100000, u'\u0301'), u"(?:\\X|\\x{301})*Y"},
        {"(?i)(?:a x 199 c|a)*z on 100,000 a", a100k, u"(?i)(?:" + std::u16string(199, u'a') + u"c|a)*z"},
        {"(?:a x 1,999 c|a)*z on 100,000 a", a100k, u"(?:" + std::u16string(1999, u'a') + u"c|a)*z"},
        {"(?i)(a*)\\1\\1X on 450 a", std::u16string(450, u'a'), u"(?i)(a*)\\1\\1X"},
        {"(a*)\\1\\1X on 4,000 a", std::u16string(4000, u'a'), u"(a*)\\1\\1X"},
        // Boundary tests that alternate between two stretches of Han, each
        // segmented anew by dictionary.
        {"(?w)(?:(?=.*\\b.)\\b\\p{Han}+?)*X on 2,000 Han, space, 2,000 Han",
         std::u16string(2000, u'\u4e2d') + u" " + std::u16string(2000, u'\u4e2d'),
         u"(?w)(?:(?=.*\\b.)\\b\\p{Han}+?)*X"},
        // Case folding that an empty quote hides from a plain reading.
        {"(\\Q\\E?i) a x 16,000 b on 16,000 a", std::u16string(16000, u'a'),
         u"(\\Q\\E?i)" + std::u16string(16000, u'a') + u"b"},
        {"(\\Q\\E?i)[\\p{L}\\p{N}] x 800 on abc", u"abc", u"(\\Q\\E?i)" + repeated(u"[\\p{L}\\p{N}]", 800)},
    };
    for (const auto& shape : costly) {
        reportSearch(shape.label, shape.subject, shape.pattern);
    }

    std::printf("\nWord boundaries after long runs of marks or format characters:\n");
    const std::u16string marks100k = u"a" + std::u16string(100000, u'\u0301') + u"bc";
    const struct {
        const char* label;
        std::u16string subject;
        std::u16string pattern;
    } boundaries[] = {
        {"(?:\\B){4900}b on a, 100,000 U+0301, bc", marks100k, u"(?:\\B){4900}b"},
        {"(?i)(?:\\B){4900}b on a, 100,000 U+0301, bc", marks100k, u"(?i)(?:\\B){4900}b"},
        {"(?:\\B){4900}b on a, 1,000,000 U+0301, bc", u"a" + std::u16string(1000000, u'\u0301') + u"bc",
         u"(?:\\B){4900}b"},
        {"(?:\\B){4900}bQ on a, 1,000,000 U+00AD, bc", u"a" + std::u16string(1000000, u'\u00ad') + u"bc",
         u"(?:\\B){4900}bQ"},
        {"(?:\\b){4900}$ on a, 100,000 U+0301", u"a" + std::u16string(100000, u'\u0301'), u"(?:\\b){4900}$"},
        {"\\X(?:\\B){4900}b on a, 100,000 U+0301, bc", marks100k, u"\\X(?:\\B){4900}b"},
        {"(?:\\B\\B\\B\\B\\B){980}b on a, 100,000 U+0301, bc", marks100k, u"(?:\\B\\B\\B\\B\\B){980}b"},
        // Short enough a run that one step fits in the run's time: it runs.
        {"(?:\\B){4900}b on a, 4,900 U+0301, bc", u"a" + std::u16string(4900, u'\u0301') + u"bc", u"(?:\\B){4900}b"},
    };
    for (const auto& shape : boundaries) {
        reportSearch(shape.label, shape.subject, shape.pattern);
    }
    std::vector<ValueRef> afterOrdinary;
    for (int count = 0; count < 9; ++count) {
        afterOrdinary.push_back(search(u"bc"));
    }
    afterOrdinary.push_back(search(u"(?:\\B){4900}b"));
    report("9 searches of bc, then (?:\\B){4900}b, on 100,000 U+0301", marks100k, afterOrdinary);
    // s = U+0301; 17 times s = s + s; s = "a" + s + "bc"; s.search(...)
    report("U+0301 doubled 17 times between a and bc, then (?:\\B){4900}b", u"\u0301",
           {statement(u"41", {text(u"i")}), statement(u"3", {text(u"i"), number(0)}),
            statement(u"42",
                      {statement(u"23", {read(u"i"), number(17)}),
                       statement(u"3", {text(u"i"), statement(u"0", {read(u"i"), number(1)})}),
                       ValueRef(MSRPBooleanValue::booleanValueWithBool(false)),
                       statement(u"46", {statement(u"3", {text(u"s"), statement(u"0", {read(u"s"), read(u"s")})})})}),
            statement(u"3", {text(u"s"), statement(u"0", {statement(u"0", {text(u"a"), read(u"s")}), text(u"bc")})}),
            search(u"(?:\\B){4900}b")});

    std::printf("\nOrdinary searches:\n");
    std::u16string password = repeated(u"abcdefgh", 1250);
    password[9000] = u'7';
    reportSearch("^(?=.*\\d)(?=.*[a-z]).{8,}$ on 10 KB", password, u"^(?=.*\\d)(?=.*[a-z]).{8,}$");
    std::u16string mail = repeated(u"contact ", 1250);
    mail.replace(8000, 16, u"someone@host.org");
    reportSearch("(?=[^@]*@)\\S+ on 10 KB", mail, u"(?=[^@]*@)\\S+");
    reportSearch("(?=[^@]*@)\\S+ on 10 KB without @", repeated(u"contact ", 1250), u"(?=[^@]*@)\\S+");
    std::u16string names;
    for (int name = 0; name < 60; ++name) {
        names += (name == 0 ? u"" : u"|") + std::u16string(u"app_event_") + narrowToWide(100 + name);
    }
    std::u16string query;
    while (query.size() < 100000) {
        query += u"app_event_007=purchase&screen=Main&";
    }
    reportSearch("(?w)\\bapp_event_159\\b on 20 KB without dictionary words",
                 query.substr(0, 20000) + u" app_event_159", u"(?w)\\bapp_event_159\\b");
    reportSearch("(?i) allow-list of 60 names on 100 KB", query + u"APP_EVENT_159=zz", u"(?i)(?:" + names + u")=zz");
    std::u16string accented;
    while (accented.size() < 100000) {
        accented += u"Cafe\u0301 de\u0301ja\u0300 vu, na\u0308ive re\u0301sume\u0301 over\u00adlong words. ";
    }
    accented += u" app_event_159 ";
    reportSearch("\\bapp_event_159\\b on 100 KB of accented prose", accented, u"\\bapp_event_159\\b");
    reportSearch("\\b(?:allow-list of 60 names)\\b on 100 KB of accented prose", accented, u"\\b(?:" + names + u")\\b");
    reportSearch("(?i)\\b(?:allow-list of 60 names)\\b on 100 KB of accented prose", accented,
                 u"(?i)\\b(?:" + names + u")\\b");
    return 0;
}
