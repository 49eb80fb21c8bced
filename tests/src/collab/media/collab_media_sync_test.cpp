#include "collab/media/sync_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/media/paths.hpp"
#include "collab/media/project_download.hpp"
#include "collab/media/sync_keys.hpp"
#include "ipc/dispatch.hpp"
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
#include "types/project_model/ids.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::collab_media {
namespace {

namespace fs = std::filesystem;

std::string collab_test_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void collab_test_write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` bytes that holds no blocks (all zero).
void sparse_file(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

// The SHA-256 of every regular file below `folder`, links not followed.
std::map<std::string, std::string> file_hashes(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            out[fs::relative(entry.path(), folder).string()] = utils::sha256_hex(collab_test_read(entry.path()));
        }
    }
    return out;
}

test::HttpReply json_reply404() { return test::json_reply(404, nlohmann::json{{"detail", "project not found"}}); }

TEST(CollabMediaKeys, DownloadsLandOnlyWhereTheUploadSideWrites) {
    for (const char* allowed : {"Footage/a.mov", ".tavik/fonts/DejaVuSans.ttf", ".tavik/luts/grade.cube",
                                ".tavik/storage/Footage/a.mov", ".tavik/ai-studio/media/x.png",
                                ".tavik/cache/sync/Footage/a.mov/abc.poster.png", "sub/.tavik/project.tavik",
                                ".tavikish/a"}) {
        EXPECT_TRUE(is_downloadable_key(allowed)) << allowed;
    }
    for (const char* refused : {".tavik/project.tavik", ".tavik/meta.json", ".tavik/history/objects/ab",
                                ".tavik", ".tavik/storage/tasks.json", ".tavik/storage/shots.json",
                                ".tavik/storage/prompts.json", "./.tavik/project.tavik", ".tavik/./project.tavik",
                                "a/../../x", "/etc/passwd", "a//b", ".tavik/cache/proxies/x.mp4", ".tavik/fontsx/a",
                                // Spellings a case-folding drive opens as the records folder.
                                ".TAVIK/project.tavik", ".Tavik/meta.json", ".tavik./meta.json", ".tavik /meta.json",
                                ".TAVIK/fonts/a.ttf", ".tavik/storage/TASKS.json", ".tavik/storage/tasks.json.",
                                ".TAVIK"}) {
        EXPECT_FALSE(is_downloadable_key(refused)) << refused;
    }
}

TEST(CollabMediaKeys, ALinkedFolderCannotCarryADownloadOutside) {
    test::ScratchDir scratch{"collab-lands"};
    const fs::path root = scratch.path() / "proj";
    fs::create_directories(root / "in");
    fs::create_directories(scratch.path() / "outside");
    fs::create_directory_symlink(scratch.path() / "outside", root / "link");
    fs::create_directory_symlink(root / "in", root / "inner-link");
    EXPECT_TRUE(lands_inside(root, root / "in" / "new" / "deeper" / "f.bin"));
    EXPECT_TRUE(lands_inside(root, root / "inner-link" / "f.bin"));
    EXPECT_FALSE(lands_inside(root, root / "link" / "f.bin"));
    EXPECT_FALSE(lands_inside(root, root / "link" / "new" / "f.bin"));
    EXPECT_EQ(download_destination(root, "link/f.bin").error(), kOutsideProjectRefused);
    EXPECT_EQ(download_destination(root, ".tavik/meta.json").error(), kUnsafePathRefused);
    EXPECT_EQ(*download_destination(root, "in/f.bin"), root / "in" / "f.bin");

    // A link inside the project to its records folder is judged by where it leads.
    fs::create_directories(root / ".tavik" / "fonts");
    fs::create_directory_symlink(root / ".tavik", root / "meta");
    EXPECT_EQ(download_destination(root, "meta/project.tavik").error(), kUnsafePathRefused);
    EXPECT_EQ(download_destination(root, "meta/new/meta.json").error(), kUnsafePathRefused);
    EXPECT_EQ(*download_destination(root, "meta/fonts/a.ttf"), root / "meta" / "fonts" / "a.ttf");
}

// What may go up follows the rule for what may come down: a graph naming the
// project's own records never sends them.
TEST(CollabMediaKeys, UploadRefsKeepOnlyKeysAPeerCouldWrite) {
    const fs::path root = "/work/proj";
    const nlohmann::json graph = {{"a", "${PROJECT}/meta.json"},
                                  {"b", {"${PROJECT}/project.tavik", "/work/proj/.tavik/autosave/x.json"}},
                                  {"c", "/work/proj/.TAVIK/meta.json"},
                                  {"d", "/work/proj/Footage/a.mov"},
                                  {"e", "${PROJECT}/ai-studio/media/out.png"}};
    EXPECT_EQ(collect_automatic_upload_refs(graph, root, {".tavik/storage/tasks.json", ".tavik/storage/S/b.mov"}),
              (std::set<std::string>{".tavik/ai-studio/media/out.png", ".tavik/storage/S/b.mov", "Footage/a.mov"}));
}

class CollabMediaSync : public ::testing::Test {
protected:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        server::identity_cache::clear();
        auto created = server::TavikServerClient::create(server::ServerConfig{server_.base_url(), ""});
        ASSERT_TRUE(created);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*created));
        server_.add_account("tok", "acct");
        client_->set_access_token("tok");
        ASSERT_TRUE(app_.managed().manage(client_));
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(register_collab_media_commands(dispatcher_));
        collab_test_write(root() / ".tavik" / "project.tavik", "{\"the\":\"project\"}");
        collab_test_write(root() / ".tavik" / "meta.json", "{\"meta\":1}");
        collab_test_write(root() / ".tavik" / "history" / "objects" / "ab", "history object");
        runtime::block_on([](state::app::AppState& s, types::project_model::ProjectId id,
                             std::string entry) -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.file_path = std::move(entry);
            }
            auto slot = co_await s.project.project_id.write();
            *slot = id;
        }(*main_, id_, (root() / ".tavik" / "project.tavik").string()));
        server_.put_media(pid(), {});
    }
    void TearDown() override { server::identity_cache::clear(); }

    fs::path root() const { return scratch_.path() / "proj"; }
    std::string pid() const { return id_.to_string(); }

    std::string call(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    nlohmann::json entry(const std::string& rel, const std::string& bytes, std::uint64_t size,
                         const std::string& hash) {
        return {{"rel_path", rel}, {"size", size}, {"content_hash", hash},
                {"download_url", server_.serve_media_file(bytes)}, {"uploaded_by", "ana"}};
    }
    nlohmann::json entry(const std::string& rel, const std::string& bytes) {
        return entry(rel, bytes, bytes.size(), utils::blake3_hex(bytes));
    }

    test::ScratchDir scratch_{"collab-media-sync"};
    test::ProductServerStandIn server_;
    std::shared_ptr<test::StandInCollabMediaUploads> uploads_ = test::StandInCollabMediaUploads::install(server_);
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> main_ = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(main_);
    std::shared_ptr<server::TavikServerClient> client_;
    ipc::CommandDispatcher dispatcher_;
    types::project_model::ProjectId id_ = types::project_model::ProjectId::random();
};

TEST_F(CollabMediaSync, UpSendsShelfFilesOnceAndRepairsAServerRecordOfTheWrongSize) {
    collab_test_write(root() / ".tavik" / "storage" / "Footage" / "a.mov", "first clip");
    collab_test_write(root() / ".tavik" / "storage" / "tasks.json", "[]");
    EXPECT_EQ(call("collab_sync_media_up", {{"projectId", pid()}}),
              R"(json:{"uploaded":1,"already":0,"skipped_large":0,"failed":0})");
    ASSERT_EQ(uploads_->binds().size(), 1u);
    EXPECT_EQ(uploads_->binds()[0]["rel_path"], ".tavik/storage/Footage/a.mov");
    EXPECT_EQ(uploads_->binds()[0]["content_hash"], utils::blake3_hex("first clip"));
    EXPECT_EQ(call("collab_sync_media_up"), R"(json:{"uploaded":0,"already":1,"skipped_large":0,"failed":0})");

    // A record with the right content but the wrong size, of a file the
    // project does not otherwise point at, is sent again.
    collab_test_write(root() / "Footage" / "b.mov", "second");
    nlohmann::json listed = server_.media(pid())["media"];
    listed.push_back(entry("Footage/b.mov", "second", 99, utils::blake3_hex("second")));
    server_.put_media(pid(), listed.get<std::vector<nlohmann::json>>());
    EXPECT_EQ(call("collab_sync_media_up"), R"(json:{"uploaded":1,"already":1,"skipped_large":0,"failed":0})");
    const auto media = server_.media(pid())["media"];
    const auto repaired = std::ranges::find_if(media, [](const auto& e) { return e["rel_path"] == "Footage/b.mov"; });
    ASSERT_NE(repaired, media.end());
    EXPECT_EQ((*repaired)["size"], 6);
}

// The command works on the window that called it, not on whichever is in front.
TEST_F(CollabMediaSync, AWindowBehindAnotherStillSendsAndReceivesItsOwnMedia) {
    auto front = sessions_->open("editor-2", state::app::testing::make_main_state());
    ASSERT_TRUE(sessions_->set_foreground("editor-2"));
    collab_test_write(root() / ".tavik" / "storage" / "Footage" / "a.mov", "first clip");
    EXPECT_EQ(call("collab_sync_media_up"), R"(json:{"uploaded":1,"already":0,"skipped_large":0,"failed":0})");
    server_.put_media(pid(), {entry("Footage/new.mov", "fresh")});
    EXPECT_EQ(call("collab_sync_media_down"), R"(json:{"downloaded":1,"already":0,"failed":0})");
    const auto emitted = app_.emitted();
    EXPECT_EQ(std::ranges::count_if(emitted, [](const auto& e) { return e.event == "collab://media-synced"; }), 1);
    (void)front;
}

TEST_F(CollabMediaSync, CommandsRefuseAnotherProjectAndAnswerZerosForAMissingBin) {
    EXPECT_EQ(call("collab_sync_media_up", {{"projectId", "00000000-0000-4000-8000-000000000000"}}),
              R"(error:"project changed before media synchronization started")");
    EXPECT_EQ(call("collab_sync_media_down", {{"projectId", "other"}}),
              R"(error:"project changed before media synchronization started")");
    // A bin the server does not know (404) is no error.
    server_.script("GET", "/v0/collab/projects/{}/media", {json_reply404(), json_reply404()});
    EXPECT_EQ(call("collab_sync_media_up"), R"(json:{"uploaded":0,"already":0,"skipped_large":0,"failed":0})");
    EXPECT_EQ(call("collab_sync_media_down"), R"(json:{"downloaded":0,"already":0,"failed":0})");
}

// Nothing a server entry names may replace the project's own records, leave
// the folder through a link, grow past its size or land with another digest.
TEST_F(CollabMediaSync, DownWritesNoHostileKeyAndKeepsEveryProjectFile) {
    fs::create_directories(scratch_.path() / "outside");
    fs::create_directory_symlink(scratch_.path() / "outside", root() / "link");
    collab_test_write(root() / "Footage" / "kept.mov", "kept bytes");
    const auto before = file_hashes(root());

    const struct {
        nlohmann::json entry;
        const char* why;
    } hostile[] = {
        {entry(".tavik/project.tavik", "{\"replaced\":true}"), "the project document"},
        {entry(".tavik/meta.json", "{}"), "the project's meta record"},
        {entry(".tavik/history/objects/ab", "forged"), "the history store"},
        {entry("a/../../x", "escape"), "a parent segment"},
        {entry("link/evil.bin", "through a link"), "a linked folder leading outside"},
        {entry("Footage/long.bin", "longer than announced", 4, utils::blake3_hex("long")), "a body over its size"},
        {entry("Footage/kept.mov", "other bytes!", 12, utils::blake3_hex("not these")), "a digest that differs"},
        {entry(".TAVIK/meta.json", "{}"), "the meta record spelt for a case-folding drive"},
        {entry("Footage/kept.mov", "short", 50, ""), "a body shorter than its size, with no digest"},
    };
    std::vector<nlohmann::json> listing;
    for (const auto& h : hostile) listing.push_back(h.entry);
    listing.push_back(entry("Footage/new.mov", "fresh"));
    listing.push_back(entry(".tavik/fonts/Face.ttf", "font bytes"));
    server_.put_media(pid(), listing);

    EXPECT_EQ(call("collab_sync_media_down"), R"(json:{"downloaded":2,"already":0,"failed":9})");
    auto after = file_hashes(root());
    EXPECT_EQ(after.erase("Footage/new.mov"), 1u);
    EXPECT_EQ(after.erase(".tavik/fonts/Face.ttf"), 1u);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::is_empty(scratch_.path() / "outside"));
    EXPECT_FALSE(fs::exists(scratch_.path() / "x"));
    EXPECT_EQ(collab_test_read(root() / "Footage" / "new.mov"), "fresh");
    EXPECT_EQ(collab_test_read(root() / ".tavik" / "fonts" / "Face.ttf"), "font bytes");

    // Once there, both count as already held.
    EXPECT_EQ(call("collab_sync_media_down"), R"(json:{"downloaded":0,"already":2,"failed":9})");
}

// 500 MiB is the largest file sent; the files hold no blocks. Its own suite:
// the stand-in holds the body several times over (about 2.5 GB), and
// tests/CMakeLists.txt gives the suite memory slots.
class CollabMediaLargeUpload : public CollabMediaSync {};

TEST_F(CollabMediaLargeUpload, UpSendsExactlyTheSizeLimitAndSkipsOneByteMore) {
    sparse_file(root() / ".tavik" / "storage" / "limit.bin", kUploadSizeLimit);
    sparse_file(root() / ".tavik" / "storage" / "over.bin", kUploadSizeLimit + 1);
    EXPECT_EQ(call("collab_sync_media_up"), R"(json:{"uploaded":1,"already":0,"skipped_large":1,"failed":0})");
    ASSERT_EQ(uploads_->binds().size(), 1u);
    EXPECT_EQ(uploads_->binds()[0]["rel_path"], ".tavik/storage/limit.bin");
    EXPECT_EQ(uploads_->binds()[0]["size"], kUploadSizeLimit);
}

}  // namespace
}  // namespace tavik::commands::collab_media
