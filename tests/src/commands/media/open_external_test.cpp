// open_in_default_app through the dispatcher, with a stand-in `xdg-open`
// first in PATH that records the URI it was given and stays running until
// the test lets it go: the command must answer while the opener still runs.

#include "commands/media/open_external.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_until.hpp"

namespace tavik::commands::media::open_external {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class OpenInDefaultApp : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(scratch_.path());
        root_ = base_ / "Film";
        fs::create_directories(root_ / ".tavik");
        fs::create_directories(base_ / "bin");
        // The opener writes its arguments, then waits to be released (or for
        // its folder to go, so that none outlives the test).
        put(base_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (base_ / "opened").string() +
                                             "'\nwhile [ ! -e '" + (base_ / "release").string() + "' ] && [ -d '" +
                                             base_.string() + "' ]; do sleep 0.05; done\n");
        fs::permissions(base_ / "bin" / "xdg-open", fs::perms::owner_all);
        state_ = state::app::testing::make_main_state("Film");
        set_entry((root_ / ".tavik" / "project.tavik").string());
        sessions_->main_session = std::make_shared<state::ProjectSession>(state_);
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(sessions_));
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override { put(base_ / "release", ""); }

    void set_entry(std::optional<std::string> entry) {
        runtime::block_on([](state::app::AppState& s, std::optional<std::string> path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(*state_, std::move(entry)));
    }
    std::string open(const fs::path& path) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("open_in_default_app", nlohmann::json{{"path", path.string()}}, "main", &app_, recorder)));
        const std::string got = ipc::testing::show(recorder.wait());
        if (!got.starts_with("error:")) return got;
        const json error = json::parse(got.substr(6));
        return error["code"].get<std::string>() + ": " + error["details"].get<std::string>();
    }
    // The URI the stand-in was handed, once it has run.
    std::string opened() {
        if (!test::wait_until_true([&] { return slurp(base_ / "opened").ends_with("\n"); })) return "";
        std::string uri = slurp(base_ / "opened");
        uri.pop_back();
        fs::remove(base_ / "opened");
        return uri;
    }

    test::ScratchDir scratch_{"open-external"};
    fs::path base_;
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(OpenInDefaultApp, StartsTheOpenerWithTheCanonicalUriAndDoesNotWait) {
    const test::ScopedEnv path("PATH", (base_ / "bin").string() + ":/usr/bin:/bin");
    const fs::path movie = root_ / "Cut one.mp4";
    put(movie, "not really a movie");
    fs::create_directories(root_ / "Links");
    fs::create_symlink(movie, root_ / "Links" / "movie.mp4");

    // The stand-in is still waiting for its release when the answer comes.
    EXPECT_EQ(open(root_ / "Links" / "movie.mp4"), "json:null");
    EXPECT_EQ(opened(), "file://" + root_.string() + "/Cut%20one.mp4");
    EXPECT_FALSE(fs::exists(base_ / "release"));

    // With no folder project open, another project's managed folder is no
    // concern of this window.
    const fs::path elsewhere = base_ / "Other" / ".tavik" / "note.txt";
    fs::create_directories(elsewhere.parent_path());
    put(elsewhere, "x");
    set_entry(std::nullopt);
    EXPECT_EQ(open(elsewhere), "json:null");
    EXPECT_EQ(opened(), "file://" + elsewhere.string());
}

TEST_F(OpenInDefaultApp, RefusesTheManagedFolderMissingFilesAndPrograms) {
    const test::ScopedEnv path("PATH", (base_ / "bin").string() + ":/usr/bin:/bin");
    const fs::path managed = root_ / ".tavik" / "project.tavik";
    put(managed, "{}");
    fs::create_symlink(managed, root_ / "entry.json");
    const fs::path tool = root_ / "tool";
    put(tool, "\x7f" "ELF");
    fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    put(root_ / "run.sh", "echo hi\n");
    put(root_ / "notes", "#!/usr/bin/python3\nprint(1)\n");
    put(root_ / "app.desktop", "[Desktop Entry]\nExec=xterm\n");
    put(root_ / "Setup.EXE", "MZ");

    const std::string tavik = "EditRejected: cannot open files inside the project's .tavik/ directory: ";
    const std::string program = "EditRejected: cannot open programs or scripts: ";
    const struct {
        fs::path path;
        std::string answer;
    } cases[] = {
        {managed, tavik + managed.string()},
        {root_ / "entry.json", tavik + (root_ / "entry.json").string()},  // a link into .tavik/
        {root_ / "missing.mov", "EditRejected: file not found: " + (root_ / "missing.mov").string()},
        {tool, program + tool.string()},
        {root_ / "run.sh", program + (root_ / "run.sh").string()},
        {root_ / "notes", program + (root_ / "notes").string()},
        {root_ / "app.desktop", program + (root_ / "app.desktop").string()},
        {root_ / "Setup.EXE", program + (root_ / "Setup.EXE").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(open(c.path), c.answer) << c.path;
    EXPECT_FALSE(fs::exists(base_ / "opened"));
}

TEST_F(OpenInDefaultApp, AnOpenerThatCannotStartIsReported) {
    const test::ScopedEnv path("PATH", (base_ / "empty").string());
    put(root_ / "a.txt", "x");
    EXPECT_EQ(open(root_ / "a.txt"),
              "Io: failed to open file: failed to launch default application: No such file or directory");
}

}  // namespace
}  // namespace tavik::commands::media::open_external
