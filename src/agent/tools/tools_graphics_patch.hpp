#pragma once
// Small changes to a graphic of the media bin (a variable, a beat, a style, a
// text, a motion key) and the guard on its figures: every number the agent
// writes names its origin, a line of the project's script or the user's own
// words, and a figure the user set changes only with the user's words. The
// point tracking tool sits here too: it edits a graphic's motion track from
// the video under it.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_graphics_patch {

struct PatchGraphicArgs {
    std::string media_id;
    std::optional<std::string> clip_id;
    nlohmann::json ops;  // the graphic patch operations; absent: none
};

struct TrackPointArgs {
    std::string media_id;
    std::string clip_id;
    std::string track;
    double at_sec = 0;
    double x = 0;
    double y = 0;
};

// The quoted part of a source: white space and the quote characters
// " ' “ ” 「 」 removed from its ends.
std::string unquote(std::string_view text);

// Letters, digits, white space, "," and "." kept, words joined by one space,
// lower case: the form quotes and script lines are compared in.
std::string normalized(std::string_view text);

// Whether the source, leading white space removed, begins with "user:".
bool is_users(std::string_view source);

// The project's script: every transcript (bin order), then every caption
// cue of every sequence.
std::vector<std::string> script_texts(const types::ProjectState& project);

// Accepts a figure's source naming the user's words (`user: "…"`) or a line
// of the project's script quoted word for word (`script: "…"`); every other
// source is refused (AgentToolRejected).
Result<void> check_source(const types::ProjectState& project, std::string_view name, std::string_view source);

// `patch_graphic` on a window's state: the figure checks, then the edit
// service with the agent flag under "Agent: Edit Graphic"; answers compact
// JSON {forked, media_id, structure[, layout_issues, layout_note]}.
runtime::Task<Result<std::string>> patch_graphic(std::shared_ptr<state::app::AppState> state, std::string args);

// Seconds to hundredths, a tie rounded away from zero (2.125 → 2.13).
double hundredths(double seconds);

// The runners the dispatcher joins. Every failure is a tool error result.
runtime::Task<ToolOutcome> run_patch_graphic(ToolCall call);
runtime::Task<ToolOutcome> run_track_graphic_point(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_graphics_patch

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_graphics_patch::PatchGraphicArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_graphics_patch::PatchGraphicArgs, "PatchGraphicArgs"> {
    using A = tavik::commands::agent_tools::tools_graphics_patch::PatchGraphicArgs;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&A::media_id),
        field<"clip_id">(&A::clip_id).with_default(),
        field<"ops">(&A::ops).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_graphics_patch::TrackPointArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_graphics_patch::TrackPointArgs, "TrackPointArgs"> {
    using A = tavik::commands::agent_tools::tools_graphics_patch::TrackPointArgs;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&A::media_id), field<"clip_id">(&A::clip_id), field<"track">(&A::track),
        field<"at_sec">(&A::at_sec),     field<"x">(&A::x),             field<"y">(&A::y),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_graphics_patch::PatchGraphicArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_graphics_patch::TrackPointArgs);
