#include "commands/local_video_tasks.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/local_video_generate.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "local_models/jobs.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "local_models/local_video_state.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/local_models/store_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_video_tasks {
namespace {

namespace fs = std::filesystem;
namespace jobs = local_models::jobs;
using local_video_context::CatalogueReads;
using local_video_context::ProjectId;
using local_video_context::Scoped;
using local_video_context::ScopeSources;
using local_video_context::SessionIdentity;
using namespace ipc::testing;
using namespace std::chrono_literals;

constexpr const char* kTaskServer = "https://tavik.example";
const std::string kTaskDevice = "0123456789abcdef0123456789abcdef";

std::string local_task_id(int n) {
    std::string uuid = "2f1c6d0e-8a4b-4c3d-9e2f-1a2b3c4d5e00";
    uuid.back() = "0123456789abcdef"[n % 16];
    return "local-" + kTaskDevice + "-" + uuid;
}

class OneWindowSession : public ipc::ProjectSessionsView {
public:
    explicit OneWindowSession(std::shared_ptr<state::ProjectSession> session) : session_(std::move(session)) {}
    std::shared_ptr<state::ProjectSession> for_window(std::string_view) const override { return session_; }
    std::string foreground_label() const override { return "main"; }

private:
    std::shared_ptr<state::ProjectSession> session_;
};

// A window with a registered project open, stand-in catalogue and identity
// around it, a real journal of this device in the library's data folder and
// the task commands on a dispatcher of their own, with short waits.
class LocalVideoTaskCommands : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(root_ / ".tavik" / "renders");
        fs::create_directories(elsewhere_);
        root_ = fs::canonical(root_);
        elsewhere_ = fs::canonical(elsewhere_);
        open_in_window(project_);
        fs::create_directories(data_ / "jobs");
        local_models::test::write_file(data_ / "jobs" / "device_id", kTaskDevice);
        app_.managed().manage(state_);
        app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<OneWindowSession>(session_));
        server_.lock_auth = [this] { return auth_.lock(); };
        server_.base_url = [this]() -> runtime::Task<std::string> { co_return kTaskServer; };
        auto services = [this](const ipc::IpcCall&) -> Scoped<TaskReadServices> {
            TaskReadServices quick;
            quick.sources = sources();
            quick.server = server_;
            quick.timing = {10s, 10ms};
            quick.stream_interval = 20ms;
            return quick;
        };
        ASSERT_TRUE(register_local_video_task_commands(dispatcher_, services));
    }

    void open_in_window(ProjectId opened) {
        runtime::block_on([](state::app::AppState& s, ProjectId id, std::string entry) -> runtime::Task<void> {
            { *co_await s.project.project_id.write() = id; }
            (co_await s.project.project.write())->project_info.file_path = std::move(entry);
        }(session_->state(), opened, (root_ / ".tavik" / "project.tavik").string()));
    }

    ScopeSources sources() {
        ScopeSources sources;
        sources.account_epoch = [this] { return epoch_ ? epoch_() : std::uint64_t{3}; };
        sources.open_catalogue = [this]() -> Scoped<CatalogueReads> {
            CatalogueReads reads;
            reads.registered_location = [this](const ProjectId&) -> Scoped<std::optional<fs::path>> { return root_; };
            reads.sync_binding = [this](const ProjectId&) -> Scoped<CatalogueReads::Binding> { return binding_; };
            reads.team_id = [this](const ProjectId&) -> Scoped<std::optional<std::string>> { return team_; };
            return reads;
        };
        sources.meta_project_id = [this](const fs::path&) -> std::optional<std::string> {
            return project_.to_string();
        };
        sources.session_identity = [this]() -> runtime::Task<std::optional<SessionIdentity>> {
            if (!binding_.account_id) co_return std::nullopt;
            co_return SessionIdentity{*binding_.account_id, kTaskServer};
        };
        sources.verified_team_authority = [](const ProjectId& id, std::string_view account, std::string_view server) {
            return project::project_sync::current_session_verified_team_authority(id, account, server);
        };
        return sources;
    }

    std::string call(const std::string& command, nlohmann::json body) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, std::move(body), "main", &app_, recorder)));
        return show(recorder.wait());
    }
    std::string call_task(const std::string& command, const std::string& id) {
        return call(command, {{"taskId", id}});
    }

    jobs::LocalJobOwner local_owner() const { return {project_.to_string(), std::nullopt, std::nullopt}; }
    jobs::LocalJob job(int n, const std::string& status, std::optional<jobs::LocalJobOwner> owner = std::nullopt) const {
        jobs::LocalJob job;
        job.record.task_id = local_task_id(n);
        job.record.type = "video";
        job.record.status = status;
        job.record.progress = 0.25;
        job.record.created_at = "2026-12-01T10:00:00.000Z";
        job.record.updated_at = "2026-12-01T10:00:00.000Z";
        job.project_root = root_.string();
        job.owner = owner.value_or(local_owner());
        return job;
    }
    void put(const jobs::LocalJob& job) const {
        // Atomically, as the journal writes: a stream may be reading it.
        ASSERT_TRUE(jobs::write_atomic(data_ / "jobs" / (job.record.task_id + ".json"), jobs::encode_job(job).value()));
    }
    // Opened before active tasks are written, since opening fails them.
    void open_journal() { ASSERT_TRUE(state_->jobs()); }

    std::vector<Emitted> events_of(const std::string& id) const {
        std::vector<Emitted> of;
        for (auto& e : app_.emitted()) {
            if (e.payload.value("task_id", "") == id) of.push_back(e);
        }
        return of;
    }
    bool done_seen(const std::string& id) const {
        for (const auto& e : events_of(id)) {
            if (e.event == "gen-task-done") return true;
        }
        return false;
    }
    // Registering succeeds only once the task's stream has left the registry.
    bool stream_ended(const std::string& id) {
        if (!state_->start_stream(id)) return false;
        state_->end_stream(id);
        return true;
    }
    static bool eventually(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    tavik::test::ScratchDir scratch_{"local-video-tasks"};
    fs::path root_ = scratch_.path() / "project";
    fs::path elsewhere_ = scratch_.path() / "elsewhere";
    fs::path data_ = scratch_.path() / "local-video";
    ProjectId project_ = ProjectId::random();
    std::shared_ptr<state::ProjectSession> session_ =
        std::make_shared<state::ProjectSession>(state::app::testing::make_main_state());
    std::shared_ptr<local_models::LocalVideoState> state_ = std::make_shared<local_models::LocalVideoState>(data_);
    CatalogueReads::Binding binding_;
    std::optional<std::string> team_;
    std::function<std::uint64_t()> epoch_;
    runtime::AsyncMutex auth_;
    local_video_read::AdmissionServer server_;
    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(LocalVideoTaskCommands, GetTaskAnswersOnlyATaskTheWindowMayRead) {
    open_journal();
    put(job(1, "running"));
    put(job(3, "running", jobs::LocalJobOwner{project_.to_string(), "user-2", kTaskServer}));

    const std::string shown = call_task("local_video_get_task", local_task_id(1));
    ASSERT_TRUE(shown.starts_with("json:")) << shown;
    const auto record = nlohmann::json::parse(shown.substr(5));
    EXPECT_EQ(record["task_id"], local_task_id(1));
    EXPECT_EQ(record["status"], "running");
    EXPECT_EQ(record.size(), 12U);

    EXPECT_TRUE(call_task("local_video_get_task", local_task_id(2)).starts_with("error:\"Cannot read local journal"));
    EXPECT_EQ(call_task("local_video_get_task", local_task_id(3)),
              "error:" + json_string("Local task belongs to a different project, account, or server"));
    EXPECT_EQ(call_task("local_video_get_task", "../../etc/passwd"), "error:" + json_string("Malformed local task ID"));
}

TEST_F(LocalVideoTaskCommands, ATeamProjectWithoutTeamAuthorityIsRefusedByEveryCommand) {
    binding_ = {std::string("user-1"), std::string(kTaskServer)};
    team_ = "team-9";
    open_journal();
    put(job(1, "completed", jobs::LocalJobOwner{project_.to_string(), "user-1", kTaskServer}));
    const std::string refused = "error:" + json_string("Team project authority must be restored before accessing local tasks");
    for (const char* command : {"local_video_get_task", "local_video_get_file_url", "local_video_stream_task"}) {
        EXPECT_EQ(call_task(command, local_task_id(1)), refused) << command;
    }
    EXPECT_EQ(call("local_video_resolve_result", {{"taskId", local_task_id(1)}, {"expectedProjectRoot", root_.string()}}),
              refused);
    const nlohmann::json slots = {{{"graphNodeId", "node"}, {"graphResultId", "out"}}};
    EXPECT_EQ(call("local_video_find_correlated_tasks", {{"expectedProjectRoot", root_.string()}, {"slots", slots}}), refused);
    EXPECT_TRUE(stream_ended(local_task_id(1))) << "a refused stream is never registered";
}

TEST_F(LocalVideoTaskCommands, ResultFilesAreHandedOutOnlyWhenCompleteAndInsideTheProject) {
    local_models::test::write_file(root_ / ".tavik" / "renders" / "take.mp4", "video");
    local_models::test::write_file(elsewhere_ / "take.mp4", "video");
    open_journal();
    auto with_result = [&](int n, const std::string& status, const fs::path& file) {
        auto entry = job(n, status);
        entry.record.result_url = file.string();
        put(entry);
        return local_task_id(n);
    };
    const fs::path inside = root_ / ".tavik" / "renders" / "take.mp4";
    const std::string done = with_result(1, "completed", inside);
    struct Case {
        const char* name;
        std::string task_id;
        std::string shown;
    };
    const Case cases[] = {
        {"inside", done, "json:" + json_string(inside.string())},
        {"still running", with_result(2, "running", inside), "error:" + json_string("Local result is not complete")},
        {"outside the project", with_result(3, "completed", elsewhere_ / "take.mp4"),
         "error:" + json_string("Local result is outside its owning project")},
        {"deleted", with_result(4, "completed", root_ / "gone.mp4"),
         "error:" + json_string("Local result file is unavailable")},
        {"no result", [&] { put(job(5, "completed")); return local_task_id(5); }(),
         "error:" + json_string("Local result is unavailable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call_task("local_video_get_file_url", c.task_id), c.shown);
        EXPECT_EQ(call("local_video_resolve_result", {{"taskId", c.task_id}, {"expectedProjectRoot", root_.string()}}), c.shown);
    }
}

TEST_F(LocalVideoTaskCommands, ResolveResultChecksTheNamedProjectBeforeAnyAdmission) {
    const fs::path file = root_ / ".tavik" / "renders" / "take.mp4";
    local_models::test::write_file(file, "video");
    fs::create_directory_symlink(root_, scratch_.path() / "project-link");
    open_journal();
    auto entry = job(1, "completed");
    entry.record.result_url = file.string();
    put(entry);
    auto foreign = entry;
    foreign.record.task_id = local_task_id(2);
    foreign.owner = {project_.to_string(), "user-2", kTaskServer};
    put(foreign);

    auto resolve = [&](const std::string& id, const fs::path& root) {
        return call("local_video_resolve_result", {{"taskId", id}, {"expectedProjectRoot", root.string()}});
    };
    EXPECT_EQ(resolve(local_task_id(1), scratch_.path() / "project-link"), "json:" + json_string(file.string()));
    EXPECT_EQ(resolve(local_task_id(1), elsewhere_), "error:" + json_string("Local result belongs to a different project"));
    EXPECT_EQ(resolve(local_task_id(1), scratch_.path() / "missing"),
              "error:" + json_string("Local result project is unavailable"));
    EXPECT_TRUE(resolve(local_task_id(7), root_).starts_with("error:\"Cannot read local journal"));
    EXPECT_EQ(resolve(local_task_id(2), root_),
              "error:" + json_string("Local result belongs to a different account or server"));
}

TEST_F(LocalVideoTaskCommands, AStreamFollowsItsTaskUntilItEndsAndTwoCallsStartOne) {
    open_journal();
    const std::string id = local_task_id(1);
    put(job(1, "running"));
    EXPECT_EQ(call_task("local_video_stream_task", id), "json:null");
    EXPECT_EQ(call_task("local_video_stream_task", id), "json:null");
    ASSERT_TRUE(eventually([&] { return events_of(id).size() >= 3; }));
    EXPECT_FALSE(done_seen(id));

    auto cancelled = job(1, "cancelled");
    cancelled.record.error = "cancelled";
    put(cancelled);
    ASSERT_TRUE(eventually([&] { return done_seen(id); }));
    ASSERT_TRUE(eventually([&] { return stream_ended(id); }));
    const auto events = events_of(id);
    ASSERT_GE(events.size(), 2U);
    const auto& last = events.back();
    const auto& before = events[events.size() - 2];
    EXPECT_EQ(last.event, "gen-task-done");
    EXPECT_EQ(last.payload, (nlohmann::json{{"task_id", id}, {"ok", false}, {"error", "cancelled"}}));
    EXPECT_EQ(before.event, "gen-task-progress");
    EXPECT_EQ(before.payload, (nlohmann::json{{"task_id", id},
                                              {"status", "cancelled"},
                                              {"progress", 0.25},
                                              {"progress_message", nullptr},
                                              {"result_url", nullptr},
                                              {"error", "cancelled"}}));
    int done = 0;
    for (const auto& e : events) {
        EXPECT_TRUE(e.label.empty()) << "told to every window";
        if (e.event == "gen-task-done") ++done;
    }
    EXPECT_EQ(done, 1) << "one stream for the two calls";

    // Once ended, the page may start it again: a finished task tells it once.
    const auto seen = events.size();
    EXPECT_EQ(call_task("local_video_stream_task", id), "json:null");
    ASSERT_TRUE(eventually([&] { return events_of(id).size() == seen + 2 && stream_ended(id); }));
    EXPECT_EQ(events_of(id).back().event, "gen-task-done");
}

TEST_F(LocalVideoTaskCommands, AStreamStopsSilentlyWhenTheWindowOpensAnotherProject) {
    open_journal();
    const std::string id = local_task_id(1);
    put(job(1, "running"));
    EXPECT_EQ(call_task("local_video_get_task", id).substr(0, 5), "json:");
    EXPECT_EQ(call_task("local_video_stream_task", id), "json:null");
    ASSERT_TRUE(eventually([&] { return !events_of(id).empty(); }));

    open_in_window(ProjectId::random());
    ASSERT_TRUE(eventually([&] { return stream_ended(id); }));
    EXPECT_FALSE(done_seen(id));
    EXPECT_EQ(call_task("local_video_stream_task", id), "error:" + json_string("Local task project identity changed"));

    // Back in a window of the task's project, a new call follows it again.
    open_in_window(project_);
    put(job(1, "failed"));
    EXPECT_EQ(call_task("local_video_stream_task", id), "json:null");
    ASSERT_TRUE(eventually([&] { return done_seen(id) && stream_ended(id); }));
}

TEST_F(LocalVideoTaskCommands, FindCorrelatedTasksAnswersTheSlotsOfTheWindowsProject) {
    auto slotted = job(1, "completed");
    slotted.record.params = nlohmann::json{{"graph_node_id", "node-1"}, {"graph_result_id", "out"}};
    put(slotted);
    auto find = [&](const fs::path& root, const nlohmann::json& slots) {
        return call("local_video_find_correlated_tasks", {{"expectedProjectRoot", root.string()}, {"slots", slots}});
    };
    const nlohmann::json slots = {{{"graphNodeId", "node-1"}, {"graphResultId", "out"}},
                                  {"node-2", "out"},
                                  {{"graphNodeId", "node-1"}, {"graphResultId", "out"}}};
    EXPECT_EQ(find(root_, slots),
              "json:" + nlohmann::json::array({{{"taskId", local_task_id(1)}, {"graphNodeId", "node-1"},
                                                {"graphResultId", "out"}}})
                            .dump());
    EXPECT_EQ(find(elsewhere_, slots), "error:" + json_string("Local recovery project changed"));
    EXPECT_EQ(find(scratch_.path() / "missing", slots), "error:" + json_string("Local recovery project is unavailable"));
    EXPECT_EQ(find(root_, nlohmann::json::array()),
              "error:" + json_string("Local task lookup requires 1 through 128 slots"));
    const std::string unknown = find(root_, {{{"graphNodeId", "n"}, {"graphResultId", "r"}, {"extra", 1}}});
    EXPECT_NE(unknown.find("unknown field"), std::string::npos) << unknown;

    // An account epoch that moved between the two captures.
    int reads = 0;
    epoch_ = [&reads] { return ++reads > 2 ? std::uint64_t{4} : std::uint64_t{3}; };
    EXPECT_EQ(find(root_, slots), "error:" + json_string("Local recovery access was superseded"));
}

TEST_F(LocalVideoTaskCommands, CancelEndsAnActiveTaskAndRaisesItsExecutionFlag) {
    open_journal();
    put(job(1, "running"));
    put(job(2, "completed"));
    put(job(3, "pending", jobs::LocalJobOwner{project_.to_string(), "user-2", kTaskServer}));
    put(job(4, "assigned"));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    state_->register_execution(local_task_id(1), flag);
    auto status_of = [&](int n) {
        const std::string shown = call_task("local_video_get_task", local_task_id(n));
        return shown.starts_with("json:") ? nlohmann::json::parse(shown.substr(5))["status"].get<std::string>() : shown;
    };

    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(1)), "json:null");
    EXPECT_EQ(status_of(1), "cancelled");
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(1)), "json:null") << "cancelled stays cancelled";
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(2)),
              "error:" + json_string("Local task is already completed"));
    EXPECT_EQ(status_of(2), "completed");
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(3)),
              "error:" + json_string("Local task belongs to a different project, account, or server"));

    // The account moved between the two captures: nothing is changed.
    int reads = 0;
    epoch_ = [&reads] { return ++reads > 2 ? std::uint64_t{4} : std::uint64_t{3}; };
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(4)),
              "error:" + json_string("Local task cancellation was superseded"));
    epoch_ = nullptr;
    EXPECT_EQ(status_of(4), "assigned");
    EXPECT_TRUE(call("local_video_cancel_task", nlohmann::json::object()).find("taskId") != std::string::npos);
}

