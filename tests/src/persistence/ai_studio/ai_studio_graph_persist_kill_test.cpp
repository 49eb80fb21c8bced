// A window persisting its AI Studio graph killed part way: another process
// (this test program, re-run as a child) persists two graphs in turn until it
// is SIGKILLed, and the graph file it leaves is always one of them whole.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "persistence/ai_studio/ai_studio_graph_save.hpp"
#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

extern char** environ;

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGraphKillChildRoot = "TAVIK_TEST_GRAPH_PERSIST_CHILD_ROOT";

// Two graphs of different lengths, large enough that a write takes a while;
// a file holding part of each is neither.
std::string graph_kill_version(char which) {
    const std::size_t length = which == 'a' ? (3u << 20) : (2u << 20);
    return std::string("{\"version\": \"") + which + "\", \"padding\": \"" + std::string(length, which) + "\"}";
}

fs::path graph_kill_entry(const fs::path& root) { return root / ".tavik" / "project.tavik"; }

// Run only as the child of the test below: persists the two graphs in turn
// until it is killed.
TEST(GraphPersistKillChild, PersistsTwoGraphsInTurnUntilKilled) {
    const char* variable = std::getenv(kGraphKillChildRoot);
    if (variable == nullptr || *variable == '\0') GTEST_SKIP() << "run as a child of the kill test";
    const fs::path root = variable;
    auto state = state::app::testing::make_main_state("film");
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }
        auto mode = co_await s.project.storage_mode.write();
        *mode = state::app::ProjectStorageMode::InlineWorkspace;
    }(*state, graph_kill_entry(root).string()));
    const std::string versions[] = {graph_kill_version('a'), graph_kill_version('b')};
    for (std::size_t i = 0;; ++i) {
        auto persisted = runtime::block_on(persist_graph_with_cached_refs(*state, versions[i % 2]));
        ASSERT_TRUE(persisted) << persisted.error().to_string();
    }
}

class GraphPersistKill : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir_ = v;
        fs::create_directories(dir_.path() / "run");
        fs::permissions(dir_.path() / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
        fs::create_directories(root() / ".tavik");
        std::ofstream(graph_kill_entry(root())) << "project {\n    width: 1920\n}\n";
    }
    void TearDown() override {
        if (saved_runtime_dir_) ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::path root() const { return dir_.path() / "film"; }

    // This program again, with only the child test and its output dropped.
    pid_t spawn_child() {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string filter = "--gtest_filter=GraphPersistKillChild.*";
        char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        ::setenv(kGraphKillChildRoot, root().c_str(), 1);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
        ::unsetenv(kGraphKillChildRoot);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    test::ScratchDir dir_{"graph-persist-kill"};
    std::optional<std::string> saved_runtime_dir_;
};

TEST_F(GraphPersistKill, AKilledPersistLeavesTheOldGraphOrTheNewWhole) {
    const fs::path graph = graph_path_for_root(root());
    const std::string a = graph_kill_version('a');
    const std::string b = graph_kill_version('b');
    for (int round = 0; round < 6; ++round) {
        const pid_t child = spawn_child();
        ASSERT_GT(child, 0);
        // The child is writing once the file stands (each round after the
        // first finds the previous round's file and is killed mid-loop).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool exited = false;
        while (!fs::exists(graph) && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(exited) << "the child ended before it was killed";
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 41 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " status " << status;
        ASSERT_TRUE(fs::exists(graph)) << "round " << round;
        const std::string left = test::read_text(graph);
        EXPECT_TRUE(left == a || left == b) << "round " << round << ": " << left.size() << " bytes, starting "
                                            << left.substr(0, 16);
    }
}

}  // namespace
}  // namespace tavik::commands::project
