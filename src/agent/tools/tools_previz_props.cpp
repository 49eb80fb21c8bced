#include "agent/tools/tools_previz_props.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "agent/tools/tools_previz_scene.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "previz_scene/scene_edit.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/shot_page.hpp"
#include "server/kept_previews.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::tools_previz {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

namespace {

TavikError pprops_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// The shot's background, the same as a graphic still's.
constexpr std::uint32_t kPpropsBackdrop = 0x161414;
constexpr double kPpropsLookTime = 0.5;
// One picture of a few props in one look; more share a single picture.
constexpr std::size_t kPpropsOwnLooks = 4;

struct PpropsGroup {
    std::string name;
    std::vector<std::string> ids;
};

// A group name becomes a file name in ".shots"; one that could leave it is skipped.
bool pprops_page_name_stays_inside(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void pprops_take(double& low, double& high, double a, double b) {
    if (!std::isnan(a)) low = std::min(low, a);
    if (!std::isnan(b)) high = std::max(high, b);
}

// The look page of one group written into ".shots", or none when it cannot be made or written.
std::optional<fs::path> pprops_write_page(const previz_scene::Scene& scene, const fs::path& folder,
                                          const PpropsGroup& group) {
    if (!pprops_page_name_stays_inside(group.name)) return std::nullopt;
    auto bounds = group_bounds(scene, group.ids);
    if (!bounds) return std::nullopt;
    previz_scene::Scene looked = scene;
    looked.cameras.push_back(look_camera(*bounds));
    auto text = json::to_text(looked, previz_scene::kSceneCompact);
    if (!text) return std::nullopt;
    auto page = previz_shot::shot_html(*text, "prop_look");
    if (!page) return std::nullopt;
    const fs::path shots = folder / ".shots";
    std::error_code ec;
    fs::create_directories(shots, ec);
    if (ec) return std::nullopt;
    const fs::path path = shots / ("look-" + group.name + ".html");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::nullopt;
    out << *page;
    out.close();
    if (!out) return std::nullopt;
    return path;
}

}  // namespace

std::optional<previz_parts::Bounds> group_bounds(const previz_scene::Scene& scene, std::span<const std::string> ids) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    previz_parts::Bounds box{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    bool any = false;
    for (const auto& piece : scene.set) {
        if (std::ranges::find(ids, piece.id) == ids.end()) continue;
        any = true;
        const double turn = piece.rotation_y * M_PI / 180.0;
        const double c = std::abs(std::cos(turn));
        const double s = std::abs(std::sin(turn));
        const auto& [px, py, pz] = piece.position;
        const auto& [sx, sy, sz] = piece.size;
        const double hx = (sx * c + sz * s) / 2;
        const double hz = (sx * s + sz * c) / 2;
        pprops_take(box.min[0], box.max[0], px - hx, px + hx);
        pprops_take(box.min[1], box.max[1], py, py + sy);
        pprops_take(box.min[2], box.max[2], pz - hz, pz + hz);
    }
    if (!any) return std::nullopt;
    return box;
}

previz_scene::Camera look_camera(const previz_parts::Bounds& bounds) {
    previz_scene::Vec3 centre{};
    double extent = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        centre[axis] = (bounds.min[axis] + bounds.max[axis]) / 2;
        extent = std::max(extent, bounds.max[axis] - bounds.min[axis]);
    }
    const double distance = 1.6 * extent + 0.8;
    previz_scene::Camera camera;
    camera.id = "prop_look";
    camera.code = "LOOK";
    camera.in = 0;
    camera.out = 1;
    camera.sensor = previz_scene::Sensor{24.89, 14};
    previz_scene::CameraMark mark;
    mark.t = 0;
    mark.focal = 35;
    mark.target = centre;
    mark.position = previz_scene::Vec3{centre[0] + 0.55 * distance, centre[1] + 0.45 * distance,
                                       centre[2] + 0.8 * distance};
    camera.marks.push_back(std::move(mark));
    return camera;
}

void append_next(nlohmann::json& result, const std::string& text) {
    if (result.contains("next") && result["next"].is_string()) {
        result["next"] = result["next"].get<std::string>() + " " + text;
    } else {
        result["next"] = text;
    }
}

nlohmann::json with_parts_check(nlohmann::json result, const nlohmann::json& parts_check) {
    if (!parts_check.is_object() || parts_check.empty()) return result;
    std::string ids;
    for (const auto& [id, texts] : parts_check.items()) ids += (ids.empty() ? "" : ", ") + id;
    append_next(result, "The parts of " + ids +
                            " measured wrong (parts_check). They are staged as written; send those props once more "
                            "with the numbers fixed.");
    result["parts_check"] = parts_check;
    return result;
}

