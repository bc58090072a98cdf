/*
 * Produces a PDF through a cairo PDF surface whose write callback sends the output to a memory
 * buffer, a caller's sink or a newly created file. Impl owns the surface, the drawing context, the
 * typesetter and one Canvas that every page reuses. Calls must come in order: beginPage, drawing
 * and endPage for each page, then finish once. Output and cairo errors are kept in outputError and
 * rethrown by throwIfFailed at every later check. A file document that is destroyed without a
 * successful finish removes the file it created.
 */
#include "platform/graphics/PdfDocument.h"

#include "CanvasImpl.h"
#include "Handles.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/UniqueFd.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace platform::graphics {

namespace {

// Cairo needs a size to create the surface; every page sets its own.
constexpr Size kInitialPageSize = pageSizes::a4;

// The setup step a PdfSetupFailure makes fail; 0 for none.
std::atomic<int> failingSetupStep{0};

// While a PdfSetupFailure is alive, reports the chosen setup step as out of memory even though
// cairo succeeded; other statuses pass through unchanged.
cairo_status_t withSetupFailure(cairo_status_t status, PdfDocumentError step) {
    if (status == CAIRO_STATUS_SUCCESS && failingSetupStep.load() == static_cast<int>(step)) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return status;
}

}  // namespace

// Only one step can be forced at a time: a new guard overwrites the step, and destroying any guard
// clears it.
PdfSetupFailure::PdfSetupFailure(PdfDocumentError step) { failingSetupStep = static_cast<int>(step); }

PdfSetupFailure::~PdfSetupFailure() { failingSetupStep = 0; }

struct PdfDocument::Impl {
    enum class Target { memory, sink, file };

    explicit Impl(Target kind) : target(kind) {}

