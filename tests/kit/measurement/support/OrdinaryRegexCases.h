#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace kit::measurement::testing {

// Ordinary regular expressions and the texts they are searched in, as a
// configuration would write them (UTF-8), each answered by ICU alone in a
// few milliseconds: an allow-list of sixty names each between boundaries,
// on prose, Hebrew with its points, subdivision flags and text under many
// stacked marks; free spacing with a comment; a word between boundaries on
// text with marks; addresses; dates; a repeated word in 10 KB of prose.
struct OrdinaryRegexCases {
    std::vector<std::string> patterns;
    std::vector<std::string> texts;
};

inline OrdinaryRegexCases ordinaryRegexCases() {
    static const char* const names[] = {
        "alice",  "bob",   "carol",  "dave",  "erin",  "frank", "grace",  "heidi",  "ivan", "judy", "mallory", "niaj",
        "olivia", "peggy", "rupert", "sybil", "trent", "uma",   "victor", "walter", "xena", "yara", "zed",     "amy",
        "ben",    "cleo",  "dan",    "eve",   "fay",   "gus",   "hal",    "ida",    "jon",  "kim",  "lou",     "max",
        "ned",    "ora",   "pat",    "quin",  "rae",   "sam",   "ted",    "ula",    "val",  "wes",  "xia",     "yul",
        "zoe",    "abe",   "bea",    "cy",    "dee",   "eli",   "flo",    "gil",    "hoa",  "ike",  "jo",      "kay"};
    std::string allowList;
    for (const char* name : names) {
        allowList += (allowList.empty() ? "\\b[" : "|\\b[") + std::string(1, static_cast<char>(std::toupper(name[0]))) +
                     name[0] + "]" + (name + 1) + "\\b";
    }
    const auto repeated = [](const std::string& part, int count) {
        std::string whole;
        for (int copy = 0; copy < count; ++copy) {
            whole += part;
        }
        return whole;
    };
    const std::string sentence = "The quick brown fox jumps over a lazy dog, and then it rests. ";
    std::string zalgo;
    for (int letter = 0; letter < 300; ++letter) {
        zalgo += "z" + repeated("\u0301", 3 + letter % 10);
    }
    return {
        {
            allowList,
            "(?x) \\b payment \\b  # the word",
            "\\bword\\b",
            "\\bvu\\b",
            "[\\w.+-]+@[\\w-]+\\.[\\w.]+",
            "\\b\\d{4}-\\d{2}-\\d{2}\\b",
            "\\b(\\w+)\\s+\\1\\b",
        },
        {
            repeated(sentence, 20) + "and then Mallory came.",
            repeated("\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd ", 200) + " trent",
            repeated("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F go ", 50) + "Zoe",
            zalgo + " bob " + zalgo,
            "pay the payment now",
            repeated("Cafe\u0301 de\u0301ja\u0300 vu ", 300) + "word",
            "write to someone.else+tag@example.org or a@b.co",
            "held on 2024-02-29, again on 2025-12-31",
            repeated(sentence, 113) + "It rests rests. " + repeated(sentence, 48),
        },
    };
}

}  // namespace kit::measurement::testing
