// Published files of a team project through the page's commands, against
// the stand-in's published-file routes and content host.

#include <gtest/gtest.h>

#include <cctype>

#include "commands/published_file_agent_read.hpp"
#include "server/project_published_files.hpp"
#include "server/project_published_files_account.hpp"
#include "src/commands/published_files/published_files_fixture.hpp"
#include "state/local_project_repository/mod.hpp"

namespace tavik::commands::published_files::testing {
namespace {

using Json = nlohmann::json;

std::string read_bytes(const fs::path& path) { return project::testing::read_file(path); }

TEST_F(PublishedFilesFixture, APublishedFileIsListedWithItsLocalPathMaterialisedRenamedAndTrashed) {
    const fs::path source = write("Clip.MOV", "frames of a clip");
    const Json published = answer("project_published_file_publish_local", publish_request(source));
    ASSERT_TRUE(published.is_object());
    EXPECT_EQ(published["status"], "ready");
    EXPECT_EQ(published["project_id"], pid());
    EXPECT_EQ(published["local_path"], source.string());
    EXPECT_EQ(published["content_type"], "video/quicktime");
    EXPECT_EQ(published["display_name"], "Clip.MOV");
    const std::string file_id = published["published_file_id"];
    const auto uploads = stand_in_.recorded("PUT", "/v0/collab/projects/" + pid() + "/published-files/" + file_id + "/content");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer tok-a");
    EXPECT_EQ(uploads[0].header("Content-Type"), "video/quicktime");
    EXPECT_EQ(uploads[0].body, "frames of a clip");

    // The same transfer again continues where the server stands: no bytes.
    EXPECT_EQ(answer("project_published_file_publish_local", publish_request(source))["published_file_id"], file_id);
    EXPECT_EQ(files_->uploads(), 1u);

    const Json listed = answer("project_published_files_list", {{"expectedProjectId", pid()}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["local_path"], source.string());
    EXPECT_EQ(listed[0]["project_id"], pid());

    // A file planted at the destination survives; the copy takes the next name.
    const fs::path planted = write("out/clip.mov", "mine");
    Json materialise = {{"request",
                         {{"expectedProjectId", pid()},
                          {"publishedFileId", file_id},
                          {"destinationPath", planted.string()}}}};
    const Json placed = answer("project_published_file_materialize", materialise);
    const fs::path second = planted.parent_path() / "clip (2).mov";
    EXPECT_EQ(placed["local_path"], second.string());
    EXPECT_EQ(placed["published_file"]["local_path"], second.string());
    EXPECT_EQ(placed["published_file"]["project_id"], pid());
    EXPECT_EQ(read_bytes(second), "frames of a clip");
    EXPECT_EQ(read_bytes(planted), "mine");
    EXPECT_EQ(answer("project_published_file_materialize", materialise)["local_path"],
              (planted.parent_path() / "clip (3).mov").string());
    auto bindings = repository_->load_project_path_bindings(project_id_);
    ASSERT_TRUE(bindings);
    ASSERT_EQ(bindings->size(), 1u);
    EXPECT_EQ((*bindings)[0].key, "published-file:" + file_id);
    EXPECT_EQ((*bindings)[0].locator, (planted.parent_path() / "clip (3).mov").string());
    EXPECT_EQ((*bindings)[0].kind, "published-file-local:" + published["content_hash"].get<std::string>());
    EXPECT_EQ(fs::directory_iterator(planted.parent_path()) == fs::directory_iterator(), false);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(planted.parent_path())) ++entries;
    EXPECT_EQ(entries, 3u);  // no partial file left behind

    Json rename = {{"request",
                    {{"expectedProjectId", pid()}, {"publishedFileId", file_id}, {"displayName", "  Final.mov "},
                     {"unknown", 1}}}};
    EXPECT_EQ(answer("project_published_file_rename", rename)["display_name"], "Final.mov");

    const Json url = answer("project_published_file_download_url", id_request(file_id));
    EXPECT_EQ(url["published_file_id"], file_id);
    EXPECT_EQ(url["expires_in_seconds"], 300);

    EXPECT_EQ(answer("project_published_file_trash", id_request(file_id))["project_id"], pid());
    EXPECT_EQ(answer("project_published_files_list", {{"expectedProjectId", pid()}}), Json::array());
    EXPECT_EQ(answer("project_published_files_trash_list", {{"expectedProjectId", pid()}}).size(), 1u);
    EXPECT_EQ(answer("project_published_file_restore", id_request(file_id))["trashed_by"], "");
    EXPECT_EQ(call("project_published_file_purge", id_request(file_id)), "json:null");
    EXPECT_TRUE(files_->record(file_id).is_null());
}

TEST_F(PublishedFilesFixture, TheListNamesALocalCopyOnlyForTheSameContentStillOnDisk) {
    const std::string id = files_->put_ready_file(pid(), "a.wav", "audio");
    const std::string hash = files_->record(id)["content_hash"];
    const fs::path held = write("held.wav", "audio");
    const auto listed_path = [&](const std::string& locator, const std::string& content_hash) {
        EXPECT_TRUE(repository_->upsert_project_path_binding(
            project_id_, {"published-file:" + id, locator, "published-file-local:" + content_hash}));
        const Json listed = answer("project_published_files_list", {{"expectedProjectId", pid()}});
        return listed.size() == 1 ? listed[0]["local_path"] : Json("wrong count");
    };
    EXPECT_EQ(listed_path(held.string(), std::string(64, '0')), Json(nullptr));
    EXPECT_EQ(listed_path((scratch_.path() / "gone.wav").string(), hash), Json(nullptr));
    EXPECT_EQ(listed_path(held.string(), hash), held.string());
}

TEST_F(PublishedFilesFixture, RefusalsComeBeforeAnythingIsSent) {
    const fs::path source = write("a.txt", "text");
    fs::create_directories(scratch_.path() / "files" / "folder");
    const fs::path not_a_dir = write("plain", "x");
    const auto materialise_to = [&](const std::string& destination) {
        return Json{{"request", {{"expectedProjectId", pid()}, {"publishedFileId", "pf-9"}, {"destinationPath", destination}}}};
    };
    Json extra = publish_request(source);
    extra["request"]["more"] = true;
    Json upper = publish_request(source);
    std::string upper_id = pid();
    for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["request"]["expectedProjectId"] = upper_id;
    Json other_project = publish_request(source);
    other_project["request"]["expectedProjectId"] = types::project_model::ProjectId::random().to_string();
    Json wrong_owner = publish_request(source);
    wrong_owner["request"]["expectedOwnerUserId"] = "acct-b";
    const struct {
        std::string command;
        Json args;
        std::string expected;
    } cases[] = {
        {"project_published_file_publish_local", publish_request("relative/a.txt"),
         error("Published File source path must be absolute")},
        {"project_published_file_publish_local", publish_request(scratch_.path() / "files" / "folder"),
         error("Published File source must be a regular file")},
        {"project_published_file_publish_local", publish_request(source, " tx"),
         error("transfer ID must be a trimmed safe ID")},
        {"project_published_file_publish_local", other_project,
         error("active Project changed while the Published File request was running")},
        {"project_published_file_publish_local", wrong_owner, error("Published File account does not match its request")},
        {"project_published_file_materialize", materialise_to("relative.mov"),
         error("Published File destination must be an absolute file path")},
        {"project_published_file_materialize", materialise_to((not_a_dir / "x.mov").string()),
         error("Published File destination parent must be a directory")},
        {"project_published_file_trash", id_request("pf-1 "), error("Published File ID must be a trimmed safe ID")},
    };
    stand_in_.clear_requests();
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.args.dump();
    EXPECT_EQ(call("project_published_file_publish_local", extra).rfind("error:", 0), 0u);
    for (const auto& request : stand_in_.requests()) EXPECT_EQ(request.find("published-files"), std::string::npos) << request;

    // An upper-case id names the same project; another sync account refuses.
    EXPECT_EQ(answer("project_published_file_publish_local", upper)["status"], "ready");
    sync_with("acct-b", stand_in_.base_url());
    EXPECT_EQ(call("project_published_files_list", {{"expectedProjectId", pid()}}),
              error("Published File account or server does not match Project Sync"));
}

TEST_F(PublishedFilesFixture, ContentThatDiffersFromItsRecordLeavesNoFileAndNoBinding) {
    const fs::path folder = scratch_.path() / "dest";
    fs::create_directories(folder);
    const std::string id = files_->put_ready_file(pid(), "shot.mov", "0123456789");
    const Json request = {{"request",
                           {{"expectedProjectId", pid()}, {"publishedFileId", id},
                            {"destinationPath", (folder / "shot.mov").string()}}}};
    for (const std::string served : {"012345678", "0123456780", "0123456789 and more"}) {
        files_->replace_content(id, served);
        const std::string shown = call("project_published_file_materialize", request);
        EXPECT_EQ(shown.rfind("error:", 0), 0u) << shown;
        if (served.size() == 10 || served.size() == 9) {
            EXPECT_EQ(shown, error("Downloaded Published File failed immutable hash/size verification"));
        }
        EXPECT_TRUE(fs::is_empty(folder)) << served;
    }
    auto bindings = repository_->load_project_path_bindings(project_id_);
    ASSERT_TRUE(bindings);
    EXPECT_TRUE(bindings->empty());
    files_->replace_content(id, "0123456789");
    EXPECT_EQ(answer("project_published_file_materialize", request)["local_path"], (folder / "shot.mov").string());
}

TEST_F(PublishedFilesFixture, SigningOutWhileTheContentStreamsLeavesNoPartialAndNoBinding) {
    const fs::path folder = scratch_.path() / "signed-out";
    fs::create_directories(folder);
    const std::string id = files_->put_ready_file(pid(), "take.mov", std::string(256 * 1024, 't'));
    stand_in_.on_request([](const test::HttpRequest& request) {
        if (request.path.starts_with("/published-content/")) server::identity_cache::clear();
    });
    const Json request = {{"request",
                           {{"expectedProjectId", pid()}, {"publishedFileId", id},
                            {"destinationPath", (folder / "take.mov").string()}}}};
    EXPECT_EQ(call("project_published_file_materialize", request),
              error("signed-in account changed while the Published File request was running"));
    EXPECT_TRUE(fs::is_empty(folder));
    auto bindings = repository_->load_project_path_bindings(project_id_);
    ASSERT_TRUE(bindings);
    EXPECT_TRUE(bindings->empty());
}

TEST_F(PublishedFilesFixture, AWindowThatSwitchedProjectsDuringTheTransferPlacesNothing) {
    const fs::path folder = scratch_.path() / "switched";
    fs::create_directories(folder);
    const std::string id = files_->put_ready_file(pid(), "take.mov", "take");
    auto window = state_;
    stand_in_.on_request([window](const test::HttpRequest& request) {
        if (!request.path.starts_with("/published-content/")) return;
        runtime::block_on([](std::shared_ptr<state::app::AppState> s) -> runtime::Task<void> {
            auto slot = co_await s->project.project_id.write();
            *slot = types::project_model::ProjectId::random();
        }(window));
    });
    const Json request = {{"request",
                           {{"expectedProjectId", pid()}, {"publishedFileId", id},
                            {"destinationPath", (folder / "take.mov").string()}}}};
    EXPECT_EQ(call("project_published_file_materialize", request),
              error("active Project changed while the Published File request was running"));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(repository_->load_project_path_bindings(project_id_)->empty());
}

TEST_F(PublishedFilesFixture, AnswersThatDoNotMatchTheAuthorityFailTheWholeCommand) {
    const std::string id = files_->put_ready_file(pid(), "a.png", "png");
    Json staged = files_->record(id);
    staged["status"] = "staged";
    stand_in_.script("GET", "/v0/collab/projects/{}/published-files", {test::json_reply(200, Json::array({staged}))});
    EXPECT_EQ(call("project_published_files_list", {{"expectedProjectId", pid()}}),
              error("Published File lifecycle response is out of order"));
    stand_in_.script("GET", "/v0/collab/projects/{}/published-files/trash", {test::json_reply(200, Json::object())});
    EXPECT_EQ(call("project_published_files_trash_list", {{"expectedProjectId", pid()}}).rfind(
                  "error:\"invalid Published Files response: ", 0),
              0u);
    Json other = files_->record(id);
    other["published_file_id"] = "pf-other";
    stand_in_.script("POST", "/v0/collab/projects/{}/published-files/{}/trash", {test::json_reply(200, other)});
    EXPECT_EQ(call("project_published_file_trash", id_request(id)), error("Published File identity mismatch"));
    stand_in_.script("GET", "/v0/collab/projects/{}/published-files/{}/download",
                     {test::json_reply(200, {{"published_file_id", id}, {"download_url", "ftp://x/y"},
                                             {"expires_in_seconds", 5}})});
    // A stage answer that is failed, or that names other content, ends the
    // publish before any byte is sent.
    const fs::path source = write("b.png", "png");
    Json failed = files_->record(id);
    failed["status"] = "failed";
    Json other_content = files_->record(id);
    other_content["status"] = "staged";
    other_content["verified_at"] = nullptr;
    other_content["ready_at"] = nullptr;
    other_content["transfer_id"] = "tx-9";
    other_content["display_name"] = "b.png";
    other_content["content_type"] = "image/png";
    other_content["content_hash"] = std::string(64, 'f');
    stand_in_.script("POST", "/v0/collab/projects/{}/published-files/stage",
                     {test::json_reply(200, failed), test::json_reply(200, other_content)});
    EXPECT_EQ(call("project_published_file_publish_local", publish_request(source, "tx-8")),
              error("Published File lifecycle response is out of order"));
    EXPECT_EQ(call("project_published_file_publish_local", publish_request(source, "tx-9")),
              error("Published File transfer identity mismatch"));
    EXPECT_EQ(files_->uploads(), 0u);
    EXPECT_TRUE(repository_->load_project_path_bindings(project_id_)->empty());

    const fs::path destination = scratch_.path() / "d.png";
    EXPECT_EQ(call("project_published_file_materialize",
                   {{"request", {{"expectedProjectId", pid()}, {"publishedFileId", id}, {"destinationPath", destination.string()}}}}),
              error("Published File download URL must use HTTP(S)"));
}

TEST_F(PublishedFilesFixture, TheAgentPublishesAndReadsThroughTheRoutinesDirectly) {
    const fs::path source = write("Frame 01.PNG", "pixels");
    project_published_files::PublishLocalFileRequest request{pid(), std::nullopt, std::nullopt, "agent-tx", source.string()};
    auto session = sessions_->main();
    auto published = runtime::block_on(project_published_files::publish_local_file_for(app_, session, client_, request));
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(published->content_type, "image/png");

    const fs::path folder = scratch_.path() / "agent" / "reads";
    auto read = runtime::block_on(published_file_agent_read::download_published_file_for_agent(
        app_, session, client_, project_id_.uuid(), published->published_file_id, folder));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->record.project_id, pid());
    EXPECT_EQ(read->path.parent_path(), folder);
    EXPECT_EQ(read->path.extension(), ".PNG");
    EXPECT_EQ(read_bytes(read->path), "pixels");

