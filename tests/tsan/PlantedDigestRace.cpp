// A race the checker must report: one thread writes a buffer while another
// digests it. OpenSSL, which the digest hands the bytes, is not built for
// the checker: only its calls into the checker's interceptors (the copy of
// a short input into its block) show its reads, and they must stay seen.

#include "kit/measurement/support/MSRDigests.h"

#include <cstdint>
#include <thread>

namespace {
volatile std::int64_t seenDigest = 0;  // keeps the digest
}

int main() {
    // Shorter than one MD5 block: OpenSSL copies it before digesting it.
    static char buffer[24] = "planted digest input";
    std::thread writer([] {
        for (char& character : buffer) {
            character = 'x';  // planted: the digest may read it meanwhile
        }
    });
    seenDigest = kit::measurement::msr_64LSBMD5(std::string_view(buffer, sizeof buffer));
    writer.join();
    return 0;
}
