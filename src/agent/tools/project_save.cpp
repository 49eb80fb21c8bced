#include "agent/tools/project_save.hpp"

#include <nlohmann/json.hpp>

#include "persistence/save/save_current.hpp"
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

runtime::Task<ToolResult> execute(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                  std::string args) {
    auto read = json::from_text<SaveArgs>(args);
    if (!read) co_return failure("invalid args for save_project: " + read.error().to_string());
    auto saving = tavik::commands::project::save_current(app, std::move(state), /*remote_applied=*/false);
    Result<bool> remaining = co_await std::move(saving);
    if (!remaining) co_return failure(remaining.error());
    const nlohmann::json body{{"remaining_unsaved_changes", *remaining}, {"saved", true}};
    co_return ToolResult{body.dump(), false};
}

}  // namespace tavik::commands::agent_tools::project_save