    files_->replace_content(published->published_file_id, "pixelz");
    auto refused = runtime::block_on(published_file_agent_read::download_published_file_for_agent(
        app_, session, client_, project_id_.uuid(), published->published_file_id, folder));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Downloaded Published File failed hash/size verification");
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++left;
    EXPECT_EQ(left, 1u);
}

TEST_F(PublishedFilesFixture, APurgeIsCarriedOnlyByTheAccountTheProjectSyncsWith) {
    const std::string id = files_->put_ready_file(pid(), "kept.wav", "audio");
    sync_with("acct-b", stand_in_.base_url());
    stand_in_.clear_requests();
    EXPECT_EQ(call("project_published_file_purge", id_request(id)),
              error("Published File account or server does not match Project Sync"));
    EXPECT_FALSE(files_->record(id).is_null());
    for (const auto& request : stand_in_.requests()) EXPECT_EQ(request.find("published-files"), std::string::npos) << request;

    sync_with("acct-a", stand_in_.base_url() + "/");
    EXPECT_EQ(call("project_published_file_purge", id_request(id)), "json:null");
    EXPECT_TRUE(files_->record(id).is_null());
}

TEST_F(PublishedFilesFixture, AnUploadWhoseSourceNoLongerHasItsHashedSizeSendsNothing) {
    const std::string id = files_->put_ready_file(pid(), "growing.mov", "0123456789");
    const fs::path source = write("growing.mov", "0123456789");
    auto account = runtime::block_on(client_->capture_account_bearer());
    ASSERT_TRUE(account);
    stand_in_.clear_requests();
    for (const std::uint64_t declared : {std::uint64_t{4}, std::uint64_t{16}}) {
        auto sent = runtime::block_on(server::published_files::upload_published_file_content(
            *client_, *account, pid(), id, source, "video/quicktime", declared));
        ASSERT_FALSE(sent) << declared;
        EXPECT_EQ(sent.error().to_string(), "io error: Published File source changed size after it was hashed");
    }
    EXPECT_EQ(files_->uploads(), 0u);
    EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(PublishedFilesFixture, AFailedFetchRemovesOnlyTheFileItCreated) {
    const std::string id = files_->put_ready_file(pid(), "take.mov", "0123456789");
    const std::string url = stand_in_.base_url() + "/published-content/" + id;
    const fs::path created = scratch_.path() / "take.part";
    auto oversized = runtime::block_on(server::published_files::download_published_file_to_part(*client_, url, created, 4));
    EXPECT_FALSE(oversized);
    EXPECT_FALSE(fs::exists(fs::symlink_status(created)));

    const fs::path planted = write("planted.part", "someone else's");
    auto refused = runtime::block_on(server::published_files::download_published_file_to_part(*client_, url, planted, 10));
    EXPECT_FALSE(refused);
    EXPECT_EQ(read_bytes(planted), "someone else's");
}

TEST(PublishedFileNames, FreeNamesAgentNamesContentTypesAndRoutes) {
    const std::pair<std::string, std::string> numbered[] = {
        {"interview.mov", "interview (2).mov"}, {"take.v2.mov", "take.v2 (2).mov"}, {"README", "README (2)"},
        {".env", ".env (2)"},                   {"notes.", "notes (2)."},
    };
    for (const auto& [name, expected] : numbered) EXPECT_EQ(project_published_files::numbered_name(name, 2), expected);

    const auto id = *utils::Uuid::parse("5e5e5e5e-0000-4000-8000-0000000000ab");
    const std::pair<std::string, std::string> agent[] = {
        {"Frame 01.PNG", ".PNG"}, {"clip", ".bin"}, {"clip.mo v", ".bin"}, {"shot.tar.gz", ".gz"}, {"end.", "."},
        {".env", ".bin"},
    };
    for (const auto& [name, suffix] : agent) {
        EXPECT_EQ(published_file_agent_read::agent_file_name(name, id), id.to_string() + suffix) << name;
    }

    const std::pair<std::string, std::string> types[] = {
        {"/a/Clip.MOV", "video/quicktime"}, {"/a/archive.tar.gz", "application/octet-stream"},
        {"/a/README", "application/octet-stream"}, {"/a/x.m4v", "video/mp4"}, {"/a/t.TXT", "text/plain"},
    };
    for (const auto& [path, type] : types) EXPECT_EQ(project_published_files::content_type_for_path(path), type);

    auto route = server::published_files::route("p/1", std::string_view("a?b#c"), "/download");
    ASSERT_TRUE(route);
    EXPECT_EQ(*route, "/v0/collab/projects/p%2F1/published-files/a%3Fb%23c/download");
    EXPECT_FALSE(server::published_files::route("..", std::nullopt));

    const auto part = project_published_files::part_path_for_operation("/d/clip.mov", id);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, fs::path("/d/clip.mov." + id.to_string() + ".part"));
}

TEST(PublishedFileDownloads, TheDownloadRecordIsReadStrictlyAndChecked) {
    using project_published_files::read_download;
    using project_published_files::validate_download;
    const auto checked = [](Json value) -> std::string {
        auto download = read_download(value.dump());
        if (!download) return download.error().substr(0, 42);
        auto ok = validate_download(*download, "pf-1");
        return ok ? "ok" : ok.error();
    };
    const Json good = {{"published_file_id", "pf-1"}, {"download_url", "HTTPS://cdn.example/x"}, {"expires_in_seconds", 1}};
    EXPECT_EQ(checked(good), "ok");
    EXPECT_EQ(checked(Json::array({"pf-1", "http://cdn/x", 5})), "ok");
    Json fourth = good;
    fourth["more"] = 1;
    EXPECT_EQ(checked(fourth), "invalid Published File download response: ");
    EXPECT_EQ(checked({{"published_file_id", "pf-2"}, {"download_url", "ftp://x"}, {"expires_in_seconds", 0}}),
              "Published File download identity mismatch");
    EXPECT_EQ(checked({{"published_file_id", "pf-1"}, {"download_url", "https://x"}, {"expires_in_seconds", 0}}),
              "Published File download URL is already expired");
    EXPECT_EQ(checked({{"published_file_id", "pf-1"}, {"download_url", "/x/y"}, {"expires_in_seconds", 3}}),
              "Published File download URL is invalid");
    EXPECT_EQ(checked({{"published_file_id", "pf-1"}, {"download_url", "ftp://x/y"}, {"expires_in_seconds", 3}}),
              "Published File download URL must use HTTP(S)");
}

}  // namespace
}  // namespace tavik::commands::published_files::testing
