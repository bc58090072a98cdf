// A race the checker must report: one thread reads the text of an error
// through the pointer what() gave it, while the thread that owns the error
// destroys it.

#include "platform/Error.h"

#include <cstddef>
#include <thread>

namespace {
volatile std::size_t seenLength = 0;  // keeps the reader's loads
}

int main() {
    auto* error = new platform::Error("Planted", 1, "a message long enough to live on the heap, not in the object");
    const char* text = error->what();
    std::thread reader([text] {
        std::size_t length = 0;
        while (length < 200 && text[length] != '\0') {  // planted: the owner may free it meanwhile
            ++length;
        }
        seenLength = length;
    });
    delete error;
    reader.join();
    return 0;
}
