#pragma once
// Overlay composites: an overlay (a description or an HTML overlay document of the
// project) rendered over a background (a media file, or nothing for a
// transparent frame) into a PNG still or a short MP4 video in the project's
// composites folder.
//
// A request becomes a job (its checks passed, its cache key, output
// extension and frame size derived), the cache renders each key once, and
// the answer names the finished file:
//
//   auto job = overlay_composite::job(request);          // EditRejected on a bad request
//   auto rendered = render_job(*job, request, runtime, renderer, page, partial);
//
// The page's commands are `render_overlay_composite` (one composite) and
// `render_overlay_composite_batch` (1 to 48 playback stills of one request,
// rendered in one pass).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "html_composition/frames.hpp"
#include "overlay_layer.hpp"
#include "overlay_layer_json.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::overlay_composite_cache {
struct Rendered;
}

namespace tavik::overlay_composite {

// The moment of a still: a timecode counted at `fps` frames per second.
struct OverlayStill {
    std::string tc;
    std::uint32_t fps = 0;
    friend bool operator==(const OverlayStill&, const OverlayStill&) = default;
};

// The frame size of a description drawn without a background.
struct OverlaySize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const OverlaySize&, const OverlaySize&) = default;
};

enum class OverlayEditorMaskMode { Hide, Isolate };

struct OverlayEditorScale {
    std::string element;
    double scale_x = 0;
    double scale_y = 0;
    double offset_x = 0;
    double offset_y = 0;
    friend bool operator==(const OverlayEditorScale&, const OverlayEditorScale&) = default;
};

// The editor's mask of one element of an HTML overlay document. Apart from
// the checks of `job` its values only travel to the page as render state.
struct OverlayEditorMask {
    std::string element;
    std::optional<std::vector<std::string>> elements;
    OverlayEditorMaskMode mode = OverlayEditorMaskMode::Hide;
    std::optional<std::vector<OverlayEditorScale>> scales;
    std::optional<std::uint32_t> width_px;
    std::optional<std::uint32_t> height_px;
    // The sprite's size; both or neither.
    std::optional<std::uint32_t> viewport_width;
    std::optional<std::uint32_t> viewport_height;
    std::optional<std::int32_t> offset_x;
    std::optional<std::int32_t> offset_y;
    friend bool operator==(const OverlayEditorMask&, const OverlayEditorMask&) = default;
};

// One composite request from the page. Exactly one of `spec` and
// `document_path` names the overlay; the commands replace a project-relative
// `document_path` by the resolved absolute path before a job is made.
struct OverlayCompositeRequest {
    std::optional<std::string> background_path;  // none: a transparent frame
    std::optional<overlay_layer::OverlayTextSpec> spec;
    std::optional<std::string> document_path;
    std::optional<OverlayStill> still;
    std::optional<OverlaySize> size;  // a description's frame without a background
    std::optional<OverlayEditorMask> editor_mask;
    // A video over a still-image background when the overlay moves.
    std::optional<bool> render_as_video;
    friend bool operator==(const OverlayCompositeRequest&, const OverlayCompositeRequest&) = default;
};

// One finished composite as the page reads it; filled from the cache's
// render record.
struct OverlayCompositeResult {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
    // Set only when an HTML layer was fitted into a frame of another aspect
    // ratio.
    std::optional<std::string> fit_notice;
    friend bool operator==(const OverlayCompositeResult&, const OverlayCompositeResult&) = default;
};

// What a request contributes to its cache key (written only).
struct KeyInputs {
    // A description's compact JSON, or "{document path}:{sha-256 of its text}".
    std::string source;
    std::optional<OverlayStill> still;  // null when absent
    std::optional<OverlaySize> size;    // the frame size without a background, else null
    std::optional<OverlayEditorMask> editor_mask;  // left out when absent
};

