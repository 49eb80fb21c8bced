#include "ai_studio/ai_studio_source_snapshot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>
#include <vector>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::ai_studio_source_snapshot {
namespace {

namespace fs = std::filesystem;

// A project folder with its workspace lock held, and a folder of outside
// files to take in.
class SourceSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(outside);
        auto lock = project::acquire_workspace_lifecycle_lock(root);
        ASSERT_TRUE(lock) << lock.error().to_string();
        locks.push_back(std::move(*lock));
    }
    fs::path media() const { return fs::canonical(root) / ".tavik" / "ai-studio" / "media"; }
    SnapshotRequest request(fs::path source, std::optional<std::string> workspace = std::nullopt,
                            bool bin_item = false) const {
        return {std::move(source), root, root, std::move(workspace), bin_item};
    }
    Result<fs::path> snapshot(const SnapshotRequest& r) const { return snapshot_source_into(r, locks); }
    std::vector<fs::path> files_in(const fs::path& folder) const {
        std::vector<fs::path> out;
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_regular_file()) out.push_back(e.path());
        }
        return out;
    }
    static std::string rejection(const Result<fs::path>& r) {
        if (r) return "ok";
        const auto* refused = r.error().as<error_kind::EditRejected>();
        return refused != nullptr ? refused->reason : r.error().to_string();
    }

    test::ScratchDir scratch{"source-snapshot"};
    fs::path root = scratch.path() / "project";
    fs::path outside = scratch.path() / "outside";
    std::vector<project::WorkspaceLifecycleLock> locks;
};

TEST_F(SourceSnapshot, CopiesUnderAFreshNameWithASafeExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"photo.JPG", "JPG"},          {"clip.tar.gz", "gz"},   {"noext", "bin"},
        {"a.abcdefghijklmnopq", "bin"}, {"a.abcdefghijklmnop", "abcdefghijklmnop"}, {"a.p-g", "bin"},
    };
    for (const auto& [name, extension] : cases) {
        test::write_text(outside / name, "content of " + name);
        auto copy = snapshot(request(outside / name));
        ASSERT_TRUE(copy) << name << ": " << copy.error().to_string();
        EXPECT_EQ(copy->parent_path(), media() / "sources");
        const std::regex form("snapshot-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\." +
                              extension);
        EXPECT_TRUE(std::regex_match(copy->filename().string(), form)) << *copy;
        EXPECT_EQ(test::read_text(*copy), "content of " + name);
    }
    test::write_text(outside / "empty.png", "");
    auto empty = snapshot(request(outside / "empty.png"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST_F(SourceSnapshot, ASnapshotOfTheTargetIsItselfAndAnotherWorkspaceGetsACopy) {
    test::write_text(outside / "in.png", "P");
    auto first = snapshot(request(outside / "in.png", "w1", true));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->parent_path(), media() / "sources" / "workspaces" / "w1");
    EXPECT_EQ(snapshot(request(*first, "w1", true)), *first);
    auto other = snapshot(request(*first, "w2", true));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->parent_path(), media() / "sources" / "workspaces" / "w2");
    EXPECT_EQ(test::read_text(*other), "P");
}

TEST_F(SourceSnapshot, WorkspacePicturesMustBeTheProjectsOwn) {
    const std::string snapshot_name = "snapshot-0b9d7f60-2c1e-4c55-9d1f-3f7a2b4c5d6e";
    const std::pair<fs::path, bool> cases[] = {
        {media() / "results" / "r1.webp", true},
        {media() / "results" / "r1.mp4", false},
        {media() / "sources" / "web-1.gif", true},
        {media() / "sources" / (snapshot_name + ".png"), true},
        {media() / "sources" / (snapshot_name + ".gif"), false},
        {media() / "frames" / "f1.png", false},
        {outside / "a.png", false},
    };
    for (const auto& [source, accepted] : cases) {
        test::write_text(source, "x");
        auto copy = snapshot(request(source, "w1"));
        EXPECT_EQ(copy.has_value(), accepted) << source << ": " << rejection(copy);
        if (!accepted) {
            EXPECT_EQ(rejection(copy), "Workspace picture must be a project-owned web picture, attachment snapshot, "
                                       "or generated still");
        }
    }
    // A media bin item may come from anywhere; a link to an owned still may not.
    EXPECT_TRUE(snapshot(request(outside / "a.png", "w1", true)));
    fs::create_symlink(media() / "results" / "r1.webp", media() / "results" / "link.webp");
    EXPECT_EQ(rejection(snapshot(request(media() / "results" / "link.webp", "w1"))),
              "Workspace picture must be a project-owned web picture, attachment snapshot, or generated still");
}

