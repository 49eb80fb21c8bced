// Copying a personal project into a team against the product-server
// stand-in: the source's five statuses, the copy with its frozen files,
// uploads and progress, a copy killed part way (another process, SIGKILLed
// while an upload is held) resumed from its stored intent, retries of
// another request or account refused, sign-out stopping the copy, a copy
// with nothing to upload, and the private modes of the copy area.

#include "persistence/team_copy/team_copy.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project/team_copy_commands.hpp"
#include "server/identity_cache.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "support/file_text.hpp"
#include "support/product_server/team_copy_routes.hpp"
#include "support/scoped_env.hpp"
#include "support/wait_until.hpp"
#include "utils/hash.hpp"

extern char** environ;

namespace tavik::commands::project::team_copy {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using canvas_history_testing::kProject;
using canvas_history_testing::kProjectText;
using nlohmann::json;
using types::project_model::DocumentKind;

constexpr const char* kCopyChildEnv = "TAVIK_TEAM_COPY_CHILD";
const std::string kTarget = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

json copy_generated_output(const std::string& id, const std::string& url) {
    return {{"id", id},          {"kind", "image"}, {"taskId", "t-" + id}, {"url", url},
            {"status", "completed"}, {"error", nullptr}, {"createdAt", 1}};
}

// A private draft whose one generator node made `outputs`.
json workspace_with_outputs(const std::string& workspace_id, json outputs) {
    json doc = canvas_history_testing::workspace_document(workspace_id, "Board", {"p1"});
    doc["pages"][0]["graph"]["nodes"] = {
        {{"id", "n1"}, {"kind", "image-generator"}, {"title", ""}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10},
         {"data",
          {{"prompt", "p"},
           {"referenceIds", json::array()},
           {"results", json::array()},
           {"attempts", {{{"id", "a1"}, {"createdAt", 1}, {"request", {{"prompt", "p"}}}, {"outputs", outputs}}}}}}}};
    return doc;
}

mode_t copy_area_mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::string sha256_text(const std::string& bytes) {
    utils::Sha256 hasher;
    hasher.update(std::string_view(bytes));
    return utils::hex(hasher.finish());
}

// The child's side: "<catalogue data folder>\n<server>\n<token>\n<source>\n<target>".
TEST(TeamCopyChild, Role) {
    const char* task = std::getenv(kCopyChildEnv);
    if (task == nullptr) GTEST_SKIP() << "runs only as the child of TeamCopy.AKilledCopyResumesFromItsIntent";
    std::istringstream in(task);
    std::string data_dir, base_url, token, source, target;
    std::getline(in, data_dir);
    std::getline(in, base_url);
    std::getline(in, token);
    std::getline(in, source);
    std::getline(in, target);
    ipc::testing::FakeApp app;
    auto catalog = state::LocalProjectCatalog::initialize(data_dir);
    if (!catalog.available()) std::_Exit(2);
    app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
    auto client = server::TavikServerClient::create(server::ServerConfig{base_url, ""});
    if (!client) std::_Exit(3);
    client->set_access_token(token);
    auto copied = runtime::block_on(
        copy_personal_project(app, *client, TeamCopyRequest{source, target, "team-1", "Copy", {}, {}}));
    // The parent kills this process while an upload is held.
    std::_Exit(copied ? 4 : 5);
}

