#include "state/session_workspace_resume.hpp"

#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/session_workspace_json.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::state::session_workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;

// The application as the commands see it: windows with real window states,
// everything else set by the test.
class FakeHost : public WorkspaceHost {
public:
    explicit FakeHost(fs::path file) : file_(std::move(file)) {}

    bool background = false;
    bool unclaimed = false;
    std::set<std::string> cli_windows;
    std::set<std::string> gone_windows;
    std::optional<std::string> capture_failure;
    std::optional<std::string> restore_failure;
    std::vector<std::pair<std::vector<RestoreTarget>, bool>> restores;
    Windows open_windows;

    bool in_background() const override { return background; }
    runtime::Task<void> until_foreground() override { co_return; }
    bool owns_window(std::string_view label) const override { return cli_windows.contains(std::string(label)); }
    bool has_unclaimed_launches() const override { return unclaimed; }
    Windows windows() const override { return open_windows; }
    std::expected<fs::path, std::string> workspace_path() const override { return file_; }
    std::optional<std::expected<WindowLayout, std::string>> capture(std::string_view label) override {
        if (gone_windows.contains(std::string(label))) return std::nullopt;
        if (capture_failure) return std::expected<WindowLayout, std::string>(std::unexpected(*capture_failure));
        return WindowLayout{.x = 5, .y = 6, .width = 1000, .height = 700, .visible = true};
    }
    runtime::Task<std::optional<std::string>> restore(std::vector<RestoreTarget> targets,
                                                      bool home_visible) override {
        restores.emplace_back(std::move(targets), home_visible);
        co_return restore_failure;
    }

    // A window whose project is the folder `root` (entry file path), with a
    // catalogue id unless `with_id` is false.
    void open(const std::string& label, const std::optional<fs::path>& root, bool with_id = true,
              bool dirty = false) {
        auto state = app::testing::make_main_state("P");
        runtime::block_on([](app::AppState& s, std::optional<fs::path> r, bool id, bool d) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            if (r) project->project_info.file_path = (*r / ".tavik" / "project.tavik").string();
            project->is_dirty = d;
            if (id) {
                auto pid = co_await s.project.project_id.write();
                *pid = types::project_model::ProjectId::random();
            }
        }(*state, root, with_id, dirty));
        open_windows.emplace_back(label, std::make_shared<ProjectSession>(state));
    }

private:
    fs::path file_;
};

class SessionResume : public ::testing::Test {
protected:
    void SetUp() override {
        reset_resume_state();
        for (const fs::path& root : {a_, b_, c_}) {
            fs::create_directories(root / ".tavik");
            std::ofstream(root / ".tavik" / "project.tavik") << "";
        }
    }
    void TearDown() override { reset_resume_state(); }

    static SessionWindow window(std::string label, const fs::path& project, bool with_layout = true) {
        SessionWindow w;
        w.label = std::move(label);
        w.snapshot.project_path = project.string();
        if (with_layout) w.layout = WindowLayout{.x = 1, .y = 2, .width = 900, .height = 650, .visible = true};
        return w;
    }
    void write_workspace(std::vector<SessionWindow> windows, std::string foreground, bool home_visible = false) {
        SessionWorkspace workspace;
        workspace.windows = std::move(windows);
        workspace.foreground_label = std::move(foreground);
        workspace.home_visible = home_visible;
        ASSERT_TRUE(runtime::block_on(save_at(file(), std::move(workspace))));
    }
    fs::path file() const { return scratch_.path() / "session-workspace.json"; }

    static std::vector<std::string> labels(const SessionWorkspace& workspace) {
        std::vector<std::string> out;
        for (const auto& w : workspace.windows) out.push_back(w.label);
        return out;
    }

    test::ScratchDir scratch_{"session-resume"};
    fs::path a_ = scratch_.path() / "A";
    fs::path b_ = scratch_.path() / "B";
    fs::path c_ = scratch_.path() / "C";
    FakeHost host_{file()};
};

TEST_F(SessionResume, FirstLaunchWithoutAFileResumesNothing) {
    EXPECT_EQ(runtime::block_on(load_session_workspace(host_)), std::nullopt);
    EXPECT_FALSE(restoring());
    EXPECT_TRUE(runtime::block_on(complete_session_workspace_resume(host_)));
    EXPECT_TRUE(resumed());
    EXPECT_TRUE(host_.restores.empty());
}

