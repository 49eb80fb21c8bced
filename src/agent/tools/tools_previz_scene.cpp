#include "agent/tools/tools_previz_scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_previz_notes.hpp"
#include "agent/tools/tools_previz_place.hpp"
#include "agent/tools/tools_previz_props.hpp"
#include "agent/tools/tools_previz_snapshot.hpp"
#include "agent/tools/workspace_path.hpp"
#include "commands/previz/edit_scene.hpp"
#include "commands/previz/scene_commands.hpp"
#include "commands/previz_extract/extract_scene.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "previz_intent/intent.hpp"
#include "previz_scene/canvas.hpp"
#include "previz_scene/piece_kind.hpp"
#include "previz_scene/scene_dir.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/write_shots.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/debug_quote.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::tools_previz {

namespace fs = std::filesystem;

namespace {

TavikError pscene_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

TavikError pscene_serial(const auto& error) { return error_kind::Serialization{error.to_string()}; }

bool pscene_is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

template <class T>
nlohmann::json pscene_ids(const std::vector<T>& elements) {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& element : elements) ids.push_back(element.id);
    return ids;
}

nlohmann::json pscene_camera_summaries(const Scene& scene) {
    nlohmann::json cameras = nlohmann::json::array();
    for (const auto& camera : scene.cameras) cameras.push_back(camera_summary(camera));
    return cameras;
}

nlohmann::json pscene_cuts(const Scene& scene) {
    auto cuts = json::to_value(scene.camera_cuts, previz_scene::kSceneCompact);
    return cuts ? std::move(*cuts) : nlohmann::json::array();
}

runtime::Task<Result<double>> pscene_fps_of_open_project(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    co_return commands::previz::new_scene_fps(*project);
}

const std::array<std::string_view, 7> kPsceneShotSizes = {
    "extreme-close-up", "close-up", "medium-close-up", "medium", "medium-wide", "full", "wide"};

ToolOutcome pscene_answer(const Result<nlohmann::json>& value) {
    if (!value) return {tool_result::tool_error_json(value.error()), true};
    return {value->dump(), false};
}

nlohmann::json pscene_placeholders(const std::vector<std::string>& drawn) {
    nlohmann::json note = nlohmann::json::object();
    note["drawn_as_box"] = drawn;
    note["kinds"] = previz_scene::all_kinds_json();
    note["next"] = "Build each of these with scene_build_props instead: clay boxes, cylinders, cones and spheres.";
    return note;
}

runtime::Task<Result<nlohmann::json>> pscene_refresh(platform::AppHandle* app, state::app::AppState& state,
                                                     PlaceArgs args) {
    auto finding = existing_scene(state, args.scene);
    auto folder = co_await std::move(finding);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto scene = previz_scene::read_scene(*folder);
    if (!scene) co_return std::unexpected(std::move(scene.error()));
    auto pairing = shot_media(state, *folder, *scene);
    ShotMedia placed = co_await std::move(pairing);
    std::vector<std::string> cameras;
    for (const auto& [id, media] : placed) {
        if (!media) continue;
        if (args.cameras && std::ranges::find(*args.cameras, id) == args.cameras->end()) continue;
        cameras.push_back(id);
    }
    std::shared_ptr<preview::MetalPreviewState> monitors;
    if (app != nullptr) monitors = app->managed().get<preview::MetalPreviewState>();
    auto readying = ready_shots_of(state, *folder);
    auto shots = co_await std::move(readying);
    if (!shots) co_return std::unexpected(std::move(shots.error()));
    const fs::path scene_folder = *folder;
    const fs::path shots_folder = *shots;
    auto writing = runtime::spawn_blocking([scene_folder, shots_folder, cameras] {
        return previz_shot::write_scene_shots(scene_folder, shots_folder, cameras);
    });
    previz_shot::ShotResult<std::vector<previz_shot::ShotFile>> files = co_await std::move(writing);
    if (!files) co_return std::unexpected(files.error().to_tavik_error());
    nlohmann::json refreshed = nlohmann::json::array();
    for (const auto& file : *files) {
        if (!file.written) continue;
        if (monitors) monitors->program_overlay().rewritten(file.path.string(), std::nullopt);
        for (const auto& camera : scene->cameras) {
            if (camera.id == file.camera) refreshed.push_back(camera.code);
        }
    }
    nlohmann::json result = nlohmann::json::object();
    result["scene"] = args.scene;
    result["refreshed"] = std::move(refreshed);
    co_return result;
}

