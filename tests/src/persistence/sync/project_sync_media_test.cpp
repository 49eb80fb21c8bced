#include "persistence/sync/project_sync_media.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fonts/html.hpp"
#include "ipc/dispatch.hpp"
#include "persistence/sync/project_sync_font_files.hpp"
#include "persistence/sync/project_sync_media_commands.hpp"
#include "persistence/sync/project_sync_media_derivatives.hpp"
#include "persistence/sync/project_sync_media_plan.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/product_server/collab_media_upload_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::project::project_sync_media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string media_test_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void media_test_write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A device: its own window state, folder and application handle, one
// client of the shared stand-in.
struct Device {
    Device(const fs::path& folder, const std::string& base_url, types::project_model::ProjectId id) : root(folder) {
        auto created = server::TavikServerClient::create(server::ServerConfig{base_url, ""});
        EXPECT_TRUE(created);
        client = std::make_shared<server::TavikServerClient>(std::move(*created));
        client->set_access_token("tok");
        EXPECT_TRUE(app.managed().manage(client));
        state::manage_project_sessions(app.managed(), sessions);
        EXPECT_TRUE(register_project_sync_media_commands(dispatcher));
        media_test_write(root / ".tavik" / "project.tavik", "{}");
        runtime::block_on([](state::app::AppState& s, types::project_model::ProjectId pid,
                             std::string entry) -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.file_path = std::move(entry);
            }
            auto slot = co_await s.project.project_id.write();
            *slot = pid;
        }(*state, id, (root / ".tavik" / "project.tavik").string()));
    }
    std::shared_ptr<state::ProjectSession> window() { return sessions->session_of(*state); }
    types::ProjectState project() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto read = co_await s.project.project.read();
            co_return *read;
        }(*state));
    }
    void add_item(types::MediaItem item) {
        runtime::block_on([](state::app::AppState& s, types::MediaItem i) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items.push_back(std::move(i));
        }(*state, std::move(item)));
    }
    std::string call(const std::string& command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, std::move(body), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    fs::path root;
    ipc::testing::FakeApp app;
    std::shared_ptr<state::app::AppState> state = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(state);
    std::shared_ptr<server::TavikServerClient> client;
    ipc::CommandDispatcher dispatcher;
};

// Waits (generously) for the passes started so far to end.
bool passes_settle(const utils::Uuid& project) {
    for (int i = 0; i < 30000 && pass_in_flight(project); ++i) std::this_thread::sleep_for(2ms);
    return !pass_in_flight(project);
}

class MediaPass : public ::testing::Test {
protected:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        server::identity_cache::clear();
        server_.add_account("tok", "acct");
        server_.put_media(pid(), {});
    }
    void TearDown() override {
        project_sync_media_plan::set_large_video_bytes(project_sync_media_plan::kLargeVideoBytes);
        server::identity_cache::clear();
    }
    std::string pid() const { return id_.to_string(); }
    std::unique_ptr<Device> device(const std::string& name) {
        return std::make_unique<Device>(scratch_.path() / name, server_.base_url(), id_);
    }
    nlohmann::json entry(const std::string& rel, const std::string& bytes) {
        return {{"rel_path", rel}, {"size", bytes.size()}, {"content_hash", utils::blake3_hex(bytes)},
                {"download_url", server_.serve_media_file(bytes)}, {"uploaded_by", "ana"}};
    }
    std::string ffmpeg(const std::string& args, const fs::path& out) {
        const std::string command = std::string("ffmpeg -v error -y ") + args + " " +
                                    test::shell_quote(out.string()) + " && echo ok";
        EXPECT_EQ(test::shell_output(command), "ok\n") << command;
        return media_test_read(out);
    }

    test::ScratchDir scratch_{"project-sync-media"};
    test::ProductServerStandIn server_;
    std::shared_ptr<test::StandInCollabMediaUploads> uploads_ = test::StandInCollabMediaUploads::install(server_);
    types::project_model::ProjectId id_ = types::project_model::ProjectId::random();
};

