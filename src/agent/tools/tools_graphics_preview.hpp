#pragma once
// The pictures the agent's graphic tools show the model. Picture bytes never
// go into a tool result: each picture is kept (server/kept_previews.hpp)
// and the result names its id under "local_image_id"; the code that hands
// the result to the model takes the bytes back. Here: the graphic's frames
// as pictures, the default moments of a preview, JPEG for the model, the
// comparison sheets of a reference beside the agent's own frame with a
// close-up of what the agent drew, and the memory of the reference video
// the agent last studied.
//
//   auto frames = preview_frames(moments(args.times, duration), render_at);   // blocking pool
//   auto sheets = pairs({{reference, *graphic_image(frames->at(0).second)}});
//   const std::string id = keep_preview_png(*encode_jpeg(sheets[0]));
//
// Rendering and sheet building block: run them on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_graphics_motion.hpp"
#include "base/error.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "runtime/runtime.hpp"
#include "server/kept_previews.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/vfx.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {

using server::kept_previews::keep_preview_png;
using server::kept_previews::kKeptPreviewBytes;
using server::kept_previews::take_preview_png;

using Picture = html_composition_frames::RgbaPicture;
using html_composition_frames::HtmlFrame;
using tools_graphics_motion::RenderAt;

// Sheets are filled with this before anything is drawn on them.
inline constexpr std::uint8_t kSheetBackground[4] = {20, 20, 22, 255};
inline constexpr std::uint32_t kHalfWidth = 1280;
inline constexpr std::uint32_t kHalfHeight = 720;
inline constexpr std::uint32_t kSheetGap = 8;
inline constexpr std::uint32_t kSheetWidth = 2 * kHalfWidth + kSheetGap;  // 2568
inline constexpr std::uint32_t kCloseUpHeight = 2 * kHalfHeight + kSheetGap;  // 1448
inline constexpr int kPreviewJpegQuality = 90;

// Fractions of a picture's width and height; x, y the top-left corner.
struct Region {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Region&, const Region&) = default;
};

// The graphic preview tool's arguments; keys it does not know are ignored.
struct PreviewGraphicArgs {
    std::string media_id;
    std::optional<std::vector<double>> times;  // given to `moments`
    std::optional<std::string> reference;
    std::optional<double> reference_start_sec;
};

// "invalid args for preview_graphic: {reader's message}" (AgentToolRejected)
// when the call does not read.
Result<PreviewGraphicArgs> preview_graphic_args(std::string_view text);

// RGB at quality 90, the alpha dropped; none when the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture);

// The engine's frame over the light checkerboard, as opaque RGBA; none for a
// frame whose bytes fall short of its size.
std::optional<Picture> graphic_image(const HtmlFrame& frame);

// The graphic at composition time 0: the engine's message, or "unreadable
// opening frame at composition time 0 s".
std::expected<Picture, std::string> opening_image(const RenderAt& render);

// Each time's frame in order; the first failure's message ends the work.
std::expected<std::vector<std::pair<double, HtmlFrame>>, std::string> preview_frames(std::span<const double> times,
                                                                                      const RenderAt& render);

// The first three requested times clamped into [0, duration − 0.001]; with
// none requested, 12 %, 50 % and 88 % of the duration.
std::vector<double> moments(const std::optional<std::vector<double>>& requested, double duration);

// 2568 × 720: each picture fitted into its 1280 × 720 half, centred, an
// 8-pixel gap between the halves.
Picture side_by_side(const Picture& left, const Picture& right);

// A square-ish region (equal fractions) around what differs from the
// top-left pixel by more than 24 in red, green or blue, 0.1 larger than the
// drawing; none when nothing is drawn or the drawing fills most of the
// picture.
std::optional<Region> drawn_region(const Picture& picture);

// The sheet on top of a 1448-pixel-high page; with a region, the region of
// each picture side by side 8 pixels below it.
Picture close_up(const Picture& sheet, const Picture& left, const Picture& right, const std::optional<Region>& region);

