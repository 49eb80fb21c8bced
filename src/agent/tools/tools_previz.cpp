#include "agent/tools/tools_previz.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "previz_scene/compat_document.hpp"
#include "previz_scene/piece_kind.hpp"
#include "server/kept_previews.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::tools_previz {

namespace {

TavikError previz_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

const nlohmann::json* previz_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool previz_is_piece_kind(const std::string& name) {
    return std::ranges::any_of(previz_scene::kAllPieceKinds,
                               [&](previz_scene::PieceKind kind) { return previz_scene::kind_name(kind) == name; });
}

std::string previz_text_or(const nlohmann::json& object, std::string_view key, std::string fallback) {
    const nlohmann::json* value = previz_member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

void previz_shorthand_piece(nlohmann::json& piece) {
    if (!piece.is_object()) return;
    const nlohmann::json* marks = previz_member(piece, "marks");
    if (marks != nullptr && marks->is_array() && !marks->empty()) {
        const nlohmann::json first = marks->front();
        for (const char* key : {"position", "size"}) {
            const nlohmann::json* from_mark = previz_member(first, key);
            if (!piece.contains(key) && from_mark != nullptr) piece[key] = *from_mark;
        }
    }
    if (const auto it = piece.find("underWay"); it != piece.end() && it->is_boolean()) {
        if (it->get<bool>()) {
            *it = nlohmann::json{{"start", true}, {"end", true}};
        } else {
            piece.erase(it);
        }
    }
}

// Whether a numeric bound (absent or not a number: no bound) lets the mount
// hold from `from` to `to`.
bool previz_mount_holds(const nlohmann::json* mount, double from, double to) {
    const nlohmann::json* on = mount != nullptr ? previz_member(*mount, "on") : nullptr;
    const nlohmann::json* off = mount != nullptr ? previz_member(*mount, "off") : nullptr;
    const bool on_ok = on == nullptr || !on->is_number() || on->get<double>() <= from;
    const bool off_ok = off == nullptr || !off->is_number() || off->get<double>() >= to;
    return on_ok && off_ok;
}

void previz_shorthand_actor(nlohmann::json& actor) {
    if (!actor.is_object()) return;
    if (auto appearance = actor.find("appearance"); appearance != actor.end() && appearance->is_object()) {
        if (auto character = appearance->find("character");
            character != appearance->end() && character->is_string() && character->get<std::string>() == "tavik") {
            *character = "taviko";
        }
    }
    std::optional<nlohmann::json> mount;
    if (const nlohmann::json* m = previz_member(actor, "mount"); m != nullptr && !m->is_null()) mount = *m;
    const auto marks = actor.find("marks");
    if (marks == actor.end() || !marks->is_array() || marks->empty()) return;
    for (std::size_t i = 0; i < marks->size(); ++i) {
        nlohmann::json& mark = (*marks)[i];
        bool stands = i == 0;
        if (!stands) {
            const nlohmann::json& previous = (*marks)[i - 1];
            const nlohmann::json* here = previz_member(mark, "position");
            const nlohmann::json* before = previz_member(previous, "position");
            stands = (here == nullptr && before == nullptr) || (here != nullptr && before != nullptr && *here == *before);
            if (!stands && mount) {
                const nlohmann::json* t_here = previz_member(mark, "t");
                const nlohmann::json* t_before = previz_member(previous, "t");
                stands = t_here != nullptr && t_before != nullptr && t_here->is_number() && t_before->is_number() &&
                         previz_mount_holds(&*mount, t_before->get<double>(), t_here->get<double>());
            }
        }
        if (stands && mark.is_object() && !mark.contains("gait")) mark["gait"] = "stand";
    }
}

// Quoted and escaped as a JSON string; bytes that are not UTF-8 read as U+FFFD.
std::string previz_quoted_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Halves away from zero, as everywhere in the tools' numbers.
double previz_round_half_away(double value) { return std::round(value); }

std::uint32_t previz_even_side(double length) {
    const double even = 2 * previz_round_half_away(length / 2);
    return static_cast<std::uint32_t>(std::max(even, 2.0));
}

constexpr std::array<std::string_view, 3> kPrevizCutKinds{"axis-crossing", "screen-direction", "jump-cut"};
constexpr std::array<std::string_view, 4> kPrevizStagingKinds{"collision", "set-inside", "far-apart", "hemmed-in"};
constexpr std::array<std::string_view, 3> kPrevizPaceKinds{"reads-slow", "whip-pan", "held-still"};
constexpr std::array<std::string_view, 3> kPrevizCutFixes{
    "For a crossed line, put the later camera back on the earlier one's side (frame.side, or its position), or cut "
    "to a shot down the line between them first.",
    "For a reversed screen direction, put the later camera on the same side of the subject's path as the earlier "
    "one, or cut to a head-on or tail-away shot of it first.",
    "For a jump cut, move the later camera at least 30 degrees round the person or change the shot size "
    "(frame.size), or cut away to something else between the two.",
};

std::string previz_issue_kind(const nlohmann::json& issue) { return previz_text_or(issue, "kind", ""); }

template <std::size_t N>
bool previz_kind_among(const std::string& kind, const std::array<std::string_view, N>& kinds) {
    return std::ranges::find(kinds, kind) != kinds.end();
}

std::string previz_joined(std::span<const std::string> parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += between;
        out += parts[i];
    }
    return out;
}

}  // namespace

