// The project folder scan over a real folder with links, a pipe, sidecars
// at two depths and referenced media, and the command's root check and bin
// labels through a dispatcher.

#include "commands/project/scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/import_record_files.hpp"

namespace tavik::commands::project::scan {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

const types::MediaEntry* child(const types::MediaEntry& entry, std::string_view name) {
    for (const auto& c : entry.children.value()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::vector<std::string> names(const types::MediaEntry& entry) {
    std::vector<std::string> out;
    for (const auto& c : entry.children.value()) out.push_back(c.name);
    return out;
}

class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        write_all(root() / ".tavik" / "project.tavik", "project {}\n");
        write_all(root() / "media" / "a.mov", "aaa");
        write_all(root() / "media" / "B.mov", "bb");
        write_all(root() / "media" / "b.mov", "b");
        write_all(root() / "media" / "deep" / ".tavik" / "hidden.mov", "hidden");
        write_all(root() / ".orphans" / "x.mov", "xxxx");
        write_all(root() / "Zed.txt", "12345");
        write_all(outside() / "far.mov", "far bytes");
        fs::create_directory_symlink(outside(), root() / "link-dir");
        fs::create_symlink("/nowhere/at/all", root() / "dangling");
        ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
        add_reference(outside() / "far.mov", "44444444-4444-4444-8444-444444444444");
        add_reference(outside() / "gone.mov", "55555555-5555-4555-8555-555555555555");
    }
    void add_reference(const fs::path& file, std::string_view id) {
        types::ImportRecord record;
        record.media_id = *utils::Uuid::parse(id);
        record.mode = types::ImportMode::Reference;
        record.original_path = file.string();
        ASSERT_TRUE(types::write_import_record_blocking(root(), record));
    }
    fs::path root() const { return dir_.path() / "film"; }
    fs::path outside() const { return dir_.path() / "elsewhere"; }
    test::ScratchDir dir_{"scan"};
};

TEST_F(Scan, TheTreeHasEveryEntryButTheSidecars) {
    auto tree = scan_root_with_seeds(root(), {});
    ASSERT_TRUE(tree) << tree.error().to_string();
    EXPECT_EQ(tree->path, root().string());
    EXPECT_EQ(tree->relative_path, "");
    EXPECT_EQ(tree->name, "film");
    EXPECT_EQ(tree->kind, types::MediaEntryKind::Directory);
    EXPECT_EQ(names(*tree), (std::vector<std::string>{".orphans", "media", "dangling", "far.mov", "gone.mov",
                                                      "link-dir", "pipe", "Zed.txt"}));

    const auto* media = child(*tree, "media");
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->relative_path, "media");
    const auto media_names = names(*media);
    ASSERT_EQ(media_names.size(), 4u);
    EXPECT_EQ(media_names[0], "deep");
    EXPECT_EQ(child(*media, "deep")->children->size(), 0u);  // its .tavik is skipped
    EXPECT_EQ(media_names[1], "a.mov");
    // Names equal but for case keep the order the folder lists them in.
    auto listed = test::shell_output("cd " + test::shell_quote((root() / "media").string()) +
                                     " && find . -maxdepth 1 -iname b.mov -printf '%f\\n'");
    ASSERT_TRUE(listed);
    EXPECT_EQ(media_names[2] + "\n" + media_names[3] + "\n", *listed);
    EXPECT_EQ(child(*media, "b.mov")->relative_path, "media/b.mov");
    EXPECT_EQ(child(*media, "b.mov")->path, (root() / "media" / "b.mov").string());
    EXPECT_EQ(media->size, 6u);

    const auto* dangling = child(*tree, "dangling");
    EXPECT_EQ(dangling->kind, types::MediaEntryKind::Symlink);
    EXPECT_EQ(dangling->symlink_target, "/nowhere/at/all");
    EXPECT_EQ(dangling->size, 0u);
    struct ::stat own {};
    ::lstat((root() / "dangling").c_str(), &own);
    EXPECT_EQ(dangling->modified, types::metadata_modified_or_epoch(own));