runtime::Task<Result<nlohmann::json>> pscene_run_stage(std::shared_ptr<state::app::AppState> state, std::string text) {
    auto call = read_stage_call(text);
    if (!call) co_return std::unexpected(std::move(call.error()));
    previz_scene::SceneEdit edit;
    edit.set = std::move(call->args.set);
    edit.actors = std::move(call->args.actors);
    edit.effects = std::move(call->args.effects);
    edit.lights = std::move(call->args.lights);
    edit.made = std::move(call->args.made);
    edit.remove = std::move(call->args.remove);
    auto staging = stage(state, call->args.scene, std::move(edit), std::string(kStageLabel), true);
    auto staged = co_await std::move(staging);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    if (!call->placeholders.empty()) (*staged)["placeholders"] = pscene_placeholders(call->placeholders);
    co_return std::move(*staged);
}

runtime::Task<Result<nlohmann::json>> pscene_run_set_camera(std::shared_ptr<state::app::AppState> state, std::string text) {
    auto call = read_set_camera_call(text, [](nlohmann::json& value) { return camera_shorthand::read(value); });
    if (!call) co_return std::unexpected(std::move(call.error()));
    previz_scene::SceneEdit edit;
    edit.cameras = std::move(call->args.cameras);
    edit.camera_presets = std::move(call->args.camera_presets);
    edit.remove = std::move(call->args.remove);
    edit.camera_cuts = std::move(call->args.camera_cuts);
    auto staging = stage(state, call->args.scene, std::move(edit), std::string(kSetCameraLabel), false);
    auto staged = co_await std::move(staging);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    if (!call->notes.empty()) {
        (*staged)["ignored_camera_names"] = call->notes;
        (*staged)["camera_name_note"] =
            "Camera name labels were not saved. Cameras use id and code; omit name in future calls and keep the "
            "explicit shot code.";
    }
    co_return std::move(*staged);
}

runtime::Task<Result<nlohmann::json>> pscene_extract(platform::AppHandle* app,
                                                     std::shared_ptr<state::app::AppState> state, ExtractArgs args) {
    auto finding = existing_scene(*state, args.scene);
    auto folder = co_await std::move(finding);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto scene = previz_scene::read_scene(*folder);
    if (!scene) co_return std::unexpected(std::move(scene.error()));
    nlohmann::json selection = args.selection;
    const std::vector<CameraCut> plan = scene_plan(*scene);
    sequence_cuts_or_plan(selection, plan);
    auto read = json::from_value<commands::previz_extract::ExtractionSelection>(selection);
    if (!read) {
        co_return std::unexpected(pscene_rejected("invalid args for scene_extract: selection: " + read.error().to_string()));
    }
    if (app == nullptr) co_return std::unexpected(pscene_rejected("the media runtime is unavailable"));
    // The camera is looked up the way the other scene tools do, so an
    // unknown id is answered with the scene's camera ids.
    commands::previz_extract::CameraChooser chooser =
        [name = args.scene, id = args.camera](const std::vector<Camera>& cameras) -> Result<Camera> {
        Scene holding;
        holding.cameras = cameras;
        return scene_camera(holding, name, id, "scene_extract");
    };
    auto extracting = commands::previz_extract::extract_scene(*app, state, *folder, std::move(*read), std::move(chooser));
    auto item = co_await std::move(extracting);
    if (!item) co_return std::unexpected(std::move(item.error()));
    nlohmann::json result = nlohmann::json::object();
    result["scene"] = args.scene;
    result["camera"] = args.camera;
    result["media_id"] = item->id.to_string();
    result["file_path"] = item->file_path;
    result["kind"] = selection.is_object() && selection.value("kind", "") == "frame" ? "image" : "video";
    result["selection"] = std::move(selection);
    co_return result;
}

}  // namespace

