#pragma once

#include "stubforge/core/GenerationContext.h"
#include "stubforge/core/RowModels.h"

#include "platform/Log.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

namespace stubforge::CSVUtils {

// What the template import says when a file gives no column names; the
// reason follows the prefix.
inline constexpr std::string_view kReadErrorPrefix = "Error reading CSV file: ";
inline constexpr std::string_view kNoHeaderRow = "the file has no header row";
inline constexpr std::string_view kEmptyHeaderRow = "the first line, the header, is empty";
// A first line of delimiters alone (or of empty quoted names) is not empty,
// but names nothing.
inline constexpr std::string_view kEmptyHeaderNames = "every name in the first line, the header, is empty";
// The longest name a template may hold, in bytes of UTF-8: a column name
// shows in one row of the editor, and a quote left open in the first line
// would otherwise make one name of the whole file.
inline constexpr std::size_t kMaximumNameBytes = 1000;

// The column names of the CSV template at `path`: the cells of its first
// row, read as UTF-8 with the delimiter guessed from the text. The whole
// file is read and parsed, a piece at a time, so a malformed row or bytes
// that are not UTF-8 anywhere in it refuse the file. Nothing when the file
// cannot be read or parsed, has no header row at all, when every name of
// its first line is empty (an empty line, or delimiters alone), or when the
// header has more than `maximumNames` names, the most the import takes, or
// a name longer than kMaximumNameBytes (the read stops there); then the line "Error reading CSV file: " and the reason
// goes to `log`. A stop asked for through `stop` ends the read before its next piece, with nothing returned and nothing
// logged: the one who asked has moved on.
std::optional<std::vector<std::string>> readCSVHeader(const std::filesystem::path& path, platform::LogSink& log,
                                                      std::size_t maximumNames, std::stop_token stop = {});

// Data rows of a CSV file by columns.
inline constexpr int kCSVDataRowCount = 100;

// document_<n>columns_<timestamp>.csv: a header and 100 data rows of fake
// values. With as many rows in `columns` as `columnCount`, the header holds
// their names and each cell a fakeCSVValue of the column's type; otherwise
// (template mode) the header is Column1 … Column<n> and each cell one lorem
// word. Fields are joined by "," and rows end in "\n"; a field that still
// holds a quote or a line break, or a header name that holds ",", is quoted
// as RFC 4180 says, and a row that would be an empty line is written "".
// Returns the path written; throws platform::Error (a column count below 1
// is refused before anything is written) and leaves no file on failure.
std::filesystem::path generateCSVByColumns(std::int64_t columnCount, std::span<const CSVColumnTableRow> columns,
                                           const GenerationContext& context);

// `field` as it goes into a CSV line: quoted, with quotes doubled, when it
// holds ",", a quote, "\n" or "\r"; unchanged otherwise.
std::string quotedField(std::string_view field);

}  // namespace stubforge::CSVUtils
