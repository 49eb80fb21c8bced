#include "agent/tools/look_at_media.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/critique.hpp"
#include "agent/tools/executor_media.hpp"
#include "agent/tools/export_stops.hpp"
#include "agent/tools/look_canvas.hpp"
#include "agent/tools/look_pixels.hpp"
#include "agent/tools/look_shots.hpp"
#include "agent/tools/look_target.hpp"
#include "agent/tools/reference_motion.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "agent/tools/unwatched_changes.hpp"
#include "agent/tools/video_look.hpp"
#include "agent/tools/watch_tool.hpp"
#include "agent/tools/workspace_path.hpp"
#include "ai_studio/studio_image.hpp"
#include "commands/v2v_frames.hpp"
#include "generation/v2v_mlt.hpp"
#include "html_composition/thumbnail.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "persistence/active_root.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/export/export_types.hpp"
#include "types/project.hpp"
#include "types/timeline_scans.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::look_at_media {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using look_target::LookTarget;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kCompositePrefix = "Final composite ";
// A composition without a recorded size is drawn at this size.
constexpr std::uint32_t kDefaultStillWidth = 1280;
constexpr std::uint32_t kDefaultStillHeight = 720;
// Enough of a file to tell its picture format by its first bytes.
constexpr std::size_t kSniffBytes = 64;

ToolOutcome answered(const Json& result) { return {result.dump(), false}; }
ToolOutcome refused(std::string_view message) { return {Json{{"error", message}}.dump(), false}; }
ToolOutcome failed(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }

bool is_png_name(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png";
}

// The image decoder knows the file's format by its first bytes.
bool decoder_knows(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // unreadable: the decoder's own error says why
    std::vector<std::uint8_t> head(kSniffBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return ai_studio::sniff_image_format(head).has_value();
}

runtime::Task<Result<Bytes>> encode_for_look(std::string path) {
    auto encode = [path]() -> std::expected<Bytes, std::string> {
        try {
            return look_pixels::png_for_look(path);
        } catch (const std::exception& failure) {
            return std::unexpected(std::string("worker: ") + failure.what());
        }
    };
    auto encoding = runtime::spawn_blocking(std::move(encode));
    std::expected<Bytes, std::string> png = co_await std::move(encoding);
    if (png) co_return std::move(*png);
    if (png.error().starts_with("worker: ")) {
        co_return std::unexpected(TavikError::internal("look image worker: " + png.error().substr(8)));
    }
    co_return std::unexpected(TavikError::internal("look image: " + png.error()));
}

runtime::Task<void> remove_quietly(std::string path) {
    auto removing = runtime::spawn_blocking([path] {
        std::error_code ignored;
        fs::remove(path, ignored);
    });
    co_await std::move(removing);
}

// The composition's still at `at`, written into the stills folder.
runtime::Task<Result<std::optional<std::string>>> composition_still(const LookTarget& target, double at) {
    const std::uint32_t width = target.width > 0 ? target.width : kDefaultStillWidth;
    const std::uint32_t height = target.height > 0 ? target.height : kDefaultStillHeight;
    auto draw = [document = target.path, at, width, height]() -> Result<std::optional<std::string>> {
        std::optional<Bytes> png = html_composition_frames::thumbnail_png(document, at, width, height);
        if (!png) return std::nullopt;
        auto folder = v2v_mlt::still_temp_dir();
        if (!folder) return std::unexpected(std::move(folder.error()));
        std::error_code made;
        fs::create_directories(*folder, made);
        if (made) return std::unexpected(TavikError::from_io(made, "look still folder: " + made.message()));
        const fs::path file = *folder / (utils::Uuid::v4().to_string() + ".png");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(file, ignored);
            return std::unexpected(TavikError::io("look still: could not write " + file.string()));
        }
        return file.string();
    };
    auto drawing = runtime::spawn_blocking(std::move(draw));
    Result<std::optional<std::string>> still = co_await std::move(drawing);
    co_return still;
}