runtime::Task<Result<fs::path>> scene_dir_named(state::app::AppState& state, std::string name) {
    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(std::move(root.error()));
    co_return previz_scene::scene_dir(*root, name);
}

runtime::Task<Result<fs::path>> existing_scene(state::app::AppState& state, std::string name) {
    auto finding = scene_dir_named(state, name);
    auto folder = co_await std::move(finding);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (!pscene_is_file(*folder / "scene.json")) {
        co_return std::unexpected(pscene_rejected("no scene named " + utils::debug_quoted(name) +
                                                  "; scene_get lists the scenes, scene_stage starts one"));
    }
    co_return std::move(*folder);
}

runtime::Task<fs::path> shots_of(state::app::AppState& state, fs::path scene_dir) {
    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return scene_dir;
    auto shots = previz_scene::canvas::shots_dir(*root, scene_dir);
    co_return shots ? std::move(*shots) : scene_dir;
}

runtime::Task<Result<fs::path>> ready_shots_of(state::app::AppState& state, fs::path scene_dir) {
    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(std::move(root.error()));
    co_return previz_scene::canvas::ready_shots_dir(*root, scene_dir);
}

runtime::Task<ShotMedia> shot_media(state::app::AppState& state, fs::path scene_dir, previz_scene::Scene scene) {
    auto finding = shots_of(state, scene_dir);
    const fs::path shots = co_await std::move(finding);
    std::vector<fs::path> pages;
    pages.reserve(scene.cameras.size());
    for (const auto& camera : scene.cameras) pages.push_back((shots / (camera.code + ".html")).lexically_normal());
    ShotMedia pairs;
    {
        auto project = co_await state.project.project.read();
        for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
            std::optional<std::string> media;
            for (const auto& item : project->media_items) {
                if (fs::path(item.file_path).lexically_normal() == pages[i]) {
                    media = item.id.to_string();
                    break;
                }
            }
            pairs.emplace_back(scene.cameras[i].id, std::move(media));
        }
    }
    co_return pairs;
}

nlohmann::json scene_summary(const Scene& scene) {
    nlohmann::json summary = nlohmann::json::object();
    summary["too_large"] = true;
    summary["set"] = pscene_ids(scene.set);
    summary["actors"] = pscene_ids(scene.actors);
    summary["effects"] = pscene_ids(scene.effects);
    summary["lights"] = pscene_ids(scene.lights);
    summary["cameras"] = pscene_camera_summaries(scene);
    summary["camera_cuts"] = pscene_cuts(scene);
    return summary;
}

