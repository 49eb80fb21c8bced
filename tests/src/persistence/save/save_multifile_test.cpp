#include "persistence/save/save_multifile.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/ai_studio/ai_studio_refs_io.hpp"
#include "persistence/dirs.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/fake_shell.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

const utils::Uuid kShot = *utils::Uuid::parse("5a7e0000-0000-4000-8000-000000000001");



ino_t inode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

std::string git(const fs::path& root, const std::string& args) {
    return test::shell_output("git -C " + test::shell_quote((root / ".tavik").string()) + " " + args)
        .value_or("<git failed>");
}

class SaveMultifile : public ::testing::Test {
protected:
    test::ScratchDir scratch{"save-multifile"};
    fs::path film = scratch.path() / "Film";
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Untitled");
    test::FakeShell& shell = test::FakeShell::make();
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    void SetUp() override {
        // One sequence and one shot kept in the project's folder, also in the
        // window's media cache.
        test::write_text(film / "footage" / "shot.mov", "not really a movie");
        types::MediaItem shot;
        shot.id = kShot;
        shot.file_name = "shot.mov";
        shot.file_path = (film / "footage" / "shot.mov").string();
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window->project.project.write();
            live->sequences.push_back(make_seed_sequence(live->project_settings));
            live->active_sequence_id = live->sequences.front().id;
            live->media_items.push_back(shot);
            live->is_dirty = true;
            auto cache = co_await window->project.media_by_id.write();
            cache->emplace(shot.id, shot);
        }());
    }

    Result<void> save(const fs::path& root, platform::AppHandle* app = nullptr) {
        SaveCommitClock clock = [this] { return now; };
        return runtime::block_on(save_multifile(root, *window, app, std::nullopt, std::nullopt, clock));
    }

    types::ProjectState live() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto project = co_await window->project.project.read();
            co_return *project;
        }());
    }
    std::string cached_shot_path() {
        return runtime::block_on([&]() -> runtime::Task<std::string> {
            auto cache = co_await window->project.media_by_id.read();
            auto found = cache->find(kShot);
            co_return found == cache->end() ? std::string("<none>") : found->second.file_path;
        }());
    }
    std::optional<std::string> window_project_id() {
        return runtime::block_on([&]() -> runtime::Task<std::optional<std::string>> {
            auto id = co_await window->project.project_id.read();
            co_return *id ? std::optional<std::string>((*id)->to_string()) : std::nullopt;
        }());
    }
    static std::string meta_project_id(const fs::path& root) {
        auto value = nlohmann::json::parse(test::read_text(root / ".tavik" / "meta.json"), nullptr, false);
        return value.is_object() && value.contains("project_id") ? value["project_id"].get<std::string>() : "";
    }
    static fs::path bin_index(const fs::path& root) { return root / ".tavik" / "media" / "bin-index.json"; }
    static fs::path import_record(const fs::path& root) { return root / ".tavik" / "assets-meta" / "shot.json"; }
    static fs::path graph(const fs::path& root) { return root / ".tavik" / "ai-studio" / "space-graph.json"; }

    // The side files a Save As carries over, written into `root` as the
    // project's own features would.
    static void add_side_files(const fs::path& root) {
        test::write_text(bin_index(root), R"({"version": 1, "entries": {"project:footage/shot.mov": )"
                                    R"({"media_id": "5a7e0000-0000-4000-8000-000000000001", "clip_name": "Take 1"}}})");
        test::write_text(import_record(root), R"({"media_id": "5a7e0000-0000-4000-8000-000000000001", "mode": "link", )"
                                        R"("imported_at": "2026-01-01T00:00:00Z", "original_path": "/cards/A001.mov"})");
        test::write_text(graph(root), R"({"nodes": [{"path": ")" + (root / "footage" / "shot.mov").string() + R"("}]})");
    }
};

