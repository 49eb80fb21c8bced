#include "overlay_layer_place.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/executor.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/tools_av_link.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "persistence/active_root.hpp"
#include "html_composition/probe.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "overlay_graphic.hpp"
#include "overlay_layer_document.hpp"
#include "overlay_layer_edit.hpp"
#include "overlay_layer_json.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/utf8.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace tavik::overlay_layer {

namespace {

namespace fs = std::filesystem;
namespace ce = commands::edit;
namespace tools = commands::agent_tools::tools;

constexpr double kTouchTolerance = 0.001;
constexpr std::size_t kNameCharacters = 32;

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

const types::Sequence* active_sequence(const types::ProjectState& project) {
    if (!project.active_sequence_id) return nullptr;
    for (const auto& sequence : project.sequences) {
        if (sequence.id == *project.active_sequence_id) return &sequence;
    }
    return nullptr;
}

bool overlaps(const types::Track& track, double start, double end) {
    for (const auto& item : track.clips) {
        if (item.timeline_out().to_seconds() > start + kTouchTolerance &&
            item.timeline_in().to_seconds() < end - kTouchTolerance) {
            return true;
        }
    }
    return false;
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    return text.substr(0, utils::utf8_offset(text, count));
}

// What the placement needs of the project, read under its read lock.
struct Located {
    OverlayTarget target;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

runtime::Task<Result<Located>> locate(state::app::AppState& state, utils::Uuid clip_id) {
    auto project = co_await state.project.project.read();
    const types::Sequence* sequence = active_sequence(*project);
    if (sequence == nullptr) co_return std::unexpected(rejected("no open sequence"));
    auto found = target(*sequence, clip_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_return Located{std::move(*found), sequence->width, sequence->height};
}

// The track a layer goes on: the target's, or a new one.
runtime::Task<Result<utils::Uuid>> placement_track(platform::AppHandle& app,
                                                   const std::shared_ptr<state::ProjectSession>& session,
                                                   const OverlayTarget& target, bool staged) {
    if (const auto* existing = std::get_if<utils::Uuid>(&target.placement)) co_return *existing;
    const std::size_t index = std::get<NewVideoTrack>(target.placement).index;
    co_return co_await add_video_track(app, session, index, staged);
}

runtime::Task<Result<PlacedOverlay>> place_in_group(platform::AppHandle& app,
                                                    std::shared_ptr<state::ProjectSession> session,
                                                    const OverlayTarget& target, std::string document,
                                                    std::string layer_name, bool staged) {
    auto track = co_await placement_track(app, session, target, staged);
    if (!track) co_return std::unexpected(std::move(track.error()));
    const std::string track_id = track->to_string();

    std::optional<commands::agent_tools::tools_graphics::GraphicPlacement> placement;
    placement.emplace();
    placement->track_id = track_id;
    placement->start_sec = target.start_secs;
    auto created = co_await commands::agent_tools::tools_graphics::create_graphic(
        app, session->shared_state(), std::move(layer_name), std::move(document), std::move(placement), staged);
    if (!created) co_return std::unexpected(std::move(created.error()));

    auto object = json::parse_value(*created);
    if (!object) co_return std::unexpected(TavikError::serialization(object.error().to_string()));
    const auto id_at = [&](std::string_view key) -> std::optional<utils::Uuid> {
        if (!object->is_object()) return std::nullopt;
        const auto it = object->find(key);
        if (it == object->end() || !it->is_string()) return std::nullopt;
        return utils::Uuid::parse(it->get<std::string>());
    };
    const std::optional<utils::Uuid> media_id = id_at("media_id");
    const std::optional<utils::Uuid> clip_id = id_at("clip_id");
    if (!media_id || !clip_id) {
        co_return std::unexpected(TavikError::internal("the overlay was not placed: " + *created));
    }
    (*object)["track_id"] = track_id;
    auto text = json::to_canonical_json(*object);
    if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
    co_return PlacedOverlay{OverlayLayerResult{*media_id, *clip_id, *track}, std::move(*text)};
}

// What an HTML layer needs of the project, read under its read lock.
struct HtmlLayer {
    OverlayTarget target;
    utils::Uuid media_id;
};

runtime::Task<Result<HtmlLayer>> locate_html_layer(state::app::AppState& state, utils::Uuid clip_id,
                                                   fs::path document) {
    auto project = co_await state.project.project.read();
    const types::Sequence* sequence = active_sequence(*project);
    if (sequence == nullptr) co_return std::unexpected(rejected("no open sequence"));
    auto found = target(*sequence, clip_id);
    if (!found) co_return std::unexpected(std::move(found.error()));

    // The file is probed while the state is still the one the target came
    // from, on the blocking pool so that no run-time worker waits on disk.
    auto probe = [document] { return html_composition::probe(document); };
    const std::optional<html_composition::CompositionInfo> page = co_await runtime::spawn_blocking(std::move(probe));
    if (!page) co_return std::unexpected(rejected("HTML layer has no composition contract"));
    if (page->width != sequence->width || page->height != sequence->height ||
        page->duration_secs + kTouchTolerance < found->duration_secs) {
        co_return std::unexpected(rejected(fmt::format("HTML layer must be {}x{} and at least {:.3f}s long",
                                                       sequence->width, sequence->height, found->duration_secs)));
    }
    const std::string path = document.string();
    for (const auto& item : project->media_items) {
        if (item.file_path == path) co_return HtmlLayer{std::move(*found), item.id};
    }
    co_return std::unexpected(rejected("HTML layer is not in the Media Bin"));
}

runtime::Task<Result<OverlayLayerResult>> place_html_in_group(platform::AppHandle& app,
                                                              std::shared_ptr<state::ProjectSession> session,
                                                              const HtmlLayer& layer) {
    auto track = co_await placement_track(app, session, layer.target, true);
    if (!track) co_return std::unexpected(std::move(track.error()));

    commands::agent_tools::tools_av_link::AddClipArgs args;
    args.media_id = layer.media_id.to_string();
    args.track_id = track->to_string();
    args.start_sec = layer.target.start_secs;
    args.source_in_sec = 0.0;
    args.source_out_sec = layer.target.duration_secs;
    auto placed =
        co_await commands::agent_tools::tools_av_link::add_clip_from_media(app, session->shared_state(), std::move(args), true);
    if (!placed) co_return std::unexpected(std::move(placed.error()));
    auto receipt = json::parse_value(*placed);
    if (!receipt) co_return std::unexpected(TavikError::serialization(receipt.error().to_string()));
    std::optional<utils::Uuid> clip_id;
    if (receipt->is_object()) {
        const auto it = receipt->find("clip_id");
        if (it != receipt->end() && it->is_string()) clip_id = utils::Uuid::parse(it->get<std::string>());
    }
    if (!clip_id) co_return std::unexpected(rejected("HTML layer clip was not placed"));
    co_return OverlayLayerResult{layer.media_id, *clip_id, *track};
}

// {"error": message}, compact; bytes that are not UTF-8 are replaced.
std::string error_text(std::string message) {
    nlohmann::json object = nlohmann::json::object();
    object["error"] = std::move(message);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- IPC handlers -----------------------------------------------------------

ipc::Answer arg_failure(const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); }

runtime::Task<ipc::Answer> create_overlay_layer_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return arg_failure(app.error());
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto spec = ipc::json_arg<OverlayTextSpec>(call, "spec");
    if (!spec) co_return arg_failure(spec.error());
    auto clip_id = ipc::json_arg<std::string>(call, "clipId");
    if (!clip_id) co_return arg_failure(clip_id.error());
    auto placed = co_await create_overlay_layer(*app, std::move(*session), std::move(*spec), std::move(*clip_id));
    co_return ipc::to_answer(placed);
}

runtime::Task<ipc::Answer> create_html_overlay_layer_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return arg_failure(app.error());
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return arg_failure(path.error());
    auto clip_id = ipc::json_arg<std::string>(call, "clipId");
    if (!clip_id) co_return arg_failure(clip_id.error());
    auto placed = co_await create_html_overlay_layer(*app, std::move(*session), std::move(*path), std::move(*clip_id));
    co_return ipc::to_answer(placed);
}

}  // namespace