class TeamCopy : public tavik::commands::testing::ServerCommandFixture {
protected:
    void SetUp() override {
        start(&team_copy_commands::register_team_copy_commands);
        sign_in("tok-a", "acct-a");
        routes_ = test::StandInTeamCopy::install(stand_in_);
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog())));
        root_ = catalog_.data_dir().parent_path() / "project";
        test::write_text(root_ / ".tavik/project.tavik", "{}");
        const json settings = {{"version", 1}, {"name", "Canvas"}};
        ASSERT_TRUE(repo::create_keyed_document(*catalog_.repository(), kProject,
                                                types::project_model::DocumentId::random(),
                                                DocumentKind::ProjectSettings, "", 1, settings,
                                                repo::state_content_hash(settings).value()));
    }

    // Generated results inside the project, each referred to by a workspace.
    void add_results(const std::vector<std::pair<std::string, std::string>>& files) {
        json outputs = json::array();
        for (const auto& [name, bytes] : files) {
            test::write_text(root_ / ".tavik/ai-studio/results" / name, bytes);
            outputs.push_back(copy_generated_output(name, "${PROJECT}/ai-studio/results/" + name));
        }
        const std::string key = "ws-" + std::to_string(++workspaces_);
        const json state = workspace_with_outputs(key, outputs);
        ASSERT_TRUE(repo::create_keyed_document(*catalog_.repository(), kProject,
                                                types::project_model::DocumentId::random(),
                                                DocumentKind::CanvasWorkspace, key, 4, state,
                                                repo::state_content_hash(state).value()));
    }
    void set_sync(std::optional<std::string> account, std::optional<std::string> origin) {
        repo::SqliteProjectSync sync(catalog_.repository());
        const auto mode = account ? repo::ProjectSyncMode::synced(*account) : repo::ProjectSyncMode::local_only();
        std::optional<std::string_view> o;
        if (origin) o = *origin;
        auto set = sync.set_project_sync_mode(kProject, mode, o);
        ASSERT_TRUE(set) << set.error().to_string();
    }
    json copy_args(std::string name = "Copy", std::string target = kTarget) const {
        return {{"sourceProjectId", kProjectText}, {"projectId", target}, {"teamId", "team-1"}, {"name", name}};
    }
    Result<json> copy_directly(TeamCopyRequest request, CopyClock clock = {}) {
        return runtime::block_on(copy_personal_project(app_, *client_, std::move(request), std::move(clock)));
    }
    fs::path area() const { return fs::path(data_home_.path()) / "tavik" / "project-copy-intents"; }
    std::vector<json> progress() const {
        std::vector<json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == "tavik://project-copy-progress") out.push_back(e.payload);
        }
        return out;
    }
    // The error object of a failed answer, null for any other answer.
    static json error_of(const std::string& answer) {
        if (!answer.starts_with("error:")) return nullptr;
        return json::parse(answer.substr(6), nullptr, false);
    }
    static json error_json(const std::string& text) { return {{"code", "ProjectRepository"}, {"details", text}}; }
    std::size_t puts() const {
        std::size_t n = 0;
        for (const auto& r : stand_in_.recorded()) n += r.method == "PUT";
        return n;
    }

    canvas_history_testing::CanvasHistoryCatalog catalog_{"team-copy"};
    test::ScratchDir data_home_{"team-copy-home"};
    test::ScopedEnv data_env_{"XDG_DATA_HOME", data_home_.path().string()};
    std::shared_ptr<test::StandInTeamCopy> routes_;
    fs::path root_;
    int workspaces_ = 0;
    pid_t child_ = -1;

    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ServerCommandFixture::TearDown();
    }
};

TEST_F(TeamCopy, TheSourceStatuses) {
    const auto status = [&](const std::string& id) {
        return call("get_personal_project_copy_status", {{"sourceProjectId", id}});
    };
    EXPECT_EQ(status("cccccccc-cccc-4ccc-8ccc-cccccccccccc"), answered({{"status", "ready"}}));
    // Never synced: the server decides.
    EXPECT_EQ(status(kProjectText), answered({{"status", "local_snapshot"}}));
    stand_in_.put_project(kProjectText, "acct-a");
    EXPECT_EQ(status(kProjectText), answered({{"status", "ready"}}));
    set_sync("acct-b", stand_in_.base_url());
    EXPECT_EQ(status(kProjectText), answered({{"status", "different_account"}}));
    set_sync("acct-a", "https://elsewhere.example");
    EXPECT_EQ(status(kProjectText), answered({{"status", "different_server"}}));
    set_sync("acct-a", stand_in_.base_url());
    EXPECT_EQ(status(kProjectText), answered({{"status", "ready"}}));
    catalog_.make_team_owned("team-9");
    EXPECT_EQ(status(kProjectText), answered({{"status", "team_project"}}));
    EXPECT_TRUE(status("not-a-uuid").starts_with("error:")) << status("not-a-uuid");
}

