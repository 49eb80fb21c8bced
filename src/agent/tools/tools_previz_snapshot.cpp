#include "agent/tools/tools_previz_snapshot.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/tools_previz_scene.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/write_shots.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::agent_tools::tools_previz {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

namespace {

TavikError psnap_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// The shot's background, the same as a graphic still's.
constexpr std::uint32_t kPsnapBackdrop = 0x161414;

struct PsnapDrawn {
    double time = 0;
    std::vector<std::uint8_t> picture;
    std::optional<nlohmann::json> issues;
};

}  // namespace

Result<std::vector<std::uint8_t>> render_png(const fs::path& page, double t, double in) {
    const double seconds = t - in;
    auto frame = frames::render_with_retry(
        2, [&] { return frames::render_placed_result(page, std::nullopt, seconds); }, [] { return false; });
    if (!frame) {
        return std::unexpected(psnap_rejected("the HTML engine could not draw this shot at scene time " +
                                              executor::shortest_number(t) + " s: " + frame.error().message()));
    }
    auto png = frames::png_over_backdrop(*frame, kPsnapBackdrop, kSnapshotBound, kSnapshotBound);
    if (!png) {
        return std::unexpected(psnap_rejected("the HTML engine drew this shot at scene time " + executor::shortest_number(t) +
                                              " s, but its frame could not be encoded as PNG"));
    }
    return std::move(*png);
}

std::optional<nlohmann::json> snapshot_findings(const fs::path& page, double seconds) {
    // These speak of text and graphics layout, not of a staged shot.
    static constexpr std::array<std::string_view, 4> kGraphicsOnly = {"small", "off-center", "number", "repeat"};
    const std::optional<std::string> text = frames::audit(page, seconds);
    if (!text) return std::nullopt;
    nlohmann::json findings = nlohmann::json::parse(*text, nullptr, false);
    if (!findings.is_array()) return std::nullopt;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& finding : findings) {
        const bool dropped = finding.is_object() && finding.contains("kind") && finding["kind"].is_string() &&
                             std::ranges::find(kGraphicsOnly, finding["kind"].get<std::string>()) != kGraphicsOnly.end();
        if (!dropped) kept.push_back(std::move(finding));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

runtime::Task<Result<nlohmann::json>> snapshot(state::app::AppState& state, SnapshotArgs args) {
    auto finding = existing_scene(state, args.scene);
    auto folder = co_await std::move(finding);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto scene = previz_scene::read_scene(*folder);
    if (!scene) co_return std::unexpected(std::move(scene.error()));
    auto camera = scene_camera(*scene, args.scene, args.camera, "scene_snapshot");
    if (!camera) co_return std::unexpected(std::move(camera.error()));

    const fs::path scene_folder = *folder;
    const std::string camera_id = camera->id;
    auto writing = runtime::spawn_blocking([scene_folder, camera_id] {
        return previz_shot::write_scene_shots(scene_folder, scene_folder / ".shots", std::vector<std::string>{camera_id});
    });
    previz_shot::ShotResult<std::vector<previz_shot::ShotFile>> files = co_await std::move(writing);
    if (!files) co_return std::unexpected(files.error().to_tavik_error());
    // The scene may have changed under us so that the camera is gone.
    if (files->empty()) {
        co_return std::unexpected(psnap_rejected("camera " + args.camera + " of scene " + args.scene +
                                                 " has no shot page to draw; read the scene again with scene_get"));
    }
    const fs::path page = files->front().path;
    const std::vector<double> times = snapshot_times(*camera, args.times);
    const double in = camera->in;

    using Drawn = Result<std::vector<PsnapDrawn>>;
    Drawn drawn = std::vector<PsnapDrawn>{};
    std::string died;
    try {
        auto drawing = runtime::spawn_blocking([page, times, in]() -> Drawn {
            std::vector<PsnapDrawn> out;
            for (const double t : times) {
                auto png = render_png(page, t, in);
                if (!png) return std::unexpected(std::move(png.error()));
                out.push_back(PsnapDrawn{t, std::move(*png), snapshot_findings(page, t - in)});
            }
            return out;
        });
        drawn = co_await std::move(drawing);
    } catch (const std::exception& e) {
        died = e.what();
    } catch (...) {
        died = "unknown failure";
    }
    if (!died.empty()) co_return std::unexpected(error_kind::Internal{"snapshot worker: " + died});
    if (!drawn) co_return std::unexpected(std::move(drawn.error()));

    std::vector<Snapshot> snapshots;
    for (auto& frame : *drawn) snapshots.push_back(Snapshot{frame.time, std::move(frame.picture), std::move(frame.issues)});
    nlohmann::json result = nlohmann::json::object();
    result["scene"] = args.scene;
    result["camera"] = args.camera;
    result["code"] = camera->code;
    result["frames"] = snapshot_pictures(std::move(snapshots));
    co_return result;
}

}  // namespace tavik::commands::agent_tools::tools_previz