runtime::Task<Result<nlohmann::json>> scene_get(state::app::AppState& state, SceneGetArgs args) {
    if (!args.scene) {
        auto finding = workspace_path::workspace_root(state);
        auto root = co_await std::move(finding);
        if (!root) co_return std::unexpected(std::move(root.error()));
        const fs::path project_root = *root;
        auto listing = runtime::spawn_blocking([project_root] { return previz_scene::canvas::scenes_for_agent(project_root); });
        std::vector<previz_scene::canvas::AgentScene> scenes = co_await std::move(listing);
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& found : scenes) {
            nlohmann::json entry = nlohmann::json::object();
            entry["name"] = found.name;
            entry["scene_dir"] = found.folder.string();
            entry["fps"] = found.scene.fps;
            entry["set"] = found.scene.set.size();
            entry["actors"] = found.scene.actors.size();
            entry["effects"] = found.scene.effects.size();
            entry["lights"] = found.scene.lights.size();
            entry["cameras"] = pscene_camera_summaries(found.scene);
            entries.push_back(std::move(entry));
        }
        co_return nlohmann::json{{"scenes", std::move(entries)}};
    }
    auto finding = existing_scene(state, *args.scene);
    auto folder = co_await std::move(finding);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto scene = previz_scene::read_scene(*folder);
    if (!scene) co_return std::unexpected(std::move(scene.error()));
    auto pairing = shot_media(state, *folder, *scene);
    ShotMedia media = co_await std::move(pairing);
    nlohmann::json shots = nlohmann::json::array();
    for (std::size_t i = 0; i < scene->cameras.size() && i < media.size(); ++i) {
        nlohmann::json shot = nlohmann::json::object();
        shot["camera"] = scene->cameras[i].id;
        shot["code"] = scene->cameras[i].code;
        shot["media_id"] = media[i].second ? nlohmann::json(*media[i].second) : nlohmann::json(nullptr);
        shots.push_back(std::move(shot));
    }
    auto text = json::to_text(*scene, previz_scene::kSceneCompact);
    if (!text) co_return std::unexpected(pscene_serial(text.error()));
    nlohmann::json view = nlohmann::json::object();
    view["name"] = scene->name;
    view["scene_dir"] = folder->string();
    view["canvas_only"] = true;
    view["shots"] = std::move(shots);
    if (text->size() <= kSceneViewLimit) {
        auto whole = json::from_text<nlohmann::json>(*text);
        if (!whole) co_return std::unexpected(pscene_serial(whole.error()));
        view["scene"] = std::move(*whole);
    } else {
        view["scene"] = scene_summary(*scene);
    }
    co_return view;
}

runtime::Task<Result<nlohmann::json>> stage(std::shared_ptr<state::app::AppState> shared, std::string scene,
                                            previz_scene::SceneEdit edit, std::string label, bool may_create) {
    if (!shared) co_return std::unexpected(pscene_rejected("no project open"));
    state::app::AppState& state = *shared;
    auto naming = scene_dir_named(state, scene);
    auto named = co_await std::move(naming);
    if (!named) co_return std::unexpected(std::move(named.error()));
    fs::path folder = *named;
    const bool created = may_create && !pscene_is_file(folder / "scene.json");
    if (created) {
        auto rooting = workspace_path::workspace_root(state);
        auto root = co_await std::move(rooting);
        if (!root) co_return std::unexpected(std::move(root.error()));
        auto rating = pscene_fps_of_open_project(state);
        auto fps = co_await std::move(rating);
        if (!fps) co_return std::unexpected(std::move(fps.error()));
        auto creating = previz_scene::create_scene(*root, scene, *fps);
        auto made = co_await std::move(creating);
        if (!made) co_return std::unexpected(std::move(made.error()));
        folder = made->folder;
    } else {
        auto finding = existing_scene(state, scene);
        auto existing = co_await std::move(finding);
        if (!existing) co_return std::unexpected(std::move(existing.error()));
        folder = *existing;
    }

    // Joins the agent turn's undo group when one is open; otherwise one
    // entry under the tool's label.
    auto editing = commands::previz::edit_scene(shared, folder.string(), std::move(edit), std::move(label), true);
    auto edited = co_await std::move(editing);
    if (!edited) co_return std::unexpected(std::move(edited.error()));

    auto rooting = workspace_path::workspace_root(state);
    auto root = co_await std::move(rooting);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto canvas = previz_scene::canvas::clone_to_canvas(*root, edited->folder);
    if (!canvas) co_return std::unexpected(std::move(canvas.error()));
    const previz_scene::Scene& staged = edited->scene;

    // The checks run holding no project lock: the plan page's audit may
    // take seconds, and none of them can fail the staging.
    auto checking = script_notes(scene_plan(staged), *canvas);
    SplitIssues issues = co_await std::move(checking);
    auto pairing = shot_media(state, *canvas, staged);
    ShotMedia media = co_await std::move(pairing);
    std::vector<std::string> placed_ids;
    for (const auto& [id, item] : media) {
        if (item) placed_ids.push_back(id);
    }
    std::vector<std::string> notes = checks::staging_notes(staged);
    for (auto& note : checks::collision_notes(issues.staging)) notes.push_back(std::move(note));
    for (auto& note : checks::pace_notes(issues.pace)) notes.push_back(std::move(note));
    auto finding_shots = shots_of(state, *canvas);
    const fs::path shots = co_await std::move(finding_shots);
    const std::vector<std::string> stale = checks::placed_out_of_date(*canvas, shots, staged, placed_ids);
    if (!stale.empty()) {
        std::string codes;
        for (const auto& code : stale) codes += (codes.empty() ? "" : ", ") + code;
        notes.push_back("The timeline still shows " + codes +
                        " as placed before this change: call scene_place_shots with refresh: true to redraw them "
                        "where they are");
    }
    for (auto& note : previz_intent::broken_requirement_notes(*canvas, staged)) notes.push_back(std::move(note));
    const std::vector<nlohmann::json>& cut_issues = issues.cut;

    nlohmann::json result = nlohmann::json::object();
    result["scene"] = scene;
    result["scene_dir"] = canvas->string();
    result["canvas_only"] = true;
    result["created"] = created;
    result["set"] = pscene_ids(staged.set);
    result["actors"] = pscene_ids(staged.actors);
    result["effects"] = pscene_ids(staged.effects);
    result["lights"] = pscene_ids(staged.lights);
    result["cameras"] = pscene_camera_summaries(staged);
    result["camera_cuts"] = pscene_cuts(staged);
    result = with_script_notes(std::move(result), cut_issues);
    result = with_staging_notes(std::move(result), notes);
    co_return result;
}