TEST_F(TeamCopy, ALocalCopyFreezesUploadsAndReportsProgress) {
    const std::string big(3 * 1024 * 1024 + 5, 'b');
    add_results({{"a.png", "picture a"}, {"big.mp4", big}});
    add_results({{"again.png", "picture a"}});  // the same content, stored once
    ::umask(022);
    // A clock that moves 250 ms at every look: every read of the upload
    // may report.
    auto now = std::make_shared<std::atomic<long long>>(0);
    CopyClock clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(*now += 250)); };
    auto ack = copy_directly(TeamCopyRequest{kProjectText, kTarget, "team-1", "  Copy  ", "acct-a", std::nullopt},
                             clock);
    ASSERT_TRUE(ack) << ack.error().to_string();
    EXPECT_EQ((*ack)["project_id"], kTarget);
    EXPECT_EQ((*ack)["sync_state"], "ready");

    // What reached the server: each file once, digest and length checked.
    const auto stored = routes_->files(kTarget);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at(sha256_text("picture a")), "picture a");
    EXPECT_EQ(stored.at(sha256_text(big)), big);
    ASSERT_EQ(routes_->copy_requests().size(), 1u);
    const json body = routes_->copy_requests()[0];
    EXPECT_EQ(body["local_only"], true);
    EXPECT_EQ(body["name"], "Copy");
    EXPECT_EQ(body["team_id"], "team-1");
    EXPECT_EQ(body["local_snapshot"]["settings"]["kind"], "project-settings");
    EXPECT_EQ(body["local_snapshot"]["workspaces"].size(), 2u);
    ASSERT_EQ(body["local_snapshot"]["files"].size(), 2u);
    // The server learns each file's record and stored name, not where this
    // user's data folder lies.
    for (const json& file : body["local_snapshot"]["files"]) {
        EXPECT_EQ(file["path"], file["metadata"]["sha256"]);
    }
    const auto put = stand_in_.recorded("PUT", "/v0/projects/" + kTarget + "/team-copy-files/" + sha256_text(big));
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].header("Content-Type"), "video/mp4");
    EXPECT_EQ(put[0].header("Authorization"), "Bearer tok-a");
    EXPECT_EQ(put[0].query_param("team_id"), "team-1");

    // Progress: preparing, a report before and after each file, the
    // throttled ones while the large file streams, finalizing.
    const auto events = progress();
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events.front()["phase"], "preparing");
    EXPECT_EQ(events.front()["totalFiles"], 0);
    EXPECT_EQ(events.back()["phase"], "finalizing");
    const std::uint64_t total = 9 + big.size();
    EXPECT_EQ(events.back()["bytesSent"], total);
    EXPECT_EQ(events.back()["completedFiles"], 2);
    EXPECT_EQ(events.back()["serverOrigin"], stand_in_.base_url());
    EXPECT_EQ(events.back()["user"], "acct-a");
    std::uint64_t last = 0;
    std::size_t during = 0;
    for (const json& e : events) {
        if (e["phase"] != "uploading") continue;
        EXPECT_EQ(e["totalBytes"], total);
        EXPECT_GE(e["bytesSent"].get<std::uint64_t>(), last);
        last = e["bytesSent"].get<std::uint64_t>();
        during += e["bytesSent"] != 0 && e["bytesSent"] != 9 && e["bytesSent"] != total;
    }
    EXPECT_GE(during, 2u) << "no report while the large file streamed";

    // The copy area is the user's alone.
    EXPECT_EQ(copy_area_mode(area()), 0700u);
    EXPECT_EQ(copy_area_mode(area() / (kTarget + "-files")), 0700u);
    EXPECT_EQ(copy_area_mode(area() / (kTarget + ".json")), 0600u);
    const json intent = json::parse(test::read_text(area() / (kTarget + ".json")));
    EXPECT_EQ(intent["name"], "Copy");
    EXPECT_EQ(intent["account_id"], "acct-a");
    ASSERT_EQ(intent["local_files"].size(), 2u);
    EXPECT_EQ(fs::path(intent["local_files"][0]["path"].get<std::string>()).parent_path(), area() / (kTarget + "-files"));

    // With a clock that stands still only the reports around each file remain.
    const std::size_t before = progress().size();
    CopyClock frozen_clock = [] { return std::chrono::steady_clock::time_point(); };
    ASSERT_TRUE(copy_directly(TeamCopyRequest{kProjectText, kTarget, "team-1", "Copy", {}, {}}, frozen_clock));
    EXPECT_EQ(progress().size() - before, 1u + 2u * 2u + 1u);
}

