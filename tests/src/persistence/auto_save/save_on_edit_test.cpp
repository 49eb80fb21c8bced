// Save on edit on the manual clock: a lone edit is checkpointed after 80 ms
// and saved after 1.5 s; the save waits for auto-save to be on and for a
// changed project with a path; a failing checkpoint is retried every second
// until it succeeds; closing the wake channel ends the task and its
// pending deadlines.

#include "persistence/auto_save/save_on_edit.hpp"

#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "src/commands/auto_save/manual_clock_probe.hpp"
#include "runtime/sync.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {
namespace {

using testing::ClockProbe;
using Ms = std::chrono::milliseconds;

class SaveOnEdit : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->is_dirty = true;
            project->project_info.file_path = "/films/cut/.tavik/project.tavik";
        }(*state_));
    }
    void TearDown() override {
        channel_.sender.reset();  // closes the channel: the task ends
        if (started_) probe_->await_end();
    }

    void start() {
        save_on_edit::Work work;
        auto probe = probe_;
        auto record = record_;
        work.save = [probe, record]() -> runtime::Task<Result<void>> {
            probe->record(record->saves);
            co_return Result<void>{};
        };
        work.checkpoint = [probe, record]() -> runtime::Task<Result<void>> {
            probe->record(record->checkpoints);
            if (!record->checkpoint_failures.empty()) {
                TavikError failure = record->checkpoint_failures.front();
                record->checkpoint_failures.pop_front();
                co_return std::unexpected(std::move(failure));
            }
            co_return Result<void>{};
        };
        work.before_wait = [probe](std::optional<testing::TimePoint> d) { probe->waiting(d); };
        work.ended = [probe] { probe->ended(); };
        save_on_edit::spawn_with(state_, std::move(channel_.save_on_edit), std::move(work), nullptr);
        started_ = true;
        probe_->await_wait(1);
    }
    void edit_at(Ms at) {
        probe_->advance_to(at);
        const int seen = probe_->waits();
        runtime::block_on(state_->project.dirty->mark_media_index());
        probe_->await_wait(seen + 1);
    }

    struct Record {
        std::vector<Ms> saves;
        std::vector<Ms> checkpoints;
        std::deque<TavikError> checkpoint_failures;
    };
    testing::ManualClock clock_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Cut");
    WakeChannel channel_ = make_wake_channel();
    std::shared_ptr<ClockProbe> probe_ = std::make_shared<ClockProbe>();
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    bool started_ = false;
};

TEST_F(SaveOnEdit, ALoneEditIsCheckpointedAfter80MsAndSavedAfterOneAndAHalfSeconds) {
    start();
    edit_at(Ms{0});
    probe_->advance_to(Ms{5000});
    EXPECT_EQ(record_->checkpoints, std::vector<Ms>{Ms{80}});
    EXPECT_EQ(record_->saves, std::vector<Ms>{Ms{1500}});
}

TEST_F(SaveOnEdit, TheSaveWaitsForAutoSaveAndAChangedProjectWithAPathButCheckpointsGoOn) {
    state_->project.auto_save.enabled.store(false);
    start();
    edit_at(Ms{0});
    probe_->advance_to(Ms{2000});
    EXPECT_TRUE(record_->saves.empty());
    EXPECT_EQ(record_->checkpoints, std::vector<Ms>{Ms{80}});

    state_->project.auto_save.enabled.store(true);
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path.reset();  // never saved
    }(*state_));
    log::Capture logged;
    edit_at(Ms{3000});
    probe_->advance_to(Ms{6000});
    EXPECT_TRUE(record_->saves.empty());
    EXPECT_EQ(record_->checkpoints, (std::vector<Ms>{Ms{80}, Ms{3080}}));
    for (const log::Record& r : logged.records()) EXPECT_NE(r.message, "save-on-edit: the edit stays unsaved");

    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = "/films/cut/.tavik/project.tavik";
        project->is_dirty = false;  // saved meanwhile
    }(*state_));
    edit_at(Ms{7000});
    probe_->advance_to(Ms{10000});
    EXPECT_TRUE(record_->saves.empty());
}

TEST_F(SaveOnEdit, AFailingCheckpointIsRetriedEverySecondUntilItSucceeds) {
    record_->checkpoint_failures = {TavikError::internal("catalogue busy"), TavikError::internal("catalogue busy")};
    log::Capture logged;
    start();
    edit_at(Ms{0});
    probe_->advance_to(Ms{5000});
    EXPECT_EQ(record_->checkpoints, (std::vector<Ms>{Ms{80}, Ms{1080}, Ms{2080}}));
    std::size_t warnings = 0;
    for (const log::Record& r : logged.records()) {
        if (r.message == "Timeline checkpoint: intents stay pending locally") {
            ++warnings;
            EXPECT_EQ(r.field("error"), "Internal error: catalogue busy");
        }
    }
    EXPECT_EQ(warnings, 2u);
}

TEST_F(SaveOnEdit, ClosingTheWakeChannelEndsTheTaskAndDropsItsDeadlines) {
    start();
    edit_at(Ms{0});
    const int seen = probe_->waits();
    channel_.sender->notify_one();  // a wake changes nothing
    probe_->await_wait(seen + 1);
    channel_.sender.reset();
    probe_->await_end();
    set_manual_auto_save_time(testing::kStart + Ms{5000});
    runtime::block_on(runtime::sleep_for(Ms{50}));
    EXPECT_TRUE(record_->saves.empty());
    EXPECT_TRUE(record_->checkpoints.empty());
    started_ = false;
}

}  // namespace
}  // namespace tavik::commands::auto_save