    // The reset order matters. The context holds the surface, and dropping the surface can make
    // cairo flush, which write then swallows because discarding is set.
    ~Impl() {
        // Whatever cairo still writes while it tears down goes nowhere.
        discarding = true;
        cairo.reset();
        surface.reset();
        closeFile();
        if (target == Target::file && !succeeded) {
            // A document that was never completed leaves no broken file
            // behind; a file put at the path meanwhile is not ours to remove.
            struct stat current {};
            // Compares the device and inode with those recorded when toFile created the file.
            if (::stat(path.c_str(), &current) == 0 && current.st_dev == created.st_dev &&
                current.st_ino == created.st_ino) {
                ::unlink(path.c_str());
            }
        }
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // this is passed to cairo as the callback's closure, so the Impl must not move while the
    // surface exists. If this method throws, the partly built Impl is left to its destructor.
    void open(const Clock& clock, const PdfMetadata& metadata) {
        surface.reset(
            cairo_pdf_surface_create_for_stream(&Impl::write, this, kInitialPageSize.width, kInitialPageSize.height));
        if (const cairo_status_t status =
                withSetupFailure(cairo_surface_status(surface.get()), PdfDocumentError::cannotCreateOutput);
            status != CAIRO_STATUS_SUCCESS) {
            throw Error(PdfDocumentError::cannotCreateOutput,
                        std::string("Could not create the PDF surface: ") + cairo_status_to_string(status));
        }
        // Cairo takes the PDF dates as ISO 8601.
        const std::string date = iso8601(clock.now());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
        const std::pair<cairo_pdf_metadata_t, const std::string*> fields[] = {
            {CAIRO_PDF_METADATA_TITLE, &metadata.title},
            {CAIRO_PDF_METADATA_AUTHOR, &metadata.author},
            {CAIRO_PDF_METADATA_SUBJECT, &metadata.subject},
            {CAIRO_PDF_METADATA_CREATOR, &metadata.creator},
        };
        // Empty fields are left unset rather than written as empty strings.
        for (const auto& [field, value] : fields) {
            if (!value->empty()) {
                cairo_pdf_surface_set_metadata(surface.get(), field, value->c_str());
            }
        }
        cairo.reset(cairo_create(surface.get()));
        if (const cairo_status_t status =
                withSetupFailure(cairo_status(cairo.get()), PdfDocumentError::cannotCreateContext);
            status != CAIRO_STATUS_SUCCESS) {
            throw Error(PdfDocumentError::cannotCreateContext,
                        std::string("Could not create the PDF drawing context: ") + cairo_status_to_string(status));
        }
    }

    // Cairo's output callback. Exceptions cannot cross back into C, so anything the sink or the
    // file write throws is stored and turned into a write error. Once outputError is set, every
    // later write fails at once, so nothing is written after a lost chunk.
    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
        auto& self = *static_cast<Impl*>(closure);
        if (self.discarding) {
            return CAIRO_STATUS_SUCCESS;
        }
        if (self.outputError) {
            return CAIRO_STATUS_WRITE_ERROR;
        }
        const auto* bytes = reinterpret_cast<const std::byte*>(data);
        try {
            switch (self.target) {
            case Target::memory:
                self.bytes.insert(self.bytes.end(), bytes, bytes + length);
                break;
            case Target::sink:
                self.sink(std::span(bytes, length));
                break;
            case Target::file:
                self.writeFile(std::span(bytes, length));
                break;
            }
        } catch (...) {
            self.outputError = std::current_exception();
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    // Loops because write may take only part of the data: if 1000 of 4096 bytes are written, 3096
    // are left for the next call. An interrupted call is retried.
    void writeFile(std::span<const std::byte> data) {
        while (!data.empty()) {
            const ssize_t wrote = ::write(descriptor.get(), data.data(), data.size());
            if (wrote < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw systemError(PdfDocumentError::writeFailed, "Could not write", path, errno);
            }
            data = data.subspan(static_cast<std::size_t>(wrote));
        }
    }

    // A failed close is recorded only when no earlier error was, so the first error is the one
    // reported.
    void closeFile() {
        if (const int reason = descriptor.close(); reason != 0 && !outputError) {
            outputError =
                std::make_exception_ptr(systemError(PdfDocumentError::writeFailed, "Could not write", path, reason));
        }
    }

    // Throws what the output or cairo reported, now and on every later call.
    void throwIfFailed() {
        if (outputError) {
            std::rethrow_exception(outputError);
        }
        // The context's status is checked first, and the surface's only when the context is fine,
        // so a context error takes precedence.
        cairo_status_t status = cairo ? cairo_status(cairo.get()) : CAIRO_STATUS_SUCCESS;
        if (status == CAIRO_STATUS_SUCCESS && surface) {
            status = cairo_surface_status(surface.get());
        }
        // Cairo's write error maps to writeFailed and any other status to drawingFailed. Storing
        // the error makes every later call throw the same one.
        if (status == CAIRO_STATUS_WRITE_ERROR) {
            outputError = std::make_exception_ptr(Error(PdfDocumentError::writeFailed, "Could not write the PDF"));
        } else if (status != CAIRO_STATUS_SUCCESS) {
            outputError = std::make_exception_ptr(Error(
                PdfDocumentError::drawingFailed, std::string("PDF drawing failed: ") + cairo_status_to_string(status)));
        }
        if (outputError) {
            std::rethrow_exception(outputError);
        }
    }

    Target target;
    std::vector<std::byte> bytes;
    PdfSink sink;
    std::filesystem::path path;
    UniqueFd descriptor;
    struct stat created {};  // the file toFile made
    std::exception_ptr outputError;
    // discarding is set only in the destructor. finished is set as soon as finish starts, even if
    // it then throws. succeeded is set only when all output is complete, or when toFile has
    // nothing of its own to remove.
    bool discarding = false;
    bool finished = false;
    bool succeeded = false;
    int pages = 0;

    Typesetter typesetter;
    std::unique_ptr<Canvas> canvas;
    detail::SurfacePtr surface;
    detail::CairoPtr cairo;
};

// Every constructor passes through here, so the Canvas exists, built on the document's typesetter,
// before open runs.
PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->canvas = std::make_unique<Canvas>(std::make_unique<Canvas::Impl>(impl_->typesetter));
}

PdfDocument::PdfDocument(const Clock& clock, PdfMetadata metadata)
    : PdfDocument(std::make_unique<Impl>(Impl::Target::memory)) {
    impl_->open(clock, metadata);
}

PdfDocument::PdfDocument(PdfSink sink, const Clock& clock, PdfMetadata metadata)
    : PdfDocument(std::make_unique<Impl>(Impl::Target::sink)) {
    // Checked before open, so cairo never gets a surface whose writes have nowhere to go.
    if (!sink) {
        throw std::invalid_argument("PdfDocument needs a sink");
    }
    impl_->sink = std::move(sink);
    impl_->open(clock, metadata);
}

// Creates the file before any cairo setup and records its identity, so the destructor removes only
// this file.
PdfDocument PdfDocument::toFile(const std::filesystem::path& path, const Clock& clock, PdfMetadata metadata) {
    auto impl = std::make_unique<Impl>(Impl::Target::file);
    impl->path = path;
    // O_EXCL: an existing file is never overwritten, and the file removed
    // after a failure is always one this document made.
    impl->descriptor.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!impl->descriptor || ::fstat(impl->descriptor.get(), &impl->created) != 0) {
        // errno is read before unlink, which could change it.
        const int reason = errno;
        if (impl->descriptor) {
            ::unlink(path.c_str());  // just made by us with O_EXCL
        }
        impl->succeeded = true;  // nothing of ours left to remove
        throw systemError(PdfDocumentError::cannotCreateFile, "Could not create", path, reason);
    }
    PdfDocument document(std::move(impl));
    document.impl_->open(clock, metadata);
    return document;
}

