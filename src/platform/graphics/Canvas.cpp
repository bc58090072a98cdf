/*
 * Draws shapes and laid-out text on the cairo context of the page that is open, and refuses
 * non-finite numbers before they reach cairo. Canvas passes each call to its Impl, whose page()
 * throws unless beginPage has set a context and endPage has not yet cleared it. Shapes become a
 * Path, which tracePath replays as a fresh cairo path before it is filled or stroked. Text is laid
 * out by the typesetter's frameLayout and handed to drawLines as placed lines. openSaves counts
 * only the saves callers made through save(), so restore() cannot pop a save that the page or a
 * SavedState made, and endPage unwinds any that callers left open.
 */
#include "platform/graphics/Canvas.h"

#include "CanvasImpl.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <stdexcept>

namespace platform::graphics {

namespace {

// Cairo errors are sticky and would spoil the whole document, so values
// that would cause one are refused where they come in.
void requireFinite(std::initializer_list<double> values, const char* what) {
    for (const double value : values) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument(std::string(what) + ": coordinate is not finite");
        }
    }
}

double unitInterval(double value) { return value > 0 ? std::min(value, 1.0) : 0.0; }

void setColor(cairo_t* cairo, const Color& color) {
    cairo_set_source_rgba(cairo, unitInterval(color.red), unitInterval(color.green), unitInterval(color.blue),
                          unitInterval(color.alpha));
}

// The width must be finite, but a negative width is drawn as 0. The cap and join enums map one to
// one onto cairo's.
void setStroke(cairo_t* cairo, const Stroke& stroke) {
    requireFinite({stroke.width}, "stroke");
    setColor(cairo, stroke.color);
    cairo_set_line_width(cairo, std::max(0.0, stroke.width));
    switch (stroke.cap) {
    case LineCap::butt:
        cairo_set_line_cap(cairo, CAIRO_LINE_CAP_BUTT);
        break;
    case LineCap::round:
        cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
        break;
    case LineCap::square:
        cairo_set_line_cap(cairo, CAIRO_LINE_CAP_SQUARE);
        break;
    }
    switch (stroke.join) {
    case LineJoin::miter:
        cairo_set_line_join(cairo, CAIRO_LINE_JOIN_MITER);
        break;
    case LineJoin::round:
        cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
        break;
    case LineJoin::bevel:
        cairo_set_line_join(cairo, CAIRO_LINE_JOIN_BEVEL);
        break;
    }
}

// Starts with cairo_new_path so nothing from an earlier drawing call joins this one. Each point is
// checked just before its cairo call, so a bad point in the middle throws with the earlier
// elements already traced but not drawn; the next trace discards them. close has no points and is
// never checked.
void tracePath(cairo_t* cairo, const Path& path) {
    cairo_new_path(cairo);
    for (const Path::Element& element : path.elements()) {
        const Point* points = element.points;
        switch (element.verb) {
        case Path::Verb::moveTo:
            requireFinite({points[0].x, points[0].y}, "path");
            cairo_move_to(cairo, points[0].x, points[0].y);
            break;
        case Path::Verb::lineTo:
            requireFinite({points[0].x, points[0].y}, "path");
            cairo_line_to(cairo, points[0].x, points[0].y);
            break;
        case Path::Verb::curveTo:
            requireFinite({points[0].x, points[0].y, points[1].x, points[1].y, points[2].x, points[2].y}, "path");
            cairo_curve_to(cairo, points[0].x, points[0].y, points[1].x, points[1].y, points[2].x, points[2].y);
            break;
        case Path::Verb::close:
            cairo_close_path(cairo);
            break;
        }
    }
}

// A cairo save that is restored on every way out (an attachment's drawing
// code may throw), together with any saves that code left open.
class SavedState {
public:
    // depth_ remembers how many caller saves were open. The guard's own save is not counted in
    // openSaves, so Canvas::restore cannot reach it.
    explicit SavedState(Canvas::Impl& canvas) : canvas_(canvas), depth_(canvas.openSaves) { cairo_save(canvas_.cairo); }
    ~SavedState() {
        // First unwinds the saves that the guarded code opened through Canvas::save and left open,
        // keeping openSaves in step, then pops the guard's own save. Example: openSaves is 1 on
        // entry and an attachment calls save twice; two restores bring it back to 1, then the
        // final restore runs.
        for (; canvas_.openSaves > depth_; --canvas_.openSaves) {
            cairo_restore(canvas_.cairo);
        }
        cairo_restore(canvas_.cairo);
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    Canvas::Impl& canvas_;
    std::size_t depth_;
};

}  // namespace

