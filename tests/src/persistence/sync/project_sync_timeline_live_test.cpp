// The live timeline sync between two devices of one account, each with its
// own catalogue, project folder, window and client, meeting at one
// stand-in: edits travel as transactions, concurrent ones converge, a lost
// revision race is run again, and an interrupted run never applies an edit
// twice. Both devices run in this process, whose credential folder is one:
// each device's head files are swapped in for its own turns, as they would
// sit in its own configuration folder.

#include "persistence/sync/project_sync_timeline_live.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../state/local_project_repository/scratch_repository.hpp"
#include "bridge/workspace_merge.hpp"
#include "commands/project/new_open_create.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/save/save_current.hpp"
#include "persistence/sync/project_sync_timeline_checkpoint.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_pass.hpp"
#include "persistence/sync/project_sync_timeline_replay.hpp"
#include "persistence/sync/project_sync_timeline_schema.hpp"
#include "persistence/sync/project_sync_timeline_wire.hpp"
#include "server/token_store.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "state/timeline_action.hpp"
#include "support/product_server/timeline_document_routes.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_timeline_live {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
namespace document = project_sync_timeline_document;
using nlohmann::json;
using types::project_model::ProjectId;

const ProjectId kLiveProject = *ProjectId::parse("7a7a7a7a-0000-4000-8000-0000000000bb");

std::string live_hash(const json& value) { return document::document_hash(value).value(); }

// The credential folder's timeline files of the project, moved between it
// and a device's own folder.
void move_timeline_files(const fs::path& from, const fs::path& to) {
    fs::create_directories(from);
    fs::create_directories(to);
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.path().filename().string().starts_with("project-sync-timeline-")) found.push_back(entry.path());
    }
    for (const fs::path& file : found) fs::rename(file, to / file.filename());
}