nlohmann::json with_looks(nlohmann::json result, std::span<const nlohmann::json> looks) {
    nlohmann::json pictures = nlohmann::json::array();
    nlohmann::json failures = nlohmann::json::array();
    for (const auto& look : looks) (look.is_object() && look.contains("error") ? failures : pictures).push_back(look);
    append_next(result, pictures.empty()
                            ? "No picture could be drawn here: look at each prop with scene_snapshot before you hand over."
                            : "Look at each prop in frames: if one does not read as what it is, rebuild it.");
    result["frames"] = std::move(pictures);
    if (!failures.empty()) {
        append_next(result, "Some prop pictures failed (look_errors); the props remain staged. Retry their pictures "
                            "with scene_snapshot.");
        result["look_errors"] = std::move(failures);
    }
    return result;
}

std::expected<nlohmann::json, std::string> prop_look(const std::string& name, const std::string& page) {
    const fs::path document = page;
    auto frame = frames::required_frame(
        kPpropsLookTime, [&] { return frames::render_placed_result(document, std::nullopt, kPpropsLookTime); });
    if (!frame) return std::unexpected(std::move(frame.error()));
    auto png = frames::png_over_backdrop(*frame, kPpropsBackdrop, 960, 540);
    if (!png) return std::unexpected(std::string("the prop frame at composition time 0.5 s could not be encoded"));
    return nlohmann::json{{"prop", name}, {"local_image_id", server::kept_previews::keep_preview_png(std::move(*png))}};
}

runtime::Task<Result<nlohmann::json>> build_props(std::shared_ptr<state::app::AppState> state, BuildPropsArgs args) {
    if (args.props.empty()) co_return std::unexpected(pprops_rejected("props lists at least one prop"));
    for (const auto& prop : args.props) {
        auto valid = previz_parts::validate(prop, 1000);
        if (!valid) co_return std::unexpected(std::move(valid.error()));
    }
    if (!state) co_return std::unexpected(pprops_rejected("no project open"));
    auto finding = scene_dir_named(*state, args.scene);
    auto folder = co_await std::move(finding);
    if (!folder) co_return std::unexpected(std::move(folder.error()));

    // Keyed by id: names need not be unique, and the agent resends by id.
    std::vector<std::string> ids;
    nlohmann::json parts_check = nlohmann::json::object();
    for (const auto& prop : args.props) {
        ids.push_back(prop.id);
        std::vector<std::string> notes = previz_parts::measure(prop);
        if (!notes.empty()) parts_check[prop.id] = std::move(notes);
    }
    previz_scene::SceneEdit edit;
    for (const auto& prop : args.props) {
        edit.set.push_back(previz_parts::piece(prop));
        edit.made.push_back(previz_parts::made(prop));
    }
    auto staging = stage(state, args.scene, std::move(edit), std::string(kBuildPropsLabel), true);
    auto staged = co_await std::move(staging);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    auto scene = previz_scene::read_scene(*folder);
    if (!scene) co_return std::unexpected(std::move(scene.error()));

    std::vector<PpropsGroup> groups;
    if (ids.size() < kPpropsOwnLooks) {
        for (const auto& id : ids) groups.push_back(PpropsGroup{id, {id}});
    } else {
        groups.push_back(PpropsGroup{"all", ids});
    }
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& group : groups) {
        if (auto path = pprops_write_page(*scene, *folder, group)) pages.emplace_back(group.name, path->string());
    }

    std::vector<nlohmann::json> looks;
    std::string died;
    try {
        auto drawing = runtime::spawn_blocking([pages] {
            auto split = prop_looks(pages, &prop_look);
            std::vector<nlohmann::json> all = std::move(split.first);
            for (auto& failure : split.second) all.push_back(std::move(failure));
            return all;
        });
        looks = co_await std::move(drawing);
    } catch (const std::exception& e) {
        died = e.what();
    } catch (...) {
        died = "unknown failure";
    }
    if (!died.empty()) looks = {nlohmann::json{{"error", "prop picture worker: " + died}}};

    nlohmann::json result = with_parts_check(std::move(*staged), parts_check);
    co_return with_looks(std::move(result), looks);
}

}  // namespace tavik::commands::agent_tools::tools_previz