TEST_F(SourceSnapshot, RefusalsLeaveNoFileBehind) {
    test::write_text(outside / "a.png", "A");
    fs::create_directories(outside / "folder");
    EXPECT_EQ(rejection(snapshot(request(outside / "a.png", "../w"))), "Workspace ID contains unsafe path characters");
    EXPECT_EQ(rejection(snapshot(request(outside / "a.png", std::string(129, 'w'), true))),
              "Workspace ID contains unsafe path characters");
    EXPECT_EQ(rejection(snapshot(request(outside / "folder"))), "AI Studio input must be a regular file");
    ::mkfifo((outside / "fifo").c_str(), 0600);
    EXPECT_EQ(rejection(snapshot(request(outside / "fifo"))), "AI Studio input must be a regular file");

    SnapshotRequest moved = request(outside / "a.png");
    moved.expected_root = outside;
    EXPECT_EQ(rejection(snapshot(moved)), "project changed while snapshotting AI Studio input");

    auto unlocked = snapshot_source_into(request(outside / "a.png"), {});
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error(), TavikError::io("no lifecycle lock held for " + fs::canonical(root).string()));

    // The workspaces folder as a link out of the project.
    fs::create_directories(media() / "sources");
    fs::create_directory_symlink(outside, media() / "sources" / "workspaces");
    EXPECT_EQ(rejection(snapshot(request(outside / "a.png", "w1", true))),
              "AI Studio Workspace source directory must not be a symbolic link");
    fs::remove(media() / "sources" / "workspaces");
    fs::create_directories(media() / "sources" / "workspaces");
    fs::create_directory_symlink(outside, media() / "sources" / "workspaces" / "w9");
    EXPECT_EQ(rejection(snapshot(request(outside / "a.png", "w9", true))),
              "AI Studio snapshot directory must not be a symbolic link");
    EXPECT_EQ(files_in(outside).size(), 1u);  // a.png (and the fifo, which is no regular file)
    EXPECT_TRUE(files_in(media() / "sources").empty());
}

TEST_F(SourceSnapshot, ASourceThatGrowsWhileCopiedIsRefused) {
    // A source far larger than one copy buffer, appended to while the copy
    // runs; whichever moment the append lands in, the copy cannot match.
    const fs::path source = outside / "growing.mov";
    test::write_text(source, std::string(std::size_t{64} << 20, 'v'));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            std::ofstream(source, std::ios::binary | std::ios::app) << 'g';
        }
    });
    // Give the writer a moment to start before the copy begins.
    while (fs::file_size(source) == std::uintmax_t{64} << 20) std::this_thread::yield();
    // A copy can only pass while the writer happens to stand still for all
    // of it (a copy that then is a true one); a few tries make a refusal
    // certain on any machine.
    std::string refusal;
    for (int attempt = 0; attempt < 5 && refusal.empty(); ++attempt) {
        const auto before = files_in(media() / "sources");
        auto copy = snapshot(request(source));
        if (!copy) {
            refusal = rejection(copy);
            EXPECT_EQ(files_in(media() / "sources"), before);
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(refusal, "AI Studio input changed while copying; retry with a stable file");
}

TEST_F(SourceSnapshot, AWorkspaceSnapshotIsAnsweredUnderTheRootThePageKnows) {
    fs::create_directory_symlink(root, scratch.path() / "alias");
    test::write_text(outside / "in.png", "P");
    SnapshotRequest r = request(outside / "in.png", "w1", true);
    r.expected_root = scratch.path() / "alias";
    auto answered = snapshot_workspace_source_locked(r, locks);
    ASSERT_TRUE(answered) << answered.error().to_string();
    EXPECT_EQ(answered->parent_path(), scratch.path() / "alias" / ".tavik" / "ai-studio" / "media" / "sources" /
                                           "workspaces" / "w1");
    EXPECT_EQ(test::read_text(*answered), "P");
    EXPECT_EQ(fs::canonical(*answered).parent_path(), media() / "sources" / "workspaces" / "w1");
}

TEST(SnapshotNames, OwnedNamesPicturesAndCloudErrors) {
    EXPECT_TRUE(owned_snapshot_name("snapshot-0b9d7f60-2c1e-4c55-9d1f-3f7a2b4c5d6e.png"));
    EXPECT_FALSE(owned_snapshot_name("snapshot-nope.png"));
    EXPECT_FALSE(owned_snapshot_name("photo.png"));
    EXPECT_TRUE(picture_extension("a.JPEG"));
    EXPECT_TRUE(picture_extension("a.webp"));
    EXPECT_FALSE(picture_extension("a.gif"));
    EXPECT_EQ(source_read_error("/c/a.png", {ETIMEDOUT, std::system_category()}).to_string(),
              "Cloud file not downloaded: /c/a.png");
    EXPECT_NE(source_read_error("/c/a.png", {ENOENT, std::system_category()}).as<error_kind::Io>(), nullptr);
}

}  // namespace
}  // namespace tavik::commands::ai_studio_source_snapshot
