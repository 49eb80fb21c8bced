// Renaming a bin item through the dispatcher: in a project without a
// catalogue id the name goes to the media bin index (no undo); in a
// catalogued project it is committed under its change kind (read back with
// the sqlite3 program) before the document changes, with one undo entry
// that also joins an open undo group.

#include "commands/media/rename.hpp"

#include <gtest/gtest.h>

#include "persistence/media/media_bin_index.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/commands/project/save_catalog_fixture.hpp"

namespace tavik::commands::media::rename {
namespace {

namespace fs = std::filesystem;
using project::window_testing::fixed_id;
using project::window_testing::read_file;
using project::window_testing::write_file;

types::MediaFolder bin(unsigned id, std::string name) { return {fixed_id(id), std::move(name), std::nullopt}; }

std::optional<std::string> loaded_name(state::app::AppState& state, unsigned id) {
    return runtime::block_on([&]() -> runtime::Task<std::optional<std::string>> {
        auto loaded = co_await state.project.media_by_id.read();
        co_return loaded->at(fixed_id(id)).clip_name;
    }());
}

class RenameWithoutCatalogue : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands});
        write_file(root_ / "Footage/a.mov", "a");
        edit([&](types::ProjectState& p) {
            p.media_folders = {bin(1, "Footage")};
            p.media_items = {item_at(10, root_ / "Footage/a.mov", fixed_id(1))};
            p.media_items[0].clip_name = "Before";
        });
        runtime::block_on([&]() -> runtime::Task<void> {
            (*co_await state_->project.media_by_id.write())[fixed_id(10)] = item_at(10, root_ / "Footage/a.mov");
        }());
    }
    nlohmann::json args(std::string path, std::string name) { return {{"path", std::move(path)}, {"name", std::move(name)}}; }
};

TEST_F(RenameWithoutCatalogue, TheIndexTakesTheTrimmedNameAndWhiteSpaceClearsIt) {
    EXPECT_EQ(ok("rename_media_item", args("Footage/a.mov", "  Interview A \t")), nullptr);
    auto p = project();
    EXPECT_EQ(p.media_items[0].clip_name, std::optional<std::string>("Interview A"));
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(loaded_name(*state_, 10), std::optional<std::string>("Interview A"));
    EXPECT_EQ(undo_entries(), 0u);
    const auto stored = project::media_bin_index::lookup(root_, root_ / "Footage/a.mov");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->clip_name, std::optional<std::string>("Interview A"));
    EXPECT_NE(read_file(project::media_bin_index::index_path(root_)).find("\"clip_name\": \"Interview A\""),
              std::string::npos);

    // By the clip name now, or by the absolute path.
    EXPECT_EQ(ok("rename_media_item", args("Footage/Interview A", "   ")), nullptr);
    EXPECT_EQ(project().media_items[0].clip_name, std::nullopt);
    EXPECT_EQ(loaded_name(*state_, 10), std::nullopt);
    EXPECT_EQ(read_file(root_ / "Footage/a.mov"), "a");  // the file keeps its name
}

TEST_F(RenameWithoutCatalogue, RefusalsChangeNothing) {
    EXPECT_EQ(refused("rename_media_item", args("Footage/b.mov", "X")),
              "EditRejected: \"Media Bin file not found: Footage/b.mov\"");
    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    EXPECT_EQ(refused("rename_media_item", args("Footage/a.mov", "X")), "EditRejected: \"No active project\"");
    EXPECT_EQ(project().media_items[0].clip_name, std::optional<std::string>("Before"));
    EXPECT_FALSE(fs::exists(project::media_bin_index::index_path(root_)));
}