Result<OverlayTarget> target(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    std::optional<std::size_t> track_at;
    const types::clip::ClipItem* clip = nullptr;
    for (std::size_t t = 0; t < sequence.tracks.size() && clip == nullptr; ++t) {
        for (const auto& item : sequence.tracks[t].clips) {
            if (item.id() == clip_id) {
                clip = &item;
                track_at = t;
                break;
            }
        }
    }
    if (clip == nullptr) {
        return std::unexpected(rejected("no clip " + clip_id.to_string() + " in the active sequence"));
    }
    if (sequence.tracks[*track_at].track_type != types::TrackType::Video) {
        return std::unexpected(rejected("clip " + clip_id.to_string() + " is not on a video track"));
    }
    const double start = clip->timeline_in().to_seconds();
    const double end = clip->timeline_out().to_seconds();

    OverlayTarget out;
    out.start_secs = start;
    out.duration_secs = end - start;
    for (std::size_t t = *track_at + 1; t < sequence.tracks.size(); ++t) {
        const types::Track& track = sequence.tracks[t];
        if (track.track_type == types::TrackType::Video && track.is_visible && !track.is_locked &&
            !overlaps(track, start, end)) {
            out.placement = track.id;
            return out;
        }
    }
    std::optional<std::size_t> last_video;
    for (std::size_t t = 0; t < sequence.tracks.size(); ++t) {
        if (sequence.tracks[t].track_type == types::TrackType::Video) last_video = t;
    }
    out.placement = NewVideoTrack{last_video ? *last_video + 1 : sequence.tracks.size()};
    return out;
}

std::string name(const OverlayTextSpec& spec) {
    if (spec.items.empty()) return "Text Overlay ";
    const OverlayItem* chosen = &spec.items.front();
    for (const auto& item : spec.items) {
        if (item.role != OverlayRole::System) {
            chosen = &item;
            break;
        }
    }
    const std::string_view cut = first_characters(chosen->text, kNameCharacters);
    return "Text Overlay " + std::string(utils::trim_unicode_space(cut));
}

