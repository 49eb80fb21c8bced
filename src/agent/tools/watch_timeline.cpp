#include "agent/tools/watch_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/watch_tool.hpp"
#include "audio/audio_source.hpp"
#include "generation/v2v_mlt.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/export/request.hpp"
#include "types/export/snapshot.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::watch_timeline {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr double kLongestSide = 1280.0;

std::uint32_t even_side(double side) {
    const double floored = std::isfinite(side) ? std::floor(side) : 2.0;
    auto size = static_cast<std::uint32_t>(std::clamp(floored, 2.0, 65536.0));
    return size - size % 2;
}

ToolOutcome failure(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }

TavikError rejected(std::string message) { return error_kind::AgentToolRejected{std::move(message)}; }

// The render is a scratch copy of the sequence; it goes when the call ends,
// whichever way it ends.
struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> render_size(std::uint32_t width, std::uint32_t height) {
    const double longer = std::max<double>({double(width), double(height), 1.0});
    const double scale = std::min(kLongestSide / longer, 1.0);
    return {even_side(width * scale), even_side(height * scale)};
}

types::export_::ExportSettings render_settings(std::uint32_t width, std::uint32_t height, double fps) {
    types::export_::ExportSettings settings;
    const auto [w, h] = render_size(width, height);
    settings.width = w;
    settings.height = h;
    settings.fps = fps;
    settings.video_codec = types::export_::VideoCodec::H264;
    settings.quality_mode = types::export_::QualityMode::Crf;
    settings.crf = 18;
    settings.video_bitrate_kbps = 15000;
    settings.audio_codec = types::export_::AudioCodec::Aac;
    settings.audio_bitrate_kbps = 320;
    settings.preset = std::nullopt;
    return settings;
}

std::string named_cut(std::string_view answer, const utils::Uuid& sequence_id) {
    auto read = json::parse_value(answer);
    if (!read || !read->is_object()) return std::string(answer);
    auto notes = read->find("edit_notes");
    if (notes == read->end() || !notes->is_array()) return std::string(answer);
    (*read)["cut"] = sequence_id.to_string();
    return read->dump(-1, ' ', false, Json::error_handler_t::replace);
}

runtime::Task<ToolOutcome> execute(ToolCall call) {
    auto args = watch_tool::read_args(call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json("invalid args for watch_timeline: " + args.error()), true};
    if (!call.state || call.app == nullptr) co_return failure(rejected("no sequence is open: open_sequence first"));

    Result<types::export_::SequenceSnapshot> snapshot = std::unexpected(TavikError::internal("Sequence not found"));
    {
        auto project = co_await call.state->project.project.read();
        if (!project->active_sequence_id) co_return failure(rejected("no sequence is open: open_sequence first"));
        snapshot = types::export_::SequenceSnapshot::take(project->sequences, project->media_items,
                                                          *project->active_sequence_id, std::nullopt, std::nullopt);
    }
    if (!snapshot) co_return failure(snapshot.error());
    const types::Sequence& sequence = snapshot->sequence;
    const utils::Uuid sequence_id = sequence.id;
    const std::string watched_name = sequence.name + " (timeline)";
    const types::export_::ExportSettings settings = render_settings(sequence.width, sequence.height, sequence.fps);
    auto folder = watch_tool::watch_dir();
    if (!folder) co_return failure(folder.error());
    const fs::path path =
        *folder / ("tavik-timeline-" + sequence_id.to_string() + "-" + utils::Uuid::v4().to_string() + ".mp4");
    const RemovedAtEnd scratch{path};

    std::shared_ptr<const mlt::MltRuntime> engine = call.app->managed().get<mlt::MltRuntime>();
    if (!engine) co_return failure(rejected("the render engine is not available"));
    auto slots = call.state->render.render_slots;
    if (!slots) co_return failure(rejected("the render limiter is closed"));
    {
        auto permitting = slots->acquire();
        runtime::AsyncSemaphore::Permit permit = co_await std::move(permitting);
        auto work = [engine, settings, snapshot = std::move(*snapshot), path]() mutable -> Result<void> {
            auto plan = mlt_engine::export_::MltExportPlan::build(
                types::export_::ExportRequest{settings, path.string()}, std::move(snapshot));
            if (!plan) return std::unexpected(std::move(plan.error()));
            auto rendered = mlt_engine::export_::render_clip_plan(*engine, std::move(*plan), path);
            if (!rendered) return std::unexpected(TavikError::internal("the timeline was not rendered: " +
                                                                       rendered.error().message()));
            return {};
        };
        auto joining = audio_source::join_blocking(std::move(work));
        auto joined = co_await std::move(joining);
        permit.release();
        if (!joined) co_return failure(TavikError::internal("the timeline render stopped: " + joined.error()));
        if (!*joined) co_return failure(joined->error());
    }

    auto loading = v2v_mlt::load_v2v_source(engine, path.string());
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return failure(loaded.error());
    types::MediaItem item = std::move(*loaded);
    item.file_name = watched_name;

    auto listing = watch_tool::bin_items(*call.state);
    std::vector<types::MediaItem> items = co_await std::move(listing);
    const bool editor = args->editor;
    watch_tool::WatchEnv env{call.app, call.state, watch_tool::watch_clock(), call.ctx};
    auto watching = watch_tool::watch_item(std::move(env), std::move(*args), std::move(item), std::move(items));
    Result<std::string> answer = co_await std::move(watching);
    if (!answer) co_return failure(answer.error());
    co_return ToolOutcome{editor ? named_cut(*answer, sequence_id) : std::move(*answer), false};
}

}  // namespace tavik::commands::agent_tools::watch_timeline
