// The render queue file: restoring once with the merge rules, saving with
// the pretty form and key order (read back by jq), the corrupt file kept
// aside, and a save that must never overwrite a queue it has not read.

#include "commands/export_persistence.hpp"

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "src/state/app/app_state_fixture.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::export_persistence {
namespace {

namespace fs = std::filesystem;
namespace rs = export_types::render_status;
using export_types::RenderQueueItem;


types::export_::ExportSettings valid_settings() {
    types::export_::ExportSettings s;
    s.width = 640;
    s.height = 360;
    s.fps = 30;
    s.crf = 20;
    s.video_bitrate_kbps = 4000;
    s.audio_bitrate_kbps = 128;
    return s;
}

RenderQueueItem item(export_types::RenderStatus status, std::string path = "/v/a.mp4") {
    return RenderQueueItem{utils::Uuid::v4(), utils::Uuid::v4(), std::move(path), valid_settings(), std::move(status),
                           false, std::nullopt};
}

std::string file_of(const std::vector<RenderQueueItem>& items, std::string_view extra = "") {
    std::string text = R"({"items":)" + json::to_text(items).value();
    text += extra;
    return text + "}";
}

class QueueFile : public ::testing::Test {
protected:
    fs::path file() const { return dir_.path() / "render_queue.json"; }
    export_types::RenderQueueStatus load() {
        auto status = runtime::block_on(load_render_queue_from(file(), state_));
        EXPECT_TRUE(status) << status.error().to_string();
        return status.value_or(export_types::RenderQueueStatus{});
    }
    Result<void> save() { return runtime::block_on(save_render_queue_to(file(), state_)); }
    void add_live(RenderQueueItem live, std::optional<types::project_model::ProjectId> project = std::nullopt) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto queue = co_await state_->render.render_queue->lock();
            if (project) queue->item_projects.insert_or_assign(live.id, *project);
            queue->items.push_back(std::move(live));
        }());
    }
    std::vector<fs::path> corrupt_copies() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().starts_with("render_queue.corrupt-")) out.push_back(entry.path());
        }
        return out;
    }
    std::string jq(const std::string& filter) const {
        std::string out =
            test::shell_output("jq -c " + test::shell_quote(filter) + " " + test::shell_quote(file().string()))
                .value_or("<jq failed>");
        if (out.ends_with('\n')) out.pop_back();
        return out;
    }

    test::ScratchDir dir_{"render-queue-file"};
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
};

TEST_F(QueueFile, MissingFileStartsEmptyAndTheFirstSaveWritesThePrettyForm) {
    EXPECT_TRUE(load().items.empty());
    ASSERT_TRUE(save());
    EXPECT_EQ(test::read_text(file()), "{\n  \"items\": []\n}");

    const auto project = types::project_model::ProjectId::random();
    RenderQueueItem first = item(rs::Pending{});
    RenderQueueItem second = item(rs::Failed{"IO error: x"});
    second.overwrite = true;
    second.loudness = types::export_::ExportLoudnessReport{.target_lufs = -14, .true_peak_ceiling_dbtp = -1};
    add_live(first, project);
    add_live(second);
    ASSERT_TRUE(save());

    const std::string text = test::read_text(file());
    EXPECT_TRUE(text.starts_with("{\n  \"items\": [\n    {\n      \"id\": \"")) << text;
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(jq("keys_unsorted"), R"(["items","source_projects"])");
    EXPECT_EQ(jq(".items[0] | keys_unsorted"), R"(["id","sequence_id","output_path","settings","status","overwrite"])");
    EXPECT_EQ(jq(".items[1] | keys_unsorted"),
              R"(["id","sequence_id","output_path","settings","status","overwrite","loudness"])");
    EXPECT_EQ(jq(".items[1].status"), R"({"type":"failed","message":"IO error: x"})");
    EXPECT_EQ(jq(".source_projects"), "{\"" + first.id.to_string() + "\":\"" + project.to_string() + "\"}");
}