struct LiveDevice {
    // A device whose folder is a new project's, or a copy of `from`'s.
    LiveDevice(const std::string& name, const LiveDevice* from, const std::string& base_url, const std::string& token)
        : scratch("live-" + name) {
        EXPECT_EQ(scratch.open_error(), "");
        root = scratch.root() / "film";
        types::ProjectState project;
        if (from == nullptr) {
            auto seeded = runtime::block_on(build_seeded_project_with_id_and_server(
                root, "Film", std::nullopt, kLiveProject.to_string(), std::nullopt));
            EXPECT_TRUE(seeded) << seeded.error().to_string();
            if (seeded) project = *seeded;
        } else {
            fs::copy(from->root, root, fs::copy_options::recursive);
            auto read = bridge::workspace_to_project(root);
            EXPECT_TRUE(read) << read.error().display();
            if (read) project = *read;
        }
        project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        auto adoption =
            runtime::block_on(build_workspace_adoption_with_canvas(std::nullopt, kLiveProject.uuid(), root, project));
        EXPECT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = repo::CatalogProjectOwnership::personal();
        EXPECT_TRUE(scratch.repo().adopt_workspace(*adoption));
        catalog = state::LocalProjectCatalog::initialize(scratch.root() / "data");
        EXPECT_TRUE(catalog.available());
        app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
        state::manage_project_sessions(app.managed(), sessions);
        auto made = server::TavikServerClient::create(server::ServerConfig{base_url, ""});
        EXPECT_TRUE(made);
        client = std::make_shared<server::TavikServerClient>(std::move(*made));
        client->set_access_token(token);
        app.managed().manage(client);
        auto captured = runtime::block_on(client->capture_account_bearer("en"));
        EXPECT_TRUE(captured) << captured.error().to_string();
        if (captured) bearer = *captured;
        repo::SqliteProjectSync sync(catalog.repository().value());
        auto set = sync.set_project_sync_mode(kLiveProject, repo::ProjectSyncMode::synced(bearer.user_id), bearer.base_url);
        EXPECT_TRUE(set) << set.error().to_string();
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto live = co_await window->project.project.write();
                *live = project;
            }
            {
                auto id = co_await window->project.project_id.write();
                *id = kLiveProject;
            }
            co_await window->project.install_storage_mode(state::app::ProjectStorageMode::InlineWorkspace);
        }());
    }

    // One flush's timeline turn with this device's head files in place.
    project_sync_timeline_overlay::TimelineOutcome turn() {
        const fs::path credentials = server::token_store::sibling_path("x")->parent_path();
        move_timeline_files(own_files, credentials);
        auto outcome = runtime::block_on(run(app, *window, *client, bearer, kLiveProject));
        (void)project_sync_timeline_overlay::note_timeline_outcome(kLiveProject, outcome);
        move_timeline_files(credentials, own_files);
        return outcome;
    }
    // The same turn once the head file's times are old enough for the
    // process to keep its parse from one turn to the next.
    project_sync_timeline_overlay::TimelineOutcome settled_turn() {
        const fs::path credentials = server::token_store::sibling_path("x")->parent_path();
        move_timeline_files(own_files, credentials);
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        auto outcome = runtime::block_on(run(app, *window, *client, bearer, kLiveProject));
        (void)project_sync_timeline_overlay::note_timeline_outcome(kLiveProject, outcome);
        move_timeline_files(credentials, own_files);
        return outcome;
    }
    fs::path head_file() const { return own_files / project_sync_timeline_head::head_file_name(kLiveProject); }
    // An edit as the sequence transaction makes it, recorded by the
    // save-on-edit checkpoint.
    void edit(const std::function<state::TimelineEdit(types::ProjectState&)>& change) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window->project.project.write();
            state::TimelineEdit made = change(*live);
            window->project.timeline_journal()->push(*live, made.sequence_id, std::move(made.action));
        }());
        auto recorded = runtime::block_on([&]() -> runtime::Task<Result<void>> {
            auto lifecycle = co_await window->project.lifecycle->lock();
            co_return co_await project_sync_timeline_checkpoint::record_synced_checkpoint(app, *window, catalog,
                                                                                         kLiveProject);
        }());
        EXPECT_TRUE(recorded) << recorded.error().to_string();
    }
    void rename_first(const std::string& name) {
        edit([&](types::ProjectState& p) {
            p.sequences.front().name = name;
            return state::TimelineEdit{{}, p.sequences.front().id, state::timeline_action::Rename{name}};
        });
    }
    void add_sequence(const std::string& name) {
        edit([&](types::ProjectState& p) {
            types::Sequence added = make_seed_sequence(p.project_settings);
            added.name = name;
            const std::uint64_t at = p.sequences.size();
            p.sequences.push_back(added);
            return state::TimelineEdit{{}, added.id, state::timeline_action::Create{added, at}};
        });
    }
    types::ProjectState project() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto live = co_await window->project.project.read();
            co_return *live;
        }());
    }
    std::string hash() { return live_hash(document::portable_timeline_document(project()).value()); }
    std::vector<std::string> sequence_names() {
        std::vector<std::string> out;
        for (const auto& s : project().sequences) out.push_back(s.name);
        return out;
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : app.emitted()) out.push_back(e.event);
        return out;
    }

    state::local_project_repository::test::ScratchRepository scratch;
    fs::path root;
    fs::path own_files = scratch.root() / "credentials";
    ipc::testing::FakeApp app;
    state::LocalProjectCatalog catalog = state::LocalProjectCatalog::unavailable("unset");
    std::shared_ptr<server::TavikServerClient> client;
    server::AccountBearer bearer;
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Film");
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(window);
};