TEST_F(LocalVideoTaskCommands, TeamProjectCancelNeedsRestoredAuthority) {
    binding_ = {std::string("user-1"), std::string(kTaskServer)};
    team_ = "team-9";
    open_journal();
    put(job(1, "running", jobs::LocalJobOwner{project_.to_string(), "user-1", kTaskServer}));
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(1)),
              "error:" + json_string("Team project authority must be restored before accessing local tasks"));
}

TEST_F(LocalVideoTaskCommands, CorrelationTakesAtMost128Slots) {
    open_journal();
    const nlohmann::json slot = {{"graphNodeId", "node"}, {"graphResultId", "out"}};
    auto find = [&](std::size_t count) {
        return call("local_video_find_correlated_tasks",
                    {{"expectedProjectRoot", root_.string()}, {"slots", std::vector<nlohmann::json>(count, slot)}});
    };
    EXPECT_EQ(find(1), "json:[]");
    EXPECT_EQ(find(128), "json:[]");
    EXPECT_EQ(find(129), "error:" + json_string("Local task lookup requires 1 through 128 slots"));
}

// A team project through the process's authority table: a read waits
// while the authority is pending and goes on once it is verified; cancel
// needs it verified; once revoked every command is refused.
TEST_F(LocalVideoTaskCommands, ATeamProjectFollowsItsAuthorityFromPendingToVerifiedToRevoked) {
    namespace authority = project::project_sync;
    binding_ = {std::string("user-1"), std::string(kTaskServer)};
    team_ = "team-9";
    open_journal();
    const jobs::LocalJobOwner team_owner{project_.to_string(), "user-1", kTaskServer};
    put(job(1, "running", team_owner));
    put(job(2, "completed", team_owner));
    const std::string refused =
        "error:" + json_string("Team project authority must be restored before accessing local tasks");

    authority::mark_team_authority_verified_if_current(project_, authority::begin_team_authority_flight(project_),
                                                       "user-1", kTaskServer);
    const std::uint64_t flight = authority::begin_team_authority_flight(project_);
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(1)), refused) << "pending is not enough to cancel";
    Recorder waiting;
    const nlohmann::json args{{"taskId", local_task_id(1)}};
    ASSERT_TRUE(dispatcher_.invoke(make_call("local_video_get_task", args, "main", &app_, waiting)));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(authority::mark_team_authority_verified_if_current(project_, flight, "user-1", kTaskServer));
    const std::string got = show(waiting.wait());
    ASSERT_TRUE(got.starts_with("json:")) << got;
    EXPECT_EQ(nlohmann::json::parse(got.substr(5))["status"], "running");

    EXPECT_EQ(call_task("local_video_stream_task", local_task_id(2)), "json:null");
    ASSERT_TRUE(eventually([&] { return done_seen(local_task_id(2)) && stream_ended(local_task_id(2)); }));
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(1)), "json:null");
    EXPECT_EQ(call_task("local_video_cancel_task", local_task_id(2)),
              "error:" + json_string("Local task is already completed"));

    authority::clear_team_authority_verification(project_);
    for (const char* command : {"local_video_get_task", "local_video_get_file_url", "local_video_stream_task",
                                "local_video_cancel_task"}) {
        EXPECT_EQ(call_task(command, local_task_id(1)), refused) << command;
    }
}

TEST_F(LocalVideoTaskCommands, CreatingATaskIsRefusedOnThisPlatform) {
    ASSERT_TRUE(local_video_generate::register_local_video_generate_commands(dispatcher_));
    const nlohmann::json request = {{"expectedProjectRoot", root_.string()}, {"modelId", "local:m"}, {"prompt", "a cat"},
                                    {"width", 640}, {"height", 360}, {"frames", 49}};
    const std::string unmanaged = call("local_video_create_task", {{"request", request}});
    EXPECT_NE(unmanaged.find("serverClient"), std::string::npos) << unmanaged;
    auto client = server::TavikServerClient::create(server::ServerConfig{kTaskServer, ""});
    ASSERT_TRUE(client);
    app_.managed().manage(std::make_shared<server::TavikServerClient>(std::move(*client)));
    EXPECT_EQ(call("local_video_create_task", {{"request", request}}),
              "error:" + json_string("Local model execution requires a supported Windows x86-64 app"));
    for (const auto& entry : fs::directory_iterator(data_ / "jobs")) {
        EXPECT_NE(entry.path().extension(), ".json") << "no task was created: " << entry.path();
    }
}

}  // namespace
}  // namespace tavik::commands::local_video_tasks