// The files the project made itself: exports of the render queue, the
// target when it was generated, and the media its sequences use.
runtime::Task<std::vector<std::string>> own_outputs(const std::shared_ptr<state::app::AppState>& state,
                                                    const LookTarget& target) {
    std::vector<std::string> own;
    if (target.provenance == look_target::kTavikGenerated) own.push_back(target.path);
    if (!state) co_return own;
    if (state->render.render_queue) {
        auto queue = co_await state->render.render_queue->lock();
        for (const auto& item : queue->items) own.push_back(item.output_path);
    }
    std::vector<std::string> used;
    {
        auto project = co_await state->project.project.read();
        used = cut_sources(*project);
    }
    own.insert(own.end(), used.begin(), used.end());
    co_return own;
}

// The composite's overlay text: from the project's canvas (personal
// workspace documents are not listed for looks).
runtime::Task<std::vector<std::string>> composite_lines(const std::shared_ptr<state::app::AppState>& state,
                                                        const std::string& query) {
    if (!state || !look_canvas::is_plain_file_stem(query)) co_return std::vector<std::string>{};
    auto resolving = workspace_path::workspace_root(*state);
    Result<fs::path> root = co_await std::move(resolving);
    if (!root) co_return std::vector<std::string>{};
    co_return look_canvas::canvas_composite_lines(*root, query);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// Where the video stands still beside the reference the export stops
// noted: the stops record and its picture.
runtime::Task<std::optional<std::pair<Json, Bytes>>> stands_still(const watch_tool::WatchEnv& env,
                                                                  const LookTarget& target) {
    const std::optional<std::string> reference = export_stops::beside_reference();
    if (!reference || env.app == nullptr) co_return std::nullopt;
    std::shared_ptr<mlt::MltRuntime> engine = env.app->managed().get<mlt::MltRuntime>();
    if (!engine) co_return std::nullopt;
    auto probing = v2v_mlt::load_v2v_source(engine, *reference);
    Result<types::MediaItem> probed = co_await std::move(probing);
    if (!probed) co_return std::nullopt;
    const critique::StopSide cut{target.path, target.duration, target.fps.value_or(0)};
    const critique::StopSide side{*reference, probed->media_info.duration, probed->media_info.fps};
    auto checking = critique::stops_beside(env, cut, side, 0, target.duration);
    std::optional<std::pair<Json, Bytes>> found = co_await std::move(checking);
    co_return found;
}

struct Sources {
    std::vector<video_look::LookSource> list;
    std::optional<Json> shots;
    bool remembered = false;  // the video's extras are asked for
};

runtime::Task<ToolOutcome> look(ToolCall call, executor_media::LookArg args) {
    const std::string query(utils::trim_unicode_space(args.query));
    look_target::LookEnv target_env{call.app, call.state, {}};
    auto resolving = look_target::resolve_look_target(target_env, query);
    Result<look_target::LookResolution> resolution = co_await std::move(resolving);
    if (!resolution) co_return failed(resolution.error());
    if (const auto* refusal = std::get_if<look_target::LookRefusal>(&*resolution)) {
        co_return refused(refusal->message);
    }
    const LookTarget target = std::get<LookTarget>(std::move(*resolution));
    const watch_tool::WatchEnv watch_env{call.app, call.state, watch_tool::watch_clock(), call.ctx};

    Sources sources;
    if (target.html_composition) {
        const double length = std::isfinite(target.duration) && target.duration > 0 ? target.duration : 0.0;
        const double wanted = args.seconds ? *args.seconds : length / 2;
        const double at = std::isnan(wanted) ? 0.0 : std::clamp(wanted, 0.0, length);
        auto drawing = composition_still(target, at);
        Result<std::optional<std::string>> still = co_await std::move(drawing);
        if (!still) co_return failed(still.error());
        if (!*still) {
            co_return refused(fmt::format("{} could not be drawn: the graphics engine is not running", target.name));
        }
        sources.list.push_back({std::move(**still), {at}});
    } else if (target.kind == types::MediaKindValue::Image) {
        sources.list.push_back({target.path, {}});
    } else if (target.kind != types::MediaKindValue::Video) {
        co_return refused(fmt::format("{} is not an image or video", target.name));
    } else {
        const bool given_times = args.times && !args.times->empty();
        if (!args.seconds && !given_times && call.app != nullptr) {
            auto listing = look_shots::shot_list(*call.app, target.path, target.duration);
            sources.shots = co_await std::move(listing);
        }
        auto gathering = own_outputs(call.state, target);
        std::vector<std::string> own = co_await std::move(gathering);
        const std::vector<double> asked = args.times.value_or(std::vector<double>{});
        tools_graphics_preview::note_study(target.path, asked, own);
        if (!args.seconds) {
            reference_motion::watch_unless_watched(watch_env, target.path, target.duration);
            sources.remembered = true;
        }
        video_look::VideoLookEnv video_env{call.app, call.state, {}};
        auto looking = video_look::video_look(video_env, target.path, target.duration, target.fps, args.seconds,
                                              args.times);
        Result<std::vector<video_look::LookSource>> looked = co_await std::move(looking);
        if (!looked) co_return failed(looked.error());
        sources.list = std::move(*looked);
    }

    std::vector<double> moments;
    for (const auto& source : sources.list) moments.insert(moments.end(), source.moments.begin(), source.moments.end());
    const bool drop_sources = moments.size() >= 2 || target.html_composition;

    const LookEnv png_env{call.app, call.state};
    auto encoding_sources = encode_sources(png_env, sources.list, drop_sources);
    Result<std::vector<Bytes>> encoded = co_await std::move(encoding_sources);
    if (!encoded) co_return failed(encoded.error());
    std::vector<Bytes> pictures = std::move(*encoded);
    std::vector<Bytes> reference_pictures;
    for (const auto& reference : target.references) {
        auto encoding = look_png(png_env, reference.first);
        Result<Bytes> png = co_await std::move(encoding);
        if (!png) co_return failed(png.error());
        reference_pictures.push_back(std::move(*png));
    }

    Json result = Json::object();
    Json frames = Json::array();
    const std::size_t n = pictures.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string id = tools_graphics_preview::keep_preview_png(std::move(pictures[i]));
        const std::string label = n == 1 ? target.label : fmt::format("{} ({} of {})", target.label, i + 1, n);
        frames.push_back(Json{{"local_image_id", id}, {"label", label}, {"provenance", target.provenance}});
    }
    result["file_name"] = target.name;
    if (target.kind == types::MediaKindValue::Image && !target.html_composition && is_png_name(target.path)) {
        result["visual_note"] = kVisualNote;
    }
    if (target.label.starts_with(kCompositePrefix)) {
        auto reading = composite_lines(call.state, query);
        std::vector<std::string> lines = co_await std::move(reading);
        result["note"] = fmt::format(
            "This picture is the final background plus HTML text overlay composite. Overlay text: {}. Use "
            "look_at_media(query=<background_task_id>) to inspect the text-free source.",
            joined(lines, " | "));
    }
    label_moments(result, frames, moments, target.fps, n);
    if (!target.references.empty()) {
        Json order = Json::array({fmt::format("the still {}", target.label)});
        for (std::size_t i = 0; i < target.references.size(); ++i) {
            order.push_back(fmt::format("reference {} it was made from: {}", i + 1, target.references[i].second));
            const std::string id = tools_graphics_preview::keep_preview_png(std::move(reference_pictures[i]));
            frames.push_back(Json{{"local_image_id", id},
                                  {"label", target.references[i].second},
                                  {"provenance", look_target::kUserImported}});
        }
        result["frames_in_order"] = std::move(order);
    }
    if (sources.shots && sources.shots->is_object()) {
        for (const auto& [key, value] : sources.shots->items()) result[key] = value;
    }
    if (sources.remembered) {
        if (!moments.empty()) {
            const auto [low, high] = std::minmax_element(moments.begin(), moments.end());
            reference_motion::attach(result, target.path, *low, *high);
        }
        std::string root;
        if (call.state) {
            auto reading = project::media_actions::active_project_root(*call.state);
            std::optional<std::string> found = co_await std::move(reading);
            root = found.value_or(std::string());
        }
        // Nothing of this look was watched, so no span is left out.
        auto asking = unwatched_changes::unwatched(root, target.path, 0, 0);
        std::optional<std::string> changed = co_await std::move(asking);
        if (changed) {
            result["unwatched_changes"] =
                fmt::format("changed since a critique last watched them: {}. A still cannot judge a change: "
                            "watch_media them against the reference",
                            *changed);
        }
        auto checking = stands_still(watch_env, target);
        std::optional<std::pair<Json, Bytes>> stood = co_await std::move(checking);
        if (stood) {
            result["stands_still"] = std::move(stood->first);
            const std::string id = tools_graphics_preview::keep_preview_png(std::move(stood->second));
            frames.push_back(Json{{"local_image_id", id}, {"label", kStandStillLabel}});
        }
    }
    result["frames"] = std::move(frames);
    co_return answered(result);
}

}  // namespace

