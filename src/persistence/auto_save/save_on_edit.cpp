#include "persistence/auto_save/save_on_edit.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

#include "persistence/auto_save/edit_bursts.hpp"
#include "persistence/auto_save/open_check.hpp"
#include "persistence/sync/project_sync_timeline_checkpoint.hpp"
#include "persistence/save/save_current.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "runtime/sync.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save::save_on_edit {

namespace {

constexpr std::string_view kSaveOnEditLogTarget = "tavik_app_lib::commands::auto_save::save_on_edit";

// Hands the window's edit notifications to the task's signal and counts
// them. The notification wakes one waiter at a time and cannot be given up
// while waited for, so a feed that outlived its task passes the notification
// it received on to whoever waits next: an edit is never swallowed by an
// ended task, at worst the successor sees one edit more.
struct EditFeed {
    std::shared_ptr<runtime::Notify> edits;
    std::shared_ptr<DeadlineSignal> signal;
    std::atomic<std::uint64_t> count{0};
    std::atomic<bool> stopped{false};

    void stop() {
        stopped.store(true);
        edits->notify_one();  // frees the feed from its wait
    }
};

runtime::Task<void> feed_edits(std::shared_ptr<EditFeed> feed) {
    for (;;) {
        co_await feed->edits->notified();
        if (feed->stopped.load()) {
            feed->edits->notify_one();
            co_return;
        }
        feed->count.fetch_add(1);
        feed->signal->raise();
    }
}

runtime::Task<void> save_if_wanted(state::app::AppState& state, const Work& work) {
    if (!state.project.auto_save.enabled.load()) co_return;
    bool wanted = false;
    {
        auto project = co_await state.project.project.read();
        wanted = project->is_dirty && project->project_info.file_path.has_value();
    }
    if (!wanted) co_return;
    auto saved = co_await work.save();
    // No retry: the next edit opens a new burst.
    if (!saved) {
        log::warn(kSaveOnEditLogTarget, "save-on-edit: the edit stays unsaved", {{"error", saved.error().to_string()}});
    }
}

// The task holds the window's state only while it works: a window whose
// state is gone has dropped its wake sender, which closes the channel.
runtime::Task<void> run(std::weak_ptr<state::app::AppState> window, std::shared_ptr<runtime::Notify> edit_marks,
                        WakeReceiver receiver, Work work, OpenCheck open) {
    auto feed = std::make_shared<EditFeed>();
    feed->edits = std::move(edit_marks);
    feed->signal = receiver.shared_signal();
    runtime::spawn(feed_edits(feed));

    EditBursts bursts;
    std::uint64_t edits_seen = 0;
    bool first_wait = true;
    for (;;) {
        if (!first_wait) {
            auto state = window.lock();
            if (!state || !open.still_open(*state)) break;
        }
        first_wait = false;
        const std::optional<AutoSaveClock::time_point> deadline = bursts.next_deadline();
        if (work.before_wait) work.before_wait(deadline);
        co_await receiver.signal().wait_until(deadline);
        // A closed channel drops whatever deadline was pending.
        if (receiver.closed()) break;
        auto state = window.lock();
        if (!state) break;

        // Deadlines that came due are served with the bursts as they stood;
        // edits that arrived meanwhile open or extend the next ones.
        const AutoSaveClock::time_point now = AutoSaveClock::now();
        if (bursts.checkpoint_due(now)) {
            bursts.close_checkpoint();
            auto checkpointed = co_await work.checkpoint();
            if (!checkpointed) {
                log::warn(kSaveOnEditLogTarget, "Timeline checkpoint: intents stay pending locally",
                          {{"error", checkpointed.error().to_string()}});
                bursts.retry_checkpoint(AutoSaveClock::now());
            }
        }
        if (bursts.save_due(now)) {
            bursts.close_save();
            co_await save_if_wanted(*state, work);
        }
        const std::uint64_t edits = feed->count.load();
        if (edits != edits_seen) {
            edits_seen = edits;
            bursts.edit(AutoSaveClock::now());
        }
    }
    feed->stop();
    if (work.ended) work.ended();
}

}  // namespace

void spawn_with(std::shared_ptr<state::app::AppState> state, WakeReceiver receiver, Work work,
                std::shared_ptr<const state::ProjectSessions> sessions) {
    std::shared_ptr<runtime::Notify> edit_marks = state->project.dirty->wake();
    runtime::spawn(run(state, std::move(edit_marks), std::move(receiver), std::move(work), OpenCheck(sessions)));
}

void spawn(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state, WakeReceiver receiver) {
    platform::AppHandle* handle = &app;
    std::weak_ptr<state::app::AppState> window = state;
    Work work;
    work.save = [handle, window]() -> runtime::Task<Result<void>> {
        auto held = window.lock();
        if (!held) co_return Result<void>{};
        auto saved = co_await project::save_current(*handle, held, false);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        co_return Result<void>{};
    };
    work.checkpoint = [handle, window]() -> runtime::Task<Result<void>> {
        auto held = window.lock();
        if (!held) co_return Result<void>{};
        co_return co_await project::project_sync_timeline_checkpoint::checkpoint(*handle, *held);
    };
    spawn_with(std::move(state), std::move(receiver), std::move(work), app.managed().get<state::ProjectSessions>());
}

}  // namespace tavik::commands::auto_save::save_on_edit
