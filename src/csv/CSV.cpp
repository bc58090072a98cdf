/*
 * Turns a CSV file, bundled resource or string into UTF-8 text and parses it, and encodes the
 * serialized table back into a chosen encoding. UTF-8 input is only validated, while other
 * encodings go through two ICU converters that stop at the first sequence they cannot convert. An
 * unknown encoding throws unknownEncoding and unconvertible bytes throw notInEncoding. The
 * constructor strips a byte order mark, requires UTF-8, takes the given delimiter or guesses one,
 * and parses the first row as the header before building the content. Both CSV<Enumerated> and
 * CSV<Named> are instantiated here.
 */
#include "csv/CSV.h"

#include "Characters.h"
#include "Document.h"
#include "FileReader.h"
#include "csv/Messages.h"

#include "platform/Error.h"

#include <unicode/ucnv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace csv {

namespace detail {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's name comparison ignores case and separators such as '-', so spellings like "utf8" also
// take the direct path.
bool isUTF8(std::string_view encoding) { return ucnv_compareNames(std::string(encoding).c_str(), "UTF-8") == 0; }

// A converter that stops at the first byte sequence or character it cannot
// convert, rather than putting a substitute in its place.
Converter openConverter(std::string_view encoding) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(std::string(encoding).c_str(), &status));
    if (U_FAILURE(status)) {
        throw platform::Error(CSVFileError::unknownEncoding,
                              std::string(messages::kUnknownEncoding) + std::string(encoding),
                              platform::Error(std::string(kICUErrorDomain), status, u_errorName(status)));
    }
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return converter;
}

// Converts in one pass, pivoting through a UTF-16 buffer whose pointers persist across calls.
// Output is produced in 64 KiB chunks and appended to the result. Any failure other than a full
// chunk, such as the stop callback refusing a character, yields nullopt.
std::optional<std::string> convert(std::string_view bytes, std::string_view from, std::string_view to) {
    const Converter source = openConverter(from);
    const Converter target = openConverter(to);
    std::array<UChar, 4096> pivot{};
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    std::array<char, 64 * 1024> chunk{};
    const char* input = bytes.data();
    std::string output;
    // Only the first call resets the converters. Later calls continue after a full chunk, and a
    // reset there would drop state and pivoted text not yet written.
    bool reset = true;
    for (;;) {
        char* written = chunk.data();
        UErrorCode status = U_ZERO_ERROR;
        // Flush is always true, so a multibyte sequence cut off at the end of the input is an
        // error rather than being held back.
        ucnv_convertEx(target.get(), source.get(), &written, chunk.data() + chunk.size(), &input,
                       bytes.data() + bytes.size(), pivot.data(), &pivotSource, &pivotTarget,
                       pivot.data() + pivot.size(), reset, true, &status);
        reset = false;
        output.append(chunk.data(), written);
        // The chunk filled up; its bytes are already appended, so convert again from where input
        // and pivot stopped.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            continue;
        }
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        return output;
    }
}

}  // namespace

std::string preparedText(std::string text) {
    // The mark is removed before validation, so a UTF-8 file with a byte order mark is accepted
    // and the mark never reaches the first header cell.
    if (text.starts_with(kByteOrderMark)) {
        text.erase(0, kByteOrderMark.size());
    }
    requireUTF8(text);
    return text;
}

std::vector<std::string> parseHeader(std::string_view text, const CSVDelimiter& delimiter) {
    std::vector<std::string> header;
    // Start row 0 with a limit of one row keeps only the first row. Text with no rows leaves the
    // header empty.
    CSVRowParser::parse(text, delimiter, 0, 1, [&](std::vector<std::string> row) { header = std::move(row); });
    return header;
}

std::string readTextFile(const std::filesystem::path& path, std::string_view encoding) {
    const bool utf8 = isUTF8(encoding);
    if (!utf8) {
        // Opening a converter here throws unknownEncoding before the file is read at all.
        openConverter(encoding);  // an unknown encoding is the caller's fault, not the file's
    }
    std::string bytes = FileReader(path).readAll();
    std::optional<std::string> text;
    if (utf8) {
        // A file with any invalid byte falls through with no text and is reported as not in the
        // encoding.
        if (validUTF8Length(bytes) == bytes.size()) {
            text = std::move(bytes);
        }
    } else {
        text = convert(bytes, encoding, kUTF8);
    }
    if (!text) {
        throw platform::Error(CSVFileError::notInEncoding, std::string(messages::kNotInEncoding) +
                                                               std::string(encoding) + ": \"" + path.string() + "\"");
    }
    return std::move(*text);
}

std::optional<std::string> encodeText(std::string_view text, std::string_view encoding) {
    // UTF-8 needs no conversion; any other encoding returns nullopt when some character has no
    // form in it.
    if (isUTF8(encoding)) {
        return std::string(text);
    }
    return convert(text, kUTF8, encoding);
}

}  // namespace detail

template <CSVView DataView>
CSV<DataView>::CSV(Text string, std::optional<CSVDelimiter> delimiter, bool loadColumns,
                   std::optional<std::int64_t> rowLimit)
    : text_(detail::preparedText(std::move(string.value))),
      delimiter_(delimiter ? std::move(*delimiter) : CSVDelimiter::guessed(text_)),
      header_(detail::parseHeader(text_, delimiter_)),
      content_(header_, text_, delimiter_, loadColumns, rowLimit) {}

template <CSVView DataView>
CSV<DataView> CSV<DataView>::fromFile(const std::filesystem::path& path, CSVDelimiter delimiter,
                                      std::string_view encoding, bool loadColumns) {
    return CSV(detail::readTextFile(path, encoding), std::move(delimiter), loadColumns);
}

template <CSVView DataView>
CSV<DataView> CSV<DataView>::fromFile(const std::filesystem::path& path, std::string_view encoding, bool loadColumns) {
    return CSV(detail::readTextFile(path, encoding), loadColumns);
}

template <CSVView DataView>
std::optional<CSV<DataView>> CSV<DataView>::fromResource(std::string_view name, std::string_view extension,
                                                         const platform::Bundle& bundle, CSVDelimiter delimiter,
                                                         std::string_view encoding, bool loadColumns) {
    const std::optional<std::filesystem::path> path = bundle.pathForResource(name, extension);
    // Only a missing resource gives nullopt; a resource that exists but fails to read or decode
    // still throws.
    if (!path) {
        return std::nullopt;
    }
    return fromFile(*path, std::move(delimiter), encoding, loadColumns);
}

template <CSVView DataView>
std::optional<CSV<DataView>> CSV<DataView>::fromResource(std::string_view name, std::string_view extension,
                                                         const platform::Bundle& bundle, std::string_view encoding,
                                                         bool loadColumns) {
    const std::optional<std::filesystem::path> path = bundle.pathForResource(name, extension);
    if (!path) {
        return std::nullopt;
    }
    return fromFile(*path, encoding, loadColumns);
}

template <CSVView DataView>
std::optional<std::string> CSV<DataView>::serializedData(std::string_view encoding) const {
    return detail::encodeText(serialized(), encoding);
}

template class CSV<Enumerated>;
template class CSV<Named>;

}  // namespace csv
