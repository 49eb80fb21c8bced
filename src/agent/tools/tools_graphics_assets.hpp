#pragma once
// Pictures from the public web brought into the open project for HTML
// graphics to show: a fetched picture is kept unchanged under
// `Graphics/assets` (a graphic points at it by its file URL) and copied
// into the media bin; a fetched page keeps nothing and answers the pictures
// it shows, for a second call to fetch one of them.
//
// A fetched SVG is outside code. It reaches the bin as a PNG drawn by the
// HTML engine from a page of our own in a fresh private folder under the
// user's cache folder, holding only a copy of that SVG, which the page shows
// as an <img>: an SVG drawn as an image runs none of its scripts and loads
// nothing, and the engine's page filter lets the page reach nothing outside
// its folder.
//
//   auto running = run_fetch_image(std::move(call));   // the dispatcher's runner
//   ToolOutcome outcome = co_await std::move(running);

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tools_graphics_bin_copy.hpp"
#include "agent/tools/web_request.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/url.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_graphics_assets {

// Under the project's Graphics folder.
inline constexpr std::string_view kAssetsFolder = "assets";
// The square an SVG is drawn into for its bin copy.
inline constexpr std::uint32_t kSvgRasterSide = 1024;
// A raster whose header claims more pixels than this is refused before
// anything is written or decoded: a graphic showing it, or the bin's
// thumbnails, would have to hold it whole in memory.
inline constexpr std::uint64_t kMaxPicturePixels = 16384ull * 16384ull;

struct FetchImageArgs {
    std::string url;
    std::optional<std::string> name;
};

// What the tool reaches the web and the bin with; a test maps a stand-in's
// name to its loopback address and may replace the bin import.
struct FetchServices {
    web::RequestOptions request;
    tools_graphics::BinImport import;
};

// "%" and two hexadecimal digits become that byte, "_" a space, every other
// byte stays ("+" too); then read as UTF-8, invalid sequences replaced.
std::string percent_decoded(std::string_view text);

// The kept picture's stem: `name` whole when given, else the last segment
// of the final address's path before its last "."; percent_decoded, then
// the graphic tools' file-stem rule (never empty).
std::string picture_stem(const utils::Url& final_address, const std::optional<std::string>& name);

// The one-line page that shows the picture at `picture_url` centred in a
// 1024 × 1024 composition of one second.
std::string svg_page(std::string_view picture_url);

// The SVG drawn at composition time 0 and cropped to its non-transparent
// part, as PNG bytes; or the message: an I/O error's text, "the HTML engine
// could not render a frame at composition time 0 s: {}", "the SVG frame at
// composition time 0 s could not be encoded". Its temporary folder is gone
// afterwards whatever the outcome. Blocking: never on the thread that runs
// the engine.
std::expected<std::string, std::string> rasterize_svg(std::string_view svg);

// rasterize_svg on the blocking pool; a failed worker is "SVG rasterization
// worker: {}".
runtime::Task<std::expected<std::string, std::string>> svg_png(std::string svg);

// The whole tool: the picture result {bin_error, file_url, format, height,
// media_id, path, width} or the page result {images, page}, compact JSON.
// AgentToolRejected with the web layer's text, "{} is neither a picture
// (png, jpg, webp, gif, svg) nor a page", "{} claims {w} × {h} pixels, more
// than a graphic can show", "{} is a {format} picture whose size cannot be
// read from its header"; workspace_root's refusals; the I/O error of the
// folder or the kept file. A failed bin copy is told in `bin_error`.
runtime::Task<Result<std::string>> fetch_image(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                               std::string url, std::optional<std::string> name,
                                               FetchServices services);

// The dispatcher's runner: unreadable arguments answer the plain error
// "invalid args for fetch_image: {}" before anything else is touched.
runtime::Task<ToolOutcome> run_fetch_image(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_graphics_assets

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_graphics_assets::FetchImageArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_graphics_assets::FetchImageArgs, "FetchImageArgs"> {
    using A = tavik::commands::agent_tools::tools_graphics_assets::FetchImageArgs;
    static constexpr auto fields = std::tuple{
        field<"url">(&A::url),
        field<"name">(&A::name).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_graphics_assets::FetchImageArgs);
