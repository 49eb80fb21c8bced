#include "persistence/storage/project_storage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/media/paths.hpp"
#include "commands/project_storage.hpp"
#include "persistence/media/media_bin_index_rebind.hpp"
#include "persistence/storage/project_storage_staging.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/workspace_watcher.hpp"
#include "support/product_server/collab_media_upload_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/project_model/ids.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::project_storage {
namespace {

namespace fs = std::filesystem;
using collab_media::is_safe_rel_path;
using collab_media::rel_path_for;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry below `folder`, relative and sorted ("" when it is missing).
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out.push_back(fs::relative(it->path(), folder).string());
    }
    std::ranges::sort(out);
    return out;
}

// ---- Rules ------------------------------------------------------------------

TEST(ProjectStorageRules, ShelfPathsMapOntoTheShelfOnly) {
    const fs::path root = "/p";
    const fs::path shelf = "/p/.tavik/storage";
    const std::vector<std::pair<std::optional<std::string>, std::optional<fs::path>>> cases = {
        {std::nullopt, shelf},
        {"", shelf},
        {".tavik/storage", shelf},
        {".tavik/storage/", shelf},
        {".tavik/storage///", shelf},
        {".tavik/storage/a/", "/p/.tavik/storage/a"},
        {".tavik/storage/a/./b.mov", "/p/.tavik/storage/a/./b.mov"},
        {".tavik/storage2/a", std::nullopt},
        {".tavik/storage/../x", std::nullopt},
        {".tavik/storage//x", std::nullopt},
        {"Footage/a.mov", std::nullopt},
        {"/tmp/a.mov", std::nullopt},
        {".tavik/other", std::nullopt},
        {"../x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto got = shelf_target(root, text);
        if (expected) {
            ASSERT_TRUE(got) << text.value_or("<none>");
            EXPECT_EQ(*got, *expected) << text.value_or("<none>");
        } else {
            ASSERT_FALSE(got) << text.value_or("<none>");
            EXPECT_EQ(got.error(), "folder is outside the project's asset storage");
        }
    }
    EXPECT_EQ(landing_rel_path(".tavik/storage/"), std::nullopt);
    EXPECT_EQ(landing_rel_path(".tavik/storage/Footage/a.mov"), "Footage/a.mov");
    EXPECT_EQ(landing_rel_path("Footage/a.mov"), "Footage/a.mov");
    EXPECT_EQ(landing_rel_path("Footage/../a.mov"), std::nullopt);
    EXPECT_EQ(adopted_landing(".tavik/storage/Footage/clip.mov", "/p/.tavik/storage/Footage/clip.mov", "Interview"),
              "Footage/Interview.mov");
    EXPECT_EQ(adopted_landing(".tavik/storage/clip.mov", "/x/clip.mov", std::nullopt), "clip.mov");
}

TEST(ProjectStorageRules, FiledNamesKeepTheSourceExtension) {
    const struct {
        const char* source;
        std::optional<std::string> display;
        const char* filed;
    } cases[] = {
        {"/m/clip.MOV", "Interview", "Interview.MOV"},
        {"/m/clip.MOV", "Interview.mov", "Interview.mov"},
        {"/m/clip.MOV", "a/b", "a_b.MOV"},
        {"/m/clip.MOV", "a\\b", "a_b.MOV"},
        {"/m/clip.MOV", " .. ", "clip.MOV"},
        {"/m/clip.MOV", "   ", "clip.MOV"},
        {"/m/clip.MOV", std::nullopt, "clip.MOV"},
        {"/m/clip.MOV", ". Take 2 .", "Take 2.MOV"},
        {"/m/.env", "Config", "Config"},
        {"/m/archive.tar.gz", "Backup.tar", "Backup.tar.gz"},
        {"/", "  ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filed_name(c.source, c.display), c.filed) << c.source;
}

TEST(ProjectStorageRules, NumberedNamesRenamesAndDocuments) {
    EXPECT_EQ(numbered_project_path("/p", "clip.mov", 1), "/p/clip.mov");
    EXPECT_EQ(numbered_project_path("/p", "clip.mov", 2), "/p/clip 2.mov");
    EXPECT_EQ(numbered_project_path("/p", "archive.tar.gz", 3), "/p/archive.tar 3.gz");
    EXPECT_EQ(numbered_project_path("/p", ".env", 2), "/p/.env 2");
    EXPECT_EQ(numbered_project_path("/p", "Footage/clip.mov", 2), "/p/Footage/clip 2.mov");

    EXPECT_EQ(renamed_shelf_path(".tavik/storage/a", "  b  "), ".tavik/storage/b");
    EXPECT_EQ(renamed_shelf_path(".tavik/storage/a/", "b"), ".tavik/storage/b");
    for (const char* bad : {"..", ".", "a/b", "a\\b"}) {
        EXPECT_EQ(renamed_shelf_path(".tavik/storage/a", bad).error(), "folder name must not contain a path") << bad;
    }
    EXPECT_EQ(renamed_shelf_path(".tavik/storage/a", " \t").error(), "folder name must not be blank");
    EXPECT_EQ(renamed_shelf_path("a", "b").error(), "folder is outside the project's asset storage");
    EXPECT_EQ(planned_shelf_rename("/p", ".tavik/storage/clips/a.MOV", "b"), ".tavik/storage/clips/b.MOV");
    EXPECT_EQ(planned_shelf_rename("/p", ".tavik/storage/clips/a.MOV", "b.mov"), ".tavik/storage/clips/b.mov");
    EXPECT_EQ(planned_shelf_rename("/p", ".tavik/storage", "b").error(), "folder is outside the project's asset storage");

    EXPECT_EQ(doc_path("/p", "tasks.json"), fs::path("/p/.tavik/storage/tasks.json"));
    EXPECT_EQ(doc_path("/p", "Tasks.json").error(), "not a shelf document: Tasks.json");
    EXPECT_EQ(doc_path("/p", "../tasks.json").error(), "not a shelf document: ../tasks.json");
}

TEST(ProjectStorageRules, RelativePathsAreSafeAndStayInTheProject) {
    for (const char* safe : {"a", "a/b", "./a", "a/./b", ".tavik/storage/x"}) EXPECT_TRUE(is_safe_rel_path(safe)) << safe;
    for (const char* unsafe : {"", "/a", "a\\b", "a//b", "a/", "..", "a/../b"}) {
        EXPECT_FALSE(is_safe_rel_path(unsafe)) << unsafe;
    }
    const fs::path root = "/w/proj";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/w/proj/Footage/a.mov", "Footage/a.mov"},
        {"/w/proj//Footage/./a.mov", "Footage/a.mov"},
        {"${PROJECT}/media/a.mov", ".tavik/media/a.mov"},
        {"${WORKSPACE}//Footage/a.mov", "Footage/a.mov"},
        {"/w/proj/Foo\\bar.mov", "Foo/bar.mov"},
        {"/w/proj", std::nullopt},
        {"/w/project/a.mov", std::nullopt},
        {"/w/proj/../x", std::nullopt},
        {"${WORKSPACE}/../x", std::nullopt},
        {"Footage/a.mov", std::nullopt},
        {"file:///w/proj/a.mov", std::nullopt},
        {"/w/proj/bad\xff.mov", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(rel_path_for(path, root), expected) << path;
}

// ---- Commands -----------------------------------------------------------------

class ProjectStorage : public ::testing::Test {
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
        ASSERT_TRUE(register_project_storage_commands(dispatcher_));
        fs::create_directories(root() / ".tavik");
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
    fs::path shelf() const { return root() / ".tavik" / "storage"; }
    std::string pid() const { return id_.to_string(); }

    std::string call(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // `call` with the right expectedProjectId.
    std::string edit(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
        body["expectedProjectId"] = pid();
        return call(command, std::move(body));
    }
    nlohmann::json listing() {
        const std::string answer = call("project_storage_list");
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return nlohmann::json::parse(answer.substr(5));
    }
    void add_media(const std::string& path, const std::string& clip_name = {}) {
        runtime::block_on([](state::app::AppState& s, std::string p, std::string clip) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            types::MediaItem item;
            item.id = utils::Uuid::v4();
            item.file_path = std::move(p);
            if (!clip.empty()) item.clip_name = std::move(clip);
            project->media_items.push_back(std::move(item));
        }(*main_, path, clip_name));
    }
    nlohmann::json server_entry(const std::string& rel, const std::string& bytes, bool with_hash = true) {
        nlohmann::json entry = {{"rel_path", rel}, {"size", bytes.size()},
                                {"download_url", server_.serve_media_file(bytes)}, {"uploaded_by", "ana"}};
        if (with_hash) entry["content_hash"] = utils::blake3_hex(bytes);
        return entry;
    }

    test::ScratchDir scratch_{"project-storage"};
    test::ProductServerStandIn server_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> main_ = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(main_);
    std::shared_ptr<server::TavikServerClient> client_;
    ipc::CommandDispatcher dispatcher_;
    types::project_model::ProjectId id_ = types::project_model::ProjectId::random();
};

TEST_F(ProjectStorage, ListingShowsMediaThenNewShelfFilesThenTheServerIndex) {
    write_file(root() / "Footage" / "a.mov", "12345");
    add_media((root() / "Footage" / "a.mov").string());
    add_media((root() / "gone.mov").string());
    write_file(scratch_.path() / "outside.wav", "x");
    add_media((scratch_.path() / "outside.wav").string());
    write_file(shelf() / "a.mov", "54321");         // same name and size as a media item: left out
    write_file(shelf() / "z" / "a.mov", "123456");  // another size: listed
    write_file(shelf() / ".b.mov.0000.part", "");   // a staging leftover is listed too
    server_.put_media(pid(), {server_entry("Footage/s.mov", "srv"),
                              nlohmann::json{{"rel_path", "flat.png"}, {"size", 3}, {"download_url", "u"},
                                             {"content_hash", ""}, {"thumb_url", ""}}});

    const nlohmann::json got = listing();
    EXPECT_EQ(got["root"], root().string());
    EXPECT_TRUE(got["shared"]);
    std::vector<nlohmann::json> rel_paths;
    for (const auto& f : got["local"]) rel_paths.push_back(f["rel_path"]);
    EXPECT_EQ(rel_paths, (std::vector<nlohmann::json>{"Footage/a.mov", "gone.mov", nullptr,
                                                      ".tavik/storage/.b.mov.0000.part", ".tavik/storage/z/a.mov"}));
    EXPECT_EQ(got["local"][1]["size"], 0);
    EXPECT_TRUE(got["local"][0]["media_id"].is_string());
    EXPECT_TRUE(got["local"][4]["media_id"].is_null());
    // Every key of a server file, in order, absent ones null.
    EXPECT_EQ(got["remote"][1].dump(),
              R"({"content_hash":null,"file_path":null,"media_id":null,"name":"flat.png","rel_path":"flat.png",)"
              R"("size":3,"stream_url":"u","thumb_url":null,"uploaded_by":""})");
    const std::string text = call("project_storage_list");
    EXPECT_NE(text.find(R"({"rel_path":"flat.png","name":"flat.png","size":3,"media_id":null,"file_path":null,)"),
              std::string::npos)
        << text;

    // Signed out, the server part is left out without failing the listing.
    client_->set_access_token(std::nullopt);
    const nlohmann::json local_only = listing();
    EXPECT_FALSE(local_only["shared"]);
    EXPECT_TRUE(local_only["remote"].empty());
    EXPECT_EQ(local_only["local"].size(), 5u);
}

TEST_F(ProjectStorage, EveryCommandRefusesAnotherProjectBeforeTouchingAnything) {
    write_file(shelf() / "keep.txt", "k");
    const std::string upper = [&] {
        std::string id = pid();
        std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return id;
    }();
    const nlohmann::json rel = {{"relPath", ".tavik/storage/keep.txt"}};
    const std::vector<std::pair<std::string, nlohmann::json>> commands = {
        {"project_storage_upload", {{"paths", nlohmann::json::array()}}},
        {"project_storage_adopt", rel},
        {"project_storage_mkdir", {{"relPath", ".tavik/storage/new"}}},
        {"project_storage_rename_file", {{"relPath", ".tavik/storage/keep.txt"}, {"name", "b"}}},
        {"project_storage_rename_folder", {{"relPath", ".tavik/storage/keep.txt"}, {"name", "b"}}},
        {"project_storage_delete_file", rel},
        {"project_storage_delete_folder", rel},
        {"project_storage_trash_remote", rel},
        {"project_storage_restore_remote", rel},
        {"project_storage_purge_remote", rel},
        {"project_storage_list_trash", nlohmann::json::object()},
        {"project_storage_read_doc", {{"name", "tasks.json"}}},
        {"project_storage_write_doc", {{"name", "tasks.json"}, {"content", "x"}}},
    };
    for (auto [command, body] : commands) {
        body["expectedProjectId"] = upper;
        EXPECT_EQ(call(command, body), R"(error:"project changed before media synchronization started")") << command;
    }
    EXPECT_EQ(tree(shelf()), std::vector<std::string>{"keep.txt"});
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ProjectStorage, FolderEditsOnTheShelf) {
    EXPECT_EQ(edit("project_storage_mkdir", {{"relPath", ""}}), "json:null");
    EXPECT_TRUE(fs::is_directory(shelf()));
    EXPECT_EQ(edit("project_storage_mkdir", {{"relPath", ".tavik/storage/a/b"}}), "json:null");
    EXPECT_EQ(edit("project_storage_mkdir", {{"relPath", ".tavik/storage/a/b"}}), "json:null");
    for (const char* outside : {".tavik/other", "../x"}) {
        EXPECT_EQ(edit("project_storage_mkdir", {{"relPath", outside}}),
                  R"(error:"folder is outside the project's asset storage")");
    }
    EXPECT_FALSE(fs::exists(root() / ".tavik" / "other"));
    write_file(shelf() / "f.txt", "f");
    EXPECT_TRUE(edit("project_storage_mkdir", {{"relPath", ".tavik/storage/f.txt"}}).starts_with("error:"));
    EXPECT_TRUE(fs::is_regular_file(shelf() / "f.txt"));

    EXPECT_EQ(edit("project_storage_rename_folder", {{"relPath", ".tavik/storage/a/"}, {"name", " a "}}),
              R"(json:".tavik/storage/a/")");
    EXPECT_EQ(edit("project_storage_rename_folder", {{"relPath", ".tavik/storage/a"}, {"name", "f.txt"}}),
              R"(error:"a folder with that name already exists")");
    EXPECT_EQ(edit("project_storage_rename_folder", {{"relPath", ".tavik/storage/a"}, {"name", "a/b"}}),
              R"(error:"folder name must not contain a path")");
    EXPECT_EQ(edit("project_storage_rename_folder", {{"relPath", ".tavik/storage"}, {"name", "x"}}),
              R"(error:"folder is outside the project's asset storage")");
    EXPECT_EQ(edit("project_storage_rename_folder", {{"relPath", ".tavik/storage/a"}, {"name", "Takes"}}),
              R"(json:".tavik/storage/Takes")");
    EXPECT_TRUE(fs::is_directory(shelf() / "Takes" / "b"));

    // When the bin index cannot follow, the folder moves back and the
    // index's failure is the answer.
    project::media_bin_index::set_rebind(
        [](const fs::path&, const fs::path&, const fs::path&) -> Result<void> {
            return std::unexpected(TavikError::internal("index busy"));
        });
    EXPECT_EQ(edit("project_storage_rename_folder", {{"relPath", ".tavik/storage/Takes"}, {"name", "Other"}}),
              "error:" + nlohmann::json(TavikError::internal("index busy").to_string()).dump());
    project::media_bin_index::set_rebind({});
    EXPECT_TRUE(fs::is_directory(shelf() / "Takes" / "b"));
    EXPECT_FALSE(fs::exists(shelf() / "Other"));

    for (const char* shelf_root : {".tavik/storage/", ".tavik/storage", ""}) {
        EXPECT_EQ(edit("project_storage_delete_folder", {{"relPath", shelf_root}}),
                  R"(error:"the asset storage root cannot be deleted")");
    }
    EXPECT_EQ(edit("project_storage_delete_file", {{"relPath", ".tavik/storage/Takes"}}),
              R"(error:"that is a folder, not a file")");
    EXPECT_EQ(edit("project_storage_delete_file", {{"relPath", ".tavik/storage/none"}}),
              R"~(error:"No such file or directory (os error 2)")~");
    EXPECT_EQ(edit("project_storage_delete_folder", {{"relPath", ".tavik/storage/none"}}),
              R"~(error:"No such file or directory (os error 2)")~");
    EXPECT_EQ(edit("project_storage_delete_folder", {{"relPath", ".tavik/storage/Takes"}}), "json:null");
    EXPECT_EQ(edit("project_storage_delete_file", {{"relPath", ".tavik/storage/f.txt"}}), "json:null");
    EXPECT_TRUE(tree(shelf()).empty());
}

TEST_F(ProjectStorage, EditsNeverReachThroughALinkedFolder) {
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    write_file(elsewhere / "precious.txt", "p");
    fs::create_directories(shelf());
    fs::create_directory_symlink(elsewhere, shelf() / "link");
    EXPECT_EQ(edit("project_storage_delete_file", {{"relPath", ".tavik/storage/link/precious.txt"}}),
              R"(error:"folder is outside the project's asset storage")");
    EXPECT_EQ(edit("project_storage_delete_folder", {{"relPath", ".tavik/storage/link/"}}),
              R"~(error:"Not a directory (os error 20)")~");
    EXPECT_EQ(read_file(elsewhere / "precious.txt"), "p");
    // A link to a folder counts as the folder it names.
    EXPECT_EQ(edit("project_storage_delete_file", {{"relPath", ".tavik/storage/link"}}),
              R"(error:"that is a folder, not a file")");
    EXPECT_EQ(read_file(elsewhere / "precious.txt"), "p");
}

TEST_F(ProjectStorage, FileRenameMovesTheServerIndexThenTheShelf) {
    write_file(shelf() / "clips" / "a.MOV", "aaa");
    server_.put_media(pid(), {server_entry(".tavik/storage/clips/a.MOV", "aaa")});
    EXPECT_EQ(edit("project_storage_rename_file", {{"relPath", ".tavik/storage/clips/a.MOV"}, {"name", "b"}}),
              R"(json:".tavik/storage/clips/b.MOV")");
    EXPECT_EQ(server_.media(pid())["media"][0]["rel_path"], ".tavik/storage/clips/b.MOV");
    EXPECT_EQ(read_file(shelf() / "clips" / "b.MOV"), "aaa");

    // The same name sends nothing.
    server_.clear_requests();
    EXPECT_EQ(edit("project_storage_rename_file", {{"relPath", ".tavik/storage/clips/b.MOV"}, {"name", " b "}}),
              R"(json:".tavik/storage/clips/b.MOV")");
    EXPECT_TRUE(server_.requests().empty());

    // A file the server does not know (404), then a signed-out user: the
    // shelf alone is renamed.
    write_file(shelf() / "local.txt", "l");
    EXPECT_EQ(edit("project_storage_rename_file", {{"relPath", ".tavik/storage/local.txt"}, {"name", "l2"}}),
              R"(json:".tavik/storage/l2.txt")");
    client_->set_access_token(std::nullopt);
    EXPECT_EQ(edit("project_storage_rename_file", {{"relPath", ".tavik/storage/l2.txt"}, {"name", "l3"}}),
              R"(json:".tavik/storage/l3.txt")");
    EXPECT_TRUE(fs::exists(shelf() / "l3.txt"));
    client_->set_access_token("tok");

    // A file only the server holds is renamed there.
    server_.put_media(pid(), {server_entry(".tavik/storage/remote.png", "r")});
    EXPECT_EQ(edit("project_storage_rename_file", {{"relPath", ".tavik/storage/remote.png"}, {"name", "far"}}),
              R"(json:".tavik/storage/far.png")");
    EXPECT_EQ(server_.media(pid())["media"][0]["rel_path"], ".tavik/storage/far.png");

    // An occupied name on the shelf is refused after the server moved.
    write_file(shelf() / "x.txt", "x");
    write_file(shelf() / "y.txt", "y");
    EXPECT_EQ(edit("project_storage_rename_file", {{"relPath", ".tavik/storage/x.txt"}, {"name", "y"}}),
              R"(error:"a file with that name already exists")");
    EXPECT_EQ(read_file(shelf() / "y.txt"), "y");
    EXPECT_EQ(read_file(shelf() / "x.txt"), "x");
}

TEST_F(ProjectStorage, AnUnreachableServerLeavesTheShelfAsItWas) {
    write_file(shelf() / "a.txt", "a");
    auto dead = server::TavikServerClient::create(server::ServerConfig{"http://127.0.0.1:9", ""});
    ASSERT_TRUE(dead);
    auto client = std::make_shared<server::TavikServerClient>(std::move(*dead));
    client->set_access_token("tok");
    auto session = sessions_->main();
    auto renamed =
        runtime::block_on(project_storage_rename_file(session, client, pid(), ".tavik/storage/a.txt", "b"));
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().starts_with("network error: ")) << renamed.error();
    auto trashed = runtime::block_on(project_storage_trash_remote(session, client, pid(), ".tavik/storage/a.txt"));
    ASSERT_FALSE(trashed);
    EXPECT_TRUE(trashed.error().starts_with("network error: ")) << trashed.error();
    EXPECT_EQ(tree(shelf()), std::vector<std::string>{"a.txt"});
}

TEST_F(ProjectStorage, RemoteTrashRestorePurgeAndTheTrashListing) {
    write_file(shelf() / "cut.mov", "cut");
    write_file(root() / "Footage" / "b.mov", "bb");
    server_.put_media(pid(), {server_entry(".tavik/storage/cut.mov", "cut"), server_entry("Footage/b.mov", "bb"),
                              nlohmann::json{{"rel_path", "flat"}, {"size", 1}, {"download_url", "u"}}});
    EXPECT_EQ(edit("project_storage_list_trash"), "json:[]");
    EXPECT_EQ(edit("project_storage_trash_remote", {{"relPath", ".tavik/storage/cut.mov"}}), "json:null");
    EXPECT_FALSE(fs::exists(shelf() / "cut.mov"));  // the shelf copy goes with it
    EXPECT_EQ(edit("project_storage_trash_remote", {{"relPath", "Footage/b.mov"}}), "json:null");
    EXPECT_TRUE(fs::exists(root() / "Footage" / "b.mov"));  // not a shelf path: left alone
    EXPECT_EQ(edit("project_storage_trash_remote", {{"relPath", "flat"}}), "json:null");

    const std::string trash = edit("project_storage_list_trash");
    ASSERT_TRUE(trash.starts_with("json:")) << trash;
    const auto listed = nlohmann::json::parse(trash.substr(5));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["name"], "cut.mov");
    EXPECT_EQ(listed[0]["trashed_by"], "acct");
    EXPECT_TRUE(listed[0]["trashed_at"].is_string());
    EXPECT_EQ(trash.substr(5).find(R"({"rel_path":"flat","name":"flat","size":1,"uploaded_by":"","trashed_by":"acct",)"),
              trash.substr(5).rfind(R"({"rel_path":"flat")"));
    EXPECT_TRUE(listed[2]["thumb_url"].is_null());

    EXPECT_EQ(edit("project_storage_restore_remote", {{"relPath", ".tavik/storage/cut.mov"}}), "json:null");
    EXPECT_FALSE(fs::exists(shelf() / "cut.mov"));  // nothing is copied back
    EXPECT_EQ(edit("project_storage_purge_remote", {{"relPath", "Footage/b.mov"}}), "json:null");
    EXPECT_EQ(server_.media_trash(pid())["media"].size(), 1u);
    EXPECT_EQ(edit("project_storage_purge_remote", {{"relPath", "Footage/b.mov"}}),
              R"(error:"unexpected status 404: {\"detail\":\"media not found\"}")");

    client_->set_access_token(std::nullopt);
    EXPECT_EQ(edit("project_storage_list_trash"), R"~(error:"not authenticated (no active session)")~");
}

TEST_F(ProjectStorage, ShelfDocumentsAreReadAndReplacedWhole) {
    EXPECT_EQ(edit("project_storage_read_doc", {{"name", "tasks.json"}}), "json:null");
    EXPECT_EQ(edit("project_storage_read_doc", {{"name", "notes.json"}}), R"(error:"not a shelf document: notes.json")");
    EXPECT_EQ(edit("project_storage_write_doc", {{"name", "shots.json"}, {"content", "not { json"}}), "json:null");
    EXPECT_EQ(tree(shelf()), std::vector<std::string>{"shots.json"});  // no temporary left
    EXPECT_EQ(edit("project_storage_read_doc", {{"name", "shots.json"}}), R"(json:"not { json")");
    write_file(shelf() / "prompts.json", "bad \xff");
    EXPECT_EQ(edit("project_storage_read_doc", {{"name", "prompts.json"}}),
              R"(error:"stream did not contain valid UTF-8")");

    // Writes started together run one after the other; the document holds
    // one of them in full.
    const std::string a(200'000, 'a');
    const std::string b(200'000, 'b');
    ipc::testing::Recorder first;
    ipc::testing::Recorder second;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "project_storage_write_doc", nlohmann::json{{"name", "tasks.json"}, {"content", a}, {"expectedProjectId", pid()}}, "main",
        &app_, first)));
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "project_storage_write_doc", nlohmann::json{{"name", "tasks.json"}, {"content", b}, {"expectedProjectId", pid()}}, "main",
        &app_, second)));
    EXPECT_EQ(ipc::testing::show(first.wait()), "json:null");
    EXPECT_EQ(ipc::testing::show(second.wait()), "json:null");
    const std::string held = read_file(shelf() / "tasks.json");
    EXPECT_TRUE(held == a || held == b);
}

TEST_F(ProjectStorage, DownloadsAreVerifiedRegisteredAndAnnounced) {
    const std::string bytes = "server bytes of a clip";
    server_.put_media(pid(), {server_entry("Footage/clip.mov", bytes), server_entry("Footage/bad.mov", "good"),
                              server_entry("Footage/up.mov", "upper"), server_entry("link/in.mov", "l")});
    // A wrong digest in the index: the download is refused and nothing stays.
    auto index = server_.media(pid())["media"];
    index[1]["content_hash"] = std::string(64, '0');
    server_.put_media(pid(), std::vector<nlohmann::json>(index.begin(), index.end()));

    const std::string got = call("project_storage_download", {{"relPath", "Footage/clip.mov"}});
    EXPECT_EQ(got, "json:\"" + (root() / "Footage" / "clip.mov").string() + "\"");
    EXPECT_EQ(read_file(root() / "Footage" / "clip.mov"), bytes);
    auto b3 = test::shell_output("b3sum --no-names " + test::shell_quote((root() / "Footage" / "clip.mov").string()));
    ASSERT_TRUE(b3);
    EXPECT_EQ(b3->substr(0, 64), utils::blake3_hex(bytes));
    const auto events = app_.emitted();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "collab://media-synced");
    EXPECT_EQ(events.back().payload, (nlohmann::json{{"relPaths", {"Footage/clip.mov"}}}));

    // Present with the same bytes: nothing is fetched, the event still goes.
    server_.clear_requests();
    EXPECT_EQ(call("project_storage_download", {{"relPath", "Footage/clip.mov"}}), got);
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"GET /v0/collab/projects/" + pid() + "/media"});
    EXPECT_EQ(app_.emitted().size(), events.size() + 1);
    // Present with other bytes: the next free name.
    write_file(root() / "Footage" / "up.mov", "other");
    EXPECT_EQ(call("project_storage_download", {{"relPath", "Footage/up.mov"}}),
              "json:\"" + (root() / "Footage" / "up 2.mov").string() + "\"");

    EXPECT_EQ(call("project_storage_download", {{"relPath", "Footage/bad.mov"}}),
              R"(error:"network error: downloaded media content hash mismatch")");
    EXPECT_FALSE(fs::exists(root() / "Footage" / "bad.mov"));
    EXPECT_EQ(call("project_storage_download", {{"relPath", "Footage/none.mov"}}),
              R"(error:"the server holds no such file for this project")");
    EXPECT_EQ(call("project_storage_download", {{"relPath", "Footage/../x.mov"}}), R"(error:"unsafe path refused")");
    // A project folder that links out of the project does not receive it.
    fs::create_directory_symlink(scratch_.path(), root() / "link");
    EXPECT_EQ(call("project_storage_download", {{"relPath", "link/in.mov"}}), R"(error:"unsafe path refused")");
    EXPECT_FALSE(fs::exists(scratch_.path() / "in.mov"));
    std::vector<std::string> leftovers;
    for (const std::string& entry : tree(root() / "Footage")) {
        if (entry.ends_with(".part")) leftovers.push_back(entry);
    }
    EXPECT_TRUE(leftovers.empty());
}

