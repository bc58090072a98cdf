/*
 * Turns the custom-folder setting into a folder path, checks that a folder can be written, and
 * settles where output goes. folderFromSetting accepts a file URL or an absolute path.
 * folderProblem and resolveOutputFolder test existence, type and writability with a probe file,
 * falling back to the default folder under application support, which is created when missing. The
 * two outputFolderURL overloads differ only in logging: one logs every problem line on each call,
 * the other passes the lines to a FolderProblemLog, which logs only lines its last call did not
 * carry.
 */
#include "stubforge/core/Utils.h"

#include "platform/Error.h"
#include "platform/OutputFile.h"
#include "platform/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace stubforge::Utils {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogSubsystem = "org.stubforge.core";
constexpr std::string_view kUtilsCategory = "Utils";

// The value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // A "%" needs two hex digits after it: "%41" gives "A", while "%4" at the end or "%G1"
        // makes the whole text fail.
        if (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
        i += 2;
    }
    // A decoded NUL, as from "%00", also fails, because a path cannot hold one.
    if (decoded.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return decoded;
}

// Writes the probe file and removes it again; the error text on failure.
std::optional<std::string> probe(const fs::path& folder) {
    // The probe file sits directly inside the folder under test.
    const fs::path probePath = folder / kProbeFileName;
    try {
        constexpr std::string_view text = "test";
        platform::replaceFileAtomically(probePath, std::as_bytes(std::span(text.data(), text.size())));
    } catch (const platform::Error& error) {
        return std::string(error.what());
    }
    // Another probe of the same folder (the window's, a writer's) may have
    // removed the file first; the write proved the folder all the same.
    if (::unlink(probePath.c_str()) != 0 && errno != ENOENT) {
        return "Could not remove \"" + probePath.string() + "\": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> folderFromSetting(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.substr(0, scheme.size()) == scheme) {
        std::string_view rest = text.substr(scheme.size());
        // file://localhost/path and file:///path both name /path.
        if (rest.substr(0, 9) == "localhost") {
            rest.remove_prefix(9);
        }
        if (rest.empty() || rest.front() != '/') {
            return std::nullopt;
        }
        const auto decoded = percentDecode(rest);
        if (!decoded) {
            return std::nullopt;
        }
        return fs::path(*decoded);
    }
    // A plain path must be absolute and is used as it is, with no percent decoding.
    if (!text.empty() && text.front() == '/' && text.find('\0') == std::string_view::npos) {
        return fs::path(text);
    }
    return std::nullopt;
}

std::optional<std::string> folderProblem(const fs::path& folder) {
    std::error_code error;
    // The error_code form does not throw; an error gives a status that reads as not existing.
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) {
        return "The folder \"" + folder.string() + "\" does not exist.";
    }
    if (!fs::is_directory(status)) {
        return "\"" + folder.string() + "\" is not a folder.";
    }
    // nullopt means the folder exists, is a directory and accepted the probe.
    return probe(folder);
}

fs::path defaultOutputFolder() { return platform::paths::applicationSupport() / "Stubforge"; }

namespace {

// The folder, and in `problems` the lines to log.
OutputFolder resolveOutputFolder(platform::UserDefaults& defaults, std::vector<std::string>& problems) {
    OutputFolder result;
    // With the custom setting off, fallbackReason stays unset and the default folder is used
    // silently.
    if (defaults.boolForKey(kUseCustomFolderKey)) {
        // A missing value reads as empty, which gives the "no custom folder" reason.
        const auto setting = defaults.stringForKey(kCustomFolderPathKey).value_or("");
        const auto folder = folderFromSetting(setting);
        std::error_code error;
        if (setting.empty()) {
            result.fallbackReason = "No custom folder is set.";
        } else if (!folder) {
            result.fallbackReason = "The custom folder \"" + setting + "\" is not a folder path.";
        } else if (const fs::file_status status = fs::status(*folder, error); !fs::exists(status)) {
            result.fallbackReason = "The custom folder \"" + folder->string() + "\" does not exist.";
        } else if (const auto problem = probe(*folder)) {
            // An item that is there but no folder gets the probe too, and
            // its failure is the line; the user is told the plainer reason.
            const std::string line = "Custom folder not writable: " + *problem;
            problems.push_back(line);
            result.fallbackReason =
                fs::is_directory(status) ? line : "The custom folder \"" + folder->string() + "\" is not a folder.";
        } else {
            result.folder = *folder;
            return result;
        }
    }
    // Every failed custom setting ends here too, with its reason kept in fallbackReason.
    result.folder = defaultOutputFolder();
    std::error_code error;
    if (!fs::exists(result.folder, error)) {
        // A failure to create the folder is logged, yet the default folder is still returned.
        fs::create_directories(result.folder, error);
        if (error) {
            problems.push_back("Failed to create default folder: " + error.message());
        }
    }
    return result;
}

}  // namespace

OutputFolder outputFolderURL(platform::UserDefaults& defaults, platform::LogSink& log) {
    std::vector<std::string> problems;
    OutputFolder result = resolveOutputFolder(defaults, problems);
    for (const std::string& line : problems) {
        log.log(kLogSubsystem, kUtilsCategory, platform::LogType::error, line);
    }
    return result;
}

OutputFolder outputFolderURL(platform::UserDefaults& defaults, FolderProblemLog& problems) {
    std::vector<std::string> lines;
    OutputFolder result = resolveOutputFolder(defaults, lines);
    problems.tell(std::move(lines));
    return result;
}

void FolderProblemLog::tell(std::vector<std::string> problems) {
    // The lock covers both the comparison and the replacement of told_, so two concurrent callers
    // cannot both log the same new line.
    const std::lock_guard lock(mutex_);
    for (const std::string& line : problems) {
        if (std::find(told_.begin(), told_.end(), line) == told_.end()) {
            log_->log(kLogSubsystem, kUtilsCategory, platform::LogType::error, line);
        }
    }
    // told_ becomes this call's lines rather than growing: [A] logs A, [A] again logs nothing, []
    // forgets it, and a later [A] logs A again.
    told_ = std::move(problems);
}

// The given clock's current time, formatted by platform::timestamp.
std::string timestamp(const platform::Clock& clock) { return platform::timestamp(clock.now()); }

}  // namespace stubforge::Utils
