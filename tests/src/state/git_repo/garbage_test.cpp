#include "state/git_repo/garbage.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "state/git_repo.hpp"
#include "state/git_repo/helpers.hpp"
#include "src/state/git_repo/store_fixture.hpp"
#include "utils/log.hpp"

namespace tavik::state {
namespace {

namespace fs = std::filesystem;
using test::GitStoreTest;
using namespace std::chrono_literals;

class GitGarbageTest : public GitStoreTest {
protected:
    std::string count_loose() const {
        const std::string out = git_line("count-objects -v");
        const auto at = out.find("count: ");
        return out.substr(at + 7, out.find('\n', at) - at - 7);
    }
    void set_age(const std::string& id, long seconds) const {
        const auto path = dir() / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
        const auto when = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
        const struct timespec stamp{std::chrono::system_clock::to_time_t(when), 0};
        const struct timespec times[2] = {stamp, stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    bool has_object(const std::string& id) const { return git("cat-file -e " + id).has_value(); }
};

TEST_F(GitGarbageTest, AmendedSavesAreFoldedOutOfTheReflogsAndPruned) {
    auto store = open();
    ASSERT_TRUE(store);
    const std::string branch = git_line("symbolic-ref --short HEAD");
    write("project.tavik", "v1\n");
    const auto first = store->commit_changes("Save", CommitKind::UserEdit);
    ASSERT_TRUE(first && *first);
    write("project.tavik", "v2\n");
    const auto second = store->amend_last("Save");
    ASSERT_TRUE(second);
    write("project.tavik", "v3\n");
    const auto third = store->amend_last("Save");
    ASSERT_TRUE(third);

    for (const auto& log_name : {std::string("HEAD"), branch}) {
        const std::string reflog = git_line("reflog show --format=%H " + log_name);
        EXPECT_NE(reflog.find(third->id), std::string::npos) << log_name;
        EXPECT_EQ(reflog.find((*first)->id), std::string::npos) << log_name;
        EXPECT_EQ(reflog.find(second->id), std::string::npos) << log_name;
    }
    EXPECT_EQ(git_line("reflog show --format=%gs HEAD"), "commit: Save\ncommit (initial): Initial commit");
    expect_fsck_clean();
    // Replaced objects younger than the grace period are still there.
    EXPECT_TRUE(has_object((*first)->id));

    const int before = std::stoi(count_loose());
    age_objects(120);
    fake_clock().advance(61s);
    write("project.tavik", "v4\n");
    const auto fourth = store->amend_last("Save");
    ASSERT_TRUE(fourth);
    for (const auto* replaced : {&(*first)->id, &second->id, &third->id}) EXPECT_FALSE(has_object(*replaced));
    EXPECT_LT(std::stoi(count_loose()), before);
    EXPECT_EQ(git_line("rev-list --count HEAD"), "2");
    EXPECT_EQ(git_line("show HEAD:project.tavik"), "v4");
    expect_fsck_clean();
}

TEST_F(GitGarbageTest, PassesAreSpacedAndSpareYoungObjects) {
    struct Case {
        std::chrono::seconds gap;
        long age;
        bool survives;
    };
    const Case cases[] = {
        {20s, 100, true},   // no pass due yet
        {70s, 100, false},  // a second pass, and the object is old enough
        {70s, 10, true},    // a second pass, but within the grace period
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap.count() << "s, age " << c.age << "s");
        fs::remove_all(dir());
        auto store = open();
        ASSERT_TRUE(store);
        write("project.tavik", "a\n");
        ASSERT_TRUE(store->commit_changes("Save", CommitKind::UserEdit));
        ASSERT_TRUE(store->amend_last("Save"));  // the first amend of an opening always prunes

        const std::string dangling = sh_line("printf unreachable | git hash-object -w --stdin");
        set_age(dangling, c.age);
        fake_clock().advance(c.gap);
        write("project.tavik", "b\n");
        ASSERT_TRUE(store->amend_last("Save"));
        EXPECT_EQ(has_object(dangling), c.survives);
    }
}

TEST_F(GitGarbageTest, ObjectsOnlyAReflogNamesSurvive) {
    auto store = open();
    ASSERT_TRUE(store);
    write("project.tavik", "a\n");
    ASSERT_TRUE(store->commit_changes("Save", CommitKind::UserEdit));
    // A commit of its own tree that only the reflog of "side" still names.
    const std::string side = sh_line(
        "B=$(printf 'only in a reflog' | git hash-object -w --stdin) && "
        "T=$(printf '100644 blob %s\\tonly.txt\\n' $B | git mktree) && "
        "S=$(echo side | git commit-tree $T -p HEAD) && "
        "git update-ref -m ahead refs/heads/side $S && git update-ref -m back refs/heads/side HEAD && echo $S");
    ASSERT_EQ(side.size(), 40u);
    age_objects(120);
    fake_clock().advance(61s);
    write("project.tavik", "b\n");
    ASSERT_TRUE(store->amend_last("Save"));
    EXPECT_TRUE(has_object(side));
    EXPECT_EQ(git_line("show " + side + ":only.txt"), "only in a reflog");
    expect_fsck_clean();
}

TEST_F(GitGarbageTest, ReachableSetHoldsTheIndexAndReflogsButNotDanglingObjects) {
    ASSERT_TRUE(open());
    const std::string staged =
        sh_line("I=$(printf 'only in the index' | git hash-object -w --stdin) && "
                "git update-index --add --cacheinfo 100644,$I,staged.txt && echo $I");
    const std::string dangling = sh_line("printf nobody | git hash-object -w --stdin");
    const std::string side = sh_line(
        "S=$(echo side | git commit-tree 'HEAD^{tree}' -p HEAD) && "
        "git update-ref -m ahead refs/heads/kept $S && git update-ref -m back refs/heads/kept HEAD && echo $S");

    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, dir().c_str()), 0);
    git_detail::RepositoryPtr repo(raw);
    auto reachable = git_detail::reachable_objects(raw);
    ASSERT_TRUE(reachable);
    EXPECT_TRUE(reachable->contains(staged));
    EXPECT_TRUE(reachable->contains(side));
    EXPECT_TRUE(reachable->contains(git_line("rev-parse HEAD")));
    EXPECT_TRUE(reachable->contains(git_line("rev-parse HEAD^{tree}")));
    EXPECT_FALSE(reachable->contains(dangling));
}

class GitRecoveryTest : public GitStoreTest {
protected:
    static constexpr const char* kGraph = "ai-studio/space-graph.json";