TEST_F(SaveMultifile, FirstSaveOfANewFolderWritesTheWorkspaceAndNamesTheProjectAfterIt) {
    auto saved = save(film, &shell);
    ASSERT_TRUE(saved) << saved.error().to_string();

    EXPECT_TRUE(fs::is_regular_file(film / ".tavik" / "project.tavik"));
    EXPECT_TRUE(fs::is_regular_file(film / ".tavik" / "materialization.json"));
    const std::string id = meta_project_id(film);
    ASSERT_TRUE(utils::Uuid::parse(id)) << id;
    EXPECT_EQ(window_project_id(), id);

    const types::ProjectState project = live();
    EXPECT_EQ(project.project_info.name, "Film");
    EXPECT_EQ(project.project_info.file_path, (film / ".tavik" / "project.tavik").string());
    EXPECT_FALSE(project.is_dirty);
    // A project that had no folder keeps nothing cached from before.
    EXPECT_EQ(cached_shot_path(), "<none>");

    // The folder's new store is made before the files: its first commit
    // holds none of them, the save's own commit holds them all, and every
    // window hears of it.
    EXPECT_EQ(git(film, "show HEAD:project.tavik"), test::read_text(film / ".tavik" / "project.tavik"));
    EXPECT_EQ(git(film, "rev-list --count HEAD"), "2\n");
    EXPECT_EQ(git(film, "log -1 --format=%s"), "user-edit: save Film (no structural changes)\n");
    EXPECT_EQ(git(film, "ls-tree --name-only HEAD~1"), ".gitignore\n");
    EXPECT_EQ(shell.events(), (std::vector<test::EmittedEvent>{{"*", "history-updated", nullptr}}));

    // The next save after an edit commits it (amending the save a moment ago)
    // and tells every window.
    const utils::Uuid sequence = project.sequences.front().id;
    runtime::block_on([&]() -> runtime::Task<void> {
        auto live_project = co_await window->project.project.write();
        live_project->sequences.front().name = "Scene one";
        live_project->is_dirty = true;
    }());
    runtime::block_on(window->project.dirty->mark_sequence(sequence));
    saved = save(film, &shell);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(git(film, "log -1 --format=%s"), "user-edit: save Film (1 sequence(s))\n");
    EXPECT_EQ(git(film, "rev-list --count HEAD"), "2\n");
    EXPECT_EQ(shell.events().size(), 2u);
    EXPECT_TRUE(runtime::block_on(window->project.dirty->marks()).sequences.empty());
    EXPECT_FALSE(live().is_dirty);
}

TEST_F(SaveMultifile, SaveAsCarriesTheSideFilesAndCommitsIntoTheTargetsHistory) {
    ASSERT_TRUE(save(film));
    add_side_files(film);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto cache = co_await window->project.media_by_id.write();
        (*cache)[kShot].file_path = (film / "footage" / "shot.mov").string();
    }());
    const std::string film_log = git(film, "log --format=%H");
    const std::string film_id = meta_project_id(film);

    const fs::path copy = scratch.path() / "Copy";
    now += std::chrono::seconds(5);  // within the amend window of Film's commit
    auto saved = save(copy, &shell);
    ASSERT_TRUE(saved) << saved.error().to_string();

    // The history is the new folder's own, with the save as a commit of its
    // own (not an amend of Film's, nor folded into the store's first
    // commit); Film's is untouched.
    EXPECT_EQ(git(copy, "show HEAD:project.tavik"), test::read_text(copy / ".tavik" / "project.tavik"));
    EXPECT_EQ(git(copy, "log --format=%s"), "user-edit: save Copy (no structural changes)\nInitial commit\n");
    EXPECT_EQ(git(film, "log --format=%H"), film_log);

    auto entries = [](const fs::path& root) { return nlohmann::json::parse(test::read_text(bin_index(root)))["entries"]; };
    EXPECT_EQ(entries(copy), entries(film));
    EXPECT_EQ(test::read_text(import_record(copy)), test::read_text(import_record(film)));
    const std::string carried = test::read_text(graph(copy));
    EXPECT_NE(carried.find((copy / "footage" / "shot.mov").string()), std::string::npos) << carried;
    EXPECT_EQ(carried.find(film.string() + "/"), std::string::npos) << carried;

    const types::ProjectState project = live();
    EXPECT_EQ(project.project_info.name, "Copy");
    EXPECT_EQ(project.project_info.file_path, (copy / ".tavik" / "project.tavik").string());
    EXPECT_EQ(cached_shot_path(), (copy / "footage" / "shot.mov").string());
    const std::string copy_id = meta_project_id(copy);
    EXPECT_NE(copy_id, film_id);
    EXPECT_EQ(window_project_id(), copy_id);
}