// Windows for A, B and B again with B open: only A is pending, the whole
// workspace is being restored; completing before A opens fails and keeps
// the state, after A opens it places the windows and later loads offer
// nothing.
TEST_F(SessionResume, OpensWhatIsMissingAndPlacesOnceEverythingIsOpen) {
    write_workspace({window("editor-1", a_), window("editor-2", b_), window("editor-3", b_ / ".tavik")}, "editor-2");
    host_.open("main", b_);

    auto pending = runtime::block_on(load_session_workspace(host_));
    ASSERT_TRUE(pending);
    EXPECT_EQ(labels(*pending), std::vector<std::string>{"editor-1"});
    EXPECT_EQ(pending->foreground_label, "editor-2");
    EXPECT_TRUE(restoring());
    // The new window of A finds its snapshot, also through a trailing "/".
    auto snapshot = load_project_session_snapshot(host_, "editor-4", a_.string() + "/");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->project_path, a_.string());
    EXPECT_EQ(load_project_session_snapshot(host_, "editor-4", std::nullopt), std::nullopt);
    // A reload during the same resume offers the same windows again.
    EXPECT_EQ(labels(*runtime::block_on(load_session_workspace(host_))), std::vector<std::string>{"editor-1"});

    auto early = runtime::block_on(complete_session_workspace_resume(host_));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), kNotFinishedRestoring);
    EXPECT_TRUE(restoring());
    EXPECT_FALSE(resumed());

    host_.open("editor-4", a_);
    ASSERT_TRUE(runtime::block_on(complete_session_workspace_resume(host_)));
    ASSERT_EQ(host_.restores.size(), 1u);
    const auto& [targets, home_visible] = host_.restores.front();
    EXPECT_FALSE(home_visible);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].label, "main");  // B's first saved window is editor-2, the front one
    EXPECT_TRUE(targets[0].foreground);
    EXPECT_EQ(targets[1].label, "editor-4");
    EXPECT_FALSE(targets[1].foreground);
    EXPECT_FALSE(restoring());
    EXPECT_TRUE(resumed());
    EXPECT_EQ(runtime::block_on(load_session_workspace(host_)), std::nullopt);
}

// Of two saved windows of one project, "main" wins even when listed later.
TEST_F(SessionResume, MainIsPendingBeforeAnotherWindowOfTheSameProject) {
    write_workspace({window("editor-1", a_), window("main", a_), window("editor-2", b_)}, "main");
    auto pending = runtime::block_on(load_session_workspace(host_));
    ASSERT_TRUE(pending);
    EXPECT_EQ(labels(*pending), (std::vector<std::string>{"main", "editor-2"}));
}

// A project that a command-line session has open is neither reopened nor
// placed for the user, and its window's snapshot is not handed out.
TEST_F(SessionResume, ProjectsOfCommandLineSessionsStayTheirs) {
    write_workspace({window("main", a_), window("editor-1", b_)}, "editor-1");
    host_.open("editor-7", b_);
    host_.cli_windows = {"editor-7"};
    auto pending = runtime::block_on(load_session_workspace(host_));
    ASSERT_TRUE(pending);
    EXPECT_EQ(labels(*pending), std::vector<std::string>{"main"});
    EXPECT_EQ(pending->foreground_label, "main");
    EXPECT_EQ(load_project_session_snapshot(host_, "editor-7", a_.string()), std::nullopt);
    EXPECT_TRUE(load_project_session_snapshot(host_, "main", a_.string()));

    host_.open("main", a_);
    ASSERT_TRUE(runtime::block_on(complete_session_workspace_resume(host_)));
    ASSERT_EQ(host_.restores.size(), 1u);
    ASSERT_EQ(host_.restores[0].first.size(), 1u);
    EXPECT_EQ(host_.restores[0].first[0].label, "main");
}

TEST_F(SessionResume, APlacementFailureKeepsTheResumeForAnotherTry) {
    write_workspace({window("main", a_)}, "main");
    ASSERT_TRUE(runtime::block_on(load_session_workspace(host_)));
    host_.open("main", a_);
    host_.restore_failure = "no display";
    auto failed = runtime::block_on(complete_session_workspace_resume(host_));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no display");
    EXPECT_TRUE(restoring());
    host_.restore_failure.reset();
    EXPECT_TRUE(runtime::block_on(complete_session_workspace_resume(host_)));
    EXPECT_TRUE(resumed());
}