    // Commits the graph and force-adds the given files, which the ignore
    // file keeps out of ordinary saves.
    void commit_with_media(const std::string& graph, const std::vector<std::string>& media) {
        write(kGraph, graph);
        std::string add = "add " + std::string(kGraph);
        for (const auto& path : media) {
            write(path, "bytes of " + path);
            add += " " + test::shell_quote(path);
        }
        ASSERT_TRUE(git(add + " -f && git commit -q -m media"));
    }
};

TEST_F(GitRecoveryTest, DeletedGraphComesBackFromHistory) {
    auto store = open();
    ASSERT_TRUE(store);
    write(kGraph, R"({"nodes":[1]})");
    ASSERT_TRUE(store->commit_changes("Save", CommitKind::UserEdit).value());
    store.reset();
    fs::remove(dir() / kGraph);

    log::Capture capture;
    ASSERT_TRUE(open());
    EXPECT_EQ(read(kGraph), git_line(std::string("show HEAD:") + kGraph));
    EXPECT_EQ(capture.with_message("restored AI Studio graph deleted by legacy variation checkout").size(), 1u);
    const auto summary = capture.with_message("recovered AI Studio artifacts from internal Git history");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].field("restored"), "1");

    // A graph on disk is the user's, whatever history holds.
    write(kGraph, R"({"nodes":[2]})");
    ASSERT_TRUE(open());
    EXPECT_EQ(read(kGraph), R"({"nodes":[2]})");
}