// Everything the render and the cache need of a checked request. The
// overlay itself is read from the request again.
struct OverlayCompositeJob {
    std::optional<double> still_secs;
    std::string key;
    std::optional<std::filesystem::path> background;
    std::string extension;  // "png" or "mp4"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const OverlayCompositeJob&, const OverlayCompositeJob&) = default;
};

// Paints an HTML page at `seconds` into exactly width × height premultiplied
// BGRA pixels. Shared read-only; called from several threads at once.
using HtmlRenderer = std::function<html_composition_frames::FrameResult(
    const std::filesystem::path& page, double seconds, std::uint32_t width, std::uint32_t height)>;

// The engine's fitted renderer with `render_state` (none, or the editor
// mask's state) bound in.
HtmlRenderer fitted_renderer(std::optional<std::string> render_state);

// {"editorMask":{…}} as compact JSON text; Serialization when it cannot be
// written.
Result<std::string> mask_render_state(const OverlayEditorMask& mask);

// Checks the request and derives its job. Reads the document and the
// background's metadata; writes nothing. EditRejected with the first check
// that fails.
Result<OverlayCompositeJob> job(const OverlayCompositeRequest& request);

// Whether an HTML document moves over time: motion tracks or presets, beats
// that start late or end early, CSS animations, or script timelines.
bool document_has_motion(std::string_view text);

// Renders the job into `partial` (PNG or MP4): the editor sprite, a still
// over a transparent frame, a still over a background frame, or a video.
// `page` is where a page generated from a description is written. Blocking; runs on
// the blocking pool.
Result<overlay_composite_cache::Rendered> render_job(const OverlayCompositeJob& job,
                                                     const OverlayCompositeRequest& request,
                                                     const mlt::MltRuntime* runtime, const HtmlRenderer& renderer,
                                                     const std::filesystem::path& page,
                                                     const std::filesystem::path& partial);

// `.tavik/ai-studio/media/composites` inside the project root.
std::filesystem::path composites_folder(const std::filesystem::path& project_root);

// The composite flow of `render_overlay_composite` on the calling window's
// project: the document path resolved, the job derived, the finished output
// reused or rendered once per key on the blocking pool. `app` supplies the
// media runtime when one is registered (it may be null).
runtime::Task<Result<OverlayCompositeResult>> render_overlay_composite(platform::AppHandle* app,
                                                                       std::shared_ptr<state::ProjectSession> session,
                                                                       OverlayCompositeRequest request);

// 1 to 48 playback stills of one request (which carries no still and no
// mask), one result per still in order; frames already finished are not
// rendered again, the others in one pass.
runtime::Task<Result<std::vector<OverlayCompositeResult>>> render_overlay_composite_batch(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, OverlayCompositeRequest request,
    std::vector<OverlayStill> stills);

// The batch itself, on a resolved request; blocking.
Result<std::vector<OverlayCompositeResult>> batch(const std::filesystem::path& folder,
                                                  const OverlayCompositeRequest& request,
                                                  const std::vector<OverlayStill>& stills,
                                                  const mlt::MltRuntime* runtime);

Result<void> register_overlay_composite_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::overlay_composite