namespace camera_shorthand {

std::optional<std::string> take_redundant_names(nlohmann::json& camera) {
    if (!camera.is_object()) return std::nullopt;
    const auto id = camera.find("id");
    const auto code = camera.find("code");
    const auto name = camera.find("name");
    if (id == camera.end() || !id->is_string() || code == camera.end() || !code->is_string() ||
        name == camera.end() || !name->is_string()) {
        return std::nullopt;
    }
    std::string taken = id->get<std::string>();
    camera.erase("name");
    return taken;
}

std::vector<std::string> read(nlohmann::json& args) {
    std::vector<std::string> dropped;
    if (!args.is_object()) return dropped;
    const auto cameras = args.find("cameras");
    if (cameras == args.end() || !cameras->is_array()) return dropped;
    for (auto& camera : *cameras) {
        if (auto id = take_redundant_names(camera)) dropped.push_back(std::move(*id));
    }
    for (auto& camera : *cameras) {
        if (!camera.is_object()) continue;
        const auto marks = camera.find("marks");
        if (marks == camera.end() || !marks->is_array()) continue;
        for (auto& mark : *marks) {
            if (!mark.is_object()) continue;
            const auto frame = mark.find("frame");
            if (frame == mark.end() || !frame->is_object()) continue;
            const auto size = frame->find("size");
            if (size == frame->end() || !size->is_string()) continue;
            const std::string longer = size->get<std::string>() + "-up";
            if (std::ranges::find(kPsceneShotSizes, std::string_view(longer)) != kPsceneShotSizes.end()) *size = longer;
        }
    }
    for (auto& camera : *cameras) {
        if (!camera.is_object()) continue;
        const auto marks = camera.find("marks");
        if (marks == camera.end() || !marks->is_array()) continue;
        const auto move = camera.find("move");
        if (move == camera.end()) continue;
        const nlohmann::json spread = *move;
        camera.erase("move");
        for (auto& mark : camera["marks"]) {
            if (mark.is_object() && !mark.contains("move")) mark["move"] = spread;
        }
    }
    return dropped;
}

}  // namespace camera_shorthand

