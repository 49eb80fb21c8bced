#pragma once
// The one managed state of the local model library commands, shared by all
// windows: the library's operations, the model preparation, the task
// journal (opened on first use and kept for the process's life) and the
// registries of task progress streams and of running local executions'
// cancel flags.

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "local_models/jobs.hpp"
#include "local_models/library_state.hpp"
#include "local_models/preparation.hpp"

namespace tavik::state {
class ManagedState;
}

namespace tavik::local_models {

class LocalVideoState {
public:
    // `data_folder`: the library's data folder ("local-video"); the journal
    // is its "jobs" folder.
    explicit LocalVideoState(std::filesystem::path data_folder);
    // A state without a data folder: the journal answers `why`.
    static std::shared_ptr<LocalVideoState> without_data_folder(std::string why);

    const std::shared_ptr<LibraryState>& library() const { return library_; }
    const std::shared_ptr<preparation::ModelPreparationState>& preparation() const { return preparation_; }

    // The journal, opened under the lock so concurrent first uses open it
    // once; a failed open leaves nothing and the next call tries again.
    std::expected<std::shared_ptr<jobs::LocalJobStore>, std::string> jobs();

    // False when the task already has a stream.
    bool start_stream(std::string_view task_id);
    void end_stream(std::string_view task_id);

    void register_execution(std::string_view task_id, std::shared_ptr<std::atomic<bool>> cancel);
    void unregister_execution(std::string_view task_id);
    // Raises the task's execution flag when it has one.
    std::expected<void, std::string> cancel_execution(std::string_view task_id);

private:
    std::filesystem::path data_folder_;
    std::string missing_data_folder_;
    std::shared_ptr<LibraryState> library_ = std::make_shared<LibraryState>();
    std::shared_ptr<preparation::ModelPreparationState> preparation_ = preparation::ModelPreparationState::create();

    std::mutex journal_mutex_;
    std::shared_ptr<jobs::LocalJobStore> journal_;
    std::mutex streams_mutex_;
    std::set<std::string, std::less<>> streams_;
    std::mutex executions_mutex_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> executions_;
};

// Registers the one LocalVideoState on the library's data folder; called
// once at start-up. Without a data folder the state is still there, and
// what needs the folder answers why it is missing.
void manage_local_video_state(state::ManagedState& managed);

}  // namespace tavik::local_models
