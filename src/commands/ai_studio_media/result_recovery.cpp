#include "commands/ai_studio_media/result_recovery.hpp"

#include <array>
#include <system_error>

#include "commands/ai_studio_media/answer_forms.hpp"
#include "commands/ai_studio_media/expected_project.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::ai_studio_result_recovery {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "zervq-";
// Every form a partner result may have landed in, images first.
constexpr std::array<std::string_view, 12> kExtensions{"png", "jpg",  "jpeg", "webp", "mp4", "webm",
                                                       "mov", "wav",  "mp3",  "flac", "ogg", "bin"};

}  // namespace

Result<std::optional<fs::path>> find_result(const fs::path& results, std::string_view task_id) {
    if (!task_id.starts_with(kPrefix) || !utils::Uuid::parse(task_id.substr(kPrefix.size()))) {
        return std::unexpected(TavikError::edit_rejected("invalid external generation task ID"));
    }
    std::optional<fs::path> found;
    for (const std::string_view ext : kExtensions) {
        const fs::path candidate = results / (std::string(task_id) + "." + std::string(ext));
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(candidate, ec);
        if (ec) {
            if (status.type() == fs::file_type::not_found) continue;
            return std::unexpected(ai_studio_media::io_failure(ec));
        }
        if (!fs::is_regular_file(status)) continue;
        const std::uintmax_t size = fs::file_size(candidate, ec);
        if (ec) return std::unexpected(ai_studio_media::io_failure(ec));
        if (size == 0) continue;
        if (found) return std::unexpected(TavikError::edit_rejected("multiple landed files for generation task"));
        found = candidate;
    }
    return found;
}

runtime::Task<Result<std::optional<std::string>>> recover_ai_studio_result(
    std::shared_ptr<state::ProjectSession> session, std::string task_id, std::string expected_project_root) {
    auto& state = session->state();
    // Held to the answer: a landing in this window is never seen half-done.
    auto held = co_await state.project.lifecycle->lock();
    auto media = co_await ai_studio_media::expected_media_dir(state, std::move(expected_project_root),
                                                              "project changed while recovering result");
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto look = [results = *media / "results", task_id] { return find_result(results, task_id); };
    auto looking = runtime::spawn_blocking(std::move(look));
    auto found = co_await std::move(looking);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::optional<std::string>();
    co_return ai_studio_media::path_answer(**found);
}

}  // namespace tavik::commands::ai_studio_result_recovery
