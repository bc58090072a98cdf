// A stand-in for stubforge-regex-helper that speaks its protocol (on its
// standard input, a stream socket) but answers as its own file name tells,
// so a test can see what the program makes of a helper gone wrong. The
// test links this program under names such as:
//   never-ready        never says that it is ready (the program gives up);
//   silent             ready, then reads its requests and never answers
//                      (spending no CPU time, so only a stop ends a wait);
//   answers_S_E        ready, then answers every request with status 0 and
//                      the match S to E, "m" standing for a minus sign
//                      (answers_m5_2: from -5 to 2);
//   status_N           ready, then answers every request with status N
//                      and no match;
//   echoes             ready, then writes back every request it reads;
//   spins              ready, then reads a request and spends CPU time
//                      until it is killed;
//   batch_cut_S        ready, then answers a batch's first item (no match),
//                      cuts off its second, which spent S ns, leaves the
//                      rest not run (as once the batch's time is spent)
//                      and serves on;
//   batch_cutend_S     as batch_cut_S, but ends after the item it cut off,
//                      as the timer's signal ends a helper.
#include "kit/measurement/support/helper/BatchRecords.h"
#include "kit/measurement/support/helper/HelperStream.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kit::measurement::regex_helper::readAll;
using kit::measurement::regex_helper::writeAll;

std::int32_t numberOf(std::string text) {
    if (!text.empty() && text[0] == 'm') {
        text[0] = '-';
    }
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

int main(int, char** argv) {
    std::string name = argv[0];
    name = name.substr(name.rfind('/') + 1);
    if (name == "never-ready" || name == "silent") {
        const std::uint64_t ready = 0;
        if (name == "silent" && !writeAll(&ready, sizeof ready)) {
            return 0;
        }
        char ignored = 0;
        while (read(STDIN_FILENO, &ignored, 1) > 0) {
        }
        return 0;
    }
    const std::size_t first = name.find('_');
    const std::size_t second = name.find('_', first + 1);
    std::uint64_t cutSpent = 0;
    std::int32_t status = 0;
    std::int32_t start = -1;
    std::int32_t end = -1;
    if (name.rfind("answers_", 0) == 0 && second != std::string::npos) {
        start = numberOf(name.substr(first + 1, second - first - 1));
        end = numberOf(name.substr(second + 1));
    } else if (name.rfind("status_", 0) == 0) {
        status = numberOf(name.substr(first + 1));
    } else if (name.rfind("batch_", 0) == 0 && second != std::string::npos) {
        cutSpent = std::strtoull(name.c_str() + second + 1, nullptr, 10);
    } else if (name != "echoes" && name != "spins") {
        return 2;
    }
    const std::uint64_t ready = 0;
    if (!writeAll(&ready, sizeof ready)) {
        return 0;
    }
    // The CPU time its answers say it has spent so far.
    std::uint64_t cpuTime = 0;
    for (;;) {
        struct {
            std::uint32_t words[4];
            std::uint64_t allowance;
        } request{};
        if (!readAll(&request, sizeof request)) {
            return 0;
        }
        // A batch (operation 3) says how many bytes follow its header.
        std::vector<char16_t> units(request.words[0] == 3 ? std::size_t{request.words[3]} / 2
                                                          : std::size_t{request.words[2]} + request.words[3]);
        if (!readAll(units.data(), units.size() * sizeof(char16_t))) {
            return 0;
        }
        if (name == "spins") {
            volatile std::uint64_t turns = 0;
            for (;;) {
                turns = turns + 1;
            }
        }
        if (request.words[0] == 3 && cutSpent > 0) {
            using kit::measurement::regex_helper::EndRecord;
            using kit::measurement::regex_helper::ItemRecord;
            const bool ends = name.rfind("batch_cutend_", 0) == 0;
            std::vector<ItemRecord> records;
            for (std::uint32_t index = 0; index < request.words[2]; ++index) {
                const std::uint32_t kind = index == 0 ? 0 : index == 1 ? 2 : 3;
                records.push_back(ItemRecord{kind, index, 0, -1, -1, 0, index == 1 ? cutSpent : 0});
                if (ends && index == 1) {
                    break;
                }
            }
            cpuTime += cutSpent + 1;
            const EndRecord ending{
                ends ? 1u : 4u, static_cast<std::uint32_t>(records.size()), {0, 0}, cutSpent + 1, cpuTime};
            if (!writeAll(records.data(), records.size() * sizeof(ItemRecord)) || !writeAll(&ending, sizeof ending) ||
                ends) {
                return 0;
            }
            continue;
        }
        if (name == "echoes") {
            if (!writeAll(&request, sizeof request) || !writeAll(units.data(), units.size() * sizeof(char16_t))) {
                return 0;
            }
            continue;
        }
        const struct {
            std::int32_t words[4];
            std::uint64_t spent;
            std::uint64_t cpuTime;
        } reply{{status, start, end, 0}, 0, 0};
        if (!writeAll(&reply, sizeof reply)) {
            return 0;
        }
    }
}