TEST_F(GitRecoveryTest, OnlyMediaTheGraphNamesIsRestoredAndOnlyInsideTheMediaFolder) {
    ASSERT_TRUE(open());
    const std::string absolute = (dir() / "ai-studio/media/thumbs/b.png").string();
    const std::string graph = R"({"nodes":[{"filePath":"${PROJECT}/ai-studio/media/a.png"},)"
                              R"({"deep":[{"thumbnailPath":")" + absolute + R"("}]},)"
                              R"({"filePath":"${PROJECT}/ai-studio/media/../../escape.txt"},)"
                              R"({"filePath":"${PROJECT}/ai-studio/media/x/../../../escape.txt"},)"
                              R"({"filePath":"${PROJECT}/other/c.png"},)"
                              R"({"label":"${PROJECT}/ai-studio/media/d.png"}]})";
    const std::vector<std::string> media = {"ai-studio/media/a.png", "ai-studio/media/thumbs/b.png",
                                            "ai-studio/media/d.png", "other/c.png", "escape.txt"};
    commit_with_media(graph, media);
    for (const auto& path : media) fs::remove(dir() / path);

    ASSERT_TRUE(open());
    for (const char* restored : {"ai-studio/media/a.png", "ai-studio/media/thumbs/b.png"}) {
        EXPECT_EQ(read(restored), git_line(std::string("show HEAD:") + restored)) << restored;
    }
    for (const char* kept_out : {"ai-studio/media/d.png", "other/c.png", "escape.txt"}) {
        EXPECT_FALSE(fs::exists(dir() / kept_out)) << kept_out;
    }
    EXPECT_FALSE(fs::exists(root() / "escape.txt"));
}

TEST_F(GitRecoveryTest, SymlinkedMediaFolderIsNeverWrittenThrough) {
    ASSERT_TRUE(open());
    commit_with_media(R"({"filePath":"${PROJECT}/ai-studio/media/a.png"})", {"ai-studio/media/a.png"});
    fs::remove_all(dir() / "ai-studio/media");
    const fs::path outside = root().parent_path() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, dir() / "ai-studio/media");

    ASSERT_TRUE(open());
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(GitRecoveryTest, NewFilesAreWrittenOnlyWhereNothingIs) {
    fs::create_directories(dir() / "ai-studio/media");
    write("ai-studio/media/old.png", "old");
    write("project.tavik", "p");
    fs::create_directories(root() / "elsewhere");
    fs::create_directory_symlink(root() / "elsewhere", dir() / "ai-studio/linked");
    fs::create_symlink(root() / "elsewhere/target.png", dir() / "ai-studio/media/dangling.png");
    struct Case {
        const char* path;
        bool written;
    };
    const Case cases[] = {
        {"ai-studio/media/new/deeper/n.png", true},
        {"ai-studio/media/old.png", false},
        {"ai-studio/media/dangling.png", false},
        {"ai-studio/linked/x.png", false},
        {"project.tavik/x.png", false},
        {"../x.png", false},
        {"ai-studio/./x.png", false},
        {"ai-studio/media/..", false},
    };
    for (const auto& c : cases) {
        auto written = git_detail::write_new_project_file(dir(), c.path, "new bytes");
        ASSERT_TRUE(written) << c.path << ": " << written.error().to_string();
        EXPECT_EQ(*written, c.written) << c.path;
    }
    EXPECT_EQ(read("ai-studio/media/new/deeper/n.png"), "new bytes");
    EXPECT_EQ(read("ai-studio/media/old.png"), "old");
    EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
    EXPECT_FALSE(fs::exists(root() / "x.png"));
    for (const auto& entry : fs::recursive_directory_iterator(dir() / "ai-studio")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

TEST_F(GitRecoveryTest, KilledRecoveryLeavesNoTornFile) {
    ASSERT_TRUE(open());
    commit_with_media(R"({"filePath":"${PROJECT}/ai-studio/media/big.bin"})", {});
    // A large file, so that a kill lands during the write some of the time.
    std::string big(8 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    write("ai-studio/media/big.bin", big);
    ASSERT_TRUE(git("add -f ai-studio/media/big.bin && git commit -q -m big"));
    const fs::path target = dir() / "ai-studio/media/big.bin";

    for (int delay_us : {0, 2000, 8000, 20000, 60000}) {
        fs::remove(target);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = GitRepo::open_or_init(dir());
            ::_exit(store ? 0 : 1);
        }
        ::usleep(static_cast<useconds_t>(delay_us));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (fs::exists(target)) {
            EXPECT_EQ(fs::file_size(target), big.size()) << "after " << delay_us << "us";
        }
    }
    fs::remove(target);
    ASSERT_TRUE(open());
    EXPECT_EQ(read("ai-studio/media/big.bin"), big);
}

}  // namespace
}  // namespace tavik::state
