#include "agent/tools/tools_previz_place.hpp"

#include <algorithm>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/tools/tools_av_link.hpp"
#include "agent/tools/tools_previz_notes.hpp"
#include "agent/tools/tools_previz_scene.hpp"
#include "media/import_inner.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/write_shots.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/debug_quote.hpp"

namespace tavik::commands::agent_tools::tools_previz {

namespace fs = std::filesystem;

namespace {

TavikError pplace_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

struct PplaceSpot {
    std::string track_id;
    double cursor = 0;
};

const types::Sequence* pplace_open_sequence(const types::ProjectState& project) {
    if (!project.active_sequence_id) return nullptr;
    for (const auto& sequence : project.sequences) {
        if (sequence.id == *project.active_sequence_id) return &sequence;
    }
    return nullptr;
}

runtime::Task<Result<PplaceSpot>> pplace_spot(state::app::AppState& state, std::optional<std::string> track_id,
                                              std::optional<double> start_sec) {
    auto project = co_await state.project.project.read();
    const types::Sequence* sequence = pplace_open_sequence(*project);
    if (sequence == nullptr) co_return std::unexpected(pplace_rejected("no sequence is open; open one with open_sequence"));
    const types::Track* track = nullptr;
    for (const auto& candidate : sequence->tracks) {
        const bool match = track_id ? candidate.id.to_string() == *track_id
                                    : candidate.track_type == types::TrackType::Video;
        if (match) {
            track = &candidate;
            break;
        }
    }
    if (track == nullptr) co_return std::unexpected(pplace_rejected("no such video track in the open sequence"));
    PplaceSpot spot;
    spot.track_id = track->id.to_string();
    if (start_sec) {
        spot.cursor = *start_sec;
    } else {
        for (const auto& clip : track->clips) spot.cursor = std::max(spot.cursor, clip.timeline_out().to_seconds());
    }
    // A negative start, or NaN, would put the first shot before the timeline.
    if (!(spot.cursor > 0)) spot.cursor = 0;
    co_return spot;
}

// Where the placed clip ended up on the active sequence, when it is there.
runtime::Task<std::optional<std::pair<double, double>>> pplace_clip_span(state::app::AppState& state,
                                                                          std::string clip_id) {
    auto project = co_await state.project.project.read();
    const types::Sequence* sequence = pplace_open_sequence(*project);
    if (sequence == nullptr) co_return std::nullopt;
    for (const auto& track : sequence->tracks) {
        for (const auto& clip : track.clips) {
            if (clip.id().to_string() == clip_id) {
                co_return std::pair{clip.timeline_in().to_seconds(), clip.timeline_out().to_seconds()};
            }
        }
    }
    co_return std::nullopt;
}

}  // namespace

runtime::Task<Result<nlohmann::json>> place_shots(platform::AppHandle& app,
                                                  std::shared_ptr<state::app::AppState> state, PlaceArgs args,
                                                  bool staged) {
    auto finding = existing_scene(*state, args.scene);
    auto folder = co_await std::move(finding);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto scene = previz_scene::read_scene(*folder);
    if (!scene) co_return std::unexpected(std::move(scene.error()));

    std::vector<Camera> chosen;
    if (args.cameras) {
        for (const auto& id : *args.cameras) {
            auto camera = scene_camera(*scene, args.scene, id, "scene_place_shots");
            if (!camera) co_return std::unexpected(std::move(camera.error()));
            chosen.push_back(std::move(*camera));
        }
    } else {
        chosen = scene->cameras;
        std::ranges::stable_sort(chosen, [](const Camera& a, const Camera& b) {
            return std::strong_order(a.in, b.in) < 0;
        });
    }
    if (chosen.empty()) {
        co_return std::unexpected(pplace_rejected("scene " + utils::debug_quoted(args.scene) +
                                                  " has no cameras yet; add them with scene_set_camera"));
    }
    std::vector<CameraCut> cuts;
    std::vector<std::string> ids;
    for (const auto& camera : chosen) {
        cuts.push_back(CameraCut{camera.id, camera.in, camera.out});
        ids.push_back(camera.id);
    }

    auto spotting = pplace_spot(*state, args.track_id, args.start_sec);
    auto spot = co_await std::move(spotting);
    if (!spot) co_return std::unexpected(std::move(spot.error()));

    auto readying = ready_shots_of(*state, *folder);
    auto shots = co_await std::move(readying);
    if (!shots) co_return std::unexpected(std::move(shots.error()));
    const fs::path scene_folder = *folder;
    const fs::path shots_folder = *shots;
    auto writing = runtime::spawn_blocking([scene_folder, shots_folder, ids] {
        return previz_shot::write_scene_shots(scene_folder, shots_folder, ids);
    });
    previz_shot::ShotResult<std::vector<previz_shot::ShotFile>> files = co_await std::move(writing);
    if (!files) co_return std::unexpected(files.error().to_tavik_error());
    if (auto monitors = app.managed().get<preview::MetalPreviewState>()) {
        for (const auto& file : *files) {
            if (file.written) monitors->program_overlay().rewritten(file.path.string(), std::nullopt);
        }
    }

    auto pairing = shot_media(*state, *folder, *scene);
    ShotMedia in_bin = co_await std::move(pairing);
    auto media_of = [&](const std::string& camera_id) -> std::optional<std::string> {
        for (const auto& [id, media] : in_bin) {
            if (id == camera_id) return media;
        }
        return std::nullopt;
    };
    auto page_of = [&](const Camera& camera) { return (shots_folder / (camera.code + ".html")).string(); };
    std::vector<std::string> to_import;
    for (const auto& camera : chosen) {
        const std::string page = page_of(camera);
        if (!media_of(camera.id) && std::ranges::find(to_import, page) == to_import.end()) to_import.push_back(page);
    }
    std::vector<types::MediaItem> imported;
    if (!to_import.empty()) {
        auto importing = media::import_media_inner(app, *state, std::move(to_import), std::nullopt, std::nullopt);
        auto items = co_await std::move(importing);
        if (!items) co_return std::unexpected(std::move(items.error()));
        imported = std::move(*items);
    }

    nlohmann::json clips = nlohmann::json::array();
    double cursor = spot->cursor;
    for (const auto& camera : chosen) {
        std::optional<std::string> media_id = media_of(camera.id);
        if (!media_id) {
            const std::string page = page_of(camera);
            for (const auto& item : imported) {
                if (item.file_path == page) {
                    media_id = item.id.to_string();
                    break;
                }
            }
        }
        if (!media_id) {
            co_return std::unexpected(error_kind::Internal{"shot " + camera.code + " did not reach the media bin"});
        }
        tools_av_link::AddClipArgs placing_args;
        placing_args.media_id = *media_id;
        placing_args.track_id = spot->track_id;
        placing_args.start_sec = cursor;
        auto placing = tools_av_link::add_clip_from_media(app, state, std::move(placing_args), staged);
        auto receipt = co_await std::move(placing);
        if (!receipt) co_return std::unexpected(std::move(receipt.error()));
        nlohmann::json answer = nlohmann::json::parse(*receipt, nullptr, false);
        if (answer.is_discarded()) {
            co_return std::unexpected(error_kind::Serialization{"the add-clip result is not JSON: " + *receipt});
        }
        nlohmann::json clip_id = answer.is_object() && answer.contains("clip_id") ? answer["clip_id"] : nlohmann::json();
        double start = cursor;
        double end = cursor + (camera.out - camera.in);
        if (clip_id.is_string()) {
            auto spanning = pplace_clip_span(*state, clip_id.get<std::string>());
            auto span = co_await std::move(spanning);
            if (span) {
                start = span->first;
                end = span->second;
            }
        }
        nlohmann::json entry = nlohmann::json::object();
        entry["camera"] = camera.id;
        entry["code"] = camera.code;
        entry["media_id"] = *media_id;
        entry["clip_id"] = clip_id;
        entry["start_sec"] = start;
        entry["duration_sec"] = end - start;
        clips.push_back(std::move(entry));
        cursor = end;
    }

    auto checking = script_notes(cuts, *folder);
    SplitIssues issues = co_await std::move(checking);
    std::vector<std::string> notes = checks::collision_notes(issues.staging);
    for (auto& note : checks::pace_notes(issues.pace)) notes.push_back(std::move(note));
    if (auto thin = checks::thin_coverage(*scene)) notes.push_back(std::move(*thin));

    nlohmann::json result = nlohmann::json::object();
    result["scene"] = args.scene;
    result["track_id"] = spot->track_id;
    result["clips"] = std::move(clips);
    result["end_sec"] = cursor;
    result = with_script_notes(std::move(result), issues.cut);
    co_return with_staging_notes(std::move(result), notes);
}

}  // namespace tavik::commands::agent_tools::tools_previz