// One folder reached through a link is the project's own folder: it is
// saved in place (the layout gate, not the empty-target check), keeps its
// name, and nothing is copied onto itself.
TEST_F(SaveMultifile, ASaveInPlaceFirstSettlesWhatAnInterruptedRestoreLeft) {
    ASSERT_TRUE(save(film));
    // A crash while a recovery was staging its copy left the staging tree.
    const fs::path staging = film / ".tavik.restore-tmp-0b6b2f44-5a0e-4d59-9a7e-1d2b3c4d5e6f";
    test::write_text(staging / "project.tavik", "half copied");
    auto saved = save(film);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::is_regular_file(film / ".tavik" / "project.tavik"));
}

TEST_F(SaveMultifile, TheOwnFolderThroughALinkIsSavedInPlace) {
    ASSERT_TRUE(save(film));
    add_side_files(film);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto cache = co_await window->project.media_by_id.write();
        (*cache)[kShot].file_path = (film / "footage" / "shot.mov").string();
    }());
    const fs::path link = scratch.path() / "Film link";
    fs::create_directory_symlink(film, link);
    const std::string index_before = test::read_text(bin_index(film));
    const std::string graph_before = test::read_text(graph(film));
    const auto index_inode = inode(bin_index(film));
    const auto record_inode = inode(import_record(film));
    const auto index_mtime = fs::last_write_time(bin_index(film));
    const std::string id = meta_project_id(film);

    auto saved = save(link);
    ASSERT_TRUE(saved) << saved.error().to_string();

    EXPECT_EQ(test::read_text(bin_index(film)), index_before);
    EXPECT_EQ(inode(bin_index(film)), index_inode);
    EXPECT_EQ(fs::last_write_time(bin_index(film)), index_mtime);
    EXPECT_EQ(inode(import_record(film)), record_inode);
    EXPECT_EQ(test::read_text(graph(film)), graph_before);
    EXPECT_EQ(live().project_info.name, "Film");
    EXPECT_EQ(cached_shot_path(), (film / "footage" / "shot.mov").string());
    EXPECT_EQ(meta_project_id(film), id);
}

TEST_F(SaveMultifile, AnEditDuringTheSaveKeepsTheProjectUnsaved) {
    // The test holds the process-wide write lock, so the save stops after
    // its snapshot, right before it writes.
    auto writes = runtime::block_on(lock_workspace_writes());
    std::future<Result<void>> pending = asio::co_spawn(
        runtime::async_pool(), save_multifile(film, *window, nullptr, std::nullopt, std::nullopt), asio::use_future);
    for (int i = 0; i < 500; ++i) {
        // A probe that gets the lock lets it go at once, so the save gets it
        // at its next try.
        if (auto probe = try_workspace_lifecycle_lock(film); probe && !*probe) break;  // the save holds the folder
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the snapshot is taken by now
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const utils::Uuid sequence = live().sequences.front().id;
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await window->project.project.write();
        project->sequences.front().name = "Edited while saving";
        project->is_dirty = true;
    }());
    runtime::block_on(window->project.dirty->mark_sequence(sequence));
    { auto released = std::move(writes); }
    ASSERT_TRUE(pending.get());

    // The files hold the snapshot; the live project keeps the edit, its flag
    // and its mark, so the next save writes it.
    EXPECT_EQ(test::read_text(film / ".tavik" / "project.tavik").find("Edited while saving"), std::string::npos);
    const types::ProjectState project = live();
    EXPECT_EQ(project.sequences.front().name, "Edited while saving");
    EXPECT_TRUE(project.is_dirty);
    EXPECT_EQ(runtime::block_on(window->project.dirty->marks()).sequences, std::set<utils::Uuid>{sequence});
    // Not applied: the media cache of the unsaved project stays.
    EXPECT_EQ(cached_shot_path(), (film / "footage" / "shot.mov").string());
}

TEST_F(SaveMultifile, ASequenceFileDeletedOutsideIsWrittenAgain) {
    ASSERT_TRUE(save(film));
    std::vector<fs::path> sequence_files;
    for (const auto& entry : fs::directory_iterator(film / ".tavik" / "sequences")) {
        sequence_files.push_back(entry.path());
    }
    ASSERT_FALSE(sequence_files.empty());
    const std::string text = test::read_text(sequence_files.front());
    fs::remove(sequence_files.front());

    ASSERT_TRUE(save(film));
    EXPECT_EQ(test::read_text(sequence_files.front()), text);
}