TEST_F(TeamCopy, AKilledCopyResumesFromItsIntent) {
    add_results({{"1.png", "one"}, {"2.png", "two"}});
    add_results({{"3.jpg", "three"}, {"4.webp", "four"}});
    routes_->hold_upload_after(2);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(std::string(kCopyChildEnv) + "=")) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kCopyChildEnv) + "=" + catalog_.data_dir().string() + "\n" +
                       stand_in_.base_url() + "\ntok-a\n" + kProjectText + "\n" + kTarget);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=TeamCopyChild.Role";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&child_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    const bool reached = test::wait_until_true(
        [&] {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                ADD_FAILURE() << "the child ended by itself: " << status;
                child_ = -1;
                return true;
            }
            return routes_->uploads_received() >= 3;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(reached && child_ > 0);
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    child_ = -1;
    EXPECT_EQ(routes_->uploads_stored(), 2u);
    EXPECT_TRUE(routes_->copy_requests().empty());
    const std::string intent_before = test::read_text(area() / (kTarget + ".json"));

    // The retry resends from the stored intent: no new snapshot, so a
    // result deleted since then does not matter.
    fs::remove(root_ / ".tavik/ai-studio/results/4.webp");
    EXPECT_EQ(call("copy_personal_project_to_team", copy_args()).substr(0, 5), "json:");
    const auto stored = routes_->files(kTarget);
    EXPECT_EQ(stored.size(), 4u);
    for (const char* bytes : {"one", "two", "three", "four"}) EXPECT_EQ(stored.at(sha256_text(bytes)), bytes);
    EXPECT_EQ(routes_->uploads_stored(), 6u);  // the first two again, then all four once
    ASSERT_EQ(routes_->copy_requests().size(), 1u);
    EXPECT_EQ(routes_->copy_requests()[0], json::parse(intent_before)["payload"]);
    EXPECT_EQ(test::read_text(area() / (kTarget + ".json")), intent_before);
}

TEST_F(TeamCopy, ARetryOfAnotherRequestOrAccountIsRefused) {
    add_results({{"a.png", "a"}});
    routes_->drop_next_upload();
    const std::string dropped = call("copy_personal_project_to_team", copy_args());
    EXPECT_NE(dropped.find("unexpected status 503"), std::string::npos) << dropped;
    const json retry = error_json("Project copy Retry belongs to another request, account or server");
    EXPECT_EQ(error_of(call("copy_personal_project_to_team", copy_args("Other name"))), retry);
    sign_in("tok-b", "acct-b");
    EXPECT_EQ(error_of(call("copy_personal_project_to_team", copy_args())), retry);
    sign_in("tok-a", "acct-a");
    // Only white space differs: the same request.
    EXPECT_EQ(call("copy_personal_project_to_team", copy_args(" Copy\t")).substr(0, 5), "json:");
    EXPECT_EQ(routes_->files(kTarget).size(), 1u);
}

TEST_F(TeamCopy, SigningOutStopsTheCopyBeforeItsNextRequest) {
    add_results({{"a.png", "a"}, {"b.png", "b"}});
    // Signing out forgets the account's identity while the first upload is
    // on its way.
    std::atomic<bool> signed_out{false};
    stand_in_.on_request([&signed_out](const test::HttpRequest& request) {
        if (request.method == "PUT" && !signed_out.exchange(true)) server::identity_cache::clear();
    });
    auto copied = copy_directly(TeamCopyRequest{kProjectText, kTarget, "team-1", "Copy", {}, {}});
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().to_string(), "Project repository error: Account or server changed during Project copy");
    EXPECT_EQ(puts(), 1u);
    EXPECT_TRUE(routes_->copy_requests().empty());
}

TEST_F(TeamCopy, ACopyWithoutFilesSendsNoUpload) {
    // Not in the catalogue: "ready", no snapshot.
    const std::string source = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
    auto ack = copy_directly(TeamCopyRequest{source, kTarget, "team-1", "Copy", {}, {}});
    ASSERT_TRUE(ack) << ack.error().to_string();
    EXPECT_EQ(puts(), 0u);
    ASSERT_EQ(routes_->copy_requests().size(), 1u);
    EXPECT_EQ(routes_->copy_requests()[0], (json{{"local_only", false}, {"local_snapshot", nullptr}, {"name", "Copy"},
                                                 {"project_id", kTarget}, {"team_id", "team-1"}}));
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/projects/" + source + "/team-copy").size(), 1u);
    const auto events = progress();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["phase"], "preparing");
    EXPECT_EQ(events[1], (json{{"bytesSent", 0}, {"completedFiles", 0}, {"phase", "finalizing"},
                               {"projectId", kTarget}, {"serverOrigin", stand_in_.base_url()}, {"totalBytes", 0},
                               {"totalFiles", 0}, {"user", "acct-a"}}));

    // A saved project without generated results: a snapshot without files.
    const std::string other = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
    ASSERT_TRUE(copy_directly(TeamCopyRequest{kProjectText, other, "team-1", "Copy", {}, {}}));
    EXPECT_EQ(puts(), 0u);
    EXPECT_FALSE(routes_->copy_requests().back()["local_snapshot"].contains("files"));
}

