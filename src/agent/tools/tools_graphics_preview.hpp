#pragma once
// The agent's preview pictures: what a tool shows the model is kept here
// under an id ("graphic-preview-<uuid>"), and tool results and chat
// messages name the id (`local_image_id`) instead of carrying the bytes.
// The registry is process-wide and bounded: it holds at most 64 MiB of
// pictures and lets the oldest go first, so a long session of looking
// cannot grow without end. With TAVIK_AGENT_PREVIEW_DIR set, each kept
// picture is also written there, for a person to see what the model saw.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::commands::agent_tools::tools_graphics_preview {

inline constexpr std::size_t kRegistryBytes = std::size_t{64} << 20;

// The new id, or none when the picture alone is larger than the registry.
std::optional<std::string> keep_preview_png(std::span<const std::uint8_t> bytes);

// The picture kept under `id`, while it is kept.
std::optional<std::vector<std::uint8_t>> kept_preview(const std::string& id);

}  // namespace tavik::commands::agent_tools::tools_graphics_preview