template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlayStill>
    : tavik::json::Record<tavik::overlay_composite::OverlayStill, "OverlayStill"> {
    using R = tavik::overlay_composite::OverlayStill;
    static constexpr auto fields = std::tuple{
        field<"tc">(&R::tc),
        field<"fps">(&R::fps),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlaySize>
    : tavik::json::Record<tavik::overlay_composite::OverlaySize, "OverlaySize"> {
    using R = tavik::overlay_composite::OverlaySize;
    static constexpr auto fields = std::tuple{
        field<"width">(&R::width),
        field<"height">(&R::height),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlayEditorMaskMode>
    : tavik::json::Enum<tavik::overlay_composite::OverlayEditorMaskMode, "OverlayEditorMaskMode"> {
    using M = tavik::overlay_composite::OverlayEditorMaskMode;
    static constexpr auto variants = names<M>({{M::Hide, "hide"}, {M::Isolate, "isolate"}});
};

template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlayEditorScale>
    : tavik::json::Record<tavik::overlay_composite::OverlayEditorScale, "OverlayEditorScale"> {
    using R = tavik::overlay_composite::OverlayEditorScale;
    static constexpr auto fields = std::tuple{
        field<"element">(&R::element),
        field<"scaleX">(&R::scale_x),
        field<"scaleY">(&R::scale_y),
        field<"offsetX">(&R::offset_x),
        field<"offsetY">(&R::offset_y),
    };
};

// Optional keys may be missing or null, and may be left off the end of the
// array form; they are written only when present.
template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlayEditorMask>
    : tavik::json::Record<tavik::overlay_composite::OverlayEditorMask, "OverlayEditorMask"> {
    using R = tavik::overlay_composite::OverlayEditorMask;
    static constexpr auto fields = std::tuple{
        field<"element">(&R::element),
        field<"elements">(&R::elements).with_default().skip_if_absent(),
        field<"mode">(&R::mode),
        field<"scales">(&R::scales).with_default().skip_if_absent(),
        field<"widthPx">(&R::width_px).with_default().skip_if_absent(),
        field<"heightPx">(&R::height_px).with_default().skip_if_absent(),
        field<"viewportWidth">(&R::viewport_width).with_default().skip_if_absent(),
        field<"viewportHeight">(&R::viewport_height).with_default().skip_if_absent(),
        field<"offsetX">(&R::offset_x).with_default().skip_if_absent(),
        field<"offsetY">(&R::offset_y).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlayCompositeRequest>
    : tavik::json::Record<tavik::overlay_composite::OverlayCompositeRequest, "OverlayCompositeRequest"> {
    using R = tavik::overlay_composite::OverlayCompositeRequest;
    static constexpr auto fields = std::tuple{
        field<"backgroundPath">(&R::background_path).with_default().skip_if_absent(),
        field<"spec">(&R::spec).with_default().skip_if_absent(),
        field<"documentPath">(&R::document_path).with_default().skip_if_absent(),
        field<"still">(&R::still).with_default().skip_if_absent(),
        field<"size">(&R::size).with_default().skip_if_absent(),
        field<"editorMask">(&R::editor_mask).with_default().skip_if_absent(),
        field<"renderAsVideo">(&R::render_as_video).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_composite::OverlayCompositeResult>
    : tavik::json::Record<tavik::overlay_composite::OverlayCompositeResult, "OverlayCompositeResult"> {
    using R = tavik::overlay_composite::OverlayCompositeResult;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"width">(&R::width),
        field<"height">(&R::height),
        field<"durationSecs">(&R::duration_secs),
        field<"fitNotice">(&R::fit_notice).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_composite::KeyInputs>
    : tavik::json::Record<tavik::overlay_composite::KeyInputs, "KeyInputs"> {
    using R = tavik::overlay_composite::KeyInputs;
    static constexpr auto fields = std::tuple{
        field<"source">(&R::source),
        field<"still">(&R::still),
        field<"size">(&R::size),
        field<"editor_mask">(&R::editor_mask).skip_if_absent(),
    };
};

// Compiled once, in overlay_composite.cpp.
TAVIK_JSON_EXTERN(tavik::overlay_composite::OverlayStill);
TAVIK_JSON_EXTERN(tavik::overlay_composite::OverlaySize);
TAVIK_JSON_EXTERN(tavik::overlay_composite::OverlayEditorScale);
TAVIK_JSON_EXTERN(tavik::overlay_composite::OverlayEditorMask);
TAVIK_JSON_EXTERN(tavik::overlay_composite::OverlayCompositeRequest);
TAVIK_JSON_EXTERN(tavik::overlay_composite::OverlayCompositeResult);
TAVIK_JSON_EXTERN(tavik::overlay_composite::KeyInputs);