class LiveTimeline : public ::testing::Test {
protected:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        auto credentials = server::token_store::sibling_path("x");
        ASSERT_TRUE(credentials);
        fs::create_directories(credentials->parent_path());
        move_timeline_files(credentials->parent_path(), scratch_.path() / "stale");
        stand_in_.add_account("tok-a", "acct-a");
        timeline_ = test::StandInTimelineDocuments::install(stand_in_);
        timeline_->check_hashes_with(&live_hash);
        timeline_->require_operation_schema(project_sync_timeline_schema::timeline_edit_schema_hash());
        a_ = std::make_unique<LiveDevice>("a", nullptr, stand_in_.base_url(), "tok-a");
        b_ = std::make_unique<LiveDevice>("b", a_.get(), stand_in_.base_url(), "tok-a");
    }
    // Both devices agree on the first document, which the server holds
    // already (a timeline without clips is not published by a device).
    void agree() {
        const json first = project_sync_timeline_wire::upgraded(document::portable_timeline_document(a_->project()).value());
        timeline_->put(kLiveProject.to_string(), {{"document_id", "22222222-2222-4222-8222-222222222222"},
                                                  {"revision", 0},
                                                  {"schema_version", 1},
                                                  {"state", first},
                                                  {"content_hash", live_hash(first)}});
        ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
        ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
        ASSERT_EQ(timeline_->accepted_commits(kLiveProject.to_string()).size(), 0u);
    }
    std::string server_hash() const {
        return timeline_->document(kLiveProject.to_string())["content_hash"].get<std::string>();
    }
    std::size_t commits() const { return timeline_->accepted_commits(kLiveProject.to_string()).size(); }

    test::ScratchDir scratch_{"live-timeline"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ProductServerStandIn stand_in_;
    std::shared_ptr<test::StandInTimelineDocuments> timeline_;
    std::unique_ptr<LiveDevice> a_;
    std::unique_ptr<LiveDevice> b_;
};

TEST_F(LiveTimeline, AnEditOnOneDeviceReachesTheOtherAndBothHashAlike) {
    agree();
    EXPECT_EQ(timeline_->document(kLiveProject.to_string())["revision"], 0);
    EXPECT_EQ(a_->hash(), server_hash());

    a_->rename_first("Cut on A");
    ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(commits(), 1u);
    const auto events_before = b_->events().size();
    ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(b_->sequence_names(), std::vector<std::string>({"Cut on A"}));
    EXPECT_EQ(a_->hash(), b_->hash());
    EXPECT_EQ(b_->hash(), server_hash());
    // The install told the page: the active sequence, then the timeline.
    const auto events = b_->events();
    ASSERT_GE(events.size(), events_before + 2);
    const std::vector<std::string> sent(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end());
    const auto updated = std::find(sent.begin(), sent.end(), "sequence-updated");
    const auto applied = std::find(sent.begin(), sent.end(), "project-sync://timeline-applied");
    ASSERT_NE(updated, sent.end());
    ASSERT_NE(applied, sent.end());
    EXPECT_LT(updated, applied);
    // And saved: the folder holds the received timeline.
    EXPECT_FALSE(b_->project().is_dirty);
    EXPECT_TRUE(fs::exists(b_->root / ".tavik" / "project.tavik"));
    for (const auto& e : b_->app.emitted()) {
        if (e.event != "project-sync://timeline-applied") continue;
        EXPECT_EQ(e.payload["projectId"], kLiveProject.to_string());
        EXPECT_TRUE(e.payload["mediaItems"].is_array());
    }
    EXPECT_EQ(commits(), 1u);

    // Agreed: further turns commit nothing and install nothing.
    const auto quiet = b_->events().size();
    ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(b_->events().size(), quiet);
    auto overlay = project_sync_timeline_overlay::project_wide_overlay(kLiveProject);
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->timeline_unsent);
    EXPECT_FALSE(overlay->timeline_error);
}

TEST_F(LiveTimeline, ConcurrentEditsConvergeAfterTwoTurnsEach) {
    agree();
    a_->rename_first("Renamed on A");
    b_->add_sequence("Added on B");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false)) << round;
        ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false)) << round;
    }
    EXPECT_EQ(a_->sequence_names(), std::vector<std::string>({"Renamed on A", "Added on B"}));
    EXPECT_EQ(b_->sequence_names(), a_->sequence_names());
    EXPECT_EQ(a_->hash(), b_->hash());
    EXPECT_EQ(a_->hash(), server_hash());
    EXPECT_EQ(commits(), 2u);
}