std::vector<std::string> cut_sources(const types::ProjectState& project) {
    std::vector<std::string> paths;
    for (const auto& item : project.media_items) {
        if (types::count_media_uses(project.sequences, item.id) > 0) paths.push_back(item.file_path);
    }
    return paths;
}

void label_moments(Json& result, Json& frames, std::span<const double> moments, std::optional<double> fps,
                   std::size_t source_count) {
    if (moments.size() == 1 && !frames.empty()) frames[0]["timecode"] = video_look::moment_label(moments[0], fps);
    if (moments.size() >= 2) {
        const std::string pictures =
            source_count == 1 ? std::string("one picture") : fmt::format("{} pictures in order", source_count);
        result["moments"] = fmt::format(
            "{}, {} tiles left to right then top to bottom, each with its time written under it (unnamed moments "
            "crowd where the picture changes): {}",
            pictures, moments.size(), joined(video_look::moment_labels(moments, fps), ", "));
    }
    if (!moments.empty() && fps && std::isfinite(*fps) && *fps > 0) {
        const double last = std::max(std::round(*fps) - 1, 0.0);
        result["timecodes"] = fmt::format(
            "HH:MM:SS:FF at {} fps: FF counts frames 00-{:02}, not hundredths of a second (00:00:01:{:02}, then "
            "00:00:02:00)",
            std::round(*fps * 100) / 100, static_cast<std::uint64_t>(last), static_cast<std::uint64_t>(last));
    }
}