    const auto* link = child(*tree, "link-dir");
    EXPECT_EQ(link->kind, types::MediaEntryKind::Symlink);
    EXPECT_EQ(link->children, std::nullopt);
    struct ::stat target {};
    ::stat(outside().c_str(), &target);
    EXPECT_EQ(link->size, static_cast<std::uint64_t>(target.st_size));
    EXPECT_EQ(child(*tree, "pipe")->kind, types::MediaEntryKind::File);
    EXPECT_EQ(child(*tree, ".orphans")->children->size(), 1u);

    const auto* far = child(*tree, "far.mov");
    EXPECT_FALSE(far->is_in_project_root);
    EXPECT_EQ(far->original_path, (outside() / "far.mov").string());
    EXPECT_EQ(far->size, 9u);
    EXPECT_EQ(far->media_id->to_string(), "44444444-4444-4444-8444-444444444444");
    const auto* gone = child(*tree, "gone.mov");
    EXPECT_TRUE(gone->missing);
    EXPECT_EQ(gone->size, 0u);
    EXPECT_EQ(gone->modified, json::UtcDateTime{});

    std::uint64_t total = 0;
    for (const auto& c : *tree->children) total += c.size;
    EXPECT_EQ(tree->size, total);
}

TEST_F(Scan, FilesAreLabelledAndAFolderThatCannotBeListedFails) {
    types::MediaItem item;
    item.id = *utils::Uuid::parse("66666666-6666-4666-8666-666666666666");
    item.file_path = (root() / "media" / "a.mov").string();
    item.clip_name = "Opening";
    auto tree = scan_root_with_media_items(root(), {item});
    ASSERT_TRUE(tree) << tree.error().to_string();
    const auto* a = child(*child(*tree, "media"), "a.mov");
    EXPECT_EQ(a->media_id, item.id);
    EXPECT_EQ(a->clip_name, "Opening");
    EXPECT_EQ(child(*tree, "Zed.txt")->clip_name, "Zed.txt");
    EXPECT_EQ(child(*tree, "media")->media_id, std::nullopt);
    EXPECT_TRUE(fs::exists(media_bin_index::index_path(root())));

    // A folder that cannot be listed fails with the system's text.
    auto gone_while_walking = read_dir_entries(root(), root() / "no such folder");
    ASSERT_FALSE(gone_while_walking);
    EXPECT_EQ(gone_while_walking.error().to_string(), "IO error: No such file or directory (os error 2)");
}

class ScanCommand : public Scan {
protected:
    void SetUp() override {
        Scan::SetUp();
        state_ = state::app::testing::make_main_state("Film");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(register_scan_commands(dispatcher_));
    }
    void open(const std::string& entry) {
        runtime::block_on([](state::app::AppState& s, std::string e) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(e);
        }(*state_, entry));
    }
    std::string call(const std::string& root) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("scan_project_directory", nlohmann::json{{"root", root}}, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(ScanCommand, OnlyTheOpenProjectsFolderAsSpelledIsScanned) {
    const std::string refused =
        R"(error:{"code":"EditRejected","details":"MediaBin scan no longer belongs to the active project"})";
    EXPECT_EQ(call(root().string()), refused);  // nothing open
    open((root() / ".tavik" / "project.tavik").string());
    fs::create_directory_symlink(root(), dir_.path() / "film link");
    fs::create_directories(dir_.path() / "FILM");
    for (const fs::path& other : {dir_.path() / "film link", root() / "media" / "..", dir_.path() / "FILM"}) {
        EXPECT_EQ(call(other.string()), refused) << other;
    }
    EXPECT_EQ(call((dir_.path() / "missing").string()),
              R"(error:{"code":"Io","details":"Project root is not a directory: )" + (dir_.path() / "missing").string() +
                  R"("})");
    for (const std::string& same : {root().string(), root().string() + "/", (root() / ".").string()}) {
        const std::string answer = call(same);
        ASSERT_TRUE(answer.starts_with("json:")) << same << " " << answer;
        const auto tree = nlohmann::json::parse(answer.substr(5));
        EXPECT_EQ(tree["path"], same);
        EXPECT_EQ(tree["children"].size(), 8u);
    }
}

}  // namespace
}  // namespace tavik::commands::project::scan
