#include "commands/ai_studio_media/expected_project.hpp"

#include <system_error>

#include "ai_studio/media_dir.hpp"
#include "commands/ai_studio_media/answer_forms.hpp"
#include "persistence/active_root.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::ai_studio_media {

namespace fs = std::filesystem;

runtime::Task<Result<fs::path>> expected_media_dir(state::app::AppState& state, std::string expected_root,
                                                   std::string_view changed) {
    const auto active = co_await project::media_actions::active_project_root(state);
    if (!active) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    std::error_code ec;
    const fs::path active_root = fs::canonical(*active, ec);
    if (ec) co_return std::unexpected(io_failure(ec));
    const fs::path expected = fs::canonical(expected_root, ec);
    if (ec) co_return std::unexpected(io_failure(ec));
    if (active_root != expected) co_return std::unexpected(TavikError::edit_rejected(std::string(changed)));
    auto project = co_await state.project.project.read();
    co_return ai_studio::ai_studio_media_dir(*project);
}

}  // namespace tavik::commands::ai_studio_media