// Called at the start of each page with that page's context. openSaves restarts at 0 because
// endPage unwound every save of the previous page.
void Canvas::Impl::beginPage(cairo_t* pageCairo, Size size, Origin pageOrigin) {
    cairo = pageCairo;
    pageSize = size;
    origin = pageOrigin;
    openSaves = 0;
}

// Pops each caller save still open, so the page-level save beneath them is on top when the owner
// restores it. A null cairo is what marks that no page is open.
void Canvas::Impl::endPage() {
    for (; openSaves > 0; --openSaves) {
        cairo_restore(cairo);
    }
    cairo = nullptr;
}

// A negative determinant of the current matrix means one axis is mirrored. With the bottom-left
// page origin, xx = 1 and yy = -1 give -1, so y grows upward.
bool Canvas::Impl::yUp() const {
    cairo_matrix_t matrix;
    cairo_get_matrix(page(), &matrix);
    return matrix.xx * matrix.yy - matrix.xy * matrix.yx < 0;
}

// Every drawing entry point calls this first, so drawing between pages throws instead of reaching
// a null context.
cairo_t* Canvas::Impl::page() const {
    if (cairo == nullptr) {
        throw std::logic_error("drawing outside a page: call beginPage first");
    }
    return cairo;
}

// Places each line with its baseline at the current point, in a y-down frame whose origin is
// topLeft. The page check and the finiteness check run even when there is nothing to draw. After a
// line is drawn, each of its attachments that has draw code is drawn inside its own SavedState, at
// the attachment's x within that line.
void Canvas::Impl::drawLines(std::span<const detail::PlacedLine> lines, Point topLeft, const LayoutOf& layoutOf) {
    cairo_t* context = page();
    requireFinite({topLeft.x, topLeft.y}, "text");
    if (lines.empty()) {
        return;
    }
    // One guard covers the whole frame, so the translate and the flip below are undone however
    // drawing ends.
    const SavedState frame(*this);
    cairo_translate(context, topLeft.x, topLeft.y);
    if (yUp()) {
        // Text runs down the page from the frame's top edge.
        cairo_scale(context, 1, -1);
    }
    for (const detail::PlacedLine& line : lines) {
        const detail::ParagraphLayout& layout = layoutOf(line.paragraph);
        // Runs without a colour of their own are black.
        cairo_set_source_rgb(context, 0, 0, 0);
        // Pango draws the line with the left end of its baseline at the current point.
        cairo_move_to(context, line.x, line.baseline);
        pango_cairo_show_layout_line(context, layout.pangoLine(line.line));
        for (const auto& box : layout.attachments(line.line)) {
            if (!box.attachment->draw) {
                continue;
            }
            const SavedState attachmentState(*this);
            // The box's own space: origin on the baseline at its left end, y up.
            cairo_translate(context, line.x + box.x, line.baseline);
            cairo_scale(context, 1, -1);
            // Clears the current point left by drawing the line, so the attachment's first path
            // element starts fresh.
            cairo_new_path(context);
            // The attachment draws through this same Canvas, so it may call save without restore;
            // the guard unwinds those saves.
            box.attachment->draw(*owner);
        }
    }
}

// Impl keeps a back pointer so drawLines can hand this Canvas to attachments.
Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Canvas::~Canvas() = default;

Size Canvas::pageSize() const noexcept { return impl_->pageSize; }

Origin Canvas::origin() const noexcept { return impl_->origin; }

Typesetter& Canvas::typesetter() noexcept { return impl_->typesetter; }

// Counted so that restore can refuse an unmatched call instead of popping a save it does not own.
void Canvas::save() {
    cairo_t* context = impl_->page();
    ++impl_->openSaves;
    cairo_save(context);
}

void Canvas::restore() {
    cairo_t* context = impl_->page();
    if (impl_->openSaves == 0) {
        throw std::logic_error("Canvas::restore without a matching save");
    }
    --impl_->openSaves;
    cairo_restore(context);
}

void Canvas::translate(double dx, double dy) {
    cairo_t* context = impl_->page();
    requireFinite({dx, dy}, "translate");
    cairo_translate(context, dx, dy);
}