runtime::Task<Result<utils::Uuid>> add_video_track(platform::AppHandle& app,
                                                   std::shared_ptr<state::ProjectSession> session, std::size_t index,
                                                   bool staged) {
    ce::AddTrack add;
    add.track_type = types::TrackType::Video;
    add.index = ce::Index{index};
    add.track_id = utils::Uuid::v4();
    const utils::Uuid id = *add.track_id;
    commands::agent_tools::executor::BuildStep build = [command = ce::EditCommand(std::move(add))](
                                                           const types::Sequence&) -> Result<ce::EditCommand> {
        return command;
    };
    auto applied = co_await commands::agent_tools::executor::apply_command_detailed(std::move(build), app,
                                                                                    session->shared_state(), staged);
    if (!applied) {
        // The edit path words its own refusals; a transaction that could not
        // begin is worded here.
        if (applied.error().as<error_kind::AgentToolRejected>() != nullptr) co_return std::unexpected(applied.error());
        co_return std::unexpected(rejected("timeline edit failed: " + applied.error().to_string()));
    }
    co_return id;
}

runtime::Task<Result<PlacedOverlay>> place_overlay(platform::AppHandle& app,
                                                   std::shared_ptr<state::ProjectSession> session,
                                                   OverlayTextSpec spec, std::string clip_id_text, bool staged) {
    const std::optional<utils::Uuid> clip_id = utils::Uuid::parse(clip_id_text);
    if (!clip_id) co_return std::unexpected(rejected("invalid clip_id: " + clip_id_text));
    auto located = co_await locate(session->state(), *clip_id);
    if (!located) co_return std::unexpected(std::move(located.error()));
    const overlay_layer_document::OverlayCanvas frame{located->target.duration_secs, located->width, located->height};
    auto document = overlay_layer_document::document(spec, frame);
    if (!document) co_return std::unexpected(std::move(document.error()));

    // Arguments are named before they are awaited: GCC 12 destroys a
    // temporary of an awaited full-expression twice.
    std::string layer_name = name(spec);
    state::app::AppState& state = session->state();
    std::string label = "Add Text Overlay";
    co_await tools::begin_undo_group(state, std::move(label));
    auto placed =
        co_await place_in_group(app, session, located->target, std::move(*document), std::move(layer_name), staged);
    co_await tools::end_undo_group(state);
    co_return placed;
}

runtime::Task<Result<OverlayLayerResult>> create_overlay_layer(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               OverlayTextSpec spec, std::string clip_id) {
    auto placed = co_await place_overlay(*app, std::move(session), std::move(spec), std::move(clip_id), true);
    if (!placed) co_return std::unexpected(std::move(placed.error()));
    co_return placed->result;
}

runtime::Task<Result<OverlayLayerResult>> create_html_overlay_layer(platform::AppHandle* app,
                                                                    std::shared_ptr<state::ProjectSession> session,
                                                                    std::string path, std::string clip_id) {
    state::app::AppState& state = session->state();
    const std::optional<std::string> root = co_await commands::project::media_actions::active_project_root(state);
    if (!root) co_return std::unexpected(rejected("no project is open"));
    auto resolve = [project = fs::path(*root), path] { return overlay_graphic::resolve(project, path); };
    auto document = co_await runtime::spawn_blocking(std::move(resolve));
    if (!document) co_return std::unexpected(std::move(document.error()));
    const std::optional<utils::Uuid> clip = utils::Uuid::parse(clip_id);
    if (!clip) co_return std::unexpected(rejected("invalid clip_id: " + clip_id));
    auto layer = co_await locate_html_layer(state, *clip, std::move(*document));
    if (!layer) co_return std::unexpected(std::move(layer.error()));

    std::string label = "Add HTML Layer";
    co_await tools::begin_undo_group(state, std::move(label));
    auto placed = co_await place_html_in_group(*app, session, *layer);
    co_await tools::end_undo_group(state);
    co_return placed;
}

runtime::Task<ToolAnswer> run_create_text_overlay(platform::AppHandle& app,
                                                  std::shared_ptr<state::ProjectSession> session,
                                                  std::string argument_text, bool staged) {
    auto args = read_create_text_overlay_args(argument_text);
    if (!args) {
        co_return ToolAnswer{error_text("invalid args for create_text_overlay: " + args.error().to_string()), true};
    }
    auto placed = co_await place_overlay(app, std::move(session), std::move(args->spec), std::move(args->clip_id), staged);
    if (!placed) co_return ToolAnswer{error_text(placed.error().to_string()), true};
    co_return ToolAnswer{std::move(placed->object), false};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto done = ipc::register_async_handler(dispatcher, "create_overlay_layer", &create_overlay_layer_call); !done) {
        return done;
    }
    if (auto done = ipc::register_async_handler(dispatcher, "create_html_overlay_layer", &create_html_overlay_layer_call);
        !done) {
        return done;
    }
    return overlay_layer_edit::register_commands(dispatcher);
}

}  // namespace tavik::overlay_layer
