#pragma once

// What a regular-expression helper reads from and writes to the program
// that started it, whole: its standard input is a stream socket, and a
// signal may cut a read or write short.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kit::measurement::regex_helper {

inline bool readAll(void* into, std::size_t bytes) {
    auto* at = static_cast<char*>(into);
    while (bytes > 0) {
        const ssize_t got = read(STDIN_FILENO, at, bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        at += got;
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool writeAll(const void* from, std::size_t bytes) {
    const auto* at = static_cast<const char*>(from);
    while (bytes > 0) {
        const ssize_t put = write(STDIN_FILENO, at, bytes);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        at += put;
        bytes -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace kit::measurement::regex_helper