void agent_shorthand(nlohmann::json& call) {
    previz_scene::compat::character_by_name(call);
    if (!call.is_object()) return;
    if (auto set = call.find("set"); set != call.end() && set->is_array()) {
        for (nlohmann::json& piece : *set) previz_shorthand_piece(piece);
    }
    if (auto actors = call.find("actors"); actors != call.end() && actors->is_array()) {
        for (nlohmann::json& actor : *actors) previz_shorthand_actor(actor);
    }
}

std::vector<std::string> placeholder_kinds(nlohmann::json& call) {
    std::vector<std::string> notes;
    if (!call.is_object()) return notes;
    const auto set = call.find("set");
    if (set == call.end() || !set->is_array()) return notes;
    for (nlohmann::json& piece : *set) {
        const nlohmann::json* kind = previz_member(piece, "kind");
        if (kind == nullptr || !kind->is_string() || previz_is_piece_kind(kind->get<std::string>())) continue;
        notes.push_back(previz_text_or(piece, "name", "piece") + " (" + kind->get<std::string>() + ")");
        piece["kind"] = "box";
    }
    return notes;
}

Result<void> refuse_keyed_pitch(const nlohmann::json& call) {
    const nlohmann::json* set = previz_member(call, "set");
    if (set == nullptr || !set->is_array()) return {};
    for (const nlohmann::json& piece : *set) {
        const std::string kind = previz_text_or(piece, "kind", "");
        if (kind != "car" && kind != "motorcycle") continue;
        bool keyed = previz_member(piece, "pitch") != nullptr;
        if (const nlohmann::json* marks = previz_member(piece, "marks"); !keyed && marks != nullptr && marks->is_array()) {
            keyed = std::ranges::any_of(*marks, [](const nlohmann::json& m) { return previz_member(m, "pitch") != nullptr; });
        }
        if (!keyed) continue;
        return std::unexpected(previz_rejected(
            previz_text_or(piece, "id", "piece") +
            ": a vehicle takes no pitch. For a motorcycle's front-wheel lift on level ground, use wheelie {start, "
            "end, angle?} (scene seconds, default 30 degrees). For a jump, key a motorcycle or car on the floor (y "
            "0) toward a ramp: it tilts up the ramp, flies off its lip, pitches in the air and lands on its own; "
            "roll turns one over onto its side"));
    }
    return {};
}

Result<StageCall> read_stage_call(std::string_view text) {
    auto parsed = json::from_text<nlohmann::json>(text);
    nlohmann::json call = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
    agent_shorthand(call);
    std::vector<std::string> placeholders = placeholder_kinds(call);
    if (auto refused = refuse_keyed_pitch(call); !refused) return std::unexpected(std::move(refused.error()));
    auto printed = json::to_text(call);
    if (!printed) return std::unexpected(previz_rejected("invalid args for scene_stage: " + printed.error().to_string()));
    auto read = args<StageArgs>("scene_stage", *printed);
    if (!read) return std::unexpected(std::move(read.error()));
    return StageCall{std::move(*read), std::move(placeholders)};
}