void Canvas::rotate(double radians) {
    cairo_t* context = impl_->page();
    requireFinite({radians}, "rotate");
    cairo_rotate(context, radians);
}

void Canvas::scale(double sx, double sy) {
    cairo_t* context = impl_->page();
    requireFinite({sx, sy}, "scale");
    // A zero factor makes the matrix singular, which cairo records as an error that stays on the
    // context.
    if (sx == 0 || sy == 0) {
        throw std::invalid_argument("scale: a zero factor cannot be undone");
    }
    cairo_scale(context, sx, sy);
}

void Canvas::fillRect(const Rect& rect, const Color& color) { fillPath(Path().addRect(rect), color); }

void Canvas::strokeRect(const Rect& rect, const Stroke& stroke) { strokePath(Path().addRect(rect), stroke); }

void Canvas::fillOval(const Rect& bounds, const Color& color) { fillPath(Path().addOval(bounds), color); }

void Canvas::strokeLine(Point from, Point to, const Stroke& stroke) {
    strokePath(Path().moveTo(from).lineTo(to), stroke);
}

// Tracing and drawing happen in one call. cairo_fill consumes the path, so nothing carries into
// the next drawing call.
void Canvas::fillPath(const Path& path, const Color& color) {
    cairo_t* context = impl_->page();
    tracePath(context, path);
    setColor(context, color);
    cairo_fill(context);
}

void Canvas::strokePath(const Path& path, const Stroke& stroke) {
    cairo_t* context = impl_->page();
    tracePath(context, path);
    setStroke(context, stroke);
    cairo_stroke(context);
}

Size Canvas::measure(const AttributedText& text, double width) { return impl_->typesetter.measure(text, width); }

LineMetrics Canvas::measureLine(const AttributedText& text) { return impl_->typesetter.measureLine(text); }

// Lays the text out at the given width with no height limit and draws only the first frame.
// Returns the size that frame used, even when nothing is drawn. Empty text has no frames and
// returns a default Size. frameTopLeft is given the used height to place the frame relative to at.
Size Canvas::drawText(const AttributedText& text, Point at, double width) {
    impl_->page();
    const auto layout = TypesetterAccess::impl(impl_->typesetter).frameLayout(text, width, kUnbounded);
    const Size used = layout->usedSize();
    if (layout->frames.empty()) {
        return used;
    }
    const detail::Frame& frame = layout->frames.front();
    impl_->drawLines(
        std::span(layout->lines).subspan(frame.firstLine, frame.lineCount), impl_->frameTopLeft(at, used.height),
        [&layout](std::size_t paragraph) -> const detail::ParagraphLayout& { return *layout->layouts[paragraph]; });
    return used;
}

// Only the box's height is checked here; the layout refuses a NaN width. Text that does not fit
// the height is cut after the first frame, and nothing reports how much was drawn.
void Canvas::drawText(const AttributedText& text, const Rect& box) {
    impl_->page();
    requireFinite({box.height}, "text box");
    const auto layout = TypesetterAccess::impl(impl_->typesetter).frameLayout(text, box.width, box.height);
    if (layout->frames.empty()) {
        return;
    }
    const detail::Frame& frame = layout->frames.front();
    impl_->drawLines(
        std::span(layout->lines).subspan(frame.firstLine, frame.lineCount),
        impl_->frameTopLeft({box.x, box.y}, box.height),
        [&layout](std::size_t paragraph) -> const detail::ParagraphLayout& { return *layout->layouts[paragraph]; });
}

// Lays the text out with neither width nor height bound and draws only the first line of the first
// paragraph.
void Canvas::drawTextLine(const AttributedText& text, Point baselineStart) {
    impl_->page();
    const auto layout = TypesetterAccess::impl(impl_->typesetter).frameLayout(text, kUnbounded, kUnbounded);
    if (layout->lines.empty()) {
        return;
    }
    detail::PlacedLine line = layout->lines.front();
    // The frame is placed so that this line's baseline starts at the point.
    line.x = 0;
    // Example: a line with top 0 and baseline 12 becomes top -12 and baseline 0, so drawLines'
    // translate to baselineStart puts the baseline exactly at that point.
    line.top -= line.baseline;
    line.baseline = 0;
    impl_->drawLines(
        std::span(&line, 1), baselineStart,
        [&layout](std::size_t paragraph) -> const detail::ParagraphLayout& { return *layout->layouts[paragraph]; });
}

}  // namespace platform::graphics
