// A race the checker must report: the write callback that cairo calls while
// it finishes a PDF stores a count that another thread reads with no lock.
// Every frame above the callback is cairo's own.

#include <cairo-pdf.h>
#include <cairo.h>

#include <thread>

namespace {

unsigned long bytesWritten = 0;   // planted: no lock, no atomic
volatile unsigned long seen = 0;  // keeps the reader's load

cairo_status_t countBytes(void*, const unsigned char*, unsigned int length) {
    bytesWritten += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main() {
    // The reader starts before cairo writes anything and nothing orders the
    // two: whichever comes first, the accesses are unordered.
    std::thread reader([] { seen = bytesWritten; });
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&countBytes, nullptr, 100, 100);
    cairo_t* context = cairo_create(surface);
    cairo_rectangle(context, 10, 10, 50, 50);
    cairo_fill(context);
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    reader.join();
    return 0;
}
