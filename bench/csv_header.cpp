// What reading a CSV template's header costs: a 50 MB file against a file of
// the header line alone and a plain getline, and for contrast the whole
// document read; per MiB, a file that is one long character below the
// header, at two sizes: the same figure for both means reading stays linear;
// and the CPU time of a file of accented names against one of the same
// names in ASCII letters.

#include "BenchSupport.h"

#include "stubforge/core/CSVUtils.h"

#include "csv/CSV.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kLargeBytes = 50'000'000;
constexpr int kRepeats = 50;
// As many names as the window takes.
constexpr std::size_t kMaximumNames = 250;
const std::string kHeaderLine = "id,first name,last name,email,city,amount\n";

void writeFiles(const std::filesystem::path& large, const std::filesystem::path& small) {
    std::ofstream(small, std::ios::binary) << kHeaderLine;
    std::ofstream out(large, std::ios::binary);
    out << kHeaderLine;
    std::size_t written = kHeaderLine.size();
    for (std::size_t row = 0; written < kLargeBytes; ++row) {
        const std::string line =
            std::to_string(row) + ",Ada,Lovelace,ada" + std::to_string(row) + "@example.org,\"London, UK\",12.50\n";
        out << line;
        written += line.size();
    }
}

// The header line, then one letter under combining accents filling `bytes`.
void writeLongCharacter(const std::filesystem::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "h\na";
    for (std::size_t written = 3; written < bytes; written += 2) {
        out << "\u0301";
    }
}

// Rows of names in the letters of `names` (one column each), to `bytes`.
void writeNames(const std::filesystem::path& path, const std::vector<std::string>& names, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "first,last,city,note\n";
    std::string row;
    for (std::size_t written = 0, index = 0; written < bytes; written += row.size(), ++index) {
        row = names[index % names.size()] + "," + names[(index + 3) % names.size()] + ",\"" +
              names[(index + 5) % names.size()] + ", " + names[(index + 1) % names.size()] + "\"," +
              names[(index + 7) % names.size()] + " " + names[(index + 2) % names.size()] + "\n";
        out << row;
    }
}

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Best of several runs, in microseconds: the page cache is warm for all.
template <typename Work>
double bestMicroseconds(Work&& work) {
    double best = 1e30;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        best = std::min(best, bench::secondsFor(work) * 1e6);
    }
    return best;
}

}  // namespace

int main() {
    const auto folder = bench::scratchFolder("csv-header");
    const auto large = folder / "large.csv";
    const auto small = folder / "header-only.csv";
    writeFiles(large, small);

    platform::CaptureLogSink diagnostics;
    std::size_t columns = 0;
    const double largeHeader = bestMicroseconds([&] {
        columns = stubforge::CSVUtils::readCSVHeader(large, diagnostics, kMaximumNames)
                      .value_or(std::vector<std::string>{})
                      .size();
    });
    const double smallHeader =
        bestMicroseconds([&] { stubforge::CSVUtils::readCSVHeader(small, diagnostics, kMaximumNames); });
    const double getline = bestMicroseconds([&] {
        std::ifstream in(large);
        std::string line;
        std::getline(in, line);
    });
    const double wholeDocument = bench::secondsFor([&] { csv::CSV<csv::Named>::fromFile(large, csv::kUTF8, true); });
    constexpr std::size_t kMebibyte = std::size_t{1} << 20;
    double secondsPerMebibyte[2] = {};
    const std::size_t characterMebibytes[2] = {4, 32};
    for (int size = 0; size < 2; ++size) {
        const auto path = folder / "long-character.csv";
        writeLongCharacter(path, characterMebibytes[size] * kMebibyte);
        secondsPerMebibyte[size] =
            bench::secondsFor([&] { stubforge::CSVUtils::readCSVHeader(path, diagnostics, kMaximumNames); }) /
            static_cast<double>(characterMebibytes[size]);
    }

    // The same names with and without accents (precomposed, as keyboards
    // type them), and in Japanese and Korean.
    constexpr std::size_t kNamesBytes = 50'000'000;
    const std::vector<std::string> plain = {"Zoe",       "Muller",   "Jose",  "Aeroskobing", "Lodz",
                                            "Sao Paulo", "Francois", "Bjork", "Dvorak",      "Nunez"};
    const std::vector<std::string> accented = {"Zoë",       "Müller",   "José",  "Ærøskøbing", "Łódź",
                                               "São Paulo", "François", "Björk", "Dvořák",     "Núñez"};
    const std::vector<std::string> eastAsian = {"東京", "大阪",   "山田",   "田中", "서울",
                                                "부산", "김민준", "이서연", "京都", "佐藤"};
    const std::pair<const char*, const std::vector<std::string>*> nameSets[] = {
        {"ASCII", &plain}, {"accented", &accented}, {"Japanese and Korean", &eastAsian}};
    double namesSeconds[3] = {};
    for (int set = 0; set < 3; ++set) {
        const auto path = folder / "names.csv";
        writeNames(path, *nameSets[set].second, kNamesBytes);
        stubforge::CSVUtils::readCSVHeader(path, diagnostics, kMaximumNames);
        const double start = cpuSeconds();
        stubforge::CSVUtils::readCSVHeader(path, diagnostics, kMaximumNames);
        namesSeconds[set] = cpuSeconds() - start;
    }

    std::printf("header of a %.0f MB file: %.1f us (%zu columns)\n", kLargeBytes / 1e6, largeHeader, columns);
    std::printf("header of a one-line file: %.1f us\n", smallHeader);
    std::printf("getline of the first line: %.1f us\n", getline);
    std::printf("large / one-line: %.2fx\n", largeHeader / smallHeader);
    std::printf("whole document, for contrast: %.0f ms\n", wholeDocument * 1e3);
    std::printf("one character below the header: %.3f s/MiB at %zu MiB, %.3f s/MiB at %zu MiB\n", secondsPerMebibyte[0],
                characterMebibytes[0], secondsPerMebibyte[1], characterMebibytes[1]);
    for (int set = 0; set < 3; ++set) {
        std::printf("%s names, %.0f MB: %.2f s of CPU, %.1f MB/s, %.1fx ASCII's time\n", nameSets[set].first,
                    kNamesBytes / 1e6, namesSeconds[set], kNamesBytes / 1e6 / namesSeconds[set],
                    namesSeconds[set] / namesSeconds[0]);
    }
    if (const auto lines = diagnostics.drainLines(); !lines.empty()) {
        for (const std::string& line : lines) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
