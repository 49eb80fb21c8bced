#include "server/creative_assets.hpp"

#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::server::creative_assets {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;

HttpReply media(std::string bytes, std::string content_type) {
    HttpReply reply;
    reply.body = std::move(bytes);
    reply.content_type = std::move(content_type);
    return reply;
}

std::string b3sum(const fs::path& file) {
    auto out = test::shell_output("b3sum --no-names " + test::shell_quote(file.string()));
    return out ? out->substr(0, 64) : "<b3sum failed>";
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CreativeMedia : public ::testing::Test {
protected:
    void SetUp() override {
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        auto captured = runtime::block_on(client_->capture_account_bearer());
        ASSERT_TRUE(captured) << captured.error().to_string();
        account_ = *captured;
        folder_ = scratch_.path() / cache_scope(account_.base_url, account_.user_id) / "assets";
    }
    void TearDown() override { identity_cache::clear(); }

    std::expected<fs::path, ServerError> cache(const std::string& path, const std::string& sub = "assets",
                                               const std::string& stem = "a1") {
        return runtime::block_on(cache_creative_media(*client_, account_, path, sub, stem, scratch_.path()));
    }

    test::ScratchDir scratch_{"creative-media"};
    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
    AccountBearer account_;
    fs::path folder_;
};

TEST_F(CreativeMedia, DownloadsAreVerifiedNamedByTheirTypeAndNeverReplaced) {
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
    const fs::path source = scratch_.path() / "source.bin";
    std::ofstream(source, std::ios::binary) << bytes;
    auto reply = media(bytes, "IMAGE/JPEG; charset=binary");
    reply.piece_size = 16 * 1024;
    stand_in_.script("GET", "/v0/creative-assets/{}/media", {reply, media("other", "image/jpeg")});

    auto cached = cache("/a1/media");
    ASSERT_TRUE(cached) << cached.error().to_string();
    EXPECT_EQ(*cached, folder_ / "a1.jpg");
    EXPECT_EQ(b3sum(*cached), b3sum(source));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/creative-assets/a1/media")[0].header("Authorization"), "Bearer token-1");

    // Asked again: the server is asked, the file already there is kept.
    auto again = cache("/a1/media");
    ASSERT_TRUE(again);
    EXPECT_EQ(b3sum(*again), b3sum(source));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/creative-assets/a1/media").size(), 2u);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"a1.jpg"}) << "no partial file is left";
}

TEST_F(CreativeMedia, TheTypeOrTheFinalAddressNamesTheExtension) {
    struct Case {
        const char* name;
        std::string path;
        HttpReply reply;
        std::string outcome;  // the file name, or the error text
    };
    const std::vector<Case> cases{
        {"octet stream, URL extension", "/x/clip.MOV?sig=1", media("m", "application/octet-stream"), "s1.mov"},
        {"octet stream, no extension", "/x/clip", media("m", "binary/octet-stream"), "io error: Asset media has no supported content type or extension"},
        {"html even for .png", "/x/y.png", media("m", "text/html"), "io error: Asset media has an unsupported content type"},
        {"audio/mp4 is m4a", "/x/y", media("m", "audio/mp4"), "s1.m4a"},
        {"control byte", "/x/y", media("m", "image/png\x01"), "io error: Invalid media content type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        stand_in_.script("GET", "/v0/creative-assets/x/{}", {c.reply});
        auto cached = cache(c.path, "assets", "s1");
        EXPECT_EQ(cached ? cached->filename().string() : cached.error().to_string(), c.outcome);
        for (const auto& name : names_in(folder_)) EXPECT_FALSE(name.ends_with(".part")) << name;
    }
}

TEST_F(CreativeMedia, FailuresLeaveNoFileAndSigningOutEndsTheDownload) {
    auto dropped = media(std::string(200 * 1024, 'x'), "video/mp4");
    dropped.cut_after = 64 * 1024;
    stand_in_.script("GET", "/v0/creative-assets/{}/media", {dropped});
    auto broken = cache("/a1/media");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ServerError::Kind::Network);
    EXPECT_TRUE(names_in(folder_).empty());

    stand_in_.add_route("GET", "/v0/creative-assets/{}/media", [this](const test::HttpRequest&) {
        // The user signs out while the body is on its way.
        client_->bump_auth_epoch();
        return media(std::string(100 * 1024, 'y'), "video/mp4");
    });
    auto signed_out = cache("/a1/media");
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().kind, ServerError::Kind::AuthSessionChanged);
    EXPECT_TRUE(names_in(folder_).empty());

    stand_in_.script("GET", "/v0/creative-assets/{}/media", {test::json_reply(404, {{"detail", "gone"}})});
    account_.epoch = client_->auth_epoch();
    auto missing = cache("/a1/media");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), R"(unexpected status 404: {"detail":"gone"})");
}

