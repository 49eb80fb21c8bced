#pragma once
// A project folder with its history store, the git command line as the
// oracle on it, and a clock the pruning pass can be moved along.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "state/git_repo.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::test {

struct FakeHistoryClock {
    std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::now();
    std::chrono::seconds wall_offset{0};

    void advance(std::chrono::seconds by) { monotonic += by; }
};

class GitStoreTest : public ::testing::Test {
protected:
    GitStoreTest() : scratch_("git-store"), root_(scratch_.path() / "project"), dir_(root_ / ".tavik") {
        std::filesystem::create_directories(root_);
    }

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& dir() const { return dir_; }

    state::HistoryClock clock() {
        auto fake = clock_;
        return state::HistoryClock{
            [fake] { return fake->monotonic; },
            [fake] { return std::chrono::system_clock::now() + fake->wall_offset; }};
    }
    FakeHistoryClock& fake_clock() { return *clock_; }

    std::shared_ptr<state::GitRepo> open() {
        auto store = state::GitRepo::open_or_init(dir_, clock());
        EXPECT_TRUE(store) << (store ? "" : store.error().to_string());
        return store ? *store : nullptr;
    }

    // `command` run by sh in the store folder, git isolated from the user's
    // configuration; nothing when it failed.
    std::optional<std::string> sh(const std::string& command) const {
        return shell_output("cd " + shell_quote(dir_.string()) +
                            " && export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null"
                            " GIT_AUTHOR_NAME=Tester GIT_AUTHOR_EMAIL=tester@example.invalid"
                            " GIT_COMMITTER_NAME=Tester GIT_COMMITTER_EMAIL=tester@example.invalid && " +
                            command + " 2>/dev/null");
    }
    std::optional<std::string> git(const std::string& args) const { return sh("git " + args); }
    std::string git_line(const std::string& args) const { return sh_line("git " + args); }
    // The output of `command` without its final line breaks.
    std::string sh_line(const std::string& command) const {
        auto out = sh(command);
        EXPECT_TRUE(out) << command;
        std::string text = out.value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    void expect_fsck_clean() const { EXPECT_TRUE(git("fsck --full --no-dangling")) << "git fsck failed"; }

    void write(const std::string& relative, const std::string& bytes) const {
        const auto path = dir_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::optional<std::string> read(const std::string& relative) const {
        std::ifstream in(dir_ / relative, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Commits `bytes` at `path` (removes it without bytes) on `branch`
    // through the command line, branching from `from` when given, and goes
    // back to HEAD's branch. Answers the new commit.
    std::string cli_commit(const std::string& branch, const std::string& path,
                           const std::optional<std::string>& bytes, const std::string& from = {}) {
        const std::string back = git_line("symbolic-ref --short HEAD");
        EXPECT_TRUE(git("checkout -q " + (from.empty() ? branch : "-b " + branch + " " + from))) << branch;
        if (bytes) {
            write(path, *bytes);
        } else {
            std::filesystem::remove(dir_ / path);
        }
        EXPECT_TRUE(git("add -A -- " + shell_quote(path) + " && git commit -q -m " + shell_quote("edit " + path)));
        const std::string id = git_line("rev-parse HEAD");
        EXPECT_TRUE(git("checkout -q " + back));
        return id;
    }

    // Makes every loose object look `seconds` old.
    void age_objects(long seconds) const {
        const auto when = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
        const struct timespec stamp{std::chrono::system_clock::to_time_t(when), 0};
        const struct timespec times[2] = {stamp, stamp};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / ".git" / "objects")) {
            if (entry.is_regular_file()) ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
        }
    }

private:
    ScratchDir scratch_;
    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::shared_ptr<FakeHistoryClock> clock_ = std::make_shared<FakeHistoryClock>();
};

}  // namespace tavik::test
