// Copies into a project folder: byte identity, where a path lies, the reuse
// of a file the project already holds, the staged copy and the command
// through a dispatcher.

#include "commands/project/import_copy.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/dirs.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/audit_lines.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::import_copy {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t inode(const fs::path& path) {
    struct ::stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

types::MediaItem item_at(const fs::path& path) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = path.string();
    return item;
}

class ImportCopy : public ::testing::Test {
protected:
    void SetUp() override {
        testing::audit_log();  // set before anything records
        fs::create_directories(root() / ".tavik");
        write_all(root() / ".tavik" / "project.tavik", "project {}\n");
        fs::create_directories(outside());
    }
    fs::path root() const { return dir_.path() / "film"; }
    fs::path outside() const { return dir_.path() / "elsewhere"; }
    std::size_t staged_files() const {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(root() / ".tavik" / "cache" / "import", ec), end; !ec && it != end;
             it.increment(ec)) {
            ++n;
        }
        return n;
    }
    CopyMediaIntoProjectFolderRequest request(const fs::path& source, std::string name, bool reuse = false,
                                              std::string dir = "") const {
        return {root().string(), std::move(dir), source.string(), std::move(name), reuse};
    }
    test::ScratchDir dir_{"import-copy"};
};

TEST_F(ImportCopy, SameFileContentsComparesBytesOfRegularFiles) {
    const std::string big(3 * kCompareChunk + 17, 'x');
    std::string last_differs = big;
    last_differs.back() = 'y';
    write_all(outside() / "big", big);
    write_all(outside() / "big copy", big);
    write_all(outside() / "big last", last_differs);
    write_all(outside() / "short", big.substr(1));
    write_all(outside() / "empty", "");
    write_all(outside() / "empty too", "");
    fs::create_hard_link(outside() / "big", outside() / "big hard");
    fs::create_symlink(outside() / "big", outside() / "big link");
    fs::create_directories(outside() / "folder");
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"big", "big copy", true},   {"big", "big last", false},    {"big", "short", false},
        {"empty", "empty too", true}, {"big", "big hard", true},     {"big link", "big copy", true},
        {"big", "missing", false},   {"folder", "folder", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_file_contents(outside() / c.a, outside() / c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST_F(ImportCopy, LocationTestsResolveLinksAndKeepOutTheSidecar) {
    write_all(root() / "media" / "a.mov", "a");
    write_all(root() / ".tavik" / "cache" / "x.png", "x");
    write_all(outside() / "b.mov", "b");
    fs::create_symlink(outside() / "b.mov", root() / "media" / "link out.mov");
    fs::create_directory_symlink(root(), outside() / "film link");
    struct Case {
        fs::path path;
        bool copy;
        bool sidecar;
    };
    const Case cases[] = {
        {root() / "media" / "a.mov", true, false},
        {root() / "media" / "." / "a.mov", true, false},
        {root() / ".tavik" / "cache" / "x.png", false, true},
        {root() / ".tavik" / "not yet.png", false, true},   // missing: judged as written
        {outside() / "b.mov", false, false},
        {root() / "media" / "link out.mov", false, false},   // resolves outside
        {outside() / "film link" / "media" / "a.mov", false, false},  // leads with neither spelling
        {root() / "media" / "gone.mov", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_project_copy(root(), c.path), c.copy) << c.path;
        EXPECT_EQ(is_in_sidecar(root(), c.path), c.sidecar) << c.path;
    }
    // The root through a link is the same root.
    EXPECT_TRUE(is_project_copy(outside() / "film link", outside() / "film link" / "media" / "a.mov"));
    EXPECT_TRUE(is_in_sidecar(outside() / "film link", root() / ".tavik" / "cache" / "x.png"));
}

TEST_F(ImportCopy, TheSmallestIdenticalProjectCopyIsReused) {
    write_all(outside() / "source.mov", "same bytes");
    write_all(root() / "b" / "copy.mov", "same bytes");
    write_all(root() / "a" / "copy.mov", "same bytes");
    write_all(root() / "a" / "other.mov", "other bytes");
    write_all(root() / ".tavik" / "ai-studio" / "media" / "copy.mov", "same bytes");
    write_all(outside() / "twin.mov", "same bytes");
    fs::create_hard_link(outside() / "source.mov", root() / "0 hard link.mov");
    const fs::path source = outside() / "source.mov";

    std::vector<types::MediaItem> items{item_at(root() / "b" / "copy.mov"), item_at(root() / "a" / "other.mov"),
                                        item_at(root() / ".tavik" / "ai-studio" / "media" / "copy.mov"),
                                        item_at(outside() / "twin.mov"), item_at(root() / "0 hard link.mov"),
                                        item_at(root() / "a" / "copy.mov")};
    EXPECT_EQ(bin_copy_with_same_bytes(items, source, root()), (root() / "a" / "copy.mov").string());
    std::reverse(items.begin(), items.end());
    EXPECT_EQ(bin_copy_with_same_bytes(items, source, root()), (root() / "a" / "copy.mov").string());
    std::map<std::string, types::MediaItem> by_id;
    for (const auto& item : items) by_id.emplace(item.id.to_string(), item);
    EXPECT_EQ(bin_copy_with_same_bytes(by_id, source, root()), (root() / "a" / "copy.mov").string());
    // Only outside, sidecar and same-file candidates: none.
    EXPECT_EQ(bin_copy_with_same_bytes(std::vector{items[3], items[2], items[1]}, source, root()), std::nullopt);
    EXPECT_EQ(bin_copy_with_same_bytes(std::vector<types::MediaItem>{}, source, root()), std::nullopt);
    // A source that is itself a project copy finds its own item.
    const fs::path inside = root() / "b" / "copy.mov";
    EXPECT_EQ(bin_copy_with_same_bytes(std::vector{item_at(inside)}, inside, root()), inside.string());
}

TEST_F(ImportCopy, CopiesGetFreeNamesAndKeepTheirPermissions) {
    write_all(outside() / "clip.mov", "clip bytes");
    fs::permissions(outside() / "clip.mov", fs::perms(0640));
    write_all(root() / "clip.mov", "clip bytes");

    auto copied = copy_media_into_project_folder_inner(request(outside() / "clip.mov", "../clip.mov"));
    ASSERT_TRUE(copied) << copied.error().to_string();
    const fs::path canonical_root = fs::canonical(root());
    EXPECT_EQ(*copied, (CopyMediaIntoProjectFolderResult{(canonical_root / "clip (2).mov").string(), "clip (2).mov",
                                                         "clip (2).mov", false, true}));
    EXPECT_EQ(read_all(root() / "clip (2).mov"), "clip bytes");
    EXPECT_EQ(fs::status(root() / "clip (2).mov").permissions(), fs::perms(0640));
    EXPECT_EQ(read_all(root() / "clip.mov"), "clip bytes");
    EXPECT_EQ(staged_files(), 0u);
    const auto lines = testing::audit_lines_with("path=" + (canonical_root / "clip (2).mov").string() + " ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("action=bin-copy path=" + (canonical_root / "clip (2).mov").string() + " from=" +
                            (outside() / "clip.mov").string() + " bytes=10"),
              std::string::npos)
        << lines[0];

    auto nested = copy_media_into_project_folder_inner(request(outside() / "clip.mov", "Take: 1?", false, "bins/a"));
    ASSERT_TRUE(nested) << nested.error().to_string();
    EXPECT_EQ(nested->relative_path, "bins/a/Take 1");
    EXPECT_EQ(read_all(root() / "bins" / "a" / "Take 1"), "clip bytes");
}

TEST_F(ImportCopy, ReuseKeepsAnIdenticalFileButNeverSharesTheSource) {
    write_all(outside() / "clip.mov", "clip bytes");
    write_all(root() / "clip.mov", "clip bytes");
    const auto before = inode(root() / "clip.mov");
    auto reused = copy_media_into_project_folder_inner(request(outside() / "clip.mov", "clip.mov", true));
    ASSERT_TRUE(reused) << reused.error().to_string();
    EXPECT_EQ(reused->relative_path, "clip.mov");
    EXPECT_FALSE(reused->made_new_file);
    EXPECT_EQ(inode(root() / "clip.mov"), before);
    EXPECT_FALSE(fs::exists(root() / "clip (2).mov"));

    // A second link of the source at the name becomes a file of its own.
    fs::create_hard_link(outside() / "clip.mov", root() / "linked.mov");
    auto replaced = copy_media_into_project_folder_inner(request(outside() / "clip.mov", "linked.mov", true));
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(replaced->file_name, "linked.mov");
    EXPECT_NE(inode(root() / "linked.mov"), inode(outside() / "clip.mov"));
    EXPECT_EQ(read_all(root() / "linked.mov"), "clip bytes");
    EXPECT_EQ(fs::hard_link_count(outside() / "clip.mov"), 1u);
}

TEST_F(ImportCopy, RefusalsLeaveNothingBehind) {
    write_all(outside() / "clip.mov", "clip bytes");
    fs::create_directory_symlink(outside(), root() / "escape");
    struct Case {
        CopyMediaIntoProjectFolderRequest request;
        std::string error;
    };
    CopyMediaIntoProjectFolderRequest not_root = request(outside() / "clip.mov", "x");
    not_root.project_root = (dir_.path() / "nothing").string();
    const Case cases[] = {
        {not_root, "IO error: Project root is not a directory: " + not_root.project_root},
        {request(outside() / "gone.mov", "x"), "IO error: Source file not found: " + (outside() / "gone.mov").string()},
        {request(outside() / "clip.mov", "x", false, "escape"), "IO error: Destination is outside the project root"},
        {request(outside() / "clip.mov", "x", false, "../up"),
         "IO error: Destination must stay inside the project root and outside .tavik"},
        {request(outside() / "clip.mov", "x", false, ".tavik/cache"),
         "IO error: Destination must stay inside the project root and outside .tavik"},
    };
    for (const Case& c : cases) {
        auto r = copy_media_into_project_folder_inner(c.request);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_FALSE(fs::exists(outside() / "x"));

    // A read that fails half-way: no staging file stays, the audit says why.
    auto failed = copy_media_into_project_folder_inner(request("/proc/self/mem", "mem"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().as<error_kind::Io>(), nullptr) << failed.error().to_string();
    EXPECT_EQ(staged_files(), 0u);
    EXPECT_FALSE(fs::exists(root() / "mem"));
    const auto lines = testing::audit_lines_with("action=import-copy-failed path=/proc/self/mem errno=Some(5) ");
    EXPECT_FALSE(lines.empty());

    // Another holder of the folder in this process: refused at once.
    auto held = acquire_workspace_lifecycle_lock(root());
    ASSERT_TRUE(held);
    auto busy = copy_media_into_project_folder_inner(request(outside() / "clip.mov", "y"));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().to_string(),
              "Edit rejected: This Tavik process is updating this project. Wait for the current operation to "
              "finish, then try again.");
}

TEST_F(ImportCopy, AQuarantinedSourceIsRestoredFirst) {
    write_all(outside() / ".orphans" / "lost.mov", "lost bytes");
    auto copied = copy_media_into_project_folder_inner(request(outside() / "lost.mov", "lost.mov"));
    ASSERT_TRUE(copied) << copied.error().to_string();
    EXPECT_TRUE(copied->restored_from_quarantine);
    EXPECT_EQ(read_all(outside() / "lost.mov"), "lost bytes");
    EXPECT_EQ(read_all(root() / "lost.mov"), "lost bytes");
    EXPECT_FALSE(fs::exists(outside() / ".orphans" / "lost.mov"));
}

class ImportCopyCommand : public ImportCopy {
protected:
    void SetUp() override {
        ImportCopy::SetUp();
        state_ = state::app::testing::make_main_state("Film");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(register_import_copy_commands(dispatcher_));
    }
    void open_project(std::vector<types::MediaItem> items) {
        runtime::block_on([](state::app::AppState& s, std::string entry,
                             std::vector<types::MediaItem> media) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
            project->media_items = std::move(media);
        }(*state_, (root() / ".tavik" / "project.tavik").string(), std::move(items)));
    }
    std::string call(const CopyMediaIntoProjectFolderRequest& r) {
        ipc::testing::Recorder recorder;
        nlohmann::json body = {{"request", nlohmann::json::parse(*json::to_text(r))}};
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("copy_media_into_project_folder", std::move(body),
                                                               "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(ImportCopyCommand, AnswersForTheOpenProjectOnly) {
    write_all(outside() / "clip.mov", "clip bytes");
    EXPECT_EQ(call(request(outside() / "clip.mov", "clip.mov")),
              R"(error:{"code":"EditRejected","details":"no project is open"})");

    write_all(root() / "bin" / "kept.mov", "clip bytes");
    open_project({item_at(root() / "bin" / "kept.mov")});
    CopyMediaIntoProjectFolderRequest other = request(outside() / "clip.mov", "clip.mov");
    other.project_root = outside().string();
    EXPECT_EQ(call(other), R"(error:{"code":"EditRejected","details":"project changed while saving AI Studio media"})");

    EXPECT_EQ(call(request(outside() / "clip.mov", "new.mov", true)),
              R"(json:{"absolute_path":")" + (root() / "bin" / "kept.mov").string() +
                  R"(","relative_path":"bin/kept.mov","file_name":"kept.mov","restored_from_quarantine":false})");
    EXPECT_FALSE(fs::exists(root() / "new.mov"));

    const std::string copied = call(request(outside() / "clip.mov", "new.mov"));
    EXPECT_TRUE(copied.starts_with("json:{\"absolute_path\":")) << copied;
    EXPECT_EQ(read_all(root() / "new.mov"), "clip bytes");
}

}  // namespace
}  // namespace tavik::commands::project::import_copy
