#include "server/transfer.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/hash.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::json_reply;

class FileUpload : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "/", ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path path = scratch_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<test::HttpRequest> uploads() const { return stand_in_.recorded("POST", "/v0/files/upload"); }

    test::ScratchDir scratch_{"file-upload"};
    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
};

TEST_F(FileUpload, SendsOnePartNamedFileWithTheNameAndTypeOfThePath) {
    const struct {
        const char* name;
        const char* content_type;
    } cases[] = {
        {"clip.MOV", "video/quicktime"},
        {"notes", "application/octet-stream"},
        {"still.png", "image/png"},
        {"archive.unknownext", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        const std::string bytes = std::string("bytes of ") + c.name + std::string(70000, 'z');
        auto answer = runtime::block_on(upload_file(*client_, file(c.name, bytes)));
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().to_string();
        EXPECT_EQ(answer->s3_key, std::string("uploads/") + c.name);
        const auto sent = uploads();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].form_parts.size(), 1u);
        const auto& part = sent[0].form_parts[0];
        EXPECT_EQ(part.name, "file");
        EXPECT_EQ(part.filename, c.name);
        EXPECT_EQ(part.content_type, c.content_type) << c.name;
        EXPECT_EQ(part.content, bytes);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
        EXPECT_NE(sent[0].header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
    }
}

TEST_F(FileUpload, AnswersAndFailuresMapAsTheFrameSays) {
    const fs::path path = file("a.mp4", "data");
    const struct {
        HttpReply reply;
        std::optional<ServerError> error;  // none: success
        std::string s3_key;
    } cases[] = {
        {HttpReply{413, "too large", "text/plain"}, ServerError::bad_status(413, "too large"), ""},
        {json_reply(403, {{"detail", "quota"}}), ServerError::forbidden("quota"), ""},
        {json_reply(200, {{"s3_key", "k"}}), ServerError::network("error decoding response body"), ""},
        {json_reply(201, {{"url", "https://files.example/a"}}), std::nullopt, ""},
        {json_reply(200, {{"url", "https://files.example/a"}, {"s3_key", "k"}, {"new", 1}}), std::nullopt, "k"},
    };
    for (const auto& c : cases) {
        stand_in_.script("POST", "/v0/files/upload", {c.reply});
        auto answer = runtime::block_on(upload_file(*client_, path));
        if (c.error) {
            ASSERT_FALSE(answer) << c.reply.body;
            EXPECT_EQ(answer.error(), *c.error);
        } else {
            ASSERT_TRUE(answer) << c.reply.body << ": " << answer.error().to_string();
            EXPECT_EQ(answer->url, "https://files.example/a");
            EXPECT_EQ(answer->s3_key, c.s3_key);
        }
    }
    EXPECT_EQ(uploads().size(), 5u) << "none of them is retried";
}

TEST_F(FileUpload, A401TwiceSendsTheFileTwiceAndAMissingFileSendsNothing) {
    const fs::path path = file("twice.wav", "pcm");
    // The token is renewed meanwhile, so the frame tries once more.
    stand_in_.add_account("token-2", "acct-a");
    stand_in_.on_request([this](const test::HttpRequest&) { client_->set_access_token("token-2"); });
    stand_in_.script("POST", "/v0/files/upload", {json_reply(401, {}), json_reply(401, {})});
    auto answer = runtime::block_on(upload_file_keyed(*client_, path));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), ServerError::not_authenticated());
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) EXPECT_EQ(request.form_parts.at(0).content, "pcm") << "the file is read again";
    stand_in_.on_request(nullptr);

    stand_in_.clear_requests();
    const fs::path missing = scratch_.path() / "gone.mov";
    auto absent = runtime::block_on(upload_file(*client_, missing));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, ServerError::Kind::Io);
    EXPECT_EQ(absent.error().message.rfind("failed to open file " + missing.string() + ": ", 0), 0u)
        << absent.error().message;
    EXPECT_TRUE(stand_in_.recorded().empty());
}

TEST(TransferClients, AreBuiltOnceAndSharedByEveryCaller) {
    auto created = TavikServerClient::create(ServerConfig{});
    ASSERT_TRUE(created);
    const TavikServerClient client = *created;
    std::vector<std::shared_ptr<const TransferHttp>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = *client.transfer_http(); });
    }
    for (auto& t : threads) t.join();
    for (const auto& pair : seen) EXPECT_EQ(pair.get(), seen[0].get());
    EXPECT_EQ(created->transfer_http()->get(), seen[0].get()) << "clones share the pair";
    EXPECT_EQ(seen[0]->transfer_timeout, std::chrono::seconds(14400));
    EXPECT_EQ(seen[0]->download_client.settings().read_timeout, std::chrono::seconds(60));
    EXPECT_FALSE(seen[0]->upload_client.settings().read_timeout);
    EXPECT_EQ(seen[0]->upload_client.settings().connect_timeout, std::chrono::milliseconds(10000));
}

class VerifiedDownload : public FileUpload {
protected:
    std::vector<std::string> names_in(const fs::path& folder) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
};

TEST_F(VerifiedDownload, AGoodDigestLandsTheWholeFileThatB3sumConfirms) {
    const std::string bytes(300 * 1024 + 7, 'q');
    const std::string url = stand_in_.serve_media_file(bytes);
    const fs::path destination = scratch_.path() / "media" / "deep" / "clip.mov";
    const std::string digest = utils::blake3_hex(bytes);
    auto got = runtime::block_on(download_media_to_verified(*client_, url, destination, digest, bytes.size()));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(fs::file_size(destination), bytes.size());
    auto b3 = test::shell_output("b3sum --no-names " + test::shell_quote(destination.string()));
    ASSERT_TRUE(b3);
    EXPECT_EQ(b3->substr(0, 64), digest);
    EXPECT_EQ(names_in(destination.parent_path()), std::vector<std::string>{"clip.mov"});
}

TEST_F(VerifiedDownload, ABadDigestAnOversizedBodyAndAnErrorStatusLeaveNothing) {
    const std::string bytes = "twelve bytes";
    const std::string url = stand_in_.serve_media_file(bytes);
    const fs::path folder = scratch_.path() / "media";
    const struct {
        const char* name;
        std::string url;
        std::optional<std::string> digest;
        std::uint64_t bound;
        std::string error;
    } cases[] = {
        {"bad digest", url, std::string(64, '0'), bytes.size(), "network error: downloaded media content hash mismatch"},
        {"oversized", url, std::nullopt, bytes.size() - 1,
         "network error: downloaded media is larger than the expected 11 bytes"},
        {"error status", stand_in_.url("/media-files/99"), std::nullopt, 1000,
         R"(unexpected status 404: {"detail":"no such file"})"},
    };
    for (const auto& c : cases) {
        const fs::path destination = folder / "clip.mov";
        auto got = runtime::block_on(download_media_to_verified(*client_, c.url, destination, c.digest, c.bound));
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().to_string(), c.error) << c.name;
        EXPECT_TRUE(names_in(folder).empty()) << c.name;
    }
}

}  // namespace
}  // namespace tavik::server
