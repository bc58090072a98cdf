/*
 * Reads PDF files back through the poppler command-line tools for the graphics tests. Each reader
 * builds a shell command with the path quoted and runs it through checked, which throws with the
 * tool's output on a non-zero exit. It then parses what the tool printed: wordsOf turns the bbox
 * listing into Word records with pages counted from 0, pageText and pagesText return plain text,
 * fontsOf reads the pdffonts table, and renderGray rasterises one page to a PGM file in a given
 * folder and loads its pixels. TemporaryFolder::write puts the PDF bytes on disk first so the
 * tools have a file to read.
 */
#include "PdfTools.h"

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace graphics_test {

namespace fs = std::filesystem;

// Writes in binary mode and replaces any file of that name; a failed open or a short write leaves
// the stream bad, which throws.
fs::path TemporaryFolder::write(const std::string& name, std::span<const std::byte> bytes) const {
    const fs::path file = path() / name;
    std::ofstream stream(file, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

namespace {

// Turns a failing command into an exception whose message carries the command and what it printed,
// so callers only ever get the output of a successful run.
std::string checked(const std::string& command) {
    CommandResult result = run(command);
    if (result.exitCode != 0) {
        throw std::runtime_error(command + " failed: " + result.output);
    }
    return result.output;
}

// &amp; is replaced last so that an escaped entity such as "&amp;lt;" ends as the text "&lt;" and
// not "<". Searching again from at + 1 skips the character just written, so a produced "&" is
// never read as the start of a new entity.
std::string unescape(std::string text) {
    const std::pair<std::string, std::string> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, entity.size(), character);
        }
    }
    return text;
}

}  // namespace

std::vector<Word> wordsOf(const fs::path& pdf) {
    const std::string html = checked("pdftotext -bbox " + quoted(pdf) + " -");
    static const std::regex pagePattern(R"(<page )");
    static const std::regex wordPattern(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    // Starts at -1 because each "<page " line increments it, so words on the first page get 0; a
    // word seen before any page line would keep -1.
    int page = -1;
    std::istringstream lines(html);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, pagePattern)) {
            ++page;
        }
        std::smatch match;
        // Only the first word on a line is taken, so this relies on the tool printing each word on
        // a line of its own.
        if (std::regex_search(line, match, wordPattern)) {
            words.push_back({page, unescape(match[5]), std::stod(match[1]), std::stod(match[2]), std::stod(match[3]),
                             std::stod(match[4])});
        }
    }
    return words;
}

std::vector<Word> find(const std::vector<Word>& words, const std::string& text, int page) {
    std::vector<Word> found;
    for (const Word& word : words) {
        // A negative page matches every page. The text matches as a substring, so "text" also
        // finds "context", and an empty text finds every word.
        if ((page < 0 || word.page == page) && word.text.find(text) != std::string::npos) {
            found.push_back(word);
        }
    }
    return found;
}

std::string pageText(const fs::path& pdf, int page) {
    const std::string number = std::to_string(page);
    // Here page counts from 1, unlike Word::page.
    return checked("pdftotext -f " + number + " -l " + number + " " + quoted(pdf) + " -");
}

std::vector<std::string> pagesText(const fs::path& pdf) {
    // pdftotext ends every page with a form feed.
    const std::string text = checked("pdftotext " + quoted(pdf) + " -");
    std::vector<std::string> pages;
    // Each form feed closes one page, so a page with no text gives an empty string, and anything
    // after the last form feed is dropped.
    for (std::size_t start = 0, end = 0; (end = text.find('\f', start)) != std::string::npos; start = end + 1) {
        pages.push_back(text.substr(start, end - start));
    }
    return pages;
}

std::vector<FontInfo> fontsOf(const fs::path& pdf) {
    const std::string table = checked("pdffonts " + quoted(pdf));
    std::vector<FontInfo> fonts;
    std::istringstream lines(table);
    std::string line;
    int row = 0;
    while (std::getline(lines, line)) {
        if (++row <= 2) {
            continue;  // heading and rule
        }
        // name type [encoding] emb sub uni object ID: the flags are the
        // fifth-, fourth- and third-last fields.
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) {
            parts.push_back(part);
        }
        if (parts.size() < 7) {
            continue;
        }
        // Counting from the end keeps the flags right when the type or encoding takes more or
        // fewer fields. With "F1 TrueType WinAnsi yes no no 12 0", n is 8, parts[3] is the emb
        // flag and parts[4] is the sub flag.
        const std::size_t n = parts.size();
        fonts.push_back({parts[0], parts[n - 5] == "yes", parts[n - 4] == "yes"});
    }
    return fonts;
}

std::string infoOf(const fs::path& pdf, const std::string& options) {
    // options go into the command unquoted, so one string can carry several flags.
    return checked("pdfinfo " + options + " " + quoted(pdf));
}

GrayImage renderGray(const fs::path& pdf, int page, const fs::path& folder) {
    const std::string number = std::to_string(page);
    const fs::path stem = folder / ("render-" + number);
    // With -singlefile, pdftoppm writes exactly stem plus ".pgm", which is the name read below. At
    // 72 dpi one pixel is one point.
    checked("pdftoppm -gray -r 72 -singlefile -f " + number + " -l " + number + " " + quoted(pdf) + " " + quoted(stem));
    std::ifstream file(stem.string() + ".pgm", std::ios::binary);
    std::string magic;
    int maximum = 0;
    GrayImage image;
    file >> magic >> image.width >> image.height >> maximum;
    // Consumes the single whitespace byte that ends a binary PGM header, so the read below starts
    // at the first pixel.
    file.get();
    // Only 8-bit greyscale is accepted, which matches the one-byte pixels of GrayImage.
    if (magic != "P5" || maximum != 255 || image.width <= 0 || image.height <= 0) {
        throw std::runtime_error("unexpected pdftoppm output");
    }
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    file.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    if (!file) {
        throw std::runtime_error("short pdftoppm output");
    }
    return image;
}

}  // namespace graphics_test