Result<SetCameraCall> read_set_camera_call(std::string_view text, const CameraShorthand& shorthand) {
    auto parsed = json::from_text<nlohmann::json>(text);
    nlohmann::json call = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
    const nlohmann::json before = call;
    std::vector<std::string> notes = shorthand ? shorthand(call) : std::vector<std::string>{};
    std::string changed_text;
    if (call != before) {
        auto printed = json::to_text(call);
        if (!printed) {
            return std::unexpected(previz_rejected("invalid args for scene_set_camera: " + printed.error().to_string()));
        }
        changed_text = std::move(*printed);
    }
    auto read = args<SetCameraArgs>("scene_set_camera", call != before ? std::string_view(changed_text) : text);
    if (!read) return std::unexpected(std::move(read.error()));
    return SetCameraCall{std::move(*read), std::move(notes)};
}

void sequence_cuts_or_plan(nlohmann::json& selection, std::span<const CameraCut> cuts) {
    if (!selection.is_object() || previz_text_or(selection, "kind", "") != "sequence" || selection.contains("cuts")) {
        return;
    }
    auto listed = json::to_value(std::vector<CameraCut>(cuts.begin(), cuts.end()));
    selection["cuts"] = listed ? std::move(*listed) : nlohmann::json::array();
}

std::vector<CameraCut> scene_plan(const Scene& scene) {
    if (!scene.camera_cuts.empty()) return scene.camera_cuts;
    std::vector<const Camera*> cameras;
    for (const Camera& camera : scene.cameras) cameras.push_back(&camera);
    std::ranges::stable_sort(cameras, [](const Camera* a, const Camera* b) { return std::strong_order(a->in, b->in) < 0; });
    std::vector<CameraCut> plan;
    for (const Camera* camera : cameras) plan.push_back({camera->id, camera->in, camera->out});
    return plan;
}

Result<Camera> scene_camera(const Scene& scene, std::string_view scene_name, std::string_view camera_id,
                            std::string_view tool) {
    for (const Camera& camera : scene.cameras) {
        if (camera.id == camera_id) return camera;
    }
    if (scene.cameras.empty()) {
        return std::unexpected(previz_rejected(
            "scene " + previz_quoted_text(scene_name) +
            " has no cameras yet; create the intended camera with scene_set_camera, wait for it to succeed, then retry " +
            std::string(tool) + " with its exact id"));
    }
    const std::size_t listed = std::min<std::size_t>(scene.cameras.size(), 12);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < listed; ++i) ids.push_back(previz_quoted_text(scene.cameras[i].id));
    return std::unexpected(previz_rejected(
        "scene " + previz_quoted_text(scene_name) + " has no camera " + previz_quoted_text(camera_id) + "; available camera IDs (" +
        std::to_string(listed) + " of " + std::to_string(scene.cameras.size()) + "): [" + previz_joined(ids, ", ") +
        "]. Use scene_get for the current cameras and retry " + std::string(tool) +
        " with an exact id, not a shot code. If the intended camera is missing, create it with scene_set_camera and "
        "wait for success before retrying"));
}

std::pair<std::uint32_t, std::uint32_t> camera_frame(double sensor_width, double sensor_height) {
    const double a = sensor_width / sensor_height;
    if (!(a > 0) || !std::isfinite(a)) return {1920, 1080};
    const double r = std::max(a, 1 / a);
    const double short_side = std::min(1920 / r, 1080.0);
    const double long_side = r * short_side;
    const std::uint32_t l = previz_even_side(long_side);
    const std::uint32_t s = previz_even_side(short_side);
    return a >= 1 ? std::pair{l, s} : std::pair{s, l};
}

nlohmann::json camera_summary(const Camera& camera) {
    const auto [w, h] = camera_frame(camera.sensor.width, camera.sensor.height);
    return nlohmann::json{{"code", camera.code},
                          {"frame", std::to_string(w) + "x" + std::to_string(h)},
                          {"id", camera.id},
                          {"in", camera.in},
                          {"out", camera.out}};
}

SplitIssues split_script_issues(std::span<const nlohmann::json> issues) {
    SplitIssues out;
    for (const nlohmann::json& issue : issues) {
        const std::string kind = previz_issue_kind(issue);
        if (previz_kind_among(kind, kPrevizCutKinds)) out.cut.push_back(issue);
        if (previz_kind_among(kind, kPrevizStagingKinds)) out.staging.push_back(issue);
        if (previz_kind_among(kind, kPrevizPaceKinds)) out.pace.push_back(issue);
    }
    return out;
}

