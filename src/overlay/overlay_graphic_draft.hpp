#pragma once
// Looking at an HTML overlay document at one moment without changing its
// file: drafts (an unsaved HTML, or the saved document with one element's
// text replaced) rendered into still composites through a hidden file beside
// the document, the text a viewer can read, and the boxes and styles of the
// addressable elements.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ipc/answer.hpp"
#include "overlay_composite.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::overlay_graphic {

// Largest draft arguments, in bytes of UTF-8.
inline constexpr std::size_t kDraftHtmlLimit = 2'000'000;
inline constexpr std::size_t kDraftTextLimit = 16'384;
// File-name prefix of draft files.
inline constexpr std::string_view kDraftPrefix = ".tavik-overlay-preview-";

// The text a viewer can read on a page at one moment.
struct HtmlOverlayTextAudit {
    std::vector<std::string> lines;  // at most 32, in document order
    std::uint64_t text_node_count = 0;
    std::uint64_t hidden_count = 0;
    std::uint64_t off_frame_count = 0;
    friend bool operator==(const HtmlOverlayTextAudit&, const HtmlOverlayTextAudit&) = default;
};

// `html` with the text of the element addressed `element` replaced by
// `value`; EditRejected with the patch's refusal.
Result<std::string> preview_text_html(std::string_view html, std::string element, std::string value);

// Writes `html` to a fresh ".tavik-overlay-preview-<uuid>.html" beside the
// resolved document, renders it with the composite flow (the request's
// documentPath replaced by the draft's page path) and removes it again,
// whatever the render's outcome. A failed removal is the answer then.
runtime::Task<Result<overlay_composite::OverlayCompositeResult>> render_draft(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    overlay_composite::OverlayCompositeRequest request, std::string page_path, std::filesystem::path resolved,
    std::string html);

// `render_html_overlay_document_draft`: the draft `html` of the document at
// `path` as one still.
runtime::Task<Result<overlay_composite::OverlayCompositeResult>> render_html_overlay_document_draft(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string path, std::string html,
    overlay_composite::OverlayCompositeRequest request);

// `render_html_overlay_text_draft`: the saved document at `path` with the
// text of `element` replaced by `value`, as one still.
runtime::Task<Result<overlay_composite::OverlayCompositeResult>> render_html_overlay_text_draft(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string path, std::string element,
    std::string value, overlay_composite::OverlayCompositeRequest request);

// `read_html_overlay_text`: the engine's text audit of the document at the still.
runtime::Task<Result<HtmlOverlayTextAudit>> read_html_overlay_text(std::shared_ptr<state::ProjectSession> session,
                                                                   std::string path,
                                                                   overlay_composite::OverlayStill still);

// `inspect_html_overlay_document`: the engine's element records of the
// document at the still, re-written with sorted keys.
runtime::Task<Result<nlohmann::json>> inspect_html_overlay_document(std::shared_ptr<state::ProjectSession> session,
                                                                    std::string path,
                                                                    overlay_composite::OverlayStill still);

}  // namespace tavik::overlay_graphic

template <>
struct tavik::json::Codec<tavik::overlay_graphic::HtmlOverlayTextAudit>
    : tavik::json::Record<tavik::overlay_graphic::HtmlOverlayTextAudit, "HtmlOverlayTextAudit"> {
    using R = tavik::overlay_graphic::HtmlOverlayTextAudit;
    static constexpr auto fields = std::tuple{
        field<"lines">(&R::lines),
        field<"textNodeCount">(&R::text_node_count),
        field<"hiddenCount">(&R::hidden_count),
        field<"offFrameCount">(&R::off_frame_count),
    };
};

// Compiled once, in overlay_graphic_draft.cpp.
TAVIK_JSON_EXTERN(tavik::overlay_graphic::HtmlOverlayTextAudit);