// A device's quiet turns keep its head file as it is, and a head file that
// another turn replaced is read again, not taken from the kept parse.
TEST_F(LiveTimeline, QuietTurnsLeaveTheHeadFileAndAReplacedOneIsReadAgain) {
    agree();
    const auto file_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string agreed = file_of(a_->head_file());
    ASSERT_FALSE(agreed.empty());
    for (int quiet = 0; quiet < 2; ++quiet) {
        ASSERT_EQ(a_->settled_turn(), project_sync_timeline_overlay::TimelineOutcome(false)) << quiet;
        EXPECT_EQ(file_of(a_->head_file()), agreed) << quiet;
    }
    EXPECT_EQ(commits(), 0u);

    b_->rename_first("Renamed on B");
    ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    ASSERT_EQ(a_->settled_turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(a_->sequence_names().front(), "Renamed on B");
    // The turn after an install records how far the catalogue got.
    ASSERT_EQ(a_->settled_turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    const std::string installed = file_of(a_->head_file());
    EXPECT_NE(installed, agreed);
    struct stat before {};
    ASSERT_EQ(::stat(a_->head_file().c_str(), &before), 0);

    // Read as the old agreement, this turn would record the new one again.
    ASSERT_EQ(a_->settled_turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    struct stat after {};
    ASSERT_EQ(::stat(a_->head_file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the head file was written again";
    EXPECT_EQ(file_of(a_->head_file()), installed);
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(a_->hash(), server_hash());
}

// A quiet turn ends early only when the head file holds exactly the record
// it would write; whatever another writer changed in it within the same
// tick, the turn writes the agreed record back and still commits nothing.
TEST_F(LiveTimeline, AQuietTurnWritesBackAHeadRecordAnotherWriterChanged) {
    agree();
    namespace head = project_sync_timeline_head;
    const auto file_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_EQ(a_->settled_turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    const std::string agreed = file_of(a_->head_file());
    const head::StoredHead record = head::load_stored_at(a_->head_file(), a_->bearer).value();
    ASSERT_TRUE(record.base);
    struct Rewrite {
        const char* what;
        std::function<void(head::StoredHead&)> change;
        bool agreed_again;  // false: a record that proves nothing, read from the server again
    };
    const std::vector<Rewrite> rewrites = {
        {"another local revision", [](head::StoredHead& r) { r.local_revision += 5; }, true},
        {"a local base kept", [](head::StoredHead& r) { r.local_base = r.base; }, true},
        {"the base without its protocol", [](head::StoredHead& r) { r.operation_protocol = false; }, true},
        {"the base changed, its hash kept", [](head::StoredHead& r) { (*r.base)["timeline"]["note"] = "other"; },
         false},
    };
    for (const Rewrite& rewrite : rewrites) {
        head::StoredHead changed = record;
        rewrite.change(changed);
        const std::string text = head::write_stored_head(changed).value();
        {
            // In place, as a writer in another process might.
            std::ofstream out(a_->head_file(), std::ios::binary | std::ios::trunc);
            out << text;
        }
        ASSERT_EQ(a_->settled_turn(), project_sync_timeline_overlay::TimelineOutcome(false)) << rewrite.what;
        EXPECT_NE(file_of(a_->head_file()), text) << rewrite.what;
        if (rewrite.agreed_again) {
            EXPECT_EQ(file_of(a_->head_file()), agreed) << rewrite.what;
            EXPECT_EQ(commits(), 0u) << rewrite.what;
        }
        EXPECT_EQ(a_->hash(), server_hash()) << rewrite.what;
    }
}

TEST_F(LiveTimeline, ACommitByAnotherDeviceBetweenReadAndCommitIsRunAgain) {
    agree();
    // A third device renames the first sequence just as A is about to
    // commit a sequence of its own.
    const json at_zero = timeline_->document(kLiveProject.to_string())["state"];
    const utils::Uuid first_id = a_->project().sequences.front().id;
    const std::vector<state::TimelineEdit> c_edits = {
        state::TimelineEdit{utils::Uuid::v4(), first_id, state::timeline_action::Rename{"Renamed by C"}}};
    const json c_next = project_sync_timeline_replay::replay(at_zero, c_edits).value();
    const json c_body = project_sync_timeline_wire::transaction_body(
                            kLiveProject, project_sync_timeline_wire::Remote{std::nullopt, at_zero, {}, 0}, c_edits,
                            c_next, {{first_id.to_string(), 0}}, "2027-01-02T08:00:00+00:00")
                            .value();
    std::atomic<int> raced{0};
    auto docs = timeline_;
    stand_in_.on_request([docs, c_body, &raced](const test::HttpRequest& request) {
        if (request.path.ends_with("/sequence-revisions") && raced.fetch_add(1) == 0) {
            auto [status, answer] = docs->commit(kLiveProject.to_string(), c_body);
            EXPECT_EQ(status, 200) << answer.dump();
        }
    });
    a_->add_sequence("Added on A");
    ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(raced.load(), 2);  // the clocks were read by both attempts
    EXPECT_EQ(commits(), 2u);
    EXPECT_EQ(a_->sequence_names(), std::vector<std::string>({"Renamed by C", "Added on A"}));
    EXPECT_EQ(a_->hash(), server_hash());
    stand_in_.on_request({});
}

TEST_F(LiveTimeline, ARunCutOffAfterTheServerAcceptedItsCommitNeverAppliesItTwice) {
    agree();
    a_->rename_first("Once");
    // The server takes the commit, but the answer never arrives: the run
    // ends before the head file or the catalogue record it, as a kill there
    // would leave it.
    test::HttpReply lost = test::json_reply(200, json{{"applied", true}, {"revision", 1}});
    lost.cut_after = 0;
    stand_in_.replace_next_reply("POST", "/v0/collab/projects/{}/documents/timeline/commits", lost, true);
    auto cut = a_->turn();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "offline");
    EXPECT_EQ(commits(), 1u);
    const json first = timeline_->received_commits(kLiveProject.to_string()).at(0);

    // The next run finds its own edit in the stream and sends nothing.
    ASSERT_EQ(a_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(timeline_->received_commits(kLiveProject.to_string()).size(), 1u);
    EXPECT_EQ(a_->sequence_names(), std::vector<std::string>({"Once"}));
    EXPECT_EQ(a_->hash(), server_hash());
    // Sent once more as it was, it is the same commit (one v5 id) and the
    // server applies nothing.
    auto [status, answer] = timeline_->commit(kLiveProject.to_string(), first);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["applied"], false);
    ASSERT_EQ(b_->turn(), project_sync_timeline_overlay::TimelineOutcome(false));
    EXPECT_EQ(b_->sequence_names(), std::vector<std::string>({"Once"}));
    EXPECT_EQ(b_->hash(), server_hash());
}


// The child of the test below: one turn of device A, from A's catalogue,
// folder and head files, against the parent's stand-in. The parent kills it
// while it waits for the answer to its commit. Does nothing in a test run.
TEST(LiveTimelineChild, OneTurnOfDeviceA) {
    const char* root_text = std::getenv("TAVIK_LIVE_CHILD_ROOT");
    if (root_text == nullptr) GTEST_SKIP() << "run by LiveTimeline.AChildKilled…";
    const fs::path root = root_text;
    server::token_store::set_credential_dir(nullptr);
    ipc::testing::FakeApp app;
    auto catalog = state::LocalProjectCatalog::initialize(std::getenv("TAVIK_LIVE_CHILD_DATA"));
    ASSERT_TRUE(catalog.available());
    app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
    auto made = server::TavikServerClient::create(server::ServerConfig{std::getenv("TAVIK_LIVE_CHILD_SERVER"), ""});
    ASSERT_TRUE(made);
    auto client = std::make_shared<server::TavikServerClient>(std::move(*made));
    client->set_access_token("tok-a");
    auto bearer = runtime::block_on(client->capture_account_bearer("en"));
    ASSERT_TRUE(bearer);
    auto project = bridge::workspace_to_project(root);
    ASSERT_TRUE(project);
    project->project_info.file_path = (root / ".tavik" / "project.tavik").string();
    auto window = state::app::testing::make_main_state("Film");
    runtime::block_on([&]() -> runtime::Task<void> {
        {
            auto live = co_await window->project.project.write();
            *live = *project;
        }
        auto id = co_await window->project.project_id.write();
        *id = kLiveProject;
    }());
    (void)runtime::block_on(run(app, *window, *client, *bearer, kLiveProject));
    ADD_FAILURE() << "the turn was not cut off";
}

TEST_F(LiveTimeline, AChildKilledAfterTheServerAcceptedItsCommitIsRecognisedByTheNextTurn) {
    agree();
    a_->rename_first("Survives the kill");
    // A's folder holds the edit for the child to read; its catalogue holds
    // the owed edit; its head files wait in the credential folder.
    auto saved = runtime::block_on([&]() -> runtime::Task<Result<bool>> {
        auto session = state::session_of(a_->app.managed(), *a_->window);
        std::shared_ptr<state::app::AppState> window = session->shared_state();
        co_return co_await save_current(a_->app, std::move(window), false);
    }());
    ASSERT_TRUE(saved) << saved.error().to_string();
    const fs::path credentials = server::token_store::sibling_path("x")->parent_path();
    move_timeline_files(a_->own_files, credentials);

    // The commit is applied, its answer held back until the child is gone.
    stand_in_.replace_next_reply("POST", "/v0/collab/projects/{}/documents/timeline/commits",
                                 test::delayed(test::json_reply(200, json{{"applied", true}, {"revision", 1}}),
                                               std::chrono::seconds(20)),
                                 true);
    // Everything the child needs is made before the fork: between fork and
    // exec it only duplicates descriptors.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) environment.emplace_back(*entry);
    }
    environment.push_back("TAVIK_LIVE_CHILD_ROOT=" + a_->root.string());
    environment.push_back("TAVIK_LIVE_CHILD_DATA=" + (a_->scratch.root() / "data").string());
    environment.push_back("TAVIK_LIVE_CHILD_SERVER=" + stand_in_.base_url());
    // The process keeps the credential folder of its first test; the child
    // must use that one ("<XDG_CONFIG_HOME>/tavik").
    environment.push_back("XDG_CONFIG_HOME=" + credentials.parent_path().string());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=LiveTimelineChild.OneTurnOfDeviceA";
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(null_fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (commits() == 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) break;  // ended early: fails below
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(commits(), 1u) << "the child's commit never reached the server";
    EXPECT_TRUE(WIFSIGNALED(status));
    move_timeline_files(credentials, a_->own_files);
    const json first = timeline_->received_commits(kLiveProject.to_string()).at(0);

    // The next turn finds its own edit in the stream: nothing is sent again.
    auto next = a_->turn();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(*next);
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(timeline_->received_commits(kLiveProject.to_string()).size(), 1u);
    EXPECT_EQ(a_->sequence_names(), std::vector<std::string>({"Survives the kill"}));
    EXPECT_EQ(a_->hash(), server_hash());
    // The same batch sent again is the same v5 commit and applies nothing.
    auto [answered, answer] = timeline_->commit(kLiveProject.to_string(), first);
    EXPECT_EQ(answered, 200);
    EXPECT_EQ(answer["applied"], false);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_live
