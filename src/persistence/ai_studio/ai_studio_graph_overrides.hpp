#pragma once
// In-process overrides of AI studio graph reads: text that a read of the
// graph at a given path answers instead of the file. Process-wide; every
// project close empties them, whichever window closes.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::commands::project {

void set_graph_read_override(std::string key, std::string text);
std::optional<std::string> graph_read_override(std::string_view key);
// Empties the overrides under their write lock. Never fails.
void clear_graph_read_overrides();

}  // namespace tavik::commands::project