nlohmann::json with_script_notes(nlohmann::json result, std::span<const nlohmann::json> cut_issues) {
    if (!result.is_object()) result = nlohmann::json::object();
    if (!cut_issues.empty()) {
        std::vector<std::string> findings;
        for (const nlohmann::json& issue : cut_issues) {
            const nlohmann::json* text = previz_member(issue, "text");
            if (text != nullptr && text->is_string()) findings.push_back(text->get<std::string>());
        }
        std::vector<std::string> fixes;
        for (std::size_t k = 0; k < kPrevizCutKinds.size(); ++k) {
            if (std::ranges::any_of(cut_issues, [&](const nlohmann::json& i) { return previz_issue_kind(i) == kPrevizCutKinds[k]; })) {
                fixes.emplace_back(kPrevizCutFixes[k]);
            }
        }
        result["next"] = "The cut check flagged " + previz_joined(findings, ", ") + ". Fix each before you hand over. " +
                         previz_joined(fixes, " ") +
                         " Then tell the user in plain words, no film jargon, what the cut check found and what you "
                         "changed.";
    }
    result["script_notes"] = nlohmann::json(std::vector<nlohmann::json>(cut_issues.begin(), cut_issues.end()));
    return result;
}

nlohmann::json with_staging_notes(nlohmann::json result, std::span<const std::string> notes) {
    if (notes.empty()) return result;
    if (!result.is_object()) result = nlohmann::json::object();
    const std::string sentence = previz_joined(notes, ". ") + ".";
    const nlohmann::json* next = previz_member(result, "next");
    if (next != nullptr && next->is_string()) {
        result["next"] = next->get<std::string>() + " " + sentence;
    } else {
        result["next"] = sentence;
    }
    result["staging_notes"] = nlohmann::json(std::vector<std::string>(notes.begin(), notes.end()));
    return result;
}

std::vector<double> snapshot_times(const Camera& camera, const std::optional<std::vector<double>>& times) {
    const double upper = std::max(camera.out - 0.001, camera.in);
    if (!times || times->empty()) return {(camera.in + camera.out) / 2};
    std::vector<double> out;
    for (std::size_t i = 0; i < times->size() && i < 3; ++i) out.push_back(std::clamp((*times)[i], camera.in, upper));
    return out;
}

nlohmann::json snapshot_pictures(std::vector<Snapshot> snapshots) {
    nlohmann::json out = nlohmann::json::array();
    for (Snapshot& shot : snapshots) {
        nlohmann::json entry{{"local_image_id", server::kept_previews::keep_preview_png(std::move(shot.picture))},
                             {"time_sec", shot.time}};
        if (shot.issues) entry["issues"] = std::move(*shot.issues);
        out.push_back(std::move(entry));
    }
    return out;
}

std::pair<std::vector<nlohmann::json>, std::vector<nlohmann::json>> prop_looks(
    std::span<const std::pair<std::string, std::string>> built, const PropLook& look) {
    std::vector<nlohmann::json> looks;
    std::vector<nlohmann::json> errors;
    for (const auto& [name, page] : built) {
        auto seen = look(name, page);
        if (!seen) {
            errors.push_back(nlohmann::json{{"error", seen.error()}, {"prop", name}, {"time_sec", 0.5}});
        } else if (seen->is_object() && seen->contains("error")) {
            errors.push_back(std::move(*seen));
        } else {
            looks.push_back(std::move(*seen));
        }
    }
    return {std::move(looks), std::move(errors)};
}

std::vector<std::string> cameras_lacking_media(std::span<const std::string> cameras,
                                               const std::map<std::string, std::optional<std::string>>& placed) {
    std::vector<std::string> out;
    for (const std::string& id : cameras) {
        const auto it = placed.find(id);
        if (it != placed.end() && !it->second) out.push_back(id);
    }
    return out;
}

}  // namespace tavik::commands::agent_tools::tools_previz

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_previz::SceneGetArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_previz::StageArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_previz::BuildPropsArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_previz::SetCameraArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_previz::SnapshotArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_previz::ExtractArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_previz::PlaceArgs);