// One sheet per (reference, own frame) pair, in order: all with close-ups
// when any own frame has a drawn region, else plain side by side.
std::vector<Picture> pairs(std::span<const std::pair<Picture, Picture>> pictures);

// The reference video the agent last studied, and the earliest second of
// it that it looked at.
struct StudiedReference {
    std::string path;
    double time = 0;
    friend bool operator==(const StudiedReference&, const StudiedReference&) = default;
};

// Records a study of `path` when at least two frames were shown, the
// earliest time is finite and the path is not one of the project's own.
void note_study(std::string_view path, std::span<const double> times, std::span<const std::string> own_paths);

// What is studied now (a copy).
std::optional<StudiedReference> studied();

// The studied path, when the project has it as a media item whose duration
// is within 15 % of `duration` (> 0).
std::optional<std::string> studied_reference(std::span<const types::MediaItem> media, double duration);

struct ExplicitReference {
    std::string reference;
    double start_sec = 0;
    friend bool operator==(const ExplicitReference&, const ExplicitReference&) = default;
};
struct NoReference {
    friend bool operator==(const NoReference&, const NoReference&) = default;
};
using ReferenceChoice = std::variant<NoReference, ExplicitReference, StudiedReference>;

// The call's own reference first, then the studied one while the project
// holds it, else none.
ReferenceChoice chosen_reference(const std::optional<std::string>& reference, std::optional<double> start_sec,
                                 std::span<const types::MediaItem> media);

// Adds (or replaces) "note" when `path` is the studied reference.
void note_placed_reference(nlohmann::json& result, std::string_view path);

inline constexpr std::string_view kPlacedReferenceNote =
    "This clip is the reference video you studied. Its picture and sound belong to its maker, and a remake never "
    "uses them: unless the user asked you to place the reference itself, delete this clip and make the sound with "
    "a music card in the reference's tempo, genre, instruments and energy. Tell the user what you did either way.";

// "{base}" for one frame, "{base} ({i} of {n})" for more.
std::string frame_label(std::string_view base, std::size_t i, std::size_t n);

// The look-at-sequence frames: each picture kept, with its label.
nlohmann::json sequence_frame_list(std::vector<std::vector<std::uint8_t>> pictures, std::string_view base,
                                   std::size_t n);

// The look-at-media frames for frame numbers first..last (inclusive): each
// takes the next picture, kept, or null when it is missing or the pictures
// ran out.
nlohmann::json media_frame_list(std::string_view base, std::size_t first, std::size_t last, std::size_t n,
                                std::string_view provenance,
                                std::vector<std::optional<std::vector<std::uint8_t>>> pictures);

// graphic_scores at oversample 3; a failure is logged ("graphic change scan
// failed") and gives none. Blocking.
std::optional<tools_graphics_motion::MotionSamples> picture_change_scan(const RenderAt& render, double duration);

// The same scan as a task on the blocking pool.
runtime::Task<std::optional<tools_graphics_motion::MotionSamples>> picture_change_scan_task(RenderAt render,
                                                                                            double duration);

// Whether the preview's clip is still on its sequence: the first sequence
// with the preview's sequence id holds a clip item with its clip id.
bool vfx_clip_present(const types::ProjectState& project, const types::VfxPreview& preview);

// The project's staged previews in order, each written by the previews'
// own record writer with its clip-present flag.
using VfxRecordJson = std::function<nlohmann::json(const types::VfxPreview&, bool clip_present)>;
nlohmann::json staged_vfx_listing(const types::ProjectState& project, const VfxRecordJson& record_json);

}  // namespace tavik::commands::agent_tools::tools_graphics_preview

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_graphics_preview::PreviewGraphicArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_graphics_preview::PreviewGraphicArgs,
                          "PreviewGraphicArgs"> {
    using A = tavik::commands::agent_tools::tools_graphics_preview::PreviewGraphicArgs;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&A::media_id),
        field<"times">(&A::times).with_default(),
        field<"reference">(&A::reference).with_default(),
        field<"reference_start_sec">(&A::reference_start_sec).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_graphics_preview::PreviewGraphicArgs);
