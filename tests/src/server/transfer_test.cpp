#include "server/transfer.hpp"

#include <sys/inotify.h>
#include <sys/resource.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"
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

// The digest b3sum gives for `bytes`.
std::string b3sum_of(const fs::path& scratch, const std::string& bytes) {
    const fs::path path = scratch / "b3sum-input";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto out = test::shell_output("b3sum --no-names " + test::shell_quote(path.string()));
    fs::remove(path);
    return out ? out->substr(0, 64) : std::string();
}

// Every name created in `folder` while `run` runs, links and partial files
// included, even when they are gone again by the end.
template <class Run>
std::vector<std::string> names_created_during(const fs::path& folder, Run run) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    run();
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) names.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    return names;
}

// The media come from a storage host of their own, as in production: the
// product server hands out its addresses and is never asked for the bytes.
class VerifiedDownloadFromStorage : public VerifiedDownload {
protected:
    void SetUp() override {
        VerifiedDownload::SetUp();
        folder_ = scratch_.path() / "media";
        fs::create_directories(folder_);
    }
    fs::path folder_;
    test::LoopbackHttpServer storage_;
};

TEST_F(VerifiedDownloadFromStorage, DigestsFromB3sumDecideWhatIsInstalled) {
    const std::string body(200 * 1024 + 3, 'm');
    const std::string digest = b3sum_of(scratch_.path(), body);
    const std::string empty_digest = b3sum_of(scratch_.path(), "");
    ASSERT_EQ(digest.size(), 64u);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, digest) << "the digest has letters to change";
    HttpReply cut{200, body, "video/quicktime"};
    cut.cut_after = 1000;
    storage_.get("/clip", HttpReply{200, body, "video/quicktime"});
    storage_.get("/cut", cut);
    storage_.get("/empty", HttpReply{200, "", "video/quicktime"});
    storage_.get("/missing", HttpReply{404, "no such object", "text/plain"});

    const struct {
        const char* name;
        const char* path;
        std::optional<std::string> expected;
        std::optional<std::uint64_t> written;  // none: the error below
        std::string error;
    } cases[] = {
        {"matching digest", "/clip", digest, body.size(), ""},
        {"no digest", "/clip", std::nullopt, body.size(), ""},
        {"empty digest checks nothing", "/clip", std::string(), body.size(), ""},
        {"other digest", "/clip", std::string(64, 'a'), std::nullopt,
         "network error: downloaded media content hash mismatch"},
        {"upper-case digest of the right bytes", "/clip", upper, std::nullopt,
         "network error: downloaded media content hash mismatch"},
        {"body cut short", "/cut", digest, std::nullopt, ""},
        {"empty body without digest", "/empty", std::nullopt, 0, ""},
        {"empty body with its digest", "/empty", empty_digest, 0, ""},
        {"empty body with another digest", "/empty", digest, std::nullopt,
         "network error: downloaded media content hash mismatch"},
        {"404", "/missing", std::nullopt, std::nullopt, "unexpected status 404: no such object"},
    };
    for (const auto& c : cases) {
        const fs::path destination = folder_ / "clip.mov";
        fs::remove(destination);
        std::expected<std::uint64_t, ServerError> got = std::unexpected(ServerError::io("not run"));
        const auto created = names_created_during(folder_, [&] {
            got = runtime::block_on(
                download_media_to_verified(*client_, storage_.url(c.path), destination, c.expected, 1 << 20));
        });
        if (c.written) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(*got, *c.written) << c.name;
            EXPECT_EQ(fs::file_size(destination), *c.written) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            if (!c.error.empty()) {
                EXPECT_EQ(got.error().to_string(), c.error) << c.name;
            }
            EXPECT_FALSE(fs::exists(destination)) << c.name;
        }
        EXPECT_EQ(names_in(folder_), c.written ? std::vector<std::string>{"clip.mov"} : std::vector<std::string>{})
            << c.name << ": nothing but the installed file remains";
        if (std::string_view(c.path) == "/missing") {
            EXPECT_TRUE(created.empty()) << "an error answer never makes a partial file";
        } else {
            ASSERT_FALSE(created.empty()) << c.name;
            const std::string& partial = created.front();
            EXPECT_TRUE(partial.starts_with("clip.mov.") && partial.ends_with(".part") &&
                        partial.size() == std::string("clip.mov.").size() + 32 + 5)
                << c.name << ": " << partial;
        }
    }
}

TEST_F(VerifiedDownloadFromStorage, ProgressRisesToTheBodySizeAndTheInstalledFileIsPrivate) {
    const std::string body(5 * 64 * 1024 + 11, 'p');
    HttpReply chunked{200, body, "video/mp4"};
    chunked.declare_length = false;
    storage_.get("/clip", chunked);
    storage_.get("/empty", HttpReply{200, "", "video/mp4"});
    std::vector<std::uint64_t> totals;
    const fs::path destination = folder_ / "clip.mp4";
    DownloadProgress progress = [&totals](std::uint64_t total) { totals.push_back(total); };
    auto got = runtime::block_on(download_media_to_verified_with_progress(*client_, storage_.url("/clip"), destination,
                                                                          std::nullopt, 1 << 20, progress));
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_GE(totals.size(), 2u);
    EXPECT_TRUE(std::ranges::is_sorted(totals));
    EXPECT_EQ(std::ranges::adjacent_find(totals), totals.end()) << "each call reports new bytes";
    EXPECT_EQ(totals.back(), body.size());
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    totals.clear();
    got = runtime::block_on(download_media_to_verified_with_progress(*client_, storage_.url("/empty"), destination,
                                                                     std::nullopt, 1 << 20, progress));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_TRUE(totals.empty()) << "no bytes, no progress";
    EXPECT_EQ(fs::file_size(destination), 0u);
}

TEST_F(VerifiedDownloadFromStorage, AFailedWriteFailsTheDownloadAndLeavesNothing) {
    const std::string body(12u << 20, 'w');
    storage_.get("/big", HttpReply{200, body, "video/mp4"});
    // Files of this process may not grow past 1 MiB for a moment: the
    // partial file's writes fail part-way, as on a full disk.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto got = runtime::block_on(
        download_media_to_verified(*client_, storage_.url("/big"), folder_ / "big.mp4", std::nullopt, 64u << 20));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServerError::Kind::Io) << got.error().to_string();
    EXPECT_NE(got.error().message.find("File too large"), std::string::npos) << got.error().message;
    EXPECT_TRUE(names_in(folder_).empty());
}

}  // namespace
}  // namespace tavik::server