TEST_F(CreativeMedia, NamesThatAreNotPlainAreRefusedBeforeAnything) {
    for (const auto& [sub, stem] : std::vector<std::pair<std::string, std::string>>{
             {"../other", "a"}, {"a/b", "a"}, {"a\\b", "a"}, {"", "a"}, {".hidden", "a"}, {"ok", ".."},
             {"ok", "x/y"}, {"ok", ""}}) {
        SCOPED_TRACE(sub + " | " + stem);
        stand_in_.clear_requests();
        auto refused = cache("/a1/media", sub, stem);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ServerError::Kind::Io);
        EXPECT_TRUE(stand_in_.recorded().empty());
    }
    EXPECT_FALSE(fs::exists(folder_.parent_path()));
}

TEST_F(CreativeMedia, UploadsSendTheFileFirstWithItsTypeThenTheFields) {
    stand_in_.add_route("POST", "/v0/creative-assets/upload", [](const test::HttpRequest&) {
        return test::json_reply(200, {{"asset_id", "a9"}});
    });
    const fs::path photo = scratch_.path() / "photo.JPEG";
    std::ofstream(photo, std::ios::binary) << "jpeg bytes";
    auto uploaded = runtime::block_on(
        upload_creative_media(*client_, account_, "/upload", photo, {{"space_id", "s1"}, {"kind", "image"}}));
    ASSERT_TRUE(uploaded) << uploaded.error().to_string();
    EXPECT_EQ((*uploaded)["asset_id"], "a9");
    const auto sent = stand_in_.recorded("POST", "/v0/creative-assets/upload");
    ASSERT_EQ(sent.size(), 1u);
    // The stand-in's form reader files parts by name, so only their
    // contents are compared here.
    ASSERT_EQ(sent[0].form_parts.size(), 3u);
    std::map<std::string, test::HttpRequest::FormPart> parts;
    for (const auto& part : sent[0].form_parts) parts[part.name] = part;
    EXPECT_EQ(parts["file"].filename, "photo.JPEG");
    EXPECT_EQ(parts["file"].content_type, "image/jpeg");
    EXPECT_EQ(parts["file"].content, "jpeg bytes");
    EXPECT_EQ(parts["space_id"].content, "s1");
    EXPECT_EQ(parts["kind"].content, "image");

    const fs::path notes = scratch_.path() / "notes.txt";
    std::ofstream(notes) << "text";
    stand_in_.clear_requests();
    auto refused = runtime::block_on(upload_creative_media(*client_, account_, "/upload", notes, {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "io error: Choose an image, audio or video file");
    EXPECT_TRUE(stand_in_.recorded().empty());
}

TEST(CreativeMediaTypes, MimeTableAndScope) {
    EXPECT_EQ(media_mime("JPEG"), "image/jpeg");
    EXPECT_EQ(media_mime("txt"), std::nullopt);
    EXPECT_EQ(media_mime(""), std::nullopt);
    EXPECT_EQ(extension_for_content_type("image/jpeg"), "jpg");
    EXPECT_EQ(extension_for_content_type("video/mp4"), "mp4");
    EXPECT_EQ(extension_for_content_type("audio/mpeg"), "mp3");
    const auto scope = cache_scope("https://a.example", "u1");
    EXPECT_EQ(scope.size(), 64u);
    EXPECT_NE(scope, cache_scope("https://a.example", "u2"));
    EXPECT_NE(cache_scope("https://a.example", "u1x"), cache_scope("https://a.example/u", "1x"));
}

}  // namespace
}  // namespace tavik::server::creative_assets