// A window with a project id whose catalogue cannot be used: the commit
// fails, and neither the document nor the history changes.
TEST_F(RenameWithoutCatalogue, AFailedCommitLeavesTheDocumentAsItWas) {
    runtime::block_on([&]() -> runtime::Task<void> {
        *(co_await state_->project.project_id.write()) = types::project_model::ProjectId{utils::Uuid::v4()};
    }());
    ASSERT_TRUE(state_->project.local_catalog.set(state::LocalProjectCatalog::unavailable("no data folder")));
    EXPECT_EQ(refused("rename_media_item", args((root_ / "Footage/a.mov").string(), "X")),
              "Internal: \"Media Bin catalog is unavailable\"");
    EXPECT_EQ(project().media_items[0].clip_name, std::optional<std::string>("Before"));
    EXPECT_EQ(undo_entries(), 0u);
}

class RenameInCatalogue : public project::testing::SaveCatalogFixture {
protected:
    void SetUp() override {
        SaveCatalogFixture::SetUp();
        if (HasFatalFailure()) return;
        write_file(root / "a.mov", "a");
        write_file(root / "b.mov", "b");
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window->project.project.write();
            live->project_info.file_path = (root / ".tavik/project.tavik").string();
            live->media_items = {item(10, "a.mov"), item(11, "b.mov")};
            *(co_await window->project.project_id.write()) = kId;
        }());
        ASSERT_TRUE(window->project.local_catalog.set(catalog));
        sessions_->main_session = std::make_shared<state::ProjectSession>(window);
        app_.managed().manage<ipc::ProjectSessionsView>(sessions_);
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
    }
    types::MediaItem item(unsigned id, const std::string& name) {
        types::MediaItem m;
        m.id = fixed_id(id);
        m.file_path = (root / name).string();
        m.file_name = name;
        return m;
    }
    std::string call(const std::string& command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::vector<std::optional<std::string>> names() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<std::optional<std::string>>> {
            auto p = co_await window->project.project.read();
            std::vector<std::optional<std::string>> out;
            for (const auto& m : p->media_items) out.push_back(m.clip_name);
            co_return out;
        }());
    }
    std::vector<std::string> labels() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await window->project.undo.lock();
            std::vector<std::string> out;
            for (const auto& e : stack->entries()) out.push_back(e.label);
            co_return out;
        }());
    }
    nlohmann::json args(const std::string& name, const std::string& to) {
        return {{"path", (root / name).string()}, {"name", to}};
    }

    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(RenameInCatalogue, CommitsUnderItsKindAndUndoesInOneStep) {
    const std::string before = timeline_revisions();
    EXPECT_EQ(call("rename_media_item", args("a.mov", " Interview A ")), "json:null");
    EXPECT_EQ(names(), (std::vector<std::optional<std::string>>{"Interview A", std::nullopt}));
    const std::string after = timeline_revisions();
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.ends_with("|media-bin-rename-item\n")) << after;
    EXPECT_EQ(labels(), std::vector<std::string>{"Rename Media"});

    EXPECT_TRUE(call("undo", nlohmann::json::object()).starts_with("json:"));
    EXPECT_EQ(names(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

    EXPECT_EQ(call("rename_media_item", args("elsewhere.mov", "X")),
              "error:{\"code\":\"EditRejected\",\"details\":\"File is not in the Media Bin\"}");
}

TEST_F(RenameInCatalogue, InsideAnOpenGroupTheRenameIsUndoneWithTheGroup) {
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await window->project.undo.lock();
        stack->begin_sequence_group("Tidy Bin", std::nullopt);
    }());
    EXPECT_EQ(call("rename_media_item", args("a.mov", "A")), "json:null");
    EXPECT_EQ(call("rename_media_item", args("b.mov", "B")), "json:null");
    runtime::block_on([&]() -> runtime::Task<void> {
        auto stack = co_await window->project.undo.lock();
        stack->finish_group_level();
    }());
    EXPECT_EQ(labels(), std::vector<std::string>{"Tidy Bin"});
    call("undo", nlohmann::json::object());
    EXPECT_EQ(names(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tavik::commands::media::rename