TEST(MediaPassPieces, DerivativeKeysProfilesAndPruning) {
    EXPECT_EQ(poster_key("Footage/a.mov", "abc"), ".tavik/cache/sync/Footage/a.mov/abc.poster.png");
    EXPECT_EQ(proxy_key("Footage/a.mov", "abc"), ".tavik/cache/sync/Footage/a.mov/abc.proxy-balanced.mp4");
    EXPECT_EQ(proxy_profile_of("x.proxy-performance.mp4"), types::ProxyProfile::Performance);
    EXPECT_EQ(proxy_profile_of("x.proxy-quality.avi"), types::ProxyProfile::Quality);
    EXPECT_EQ(proxy_profile_of("x.proxy-quality.mp4"), std::nullopt);
    test::ScratchDir scratch{"derivatives"};
    const fs::path folder = scratch.path() / ".tavik/cache/sync/a.mov";
    media_test_write(folder / "abc.poster.png", "p");
    media_test_write(folder / "abd.poster.png", "q");
    prune_derivatives(scratch.path(), "a.mov", std::string("abc"));
    EXPECT_TRUE(fs::exists(folder / "abc.poster.png"));
    EXPECT_FALSE(fs::exists(folder / "abd.poster.png"));
    prune_derivatives(scratch.path(), "a.mov", std::nullopt);
    EXPECT_FALSE(fs::exists(folder));
}

// Progress goes to the page at most once per 250 ms of the gate's clock.
TEST(MediaPassPieces, ProgressIsLetThroughAtMostEvery250Milliseconds) {
    auto now = std::chrono::steady_clock::time_point{};
    ProgressGate gate([&] { return now; });
    std::vector<int> passed;
    for (int ms = 0; ms <= 1000; ms += 50) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
        if (gate.let_through()) passed.push_back(ms);
    }
    EXPECT_EQ(passed, (std::vector<int>{250, 500, 750, 1000}));
    now += 249ms;
    EXPECT_FALSE(gate.let_through());
    now += 1ms;
    EXPECT_TRUE(gate.let_through());
}

// A key no peer may write here is not sent either, whatever the device holds under it.
TEST(MediaPassPieces, ARecordKeyIsNeverPlannedForUploadOrDownload) {
    const LocalMedia held{utils::blake3_hex("x"), 1};
    server::collab_media::MediaEntry listed;
    listed.rel_path = ".tavik/meta.json";
    listed.size = 1;
    const std::vector<server::collab_media::MediaEntry> listing = {listed};
    for (const char* key : {".tavik/meta.json", ".tavik/project.tavik", ".TAVIK/meta.json", ".tavik/autosave/a"}) {
        for (const auto& step : {plan_media_step(key, {}, held, "/p"), plan_media_step(key, listing, std::nullopt, "/p")}) {
            EXPECT_EQ(step.kind, MediaStep::Kind::Failed) << key;
            EXPECT_EQ(step.message, "unsafe path refused") << key;
        }
    }
    EXPECT_EQ(plan_media_step("Footage/a.mov", {}, held, "/p").kind, MediaStep::Kind::Upload);
}

TEST(MediaPassPieces, AnUnchangedFileIsHashedOnce) {
    test::ScratchDir scratch{"hash-cache"};
    const fs::path file = scratch.path() / "a.bin";
    media_test_write(file, "first");
    const auto before = content_hashes_computed();
    EXPECT_EQ((*local_media(file))->content_hash, utils::blake3_hex("first"));
    EXPECT_EQ((*local_media(file))->size, 5u);
    EXPECT_EQ(content_hashes_computed(), before + 1);
    media_test_write(file, "second");
    EXPECT_EQ((*local_media(file))->content_hash, utils::blake3_hex("second"));
    EXPECT_EQ(content_hashes_computed(), before + 2);
    EXPECT_FALSE(*local_media(scratch.path() / "missing"));
    EXPECT_FALSE(*local_media(scratch.path()));
}

