#pragma once
// What the agent's seven previz tools share on the way in and out: their
// argument records (read strictly: an unknown or repeated key, a wrong type
// or a missing required key refuses the call before any tool reads the
// scene), the shorthand the agent may write in a stage call, the shot plan
// and camera lookup, the camera summary, and the notes added to results.
//
//   auto call = read_stage_call(args_text);           // shorthand, kinds, pitch, record
//   auto camera = scene_camera(scene, name, call->camera, "scene_snapshot");
//   result = with_staging_notes(with_script_notes(std::move(result), cut), staging);

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "previz_camera_presets/camera_preset.hpp"
#include "previz_parts/props.hpp"
#include "previz_scene/scene.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::tools_previz {

using previz_scene::Camera;
using previz_scene::CameraCut;
using previz_scene::Scene;

struct SceneGetArgs {
    std::optional<std::string> scene;
};

struct StageArgs {
    std::string scene;
    std::vector<previz_scene::SetPiece> set;
    std::vector<previz_scene::Actor> actors;
    std::vector<previz_scene::Effect> effects;
    std::vector<previz_scene::Light> lights;
    std::vector<previz_scene::MadePiece> made;
    std::vector<std::string> remove;
};

struct BuildPropsArgs {
    std::string scene;
    std::vector<previz_parts::Prop> props;
    std::optional<std::string> previz_guide;
};

struct SetCameraArgs {
    std::string scene;
    std::vector<Camera> cameras;
    std::vector<previz_camera_presets::CameraPreset> camera_presets;
    std::vector<std::string> remove;
    std::optional<std::vector<CameraCut>> camera_cuts;  // absent and empty differ
};

struct SnapshotArgs {
    std::string scene;
    std::string camera;
    std::optional<std::vector<double>> times;
};

struct ExtractArgs {
    std::string scene;
    std::string camera;
    nlohmann::json selection;
};

struct PlaceArgs {
    std::string scene;
    std::optional<std::vector<std::string>> cameras;
    std::optional<std::string> track_id;
    std::optional<double> start_sec;
    std::optional<bool> refresh;
};

// The record read from the call's text (an object, or an array of the
// values in declared order); "invalid args for {tool}: {reader's message}"
// (AgentToolRejected) when it does not read.
template <class T>
Result<T> args(std::string_view tool, std::string_view text) {
    auto read = json::from_text<T>(text);
    if (!read) return std::unexpected(TavikError(error_kind::AgentToolRejected{
        "invalid args for " + std::string(tool) + ": " + read.error().to_string()}));
    return std::move(*read);
}

// Rewrites a scene_stage call's shorthand in place: named characters, piece
// position and size from their first mark, a boolean "underWay", still
// actors standing, the mascot's name.
void agent_shorthand(nlohmann::json& call);

// Pieces of a kind that does not exist become boxes; one note per piece,
// "{name or piece} ({kind})".
std::vector<std::string> placeholder_kinds(nlohmann::json& call);

// The refusal of the first car or motorcycle keyed with a pitch.
Result<void> refuse_keyed_pitch(const nlohmann::json& call);

// A stage call read in its order: parsed (text that does not parse reads
// as null), shorthand, placeholder kinds, the pitch refusal, then the record
// from the rewritten value.
struct StageCall {
    StageArgs args;
    std::vector<std::string> placeholders;
};
Result<StageCall> read_stage_call(std::string_view text);

// A set-camera call: its camera shorthand (which reports what it did) runs
// on the parsed value; the record is read from the text as received when
// the shorthand changed nothing, else from the changed value.
using CameraShorthand = std::function<std::vector<std::string>(nlohmann::json& call)>;
struct SetCameraCall {
    SetCameraArgs args;
    std::vector<std::string> notes;
};
Result<SetCameraCall> read_set_camera_call(std::string_view text, const CameraShorthand& shorthand);

// A "sequence" selection without "cuts" gets the plan's cuts.
void sequence_cuts_or_plan(nlohmann::json& selection, std::span<const CameraCut> cuts);

// The scene's cuts, or one cut per camera in the order of their "in".
std::vector<CameraCut> scene_plan(const Scene& scene);

// The first camera with that id, or the refusal naming what there is.
Result<Camera> scene_camera(const Scene& scene, std::string_view scene_name, std::string_view camera_id,
                            std::string_view tool);

// {"code", "frame": "{w}x{h}", "id", "in", "out"}.
nlohmann::json camera_summary(const Camera& camera);

// The frame size of a sensor's aspect: the long side at most 1920, the
// short at most 1080, both even.
std::pair<std::uint32_t, std::uint32_t> camera_frame(double sensor_width, double sensor_height);

