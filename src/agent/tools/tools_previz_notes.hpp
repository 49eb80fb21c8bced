#pragma once
// What a director and an editor would say about a staged previz scene,
// as short notes the agent can act on: staging that reads wrong on camera
// (a vehicle driving itself, no cameras, a runner who stops, a camera that
// whips round, a chase through empty space, pieces floating or sinking), the
// cut check of the plan page (script, collision and pace issues), too few
// cameras to cut a conversation, and placed shots drawn from an older scene.
// None of these fails: what cannot be read or checked gives no notes.
//
//   auto issues = co_await script_notes(scene_plan(scene), canvas_dir);
//   auto notes = checks::staging_notes(scene);
//   append(notes, checks::collision_notes(issues.staging));
//   append(notes, checks::pace_notes(issues.pace));

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_previz.hpp"
#include "previz_scene/scene.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::tools_previz {

// Writes the plan page "<scene_dir>/.shots/plan.html" (only when its text
// changed, so staging twice writes it once), audits it at 0 s on the
// blocking pool and sorts what the page reports: `cut` holds the script
// issues, `staging` the collision issues, `pace` the pace issues. An empty
// plan, an unreadable scene, a page that cannot be built or written, and an
// audit that is missing, fails or answers anything but an array give three
// empty lists. Call it holding no project lock: the audit may take seconds.
runtime::Task<SplitIssues> script_notes(std::vector<CameraCut> plan, std::filesystem::path scene_dir);

namespace checks {

// The staging notes in rule order: vehicles nobody rides, no cameras, runs
// that stand still, then spun_cameras, open_runs and grounding.
std::vector<std::string> staging_notes(const Scene& scene);

// Cameras whose aim turns faster than 60 degrees a second for more than 0.6 s.
std::vector<std::string> spun_cameras(const Scene& scene);

// Runners that move fast alongside another runner for 20 m or more with no
// scenery within 3 m of their way.
std::vector<std::string> open_runs(const Scene& scene);

// Pieces that float above or sink into what should carry them.
std::vector<std::string> grounding(const Scene& scene);

// At most 6 notes from the collision issues (by kind), then a count of
// the rest.
std::vector<std::string> collision_notes(std::span<const nlohmann::json> issues);

// At most 6 notes from the pace issues' details, then the rest's shot codes.
std::vector<std::string> pace_notes(std::span<const nlohmann::json> issues);

// A note when the scene has fewer cameras than cutting its people who play
// to each other takes.
std::optional<std::string> thin_coverage(const Scene& scene);

// The codes, in scene order, of the cameras among `placed_ids` whose placed
// page "<shots_dir>/<code>.html" differs from a fresh build before its
// first script line.
std::vector<std::string> placed_out_of_date(const std::filesystem::path& scene_dir,
                                            const std::filesystem::path& shots_dir, const Scene& scene,
                                            std::span<const std::string> placed_ids);

}  // namespace checks

}  // namespace tavik::commands::agent_tools::tools_previz