TEST_F(TeamCopy, RequestsRefusedBeforeTheyStart) {
    struct Case {
        json args;
        json answer;
    };
    json same = copy_args();
    same["projectId"] = kProjectText;
    json blank = copy_args("   ");
    json no_team = copy_args();
    no_team["teamId"] = " ";
    json bad = copy_args();
    bad["projectId"] = "nope";
    json other_origin = copy_args();
    other_origin["expectedServerOrigin"] = stand_in_.base_url() + "/";
    json other_account = copy_args();
    other_account["expectedAccountId"] = "acct-b";
    const json elsewhere = error_json("Background copy belongs to another account or server");
    const Case cases[] = {
        {same, error_json("Copy requires a fresh Project identity")},
        {blank, error_json("Destination team and name are required")},
        {no_team, error_json("Destination team and name are required")},
        {other_origin, elsewhere},
        {other_account, elsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(error_of(call("copy_personal_project_to_team", c.args)), c.answer);
    }
    EXPECT_TRUE(call("copy_personal_project_to_team", bad).starts_with("error:"));
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/projects/" + kProjectText + "/team-copy").size(), 0u);

    // A team project is not copied; an answer that does not acknowledge the
    // requested project fails although its files went up.
    routes_->set_acknowledgement(json{{"project_id", kTarget}, {"team_id", "team-1"}, {"sync_state", "pending"}});
    EXPECT_EQ(error_of(call("copy_personal_project_to_team", copy_args())),
              error_json("Team copy did not acknowledge the requested completed Project"));
    catalog_.make_team_owned("team-9");
    EXPECT_EQ(error_of(call("copy_personal_project_to_team", copy_args("Copy", "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee"))),
              (json{{"code", "ProjectCopySourceUnavailable"}, {"details", {{"reason", "team_project"}}}}));
}

TEST_F(TeamCopy, AStoredFileWithoutAUsableSizeStopsBeforeItIsSent) {
    test::write_text(root_ / "frozen.bin", "abc");
    const json intent = {{"source_project_id", kProjectText},
                         {"project_id", kTarget},
                         {"team_id", "team-1"},
                         {"name", "Copy"},
                         {"account_id", "acct-a"},
                         {"server_origin", stand_in_.base_url()},
                         {"payload", {{"project_id", kTarget}}},
                         {"local_files",
                          {{{"path", (root_ / "frozen.bin").string()},
                            {"metadata", {{"sha256", sha256_text("abc")}, {"content_type", "image/png"},
                                          {"size_bytes", "3"}}}}}}};
    test::write_text(area() / (kTarget + ".json"), intent.dump());
    EXPECT_EQ(error_of(call("copy_personal_project_to_team", copy_args())), error_json("Copy file size missing"));
    EXPECT_EQ(puts(), 0u);
    const auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "uploading");
    EXPECT_EQ(events.back()["totalBytes"], 0);
    EXPECT_EQ(events.back()["totalFiles"], 1);
}

TEST_F(TeamCopy, AStoredFileOfAnotherSizeStopsBeforeItIsSent) {
    // Frozen as "abc", then cut short or grown before the retry: neither a
    // request left waiting for missing bytes nor bytes past the length.
    for (const std::string now : {"ab", "abcdef"}) {
        SCOPED_TRACE(now);
        test::write_text(root_ / "frozen.png", now);
        const json intent = {{"source_project_id", kProjectText},
                             {"project_id", kTarget},
                             {"team_id", "team-1"},
                             {"name", "Copy"},
                             {"account_id", "acct-a"},
                             {"server_origin", stand_in_.base_url()},
                             {"payload", {{"project_id", kTarget}}},
                             {"local_files",
                              {{{"path", (root_ / "frozen.png").string()},
                                {"metadata", {{"sha256", sha256_text("abc")}, {"content_type", "image/png"},
                                              {"size_bytes", 3}}}}}}};
        test::write_text(area() / (kTarget + ".json"), intent.dump());
        EXPECT_EQ(error_of(call("copy_personal_project_to_team", copy_args())),
                  error_json("Copy file changed since it was prepared; start the copy again"));
        EXPECT_EQ(puts(), 0u);
        EXPECT_TRUE(routes_->files(kTarget).empty());
        EXPECT_TRUE(routes_->copy_requests().empty());
    }
}

}  // namespace
}  // namespace tavik::commands::project::team_copy