struct SplitIssues {
    std::vector<nlohmann::json> cut;
    std::vector<nlohmann::json> staging;
    std::vector<nlohmann::json> pace;
};
SplitIssues split_script_issues(std::span<const nlohmann::json> issues);

// "next" naming the cut check's findings and fixes (with issues), and
// "script_notes" always.
nlohmann::json with_script_notes(nlohmann::json result, std::span<const nlohmann::json> cut_issues);

// The staging notes as a sentence after "next", and "staging_notes"; the
// result unchanged without notes.
nlohmann::json with_staging_notes(nlohmann::json result, std::span<const std::string> notes);

// The first three times clamped into [in, max(out − 0.001, in)]; without
// times, the middle of the span.
std::vector<double> snapshot_times(const Camera& camera, const std::optional<std::vector<double>>& times);

struct Snapshot {
    double time = 0;
    std::vector<std::uint8_t> picture;
    std::optional<nlohmann::json> issues;
};
// Each snapshot's picture kept: {"local_image_id", "time_sec", "issues"?}.
nlohmann::json snapshot_pictures(std::vector<Snapshot> snapshots);

// The looks of built props (name, page path) in order, a failed look as
// {"error", "prop", "time_sec": 0.5}; split into (looks, look errors).
using PropLook = std::function<std::expected<nlohmann::json, std::string>(const std::string& name,
                                                                          const std::string& page_path)>;
std::pair<std::vector<nlohmann::json>, std::vector<nlohmann::json>> prop_looks(
    std::span<const std::pair<std::string, std::string>> built, const PropLook& look);

// The cameras, in order, that are in the map without a placed shot's media.
std::vector<std::string> cameras_lacking_media(std::span<const std::string> cameras,
                                               const std::map<std::string, std::optional<std::string>>& placed);

}  // namespace tavik::commands::agent_tools::tools_previz

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_previz::SceneGetArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_previz::SceneGetArgs, "SceneGetArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::tools_previz::SceneGetArgs;
    static constexpr auto fields = std::tuple{field<"scene">(&A::scene).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_previz::StageArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_previz::StageArgs, "StageArgs", tavik::json::strict> {
    using A = tavik::commands::agent_tools::tools_previz::StageArgs;
    static constexpr auto fields = std::tuple{
        field<"scene">(&A::scene),
        field<"set">(&A::set).with_default(),
        field<"actors">(&A::actors).with_default(),
        field<"effects">(&A::effects).with_default(),
        field<"lights">(&A::lights).with_default(),
        field<"made">(&A::made).with_default(),
        field<"remove">(&A::remove).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_previz::BuildPropsArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_previz::BuildPropsArgs, "BuildPropsArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::tools_previz::BuildPropsArgs;
    static constexpr auto fields = std::tuple{
        field<"scene">(&A::scene),
        field<"props">(&A::props),
        field<"previz_guide">(&A::previz_guide).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_previz::SetCameraArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_previz::SetCameraArgs, "SetCameraArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::tools_previz::SetCameraArgs;
    static constexpr auto fields = std::tuple{
        field<"scene">(&A::scene),
        field<"cameras">(&A::cameras).with_default(),
        field<"camera_presets">(&A::camera_presets).with_default(),
        field<"remove">(&A::remove).with_default(),
        field<"camera_cuts">(&A::camera_cuts).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_previz::SnapshotArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_previz::SnapshotArgs, "SnapshotArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::tools_previz::SnapshotArgs;
    static constexpr auto fields = std::tuple{
        field<"scene">(&A::scene),
        field<"camera">(&A::camera),
        field<"times">(&A::times).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_previz::ExtractArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_previz::ExtractArgs, "ExtractArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::tools_previz::ExtractArgs;
    static constexpr auto fields = std::tuple{
        field<"scene">(&A::scene),
        field<"camera">(&A::camera),
        field<"selection">(&A::selection),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_previz::PlaceArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_previz::PlaceArgs, "PlaceArgs", tavik::json::strict> {
    using A = tavik::commands::agent_tools::tools_previz::PlaceArgs;
    static constexpr auto fields = std::tuple{
        field<"scene">(&A::scene),
        field<"cameras">(&A::cameras).with_default(),
        field<"track_id">(&A::track_id).with_default(),
        field<"start_sec">(&A::start_sec).with_default(),
        field<"refresh">(&A::refresh).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_previz::SceneGetArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_previz::StageArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_previz::BuildPropsArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_previz::SetCameraArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_previz::SnapshotArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_previz::ExtractArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_previz::PlaceArgs);
