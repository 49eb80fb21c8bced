#include "agent/tools/project_save.hpp"

#include <nlohmann/json.hpp>

#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::project_save::SaveArgs);

namespace tavik::commands::agent_tools::project_save {

namespace {
constexpr std::size_t kMessageCharacters = 512;
}  // namespace

ToolResult failure(std::string_view message) {
    std::string text = utils::utf8_prefix(message).invalid ? utils::lossy_utf8(message) : std::string(message);
    const std::size_t cut = utils::utf8_offset(text, kMessageCharacters);
    if (cut < text.size()) {
        text.resize(cut);
        text += "...";
    }
    return ToolResult{nlohmann::json{{"error", std::move(text)}}.dump(), true};
}

ToolResult failure(const TavikError& error) { return failure(std::string_view(error.to_string())); }

}  // namespace tavik::commands::agent_tools::project_save