runtime::Task<Result<std::vector<Bytes>>> encode_sources(LookEnv env, std::vector<video_look::LookSource> sources,
                                                         bool drop_sources) {
    std::vector<Bytes> pictures;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto encoding = look_png(env, sources[i].path);
        Result<Bytes> png = co_await std::move(encoding);
        if (drop_sources) {
            auto removing = remove_quietly(sources[i].path);
            co_await std::move(removing);
        }
        if (!png) {
            // The sheets after the one that failed are never encoded, and
            // nobody else knows their names: they go too.
            for (std::size_t rest = i + 1; drop_sources && rest < sources.size(); ++rest) {
                auto removing = remove_quietly(sources[rest].path);
                co_await std::move(removing);
            }
            co_return std::unexpected(std::move(png.error()));
        }
        pictures.push_back(std::move(*png));
    }
    co_return pictures;
}

runtime::Task<Result<Bytes>> look_png(LookEnv env, std::string path) {
    if (decoder_knows(path)) {
        auto encoding = encode_for_look(path);
        Result<Bytes> png = co_await std::move(encoding);
        co_return png;
    }
    std::shared_ptr<state::ProjectSession> session;
    if (env.app != nullptr && env.state) session = state::session_of(env.app->managed(), *env.state);
    if (!session) {
        co_return std::unexpected(TavikError(error_kind::AgentToolRejected{std::string(video_look::kLostSession)}));
    }
    auto engine = env.app->managed().get<mlt::MltRuntime>();
    if (!engine) co_return std::unexpected(TavikError::internal("look image: no render engine"));
    auto thumbnails = env.app->managed().get<mlt_engine::session::MltThumbnailSessionManager>();
    auto extracting = v2v::extract_frame_to_temp(session, engine, thumbnails, path, 0.0);
    Result<std::string> frame = co_await std::move(extracting);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto encoding = encode_for_look(*frame);
    Result<Bytes> png = co_await std::move(encoding);
    co_return png;
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    auto read = json::from_text<executor_media::LookArg>(call.args);
    if (!read) co_return ToolOutcome{tool_result::error_json("invalid args for look_at_media: " + read.error().to_string()), true};
    executor_media::LookArg args = std::move(*read);
    auto looking = look(std::move(call), std::move(args));
    ToolOutcome outcome = co_await std::move(looking);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::look_at_media