TEST_F(QueueFile, RestoreMergesStoredItemsBeforeLiveOnesAndMarksInterruptedRenders) {
    RenderQueueItem live = item(rs::Pending{}, "/v/live.mp4");
    RenderQueueItem stored_rendering = item(rs::Rendering{0.4F}, "/v/was-rendering.mp4");
    RenderQueueItem stored_pending = item(rs::Pending{}, "/v/waiting.mp4");
    RenderQueueItem same_as_live = live;
    same_as_live.output_path = "/v/stale-copy.mp4";
    RenderQueueItem twin = item(rs::Completed{});
    const auto live_project = types::project_model::ProjectId::random();
    const auto stored_project = types::project_model::ProjectId::random();
    const std::string stored_projects = ",\"source_projects\":{\"" + live.id.to_string() + "\":\"" +
                                 stored_project.to_string() + "\",\"" + stored_pending.id.to_string() + "\":\"" +
                                 stored_project.to_string() + "\"},\"unknown_key\":[1,2]";
    test::write_text(file(), file_of({stored_rendering, same_as_live, stored_pending, twin, twin}, stored_projects));
    add_live(live, live_project);

    const auto status = load();
    ASSERT_EQ(status.items.size(), 5u);
    EXPECT_EQ(status.items[0].output_path, "/v/was-rendering.mp4");
    EXPECT_EQ(status.items[0].status, export_types::RenderStatus(rs::Failed{"App exited during render"}));
    EXPECT_EQ(status.items[1].status, export_types::RenderStatus(rs::Pending{}));
    EXPECT_EQ(status.items[2].id, twin.id);
    EXPECT_EQ(status.items[3].id, twin.id) << "stored twins are both kept";
    EXPECT_EQ(status.items[4].output_path, "/v/live.mp4") << "the live item wins over its stored copy";
    EXPECT_FALSE(status.is_running);

    auto projects = runtime::block_on([&]() -> runtime::Task<types::project_model::ProjectIdMap> {
        auto queue = co_await state_->render.render_queue->lock();
        co_return queue->item_projects;
    }());
    EXPECT_EQ(projects.at(live.id), live_project) << "an existing entry is kept";
    EXPECT_EQ(projects.at(stored_pending.id), stored_project);

    // Restored once: a later change to the file is not read again.
    test::write_text(file(), file_of({item(rs::Pending{})}));
    EXPECT_EQ(load().items.size(), 5u);
}

TEST_F(QueueFile, FilesThatDoNotParseAreKeptAsideAndTheQueueStartsFromWhatItHeld) {
    const std::string good_item = json::to_text(item(rs::Pending{})).value();
    const std::string cases[] = {
        "",
        " \n\t",
        "{}",
        R"({"items":[]} trailing)",
        R"({"items":[],"items":[]})",
        R"({"items":[)" + good_item + R"(,{"id":"x"}]})",
        std::regex_replace(file_of({item(rs::Pending{})}), std::regex("\"pending\""), "\"paused\""),
    };
    for (const std::string& text : cases) {
        test::ScratchDir dir{"render-queue-corrupt"};
        const fs::path path = dir.path() / "render_queue.json";
        test::write_text(path, text);
        auto state = state::app::testing::make_main_state();
        auto status = runtime::block_on(load_render_queue_from(path, state));
        ASSERT_TRUE(status) << text;
        EXPECT_TRUE(status->items.empty()) << text;
        EXPECT_FALSE(fs::exists(path)) << text;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir.path())) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << text;
        static const std::regex name(
            R"(render_queue\.corrupt-[0-9]{13}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.json)");
        EXPECT_TRUE(std::regex_match(aside[0].filename().string(), name)) << aside[0];
        EXPECT_EQ(test::read_text(aside[0]), text);
        ASSERT_TRUE(runtime::block_on(save_render_queue_to(path, state)));
        EXPECT_EQ(test::read_text(path), "{\n  \"items\": []\n}");
    }
    test::write_text(file(), R"({"items": []})");
    EXPECT_TRUE(load().items.empty());
    EXPECT_TRUE(corrupt_copies().empty()) << "an empty queue is a good file";
}

