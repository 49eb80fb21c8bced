#include "commands/media/describe.hpp"

#include <algorithm>

#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media::describe {

runtime::Task<Result<types::MediaItem>> update_media_description(std::shared_ptr<state::ProjectSession> session,
                                                                 std::string media_id, std::string description,
                                                                 std::vector<std::string> tags,
                                                                 std::optional<std::string> transcript) {
    state::app::AppState& app = session->state();
    std::optional<types::MediaItem> updated;
    {
        auto project = co_await app.project.project.write();
        auto& items = project->media_items;
        // The id as written, not as parsed: an upper-case or unhyphenated
        // id names no item.
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const types::MediaItem& item) { return item.id.to_string() == media_id; });
        if (it != items.end()) {
            it->description = std::move(description);
            it->tags = std::move(tags);
            if (transcript) it->transcript = std::move(transcript);
            project->is_dirty = true;
            updated = *it;
        }
    }
    if (!updated) co_return std::unexpected(TavikError(error_kind::MediaNotFound{std::move(media_id), ""}));
    co_await app.project.dirty->mark_media_index();
    co_return std::move(*updated);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "update_media_description", &update_media_description,
                             ipc::arg::session("state"), ipc::arg::json<std::string>("mediaId"),
                             ipc::arg::json<std::string>("description"),
                             ipc::arg::json<std::vector<std::string>>("tags"),
                             ipc::arg::optional<std::string>("transcript"));
}

}  // namespace tavik::commands::media::describe