// The refusals of a save, in the order the command checks them; none of
// them writes the file or freezes.
TEST_F(SessionResume, SaveRefusalsLeaveTheFileAlone) {
    host_.open("main", a_);
    SessionWorkspace workspace;
    workspace.windows = {window("main", a_)};
    workspace.foreground_label = "main";
    auto save = [&](bool terminal) {
        return runtime::block_on(save_session_workspace(host_, workspace, terminal));
    };

    host_.background = true;
    EXPECT_EQ(save(false).error(), kBackgroundLaunch);
    host_.background = false;
    host_.unclaimed = true;
    EXPECT_EQ(save(false).error(), kRestorationInProgress);
    host_.unclaimed = false;
    host_.gone_windows = {"main"};
    EXPECT_EQ(save(false).error(), kWindowDisappeared);
    host_.gone_windows.clear();
    host_.capture_failure = "A minimized window has no saved normal frame";
    EXPECT_EQ(save(false).error(), "A minimized window has no saved normal frame");
    host_.capture_failure.reset();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(CHECKPOINT_FROZEN.load());

    // A terminal save with a dirty project, or one without a path yet, is
    // refused; a plain save right after succeeds. A window without a
    // catalogue project is not checked.
    host_.open("editor-1", b_, true, true);
    EXPECT_EQ(save(true).error(), kRestartUnsaved);
    host_.open_windows.pop_back();
    host_.open("editor-1", std::nullopt, true);
    EXPECT_EQ(save(true).error(), kRestartUnsaved);
    host_.open_windows.pop_back();
    host_.open("editor-1", std::nullopt, false, true);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(save(false));
    EXPECT_TRUE(fs::exists(file()));
}

// The back end measures every window itself; a terminal save freezes, and
// only a release lets the page save again.
TEST_F(SessionResume, SavesMeasureWindowsAndATerminalSaveFreezes) {
    host_.open("main", a_);
    SessionWorkspace workspace;
    workspace.windows = {window("main", a_)};
    workspace.windows[0].layout->x = 999;  // the page's value is never written
    workspace.foreground_label = "main";
    ASSERT_TRUE(runtime::block_on(save_session_workspace(host_, workspace, true)));
    EXPECT_TRUE(CHECKPOINT_FROZEN.load());
    auto stored = read_at(file());
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->windows[0].layout);
    EXPECT_EQ(stored->windows[0].layout->x, 5);
    EXPECT_EQ(runtime::block_on(save_session_workspace(host_, workspace, false)).error(), kCheckpointCommitted);
    release_session_workspace_checkpoint();
    EXPECT_TRUE(runtime::block_on(save_session_workspace(host_, workspace, false)));

    // With every window held by command-line sessions the file lists none.
    host_.cli_windows = {"main"};
    ASSERT_TRUE(runtime::block_on(save_session_workspace(host_, workspace, false)));
    EXPECT_EQ(json::parse(read_text(file())),
              json::parse(R"({"windows":[],"foreground_label":"project-manager","home_visible":true,"next_launch":"restore"})"));
}

// While a resume is in progress a save writes nothing; a terminal one still
// freezes.
TEST_F(SessionResume, SavesDuringAResumeNeverReplaceTheSavedSession) {
    write_workspace({window("main", a_)}, "main");
    const std::string saved = read_text(file());
    ASSERT_TRUE(runtime::block_on(load_session_workspace(host_)));
    host_.open("main", b_);
    SessionWorkspace partial;
    partial.windows = {window("main", b_)};
    partial.foreground_label = "main";
    EXPECT_TRUE(runtime::block_on(save_session_workspace(host_, partial, false)));
    EXPECT_EQ(read_text(file()), saved);
    EXPECT_FALSE(CHECKPOINT_FROZEN.load());
    EXPECT_TRUE(runtime::block_on(save_session_workspace(host_, partial, true)));
    EXPECT_EQ(read_text(file()), saved);
    EXPECT_TRUE(CHECKPOINT_FROZEN.load());
}

TEST_F(SessionResume, CheckpointTargetsAreTheWindowsWithAProject) {
    host_.open("main", std::nullopt, false);
    host_.open("editor-1", a_);
    host_.open("editor-2", b_, false);
    host_.open("editor-3", c_);
    EXPECT_EQ(runtime::block_on(session_workspace_checkpoint_targets(host_)),
              (std::vector<std::string>{"editor-1", "editor-3"}));
    host_.open_windows.erase(host_.open_windows.begin());
    host_.open("main", c_);
    EXPECT_EQ(runtime::block_on(session_workspace_checkpoint_targets(host_))->back(), "main");
    host_.unclaimed = true;
    EXPECT_EQ(runtime::block_on(session_workspace_checkpoint_targets(host_)), std::nullopt);
    host_.unclaimed = false;
    host_.background = true;
    EXPECT_EQ(runtime::block_on(session_workspace_checkpoint_targets(host_)), std::nullopt);
}

}  // namespace
}  // namespace tavik::state::session_workspace
