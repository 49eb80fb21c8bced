#pragma once
// Canvas ids the agent's look, listen and timing tools accept in place of a
// media-bin item: the AI studio's result files, frames, composite sources
// and imported clips under `.tavik/ai-studio/media`, the rendered file of an
// overlay composite (or why there is none yet), the text an overlay lays
// over its background, and the reference pictures a result was made from.
// Reads the project's space-graph file; writes nothing. Ids become file
// names only when they are plain file stems, and every file taken from a
// document is kept inside its own canonical folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::look_canvas {

// Not empty, not beginning with ".", none of / \ : NUL, one path component.
bool is_plain_file_stem(std::string_view text);

std::optional<std::filesystem::path> canvas_result_file(const std::filesystem::path& root, std::string_view id);

enum class CanvasOrigin { TavikGenerated, UserImported };
std::string_view origin_label(CanvasOrigin origin);  // "tavik_generated", "user_imported"
std::optional<std::pair<std::filesystem::path, CanvasOrigin>> canvas_video_file(const std::filesystem::path& root,
                                                                                std::string_view name);

std::optional<std::filesystem::path> ai_studio_result_file(const std::filesystem::path& root, std::string_view id,
                                                           const std::vector<std::string_view>& extensions);

// The `graph` of the first page holding an overlay composite of that id.
const nlohmann::json* graph_containing(const nlohmann::json& document, std::string_view id);

// The rendered file, or a failure message for the model.
struct CompositeFailure {
    std::string message;
};
using CompositeOutcome = std::variant<std::filesystem::path, CompositeFailure>;

std::optional<CompositeOutcome> canvas_composite_result_in_document(const std::filesystem::path& root,
                                                                    const nlohmann::json& document,
                                                                    std::string_view id);
std::optional<CompositeOutcome> canvas_composite_result(const std::filesystem::path& root, std::string_view id);

// At most 12 trimmed overlay text lines of the composite.
std::vector<std::string> canvas_composite_lines_in_document(const std::filesystem::path& root,
                                                            const nlohmann::json& document, std::string_view id);
std::vector<std::string> canvas_composite_lines(const std::filesystem::path& root, std::string_view id);

// (picture, name) of each image input of the result's sidecar that lies in
// the AI-studio media folder.
std::vector<std::pair<std::filesystem::path, std::string>> canvas_result_references(const std::filesystem::path& root,
                                                                                     const std::filesystem::path& result);

// The parsed space-graph file; none when it cannot be read or parsed.
std::optional<nlohmann::json> read_space_graph(const std::filesystem::path& root);

namespace image {

// The arguments of a `look_at_media` call, or a message for the model.
using LookArgs = std::variant<nlohmann::json, std::string>;

// The id a `look_at_image` call names: its one non-null member, "media_id"
// or "task_id", a string that trimmed is a plain file stem.
std::optional<std::string> image_selector(const nlohmann::json& arguments);
bool background_task_matches(const nlohmann::json& node, std::string_view task_id);
std::vector<std::string> composite_ids(const nlohmann::json& nodes, const nlohmann::json& edges,
                                       std::string_view task_id);
std::optional<LookArgs> composite_image_args(const nlohmann::json& document, std::string_view id);
std::optional<LookArgs> canvas_image_look_args(const std::filesystem::path& root, const nlohmann::json& arguments);

}  // namespace image

}  // namespace tavik::commands::agent_tools::look_canvas