PdfDocument::~PdfDocument() = default;
PdfDocument::PdfDocument(PdfDocument&& other) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&& other) noexcept = default;

// Refuses out-of-order calls and any size that is not finite and positive. Then it throws any
// failure the previous page left, before more drawing is done.
Canvas& PdfDocument::beginPage(Size size, Origin origin) {
    Impl& impl = *impl_;
    if (impl.finished) {
        throw std::logic_error("beginPage after finish");
    }
    if (pageOpen()) {
        throw std::logic_error("beginPage while a page is open");
    }
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || !(size.width > 0) || !(size.height > 0)) {
        throw std::invalid_argument("page size must be finite and positive");
    }
    impl.throwIfFailed();
    cairo_t* cairo = impl.cairo.get();
    // Each page sets its own size on the shared surface before anything is drawn on it.
    cairo_pdf_surface_set_size(impl.surface.get(), size.width, size.height);
    // endPage pops this save. The identity matrix drops any transform left from setup. A
    // bottom-left origin flips y: for a height of 842, a point at y 0 lands at 842 in cairo's
    // top-down space.
    cairo_save(cairo);
    cairo_identity_matrix(cairo);
    if (origin == Origin::bottomLeft) {
        cairo_translate(cairo, 0, size.height);
        cairo_scale(cairo, 1, -1);
    }
    // Counted once the page is set up, before any drawing.
    ++impl.pages;
    CanvasAccess::impl(*impl.canvas).beginPage(cairo, size, origin);
    return *impl.canvas;
}

void PdfDocument::endPage() {
    Impl& impl = *impl_;
    if (!pageOpen()) {
        throw std::logic_error("endPage without an open page");
    }
    // Canvas saves are unwound first so the restore below pops the page's own save; show_page then
    // emits the page.
    CanvasAccess::impl(*impl.canvas).endPage();
    cairo_restore(impl.cairo.get());
    cairo_show_page(impl.cairo.get());
    impl.throwIfFailed();
}

// False for a moved-from document. A page is open while the canvas holds a context.
bool PdfDocument::pageOpen() const noexcept { return impl_ && CanvasAccess::impl(*impl_->canvas).cairo != nullptr; }

int PdfDocument::pageCount() const noexcept { return impl_->pages; }

Typesetter& PdfDocument::typesetter() noexcept { return impl_->typesetter; }

// Ends an open page, then drops the context, finishes the surface and closes the file, checking
// for failure after each stage. finished is set before the checks, so a finish that throws cannot
// be retried. Only the memory target fills bytes, so sink and file documents get an empty vector.
std::vector<std::byte> PdfDocument::finish() {
    Impl& impl = *impl_;
    if (impl.finished) {
        throw std::logic_error("finish called twice");
    }
    if (pageOpen()) {
        endPage();
    }
    impl.finished = true;
    impl.throwIfFailed();
    impl.cairo.reset();
    // Cairo writes the fonts and the cross-reference table only now, and
    // only now reports a failed write.
    cairo_surface_finish(impl.surface.get());
    impl.throwIfFailed();
    impl.surface.reset();
    impl.closeFile();
    impl.throwIfFailed();
    impl.succeeded = true;
    return std::move(impl.bytes);
}

}  // namespace platform::graphics