TEST_F(ProjectStorage, UploadStagesEachDropOnceUnderItsFiledName) {
    const fs::path drops = scratch_.path() / "drops";
    write_file(drops / "one" / "clip.mov", "first");
    write_file(drops / "two" / "clip.mov", "second");
    write_file(drops / "take.MOV", "take");
    add_media((drops / "take.MOV").string(), "Interview");
    write_file(shelf() / "already.txt", "on the shelf");
    const nlohmann::json paths = {(drops / "one" / "clip.mov").string(), (drops / "one" / "clip.mov").string(),
                                  (drops / "two" / "clip.mov").string(), (drops / "missing.mov").string(),
                                  (drops / "take.MOV").string(), (shelf() / "already.txt").string()};
    // What was staged goes up with the shelf; the missing drop counts as failed.
    auto uploads = test::StandInCollabMediaUploads::install(server_);
    EXPECT_EQ(edit("project_storage_upload", {{"paths", paths}, {"folder", ".tavik/storage/In"}}),
              R"(json:{"uploaded":4,"already":0,"skipped_large":0,"failed":1})");
    EXPECT_EQ(uploads->binds().size(), 4u);
    EXPECT_EQ(tree(shelf() / "In"), (std::vector<std::string>{"Interview.MOV", "clip 2.mov", "clip.mov"}));
    EXPECT_EQ(read_file(shelf() / "In" / "clip 2.mov"), "second");
    EXPECT_EQ(tree(shelf()).size(), 5u);  // In, its three files, already.txt

    EXPECT_EQ(edit("project_storage_upload", {{"paths", paths}, {"folder", "Footage"}}),
              R"(error:"folder is outside the project's asset storage")");
    EXPECT_FALSE(fs::exists(root() / "Footage"));
}

// The shelf's own edits are this window's writes: the watcher of `.tavik`
// reports none of them, however late its batches come, and still reports
// what another program writes.
TEST_F(ProjectStorage, TheShelfsOwnEditsAreNotTakenForOutsideChanges) {
    std::mutex mutex;
    std::vector<fs::path> reported;
    auto watcher = state::WorkspaceWatcher::create(root(), [&](std::vector<fs::path> paths) {
        std::lock_guard held(mutex);
        reported.insert(reported.end(), paths.begin(), paths.end());
    });
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    runtime::block_on([](state::app::AppState& s, std::shared_ptr<state::WorkspaceWatcher> w) -> runtime::Task<void> {
        auto slot = co_await s.project.workspace_watcher.write();
        *slot = std::move(w);
    }(*main_, *watcher));

    const fs::path drop = scratch_.path() / "drops" / "take.mov";
    write_file(drop, "take");
    auto uploads = test::StandInCollabMediaUploads::install(server_);
    EXPECT_EQ(edit("project_storage_mkdir", {{"relPath", ".tavik/storage/Plates/Night"}}), "json:null");
    EXPECT_EQ(edit("project_storage_upload", {{"paths", {drop.string()}}, {"folder", ".tavik/storage/Plates/Night"}}),
              R"(json:{"uploaded":1,"already":0,"skipped_large":0,"failed":0})");
    EXPECT_EQ(edit("project_storage_rename_file", {{"relPath", ".tavik/storage/Plates/Night/take.mov"}, {"name", "shot"}}),
              R"(json:".tavik/storage/Plates/Night/shot.mov")");
    EXPECT_EQ(edit("project_storage_rename_folder", {{"relPath", ".tavik/storage/Plates"}, {"name", "Plates Two"}}),
              R"(json:".tavik/storage/Plates Two")");
    EXPECT_EQ(edit("project_storage_write_doc", {{"name", "tasks.json"}, {"content", "[]"}}), "json:null");
    EXPECT_EQ(edit("project_storage_delete_file", {{"relPath", ".tavik/storage/Plates Two/Night/shot.mov"}}),
              "json:null");
    EXPECT_EQ(edit("project_storage_mkdir", {{"relPath", ".tavik/storage/Plates Two/Night/Deep"}}), "json:null");
    EXPECT_EQ(edit("project_storage_delete_folder", {{"relPath", ".tavik/storage/Plates Two"}}), "json:null");
    const fs::path outside = root() / ".tavik" / "outside-note.txt";
    write_file(outside, "written by another program");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard held(mutex);
            if (std::find(reported.begin(), reported.end(), outside) != reported.end()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the outside write was never reported";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard held(mutex);
    EXPECT_EQ(reported, std::vector<fs::path>{outside});
}

TEST_F(ProjectStorage, AdoptLandsBesideTheShelfFolderUnderAFreeName) {
    write_file(shelf() / "Footage" / "clip.mov", "shelf clip");
    write_file(root() / "Footage" / "clip.mov", "project clip");
    write_file(shelf() / "top.wav", "top");
    const std::string first = edit("project_storage_adopt", {{"relPath", ".tavik/storage/Footage/clip.mov"}});
    EXPECT_EQ(first, "json:\"" + (root() / "Footage" / "clip 2.mov").string() + "\"");
    EXPECT_EQ(read_file(root() / "Footage" / "clip 2.mov"), "shelf clip");
    EXPECT_EQ(edit("project_storage_adopt",
                   {{"relPath", ".tavik/storage/Footage/clip.mov"}, {"displayName", "Interview"}}),
              "json:\"" + (root() / "Footage" / "Interview.mov").string() + "\"");
    EXPECT_EQ(edit("project_storage_adopt", {{"relPath", ".tavik/storage/top.wav"}}),
              "json:\"" + (root() / "top.wav").string() + "\"");
    EXPECT_EQ(edit("project_storage_adopt", {{"relPath", "Footage/clip.mov"}}),
              R"(error:"folder is outside the project's asset storage")");
    EXPECT_EQ(edit("project_storage_adopt", {{"relPath", ".tavik/storage/none.mov"}}),
              R"~(error:"No such file or directory (os error 2)")~");
    EXPECT_EQ(tree(root() / "Footage"), (std::vector<std::string>{"Interview.mov", "clip 2.mov", "clip.mov"}));
    EXPECT_TRUE(fs::exists(shelf() / "Footage" / "clip.mov"));  // a copy: the shelf keeps its file
}

}  // namespace
}  // namespace tavik::commands::project_storage