TEST_F(QueueFile, AFileBeyondTheSizeBoundIsKeptAsideUnread) {
    std::string huge = file_of({item(rs::Pending{})});
    huge.insert(huge.size() - 1, std::string(kMaxQueueFileBytes, ' '));
    test::write_text(file(), huge);
    EXPECT_TRUE(load().items.empty());
    ASSERT_EQ(corrupt_copies().size(), 1u);
    EXPECT_EQ(fs::file_size(corrupt_copies()[0]), huge.size());
}

TEST_F(QueueFile, UnreadableFileFailsEveryLoadAndSaveUntilItCanBeRead) {
    const std::string stored = file_of({item(rs::Pending{})});
    test::write_text(file(), std::string("{\"items\":[\xff]}"));
    auto status = runtime::block_on(load_render_queue_from(file(), state_));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), "Internal");
    EXPECT_TRUE(status.error().to_string().starts_with("Internal error: Failed to read render queue: "))
        << status.error().to_string();
    add_live(item(rs::Pending{}));
    EXPECT_FALSE(save());
    EXPECT_EQ(test::read_text(file()), std::string("{\"items\":[\xff]}")) << "nothing is written over an unread file";

    test::write_text(file(), stored);
    ASSERT_TRUE(save()) << "the save restores first";
    EXPECT_EQ(jq(".items | length"), "2") << "stored item merged in front of the live one";
}

TEST_F(QueueFile, ACorruptFileThatCannotBeMovedAsideStaysAndFailsTheLoad) {
    if (::geteuid() == 0) GTEST_SKIP() << "root renames in a read-only folder";
    test::write_text(file(), "not json");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
    auto status = runtime::block_on(load_render_queue_from(file(), state_));
    ::chmod(dir_.path().c_str(), 0700);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().to_string().starts_with("Internal error: Cannot preserve corrupt render queue: "));
    EXPECT_EQ(test::read_text(file()), "not json");
    EXPECT_TRUE(load().items.empty()) << "the next load tries again";
    EXPECT_EQ(corrupt_copies().size(), 1u);
}

TEST_F(QueueFile, ASaveIntoAFolderThatCannotBeWrittenFailsAndKeepsTheQueue) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes in a read-only folder";
    EXPECT_TRUE(load().items.empty());
    add_live(item(rs::Pending{}));
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
    Result<void> saved = save();
    ::chmod(dir_.path().c_str(), 0700);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().to_string().starts_with("Internal error: Failed to save render queue: io ")) << saved.error().to_string();
    EXPECT_EQ(load().items.size(), 1u);
}

TEST_F(QueueFile, SavePrunesProjectsOfItemsNoLongerQueued) {
    RenderQueueItem kept = item(rs::Pending{});
    add_live(kept, types::project_model::ProjectId::random());
    runtime::block_on([&]() -> runtime::Task<void> {
        auto queue = co_await state_->render.render_queue->lock();
        queue->item_projects.insert_or_assign(utils::Uuid::v4(), types::project_model::ProjectId::random());
    }());
    ASSERT_TRUE(save());
    EXPECT_EQ(jq(".source_projects | keys"), "[\"" + kept.id.to_string() + "\"]");
}

TEST(PersistedItem, ReadsOneStoredItemWithoutTouchingTheFile) {
    test::ScratchDir dir{"render-queue-item"};
    const fs::path path = dir.path() / "render_queue.json";
    RenderQueueItem rendering = item(rs::Rendering{0.5F});
    EXPECT_FALSE(persisted_item(path, rendering.id));
    test::write_text(path, file_of({item(rs::Pending{}), rendering}));
    auto found = persisted_item(path, rendering.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, export_types::RenderStatus(rs::Failed{"App exited during render"}));
    EXPECT_FALSE(persisted_item(path, utils::Uuid::v4()));
    test::write_text(path, "{");
    EXPECT_FALSE(persisted_item(path, rendering.id));
    EXPECT_TRUE(fs::exists(path)) << "a corrupt file is left where it is";
}

}  // namespace
}  // namespace tavik::commands::export_persistence
