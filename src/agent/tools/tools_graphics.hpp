#pragma once
// HTML motion graphics written into a project by whole documents: the new
// file in the project's `Graphics` folder, its media-bin item, and, when
// asked, its clip on a track. Overlay layers make their generated documents
// through the same creation.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "graphics/graphic_document.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_graphics {

// Documents above this many bytes are refused before anything is written.
inline constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kGraphicsFolder = "Graphics";

struct CreateGraphicArgs {
    std::string name;
    std::string html;
    std::optional<std::string> track_id;  // absent: the graphic only joins the bin
    std::optional<double> start_sec;      // with track_id; absent counts as 0
};

struct UpdateGraphicArgs {
    std::string media_id;
    std::string html;
};

// Where a new graphic is placed: a track handle of the active sequence and
// the clip's start in seconds.
struct GraphicPlacement {
    std::string track_id;
    double start_sec = 0;
};

// A file stem from a display name: control characters and < > : " / \ | ? *
// become spaces, white-space runs one space, at most 80 characters, trailing
// dots and spaces removed; "Graphic" when nothing is left.
std::string file_stem(std::string_view name);

// `<folder>/<stem>.<extension>` when free, else the first free
// `<stem> 2.<extension>`, `<stem> 3.<extension>`, …
std::filesystem::path unused_path(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view extension);

// `path` relative to `root` with "/" separators when it is an `.html` file
// (any case) directly inside `<root>/Graphics`; none otherwise.
std::optional<std::string> project_graphic_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A number with exactly `decimals` decimals, an exact half rounded away from
// zero (0.125 with 2 gives "0.13"); NaN and infinities print as
// json::display_float does.
std::string fixed_text(double value, int decimals);

// A graphic document's size in pixels and length in seconds.
struct GraphicShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
};

// Nothing when a new version keeps the existing graphic's size and length
// (durations within a microsecond); otherwise AgentToolRejected naming the
// existing shape.
Result<void> same_shape(const GraphicShape& existing, const GraphicShape& replacement);

inline constexpr std::size_t kSummaryEntries = 40;
inline constexpr std::size_t kSummaryTextCharacters = 160;

// The structure summary the graphic tools hand back to the model:
// {"beats", "duration_sec", "tracks", "variables"}, each list the first 40
// entries in document order, variable values and sources cut after 160
// characters.
nlohmann::json summary(const graphic_document::GraphicStructure& structure);

// The record names the JSON reader gives in its messages when a tool's
// arguments or a page's answer do not have the shape these records need
// ("struct CreateGraphicArgs", …).
inline constexpr std::string_view kCreateGraphicArgsRecord = "CreateGraphicArgs";
inline constexpr std::string_view kUpdateGraphicArgsRecord = "UpdateGraphicArgs";
inline constexpr std::string_view kSaveGraphicStillArgsRecord = "SaveGraphicStillArgs";
inline constexpr std::string_view kStillRecord = "Still";
inline constexpr std::string_view kMoveRecord = "Move";

// Writes `html` as a new graphic into the project's `Graphics` folder (its
// pictures and outside scripts kept in the project first), imports it into
// the media bin and, with a placement, places it on that track at that start
// for the document's own length (through add_clip_from_media,
// `applying_accepted` passed on). Answers compact JSON with sorted keys:
// clip_id (null when not placed), document_path, duration_sec, height,
// media_id, name, width; repetition when two or more stored graphics share
// its layout; structure; the layout findings. Refusals (AgentToolRejected):
// "the document is over 4 MiB", "not a graphic: …", the workspace root's, a
// pace that holds still too long (its file removed again); Io when the folder
// or file cannot be written; Internal "import returned no item for {}". A
// failed placement leaves the file and the bin item.
runtime::Task<Result<std::string>> create_graphic(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                                  std::string name, std::string html,
                                                  std::optional<GraphicPlacement> placement, bool applying_accepted);

// The files of the bin's items that are online and in a folder other than
// the all-zero one (an item without a folder counts as in one), in bin order:
// the places a document's pictures may be copied from.
runtime::Task<std::vector<std::filesystem::path>> bin_files(std::shared_ptr<state::app::AppState> state);

// The document with the pictures it uses from the project or the bin copied
// into `<graphic_folder>/assets` (only with a project folder) and its
// permitted outside scripts and styles kept in the graphic folder, each
// reference rewritten; on the blocking pool. AgentToolRejected with the
// copier's text; Internal "copying graphic resources panicked: {}".
runtime::Task<Result<std::string>> keep_resources(std::vector<std::filesystem::path> files, std::string html,
                                                  std::filesystem::path graphic_folder,
                                                  std::optional<std::filesystem::path> project_root);

// Replaces the document of the bin's graphic `media_id` (its text form) with
// `html`, keeping its size and length, as one undo step "Agent: Update
// Graphic" (none, and no write, when the file already holds the kept text).
// A graphic the user edited by hand is refused unless `applying_accepted`.
// Answers compact JSON {clips, document_path?, media_id, structure?,
// layout_issues?, layout_note?}.
runtime::Task<Result<std::string>> update_graphic(std::shared_ptr<state::app::AppState> state, std::string media_id,
                                                  std::string html, bool applying_accepted);

// The runners the dispatcher joins: unreadable arguments answer "invalid
// args for create_graphic: {}" (update_graphic) before anything is touched;
// every later failure is the tool error of its TavikError.
runtime::Task<ToolOutcome> run_create_graphic(ToolCall call);
runtime::Task<ToolOutcome> run_update_graphic(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_graphics

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_graphics::CreateGraphicArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_graphics::CreateGraphicArgs, "CreateGraphicArgs"> {
    using A = tavik::commands::agent_tools::tools_graphics::CreateGraphicArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name),
        field<"html">(&A::html),
        field<"track_id">(&A::track_id).with_default(),
        field<"start_sec">(&A::start_sec).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_graphics::UpdateGraphicArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_graphics::UpdateGraphicArgs, "UpdateGraphicArgs"> {
    using A = tavik::commands::agent_tools::tools_graphics::UpdateGraphicArgs;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&A::media_id),
        field<"html">(&A::html),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_graphics::CreateGraphicArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_graphics::UpdateGraphicArgs);