// Every file under the sidecar but the history store, with its text.
std::map<fs::path, std::string> sidecar_files(const fs::path& root) {
    std::map<fs::path, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root / ".tavik"); it != fs::end(it); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files[it->path()] = test::read_text(it->path());
    }
    return files;
}

// Each refusal comes before any file of the folder changes.
TEST_F(SaveMultifile, RefusalsLeaveTheFoldersAsTheyWere) {
    ASSERT_TRUE(save(film));
    const auto saved = sidecar_files(film);
    const fs::path entry = film / ".tavik" / "project.tavik";
    const auto saved_mtime = fs::last_write_time(entry);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await window->project.project.write();
        project->sequences.front().name = "Changed";
    }());
    auto unchanged = [&] {
        EXPECT_EQ(sidecar_files(film), saved);
        EXPECT_EQ(fs::last_write_time(entry), saved_mtime);
    };

    {
        SCOPED_TRACE("a Save As into a folder that holds a project");
        const fs::path occupied = scratch.path() / "Occupied";
        test::write_text(occupied / ".tavik" / "project.tavik", "someone else's");
        auto refused = save(occupied);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(),
                  TavikError::edit_rejected("The destination " + occupied.string() +
                                            " already contains Tavik project or recovery data. Choose an empty "
                                            "folder so the existing project is preserved.")
                      .to_string());
        EXPECT_EQ(sidecar_files(occupied), (std::map<fs::path, std::string>{{occupied / ".tavik" / "project.tavik",
                                                                             "someone else's"}}));
        unchanged();
    }
    {
        SCOPED_TRACE("a stored project id that is not a UUID");
        const fs::path meta_path = film / ".tavik" / "meta.json";
        const std::string meta = test::read_text(meta_path);
        auto value = nlohmann::json::parse(meta);
        value["project_id"] = "not-a-uuid";
        test::write_text(meta_path, value.dump(2));
        auto damaged = sidecar_files(film);
        auto refused = save(film);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().as<error_kind::ProjectRepository>(), nullptr) << refused.error().to_string();
        EXPECT_NE(refused.error().to_string().find("workspace generated an invalid project_id: "), std::string::npos)
            << refused.error().to_string();
        EXPECT_EQ(sidecar_files(film), damaged);  // the identity is never replaced
        test::write_text(meta_path, meta);
        unchanged();
    }
    {
        SCOPED_TRACE("the folder kept locked by another operation for 5 seconds");
        auto held = acquire_workspace_lifecycle_lock(film);
        ASSERT_TRUE(held);
        const auto started = std::chrono::steady_clock::now();
        auto refused = save(film);
        ASSERT_FALSE(refused);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(refused.error().to_string(),
                  TavikError::edit_rejected("This Tavik process is updating this project. Wait for the current "
                                            "operation to finish, then try again.")
                      .to_string());
        unchanged();
    }
    {
        SCOPED_TRACE("the entry rewritten outside after the window's last save");
        // The window remembers the entry as it wrote it; a different file in
        // its place is read again by the gate, and a damaged one refused.
        auto stamp = [&] {
            return runtime::block_on([&]() -> runtime::Task<std::optional<EntryLayoutStamp>> {
                auto held = co_await window->project.entry_layout_stamp.lock();
                co_return *held;
            }());
        };
        ASSERT_TRUE(stamp());
        EXPECT_EQ(stamp()->entry_path, entry.string());
        EXPECT_EQ(stamp()->size, fs::file_size(entry));
        EXPECT_EQ(stamp()->mode, state::app::ProjectStorageMode::SplitWorkspace);
        const std::string text = test::read_text(entry);
        test::write_text(entry, "not a project @@@");
        auto refused = save(film);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().to_string().find("could not read this project's storage layout"), std::string::npos)
            << refused.error().to_string();
        EXPECT_EQ(test::read_text(entry), "not a project @@@");
        test::write_text(entry, text);
    }
    // Once the folder is free again the save goes through.
    ASSERT_TRUE(save(film));
    bool written = false;
    for (const auto& [path, text] : sidecar_files(film)) written = written || text.find("Changed") != std::string::npos;
    EXPECT_TRUE(written);
}

}  // namespace
}  // namespace tavik::commands::project
