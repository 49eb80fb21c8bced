#pragma once
// scene_build_props: the agent builds the set pieces the built-in kinds
// lack out of a few clay parts. Every prop is checked, staged both as a set
// piece and as a made piece in one undoable step ("Build Previz Props", or
// the agent turn's open group), measured for assembly problems (reported,
// never refused), and drawn through a temporary look camera so that the
// agent can judge what it built.
//
//   auto building = build_props(state, std::move(args));
//   auto built = co_await std::move(building);   // stage's answer + frames, parts_check, look_errors

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_previz.hpp"
#include "base/error.hpp"
#include "previz_parts/props.hpp"
#include "previz_scene/camera.hpp"
#include "previz_scene/scene.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_previz {

inline constexpr std::string_view kBuildPropsLabel = "Build Previz Props";

// The box holding the scene's set pieces whose id is one of `ids` (each
// piece's footprint turned by its rotationY; NaN bounds ignored); none when
// no piece matches.
std::optional<previz_parts::Bounds> group_bounds(const previz_scene::Scene& scene, std::span<const std::string> ids);

// The "prop_look" camera ("LOOK", 0–1 s, 35 mm) looking at the centre of
// `bounds` from above and to the +x, +z side, farther the larger they are.
previz_scene::Camera look_camera(const previz_parts::Bounds& bounds);

// `text` added to the result's "next": after a space when "next" is a string.
void append_next(nlohmann::json& result, const std::string& text);

// The parts-check advice and "parts_check" when any prop measured wrong.
nlohmann::json with_parts_check(nlohmann::json result, const nlohmann::json& parts_check);

// "frames" (the pictures), "look_errors" (objects with "error") and the
// advice that fits them.
nlohmann::json with_looks(nlohmann::json result, std::span<const nlohmann::json> looks);

// One look page drawn at composition time 0.5 s, within 960 × 540 over the
// shot backdrop, kept as a local preview image: {prop, local_image_id}, or
// the failure text. Blocks: call it on a worker.
std::expected<nlohmann::json, std::string> prop_look(const std::string& name, const std::string& page);

runtime::Task<Result<nlohmann::json>> build_props(std::shared_ptr<state::app::AppState> state, BuildPropsArgs args);

}  // namespace tavik::commands::agent_tools::tools_previz
