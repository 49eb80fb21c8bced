#include "local_models/local_video_state.hpp"

#include "local_models/model_storage.hpp"
#include "state/managed.hpp"

namespace tavik::local_models {

LocalVideoState::LocalVideoState(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}

std::shared_ptr<LocalVideoState> LocalVideoState::without_data_folder(std::string why) {
    auto state = std::make_shared<LocalVideoState>(std::filesystem::path{});
    state->missing_data_folder_ = std::move(why);
    return state;
}

void manage_local_video_state(state::ManagedState& managed) {
    auto data = model_storage::data_directory();
    managed.manage(data ? std::make_shared<LocalVideoState>(std::move(*data))
                        : LocalVideoState::without_data_folder(std::move(data.error())));
}

std::expected<std::shared_ptr<jobs::LocalJobStore>, std::string> LocalVideoState::jobs() {
    std::lock_guard lock(journal_mutex_);
    if (journal_) return journal_;
    if (data_folder_.empty()) return std::unexpected(missing_data_folder_);
    auto opened = jobs::LocalJobStore::open(data_folder_ / "jobs");
    if (!opened) return std::unexpected(opened.error());
    journal_ = std::shared_ptr<jobs::LocalJobStore>(std::move(*opened));
    return journal_;
}

bool LocalVideoState::start_stream(std::string_view task_id) {
    std::lock_guard lock(streams_mutex_);
    return streams_.emplace(task_id).second;
}

void LocalVideoState::end_stream(std::string_view task_id) {
    std::lock_guard lock(streams_mutex_);
    if (auto it = streams_.find(task_id); it != streams_.end()) streams_.erase(it);
}

void LocalVideoState::register_execution(std::string_view task_id, std::shared_ptr<std::atomic<bool>> cancel) {
    std::lock_guard lock(executions_mutex_);
    executions_.insert_or_assign(std::string(task_id), std::move(cancel));
}

void LocalVideoState::unregister_execution(std::string_view task_id) {
    std::lock_guard lock(executions_mutex_);
    if (auto it = executions_.find(task_id); it != executions_.end()) executions_.erase(it);
}

std::expected<void, std::string> LocalVideoState::cancel_execution(std::string_view task_id) {
    std::lock_guard lock(executions_mutex_);
    if (auto it = executions_.find(task_id); it != executions_.end() && it->second) *it->second = true;
    return {};
}

}  // namespace tavik::local_models
