#include "agent/tools/tools_graphics_still.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "agent/tools/tools_graphics_bin_copy.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "media/import_inner.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/exception_text.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_graphics_still {

namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

constexpr std::string_view kStillGraphicCodec = "html-composition";

// png_over_backdrop lays its colour out in the frame's own byte order and
// the engine's frames are BGRA: the backdrop goes in as blue-green-red so
// that the PNG shows #161414.
constexpr std::uint32_t kStillBackdropInFrameOrder =
    ((kStillBackdrop & 0xFFu) << 16) | (kStillBackdrop & 0xFF00u) | ((kStillBackdrop >> 16) & 0xFFu);

TavikError still_rejected(std::string message) {
    return TavikError(error_kind::AgentToolRejected{std::move(message)});
}

struct StillGraphic {
    std::string file_path;
    double duration = 0;
};

// The frame, or none when the engine gave none; a dead worker's text.
using StillRender = std::expected<std::optional<frames::HtmlFrame>, std::string>;

runtime::Task<StillRender> still_render(fs::path page, double t) {
    StillRender done = std::unexpected(std::string());
    try {
        auto working = runtime::spawn_blocking([page = std::move(page), t]() -> std::optional<frames::HtmlFrame> {
            auto frame = frames::render_placed_result(page, std::nullopt, t);
            if (!frame) return std::nullopt;
            return std::move(*frame);
        });
        std::optional<frames::HtmlFrame> frame = co_await std::move(working);
        done = std::move(frame);
    } catch (...) {
        done = std::unexpected(utils::exception_text(std::current_exception(), "unknown failure"));
    }
    co_return done;
}

}  // namespace

double still_time(double time_sec, double duration) {
    const double end = duration > 0 ? duration : 0.0;
    const double t = time_sec > 0 ? time_sec : 0.0;
    return std::min(t, end);
}

std::string still_stem(const fs::path& page, double t) {
    const std::string stem = utils::lossy_utf8(page.stem().string());
    return tools_graphics::file_stem(fmt::format("{} still {:.1f}s", stem, t));
}

runtime::Task<Result<std::string>> keep_still(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                              fs::path page, double t, std::vector<std::uint8_t> png,
                                              std::uint32_t width, std::uint32_t height) {
    const fs::path folder = page.parent_path();
    if (folder.empty()) co_return std::unexpected(TavikError::internal(utils::lossy_utf8(page.string()) + " has no folder"));
    // Reserved, not only looked up: the write replaces whatever the path
    // holds, and two stills of one moment at once must each keep a file.
    const auto reserved = tools_graphics::reserve_unused_path(folder, still_stem(page, t), "png");
    if (!reserved) {
        co_return std::unexpected(
            TavikError::io("reserve a name in " + utils::lossy_utf8(folder.string()) + ": " + reserved.error()));
    }
    const fs::path path = *reserved;
    auto writing = utils::write_bytes_atomic(path, std::string(png.begin(), png.end()));
    utils::AtomicWriteResult written = co_await std::move(writing);
    if (!written) {
        std::error_code ignored;
        fs::remove(path, ignored);
        co_return std::unexpected(written.error().to_tavik_error());
    }

    const std::string path_text = utils::lossy_utf8(path.string());
    std::vector<std::string> paths{path_text};
    auto importing = media::import_media_inner(app, *state, std::move(paths), std::nullopt, std::nullopt);
    Result<std::vector<types::MediaItem>> imported = co_await std::move(importing);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    if (imported->empty()) co_return std::unexpected(TavikError::internal("import returned no item for " + path_text));

    nlohmann::json result = nlohmann::json::object();
    result["media_id"] = imported->back().id.to_string();
    result["path"] = path_text;
    result["width"] = width;
    result["height"] = height;
    result["time_sec"] = t;
    co_return result.dump();
}

runtime::Task<Result<std::string>> save_graphic_still(platform::AppHandle& app,
                                                      std::shared_ptr<state::app::AppState> state,
                                                      std::string media_id, double time_sec) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(media_id);
    if (!id) co_return std::unexpected(still_rejected("invalid media_id: " + media_id));
    if (!state) co_return std::unexpected(still_rejected(media_id + " is not a graphic in the media bin"));
    std::optional<StillGraphic> found;
    {
        auto reading = state->project.project.read();
        auto project = co_await std::move(reading);
        for (const types::MediaItem& item : project->media_items) {
            if (item.id == *id && item.media_info.codec_video == kStillGraphicCodec) {
                found = StillGraphic{item.file_path, item.media_info.duration};
                break;
            }
        }
    }
    if (!found) co_return std::unexpected(still_rejected(media_id + " is not a graphic in the media bin"));
    const double t = still_time(time_sec, found->duration);
    const fs::path page(found->file_path);

    auto rendering = still_render(page, t);
    StillRender rendered = co_await std::move(rendering);
    if (!rendered) co_return std::unexpected(TavikError::internal("still worker: " + rendered.error()));
    if (!*rendered) co_return std::unexpected(still_rejected("the HTML engine could not render this graphic"));
    const frames::HtmlFrame& frame = **rendered;
    std::optional<frames::Png> png =
        frames::png_over_backdrop(frame, kStillBackdropInFrameOrder, frame.width, frame.height);
    if (!png) co_return std::unexpected(TavikError::internal("the graphic frame could not be encoded"));

    auto keeping = keep_still(app, std::move(state), page, t, std::move(*png), frame.width, frame.height);
    Result<std::string> kept = co_await std::move(keeping);
    co_return kept;
}

runtime::Task<ToolOutcome> run_save_graphic_still(ToolCall call) {
    auto read = json::from_text<SaveGraphicStillArgs>(call.args);
    if (!read) {
        co_return ToolOutcome{
            tool_result::error_json("invalid args for save_graphic_still: " + read.error().to_string()), true};
    }
    if (call.app == nullptr) co_return ToolOutcome{tool_result::error_json("no project open"), true};
    auto saving = save_graphic_still(*call.app, std::move(call.state), std::move(read->media_id), read->time_sec);
    Result<std::string> text = co_await std::move(saving);
    if (!text) co_return ToolOutcome{tool_result::tool_error_json(text.error()), true};
    co_return ToolOutcome{std::move(*text), false};
}

}  // namespace tavik::commands::agent_tools::tools_graphics_still

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_graphics_still::SaveGraphicStillArgs);
