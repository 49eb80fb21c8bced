#pragma once
// `match_shot_color`: one clip's colour fitted to a reference clip's as a
// whole distribution. One program frame of each clip (the target without the
// Input LUT it may carry) is rendered at quarter size, a 3-D LUT is baked and
// written under its content's name into the project's `.tavik/luts` (the
// application's `luts` for a project without a folder), and set as the
// clip's Input LUT in one SetClipColorOps edit, one undo step. With `clear`
// the Input LUT is removed instead, also as one edit.
//
//   auto text = co_await match_shot_color(args, app, state, staged);

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::shot_match {

inline constexpr double kMatchScale = 0.25;

struct MatchShotColorArgs {
    std::string clip_id;
    std::optional<std::string> reference_clip_id;
    bool clear = false;
};

// One bake: the written table's path (invalid UTF-8 replaced), the sampled
// pixel counts and the two sample times.
struct ShotMatchBake {
    std::string input_lut;
    std::size_t target_pixels = 0;
    std::size_t reference_pixels = 0;
    double target_sec = 0;
    double reference_sec = 0;
};

// Finds both clips on the active sequence, copies what the render needs,
// samples both frames on the blocking pool and writes the table.
runtime::Task<Result<ShotMatchBake>> bake_shot_match_for_clips(platform::AppHandle* app,
                                                               std::shared_ptr<state::app::AppState> state,
                                                               utils::Uuid target, utils::Uuid reference);

// The tool's body: the argument checks, then the match or the clear.
runtime::Task<Result<std::string>> match_shot_color(MatchShotColorArgs args, platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state, bool staged);

}  // namespace tavik::commands::agent_tools::shot_match

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::shot_match::MatchShotColorArgs>
    : tavik::json::Record<tavik::commands::agent_tools::shot_match::MatchShotColorArgs, "MatchShotColorArgs"> {
    using A = tavik::commands::agent_tools::shot_match::MatchShotColorArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"reference_clip_id">(&A::reference_clip_id).with_default(),
        field<"clear">(&A::clear).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::shot_match::MatchShotColorArgs);