runtime::Task<ToolOutcome> execute(std::string name, std::string args, platform::AppHandle* app,
                                   std::shared_ptr<state::app::AppState> state, bool staged) {
    static constexpr std::array<std::string_view, 7> kTools = {
        "scene_get", "scene_stage", "scene_build_props", "scene_set_camera", "scene_snapshot", "scene_place_shots",
        "scene_extract"};
    if (std::ranges::find(kTools, std::string_view(name)) == kTools.end()) {
        co_return pscene_answer(std::unexpected(pscene_rejected("unknown scene tool " + name)));
    }
    // Arguments are read before anything of the project is looked at.
    if (name == "scene_get") {
        auto read = tools_previz::args<SceneGetArgs>(name, args);
        if (!read) co_return pscene_answer(std::unexpected(std::move(read.error())));
        if (!state) co_return pscene_answer(std::unexpected(pscene_rejected("no project open")));
        auto getting = scene_get(*state, std::move(*read));
        auto got = co_await std::move(getting);
        co_return pscene_answer(got);
    }
    if (name == "scene_stage") {
        auto staging = pscene_run_stage(state, args);
        auto staged_scene = co_await std::move(staging);
        co_return pscene_answer(staged_scene);
    }
    if (name == "scene_set_camera") {
        auto setting = pscene_run_set_camera(state, args);
        auto set = co_await std::move(setting);
        co_return pscene_answer(set);
    }
    if (name == "scene_place_shots") {
        auto read = tools_previz::args<PlaceArgs>(name, args);
        if (!read) co_return pscene_answer(std::unexpected(std::move(read.error())));
        if (read->refresh.value_or(false)) {
            if (!state) co_return pscene_answer(std::unexpected(pscene_rejected("no project open")));
            auto refreshing = pscene_refresh(app, *state, std::move(*read));
            auto refreshed = co_await std::move(refreshing);
            co_return pscene_answer(refreshed);
        }
        if (!state || app == nullptr) co_return pscene_answer(std::unexpected(pscene_rejected("no project open")));
        auto placing = place_shots(*app, state, std::move(*read), staged);
        auto placed = co_await std::move(placing);
        co_return pscene_answer(placed);
    }
    if (name == "scene_build_props") {
        auto read = tools_previz::args<BuildPropsArgs>(name, args);
        if (!read) co_return pscene_answer(std::unexpected(std::move(read.error())));
        auto building = build_props(state, std::move(*read));
        auto built = co_await std::move(building);
        co_return pscene_answer(built);
    }
    if (name == "scene_snapshot") {
        auto read = tools_previz::args<SnapshotArgs>(name, args);
        if (!read) co_return pscene_answer(std::unexpected(std::move(read.error())));
        if (!state) co_return pscene_answer(std::unexpected(pscene_rejected("no project open")));
        auto snapping = snapshot(*state, std::move(*read));
        auto snapped = co_await std::move(snapping);
        co_return pscene_answer(snapped);
    }
    if (name == "scene_extract") {
        auto read = tools_previz::args<ExtractArgs>(name, args);
        if (!read) co_return pscene_answer(std::unexpected(std::move(read.error())));
        if (!state) co_return pscene_answer(std::unexpected(pscene_rejected("no project open")));
        auto extracting = pscene_extract(app, state, std::move(*read));
        auto extracted = co_await std::move(extracting);
        co_return pscene_answer(extracted);
    }
    co_return ToolOutcome{tool_result::error_json(name + " cannot run in this build yet: the agent graphics and previz "
                                                  "tools are not part of it"),
                          true};
}

}  // namespace tavik::commands::agent_tools::tools_previz