// A video over the threshold arrives as poster and proxy; asked for, its
// original follows and the derivatives go.
TEST_F(MediaPass, ALargeVideoArrivesAsPosterAndProxyThenAsItsOriginal) {
    const std::string video = ffmpeg("-f lavfi -i testsrc=size=160x120:rate=10 -t 1 -pix_fmt yuv420p",
                                     scratch_.path() / "clip.mp4");
    const std::string poster = ffmpeg("-f lavfi -i testsrc=size=80x60 -frames:v 1", scratch_.path() / "p.png");
    const std::string proxy = ffmpeg("-f lavfi -i testsrc=size=80x60:rate=10 -t 1 -pix_fmt yuv420p",
                                     scratch_.path() / "proxy.mp4");
    ASSERT_GT(video.size(), 1000u);
    project_sync_media_plan::set_large_video_bytes(video.size() - 1);
    const std::string hash = utils::blake3_hex(video);
    const std::string key = "Footage/clip.mp4";
    server_.put_media(pid(), {entry(key, video), entry(poster_key(key, hash), poster),
                              entry(proxy_key(key, hash), proxy)});

    auto b = device("b");
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = (b->root / key).string();
    item.file_name = "clip.mp4";
    item.media_info.width = 160;
    item.media_info.height = 120;
    item.media_info.duration = 1.0;
    item.is_offline = true;
    b->add_item(item);

    spawn_media_transfer(&b->app, b->window(), id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_FALSE(fs::exists(b->root / key));
    EXPECT_EQ(media_test_read(b->root / poster_key(key, hash)), poster);
    EXPECT_EQ(media_test_read(b->root / proxy_key(key, hash)), proxy);
    auto relinked = b->project().media_items.at(0);
    EXPECT_EQ(relinked.proxy_path, (b->root / proxy_key(key, hash)).string());
    EXPECT_EQ(relinked.proxy_profile, types::ProxyProfile::Balanced);
    EXPECT_EQ(relinked.thumbnail_path, (b->root / poster_key(key, hash)).string());
    auto overlay = project_sync_timeline_overlay::project_wide_overlay(id_);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->media.at(item.id), (nlohmann::json{{"state", "proxy"}}));

    EXPECT_EQ(b->call("fetch_project_sync_originals", {{"mediaIds", {"not-a-uuid"}}}).substr(0, 25),
              R"(error:"invalid media id: )");
    EXPECT_EQ(b->call("fetch_project_sync_originals", {{"mediaIds", {item.id.to_string()}}}), "json:null");
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_EQ(media_test_read(b->root / key), video);
    EXPECT_FALSE(fs::exists(b->root / ".tavik/cache/sync/Footage/clip.mp4"));
    auto online = b->project().media_items.at(0);
    EXPECT_EQ(online.file_path, (b->root / key).string());
    EXPECT_FALSE(online.is_offline);
    EXPECT_EQ(online.proxy_path, std::nullopt);
    bool imported = false;
    for (const auto& e : b->app.emitted()) imported = imported || e.event == "media-imported";
    EXPECT_TRUE(imported);
}

// A wanted original that fails keeps the message in its want, not in the
// failed count; the next pass brings the derivatives again.
TEST_F(MediaPass, AFailedWantedOriginalKeepsItsMessageAndFallsBackToDerivatives) {
    project_sync_media_plan::set_large_video_bytes(10);
    const std::string video = "pretend video bytes";
    const std::string key = "Footage/big.mp4";
    nlohmann::json original = entry(key, video);
    original["content_hash"] = utils::blake3_hex("something else");  // the download cannot verify
    server_.put_media(pid(), {original, entry(poster_key(key, utils::blake3_hex("something else")), "poster")});
    auto b = device("b");
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = (b->root / key).string();
    item.file_name = "big.mp4";
    item.media_info.width = 640;
    item.media_info.duration = 2.0;
    b->add_item(item);

    ASSERT_EQ(b->call("fetch_project_sync_originals", {{"mediaIds", {item.id.to_string()}}}), "json:null");
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_FALSE(fs::exists(b->root / key));
    const auto wants = project_sync_media_plan::wants_of(id_.uuid());
    ASSERT_TRUE(wants.contains(item.id));
    ASSERT_TRUE(std::holds_alternative<project_sync_media_plan::want::Failed>(wants.at(item.id)));
    auto overlay = project_sync_timeline_overlay::project_wide_overlay(id_);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->media_failed, 0u);
    EXPECT_EQ(overlay->media.at(item.id)["state"], "failed");

    spawn_media_transfer(&b->app, b->window(), id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_FALSE(fs::exists(b->root / key));
    EXPECT_EQ(media_test_read(b->root / poster_key(key, utils::blake3_hex("something else"))), "poster");
}

