#pragma once

#include "stubforge/pdf/DocumentPipeline.h"

#include "platform/graphics/AttributedText.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/TextFlow.h"
#include "platform/graphics/Typesetter.h"

#include <cstddef>
#include <functional>
#include <span>

// Long text flowed over the pages of a document.
namespace stubforge {

// Bytes `begin` up to `end` of a text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Lays `text` into equal text areas, one page per area. A form feed starts a
// new page; an empty text has no pages. A heading (a paragraph set wholly in
// bold, or a run of them with blank lines between) keeps the first two lines
// of the paragraph after it, or all of a shorter one, on its page: when they
// do not fit, the page breaks before the heading, unless it already stands
// at the top of its page. The flow's text then holds a form feed in place of
// the line break before that heading.
//
// Each of `keptTogether` stands whole on one page: when a page would break
// inside one, the page breaks before it instead, and before the headings
// directly above it, unless that break would leave its page empty.
platform::graphics::TextFlow paginateText(platform::graphics::Typesetter& typesetter,
                                          platform::graphics::AttributedText text, platform::graphics::Size textArea,
                                          std::span<const TextRange> keptTogether = {});

// Called after a page's text is drawn, for its header, footer or number:
// the page's index within the flow (from 0) and the flow's page count.
using PageDecoration = std::function<void(platform::graphics::Canvas&, std::size_t page, std::size_t pageCount)>;

// Draws each page of `flow` as one document page: the page's text with the
// text area's corner at `textOrigin`, then `decorate`.
void drawTextPages(DocumentPages& pages, const platform::graphics::TextFlow& flow, platform::graphics::Point textOrigin,
                   const PageDecoration& decorate = {});

}  // namespace stubforge