// Requests during a running pass fold into one more pass after it.
TEST_F(MediaPass, RequestsDuringAPassMakeItRunExactlyOnceMore) {
    auto b = device("b");
    const nlohmann::json empty = {{"media", nlohmann::json::array()}};
    server_.script("GET", "/v0/collab/projects/{}/media", {test::delayed(test::json_reply(200, empty), 400ms)});
    const auto before = passes_ended();
    spawn_media_transfer(&b->app, b->window(), id_.uuid());
    ASSERT_TRUE(pass_in_flight(id_.uuid()));
    for (int i = 0; i < 3; ++i) spawn_media_transfer(&b->app, b->window(), id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_EQ(passes_ended() - before, 2u);
}

// A window that asks while a pass runs is the one the rerun works on: the
// first may have closed meanwhile, and the new one's offline clip must come.
TEST_F(MediaPass, ARerunWorksOnTheNewestWindowThatAskedForIt) {
    auto b = device("b");
    auto reopened_state = state::app::testing::make_main_state();
    types::MediaItem theirs;
    theirs.id = utils::Uuid::v4();
    theirs.file_path = (b->root / "Footage" / "theirs.wav").string();
    theirs.file_name = "theirs.wav";
    theirs.is_offline = true;
    runtime::block_on([](state::app::AppState& s, types::project_model::ProjectId pid, std::string entry,
                         types::MediaItem item) -> runtime::Task<void> {
        {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
            project->media_items.push_back(std::move(item));
        }
        auto slot = co_await s.project.project_id.write();
        *slot = pid;
    }(*reopened_state, id_, (b->root / ".tavik" / "project.tavik").string(), theirs));
    auto reopened = b->sessions->open("editor-2", reopened_state);
    server_.put_media(pid(), {entry("Footage/theirs.wav", "their audio")});
    const nlohmann::json empty = {{"media", nlohmann::json::array()}};
    server_.script("GET", "/v0/collab/projects/{}/media", {test::delayed(test::json_reply(200, empty), 400ms)});

    spawn_media_transfer(&b->app, b->window(), id_.uuid());
    ASSERT_TRUE(pass_in_flight(id_.uuid()));
    spawn_media_transfer(&b->app, reopened, id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_EQ(media_test_read(b->root / "Footage" / "theirs.wav"), "their audio");
    const auto items = runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<types::MediaItem>> {
        auto read = co_await s.project.project.read();
        co_return read->media_items;
    }(*reopened_state));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].is_offline);
}

// What the project names and only the server has comes down to the key's
// place; what only this device has goes up; an unnamed server file stays.
TEST_F(MediaPass, AFileOnlyTheServerHasComesDownAndALocalOneGoesUp) {
    auto a = device("a");
    media_test_write(a->root / "Footage" / "mine.wav", "local audio");
    types::MediaItem mine;
    mine.id = utils::Uuid::v4();
    mine.file_path = (a->root / "Footage" / "mine.wav").string();
    mine.file_name = "mine.wav";
    a->add_item(mine);
    types::MediaItem theirs;
    theirs.id = utils::Uuid::v4();
    theirs.file_path = (a->root / "Footage" / "theirs.wav").string();
    theirs.file_name = "theirs.wav";
    theirs.is_offline = true;
    a->add_item(theirs);
    server_.put_media(pid(), {entry("Footage/theirs.wav", "their audio"), entry("Footage/unnamed.wav", "other")});

    spawn_media_transfer(&a->app, a->window(), id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_EQ(media_test_read(a->root / "Footage" / "theirs.wav"), "their audio");
    EXPECT_FALSE(fs::exists(a->root / "Footage" / "unnamed.wav"));
    ASSERT_EQ(uploads_->binds().size(), 1u);
    EXPECT_EQ(uploads_->binds()[0]["rel_path"], "Footage/mine.wav");
    EXPECT_EQ(uploads_->binds()[0]["content_hash"], utils::blake3_hex("local audio"));
    EXPECT_FALSE(a->project().media_items.at(1).is_offline);

    // The next pass finds both sides agreeing and moves nothing; nothing
    // is left waiting, so the status can settle on "synced".
    spawn_media_transfer(&a->app, a->window(), id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_EQ(uploads_->binds().size(), 1u);
    auto overlay = project_sync_timeline_overlay::project_wide_overlay(id_);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->media_outstanding, 0u);
    EXPECT_EQ(overlay->media_failed, 0u);
    EXPECT_FALSE(overlay->transfer);
}

// Keys a peer's document names for its media are held to the same rule as
// a server listing: none may replace the project's records or leave the
// folder through a link.
TEST_F(MediaPass, PeerMediaKeysNeverReplaceProjectRecordsOrLeaveTheFolder) {
    auto b = device("b");
    media_test_write(b->root / ".tavik" / "meta.json", "{\"meta\":1}");
    media_test_write(b->root / ".tavik" / "history" / "objects" / "ab", "history");
    fs::create_directories(scratch_.path() / "outside");
    fs::create_directory_symlink(scratch_.path() / "outside", b->root / "link");
    const std::string project_before = media_test_read(b->root / ".tavik" / "project.tavik");
    std::vector<nlohmann::json> listing;
    for (const char* key : {".tavik/meta.json", ".tavik/history/objects/ab", "link/evil.mov"}) {
        listing.push_back(entry(key, std::string("forged ") + key));
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = (b->root / key).string();
        item.file_name = fs::path(key).filename().string();
        b->add_item(item);
    }
    fs::remove(b->root / ".tavik" / "meta.json");  // missing here, so the pass wants it
    fs::remove(b->root / ".tavik" / "history" / "objects" / "ab");
    server_.put_media(pid(), listing);

    spawn_media_transfer(&b->app, b->window(), id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_FALSE(fs::exists(b->root / ".tavik" / "meta.json"));
    EXPECT_FALSE(fs::exists(b->root / ".tavik" / "history" / "objects" / "ab"));
    EXPECT_TRUE(fs::is_empty(scratch_.path() / "outside"));
    EXPECT_EQ(media_test_read(b->root / ".tavik" / "project.tavik"), project_before);
    auto overlay = project_sync_timeline_overlay::project_wide_overlay(id_);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->media_failed, 3u);
}

// A font the timeline names goes up before the commit and comes down on
// the other device.
TEST_F(MediaPass, ANamedFontIsUploadedBeforeTheCommitAndFetchedOnTheOtherDevice) {
    const fs::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(source)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const fs::path imported = scratch_.path() / "imported-fonts";
    fs::create_directories(imported);
    fs::copy_file(source, imported / "DejaVuSans.ttf");
    ASSERT_TRUE(tavik::fonts::refresh({imported}, scratch_.path() / "font-cache"));

    auto a = device("a");
    const nlohmann::json timeline = {{"sequences", {{{"clips", {{{"style", {{"font_family", " DejaVu Sans "}}}}}}}}}};
    const nlohmann::json unnamed = {{"sequences", {{{"font_family", "dejavu sans"}}}}};
    const auto requests = server_.requests().size();
    runtime::block_on(project_sync_font_files::upload_before_timeline(&a->app, *a->client, unnamed, pid()));
    EXPECT_EQ(server_.requests().size(), requests);  // a family that differs in case names no file
    runtime::block_on(project_sync_font_files::upload_before_timeline(&a->app, *a->client, timeline, pid()));
    ASSERT_EQ(uploads_->binds().size(), 1u);
    EXPECT_EQ(uploads_->binds()[0]["rel_path"], ".tavik/fonts/DejaVuSans.ttf");
    // Already there: nothing more is sent.
    runtime::block_on(project_sync_font_files::upload_before_timeline(&a->app, *a->client, timeline, pid()));
    EXPECT_EQ(uploads_->binds().size(), 1u);

    auto b = device("b");
    spawn_media_transfer(&b->app, b->window(), id_.uuid());
    ASSERT_TRUE(passes_settle(id_.uuid()));
    EXPECT_EQ(media_test_read(b->root / ".tavik/fonts/DejaVuSans.ttf"), media_test_read(source));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_media
