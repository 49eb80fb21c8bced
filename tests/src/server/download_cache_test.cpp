#include "server/download_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/hash.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;

TEST(DownloadCacheNames, ExtensionsComeFromTheContentTypeThenTheUrl) {
    const struct {
        std::optional<std::string> content_type;
        const char* url;
        const char* ext;
    } cases[] = {
        {"image/png", "https://h/x", "png"},
        {"image/jpeg", "https://h/x.webm", "jpg"},
        {"image/jpg", "https://h/x", "jpg"},
        {"image/webp", "https://h/x", "webp"},
        {"video/mp4", "https://h/x", "mp4"},
        {"video/webm", "https://h/x", "webm"},
        {"video/quicktime", "https://h/x", "mov"},
        {"IMAGE/PNG", "https://h/x", "bin"},  // the substring tests are case-sensitive
        {"application/octet-stream", "https://h/a.PNG?sig=1.mp4", "png"},
        {"application/octet-stream", "https://h/dir.mp4/a.jpeg", "jpg"},
        {std::nullopt, "https://h/noext", "bin"},
        {std::nullopt, "https://h/a.gif", "bin"},
        {std::nullopt, "https://h/a.webp?x", "webp"},
        {std::nullopt, "https://h/mov", "mov"},  // a segment without "." is its own extension
    };
    for (const auto& c : cases) {
        std::string_view ext = content_type_to_ext(c.content_type);
        if (ext == "bin") ext = ext_from_url(c.url).value_or("bin");
        EXPECT_EQ(ext, c.ext) << c.content_type.value_or("(none)") << " " << c.url;
    }
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class DownloadCache : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = TavikServerClient::create(ServerConfig{"http://127.0.0.1:9", ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        folder_ = *cache_dir();
    }
    std::expected<std::string, ServerError> fetch(const std::string& url) {
        return runtime::block_on(download_to_temp(*client_, url));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder_, ec)) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }

    test::ScratchDir scratch_{"download-cache"};
    test::ScopedEnv cache_home_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    test::LoopbackHttpServer storage_;
    std::unique_ptr<TavikServerClient> client_;
    fs::path folder_;
};

TEST_F(DownloadCache, AUrlIsFetchedOnceIntoAPrivateFolderAndAnsweredFromItAfterwards) {
    EXPECT_EQ(folder_, scratch_.path() / "cache" / "tavik" / "ai-studio" / "downloads-v1");
    storage_.get("/result.bin", HttpReply{200, "frame bytes", "application/octet-stream"});
    const std::string url = storage_.url("/result.bin?sig=abc");
    auto first = fetch(url);
    ASSERT_TRUE(first) << first.error().to_string();
    const std::string key = utils::sha256_hex(url);
    EXPECT_EQ(*first, (folder_ / (key + ".bin")).string());
    EXPECT_TRUE(download_read_granted(*first));
    EXPECT_EQ(fetch(url), first);
    EXPECT_EQ(storage_.hits("/result.bin"), 1u) << "the second call is answered from the cache";
    EXPECT_EQ(names(), std::vector<std::string>{key + ".bin"}) << "nothing but finished files remains";
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Another query is another key, and another transfer.
    auto other = fetch(storage_.url("/result.bin?sig=def"));
    ASSERT_TRUE(other) << other.error().to_string();
    EXPECT_NE(*other, *first);
    EXPECT_EQ(storage_.hits("/result.bin"), 2u);
}

TEST_F(DownloadCache, AnEmptyEntryIsFetchedAgainAndAnEmptyBodyLeavesNothing) {
    storage_.get("/clip", HttpReply{200, "mp4 bytes", "video/mp4"});
    storage_.get("/empty", HttpReply{200, "", "video/mp4"});
    const std::string url = storage_.url("/clip");
    const std::string key = utils::sha256_hex(url);
    fs::create_directories(folder_);
    write_file(folder_ / (key + ".mp4"), "");
    auto got = fetch(url);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(fs::file_size(*got), 9u);
    EXPECT_EQ(storage_.hits("/clip"), 1u);

    auto empty = fetch(storage_.url("/empty"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "network error: download returned an empty body");
    EXPECT_EQ(names(), std::vector<std::string>{key + ".mp4"});
}

TEST_F(DownloadCache, ErrorAnswersMapByStatusAndLeaveNothing) {
    storage_.get("/gone", HttpReply{404, "gone", "text/plain"});
    storage_.get("/denied", HttpReply{403, R"({"detail":"expired link"})", "application/json"});
    storage_.get("/anon", HttpReply{401, "", "text/plain"});
    HttpReply cut{200, std::string(100000, 'c'), "image/png"};
    cut.cut_after = 500;
    storage_.get("/cut", cut);
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/gone", "unexpected status 404: gone"},
        {"/denied", "forbidden: expired link"},
        {"/anon", "unauthorized (check API token)"},
    };
    for (const auto& c : cases) {
        auto got = fetch(storage_.url(c.path));
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error().to_string(), c.error) << c.path;
    }
    auto cut_short = fetch(storage_.url("/cut"));
    ASSERT_FALSE(cut_short);
    EXPECT_TRUE(cut_short.error().is(ServerError::Kind::Network)) << cut_short.error().to_string();
    EXPECT_TRUE(names().empty());
}

TEST_F(DownloadCache, SimultaneousCallsForOneUrlMakeOneTransfer) {
    HttpReply slow{200, std::string(40000, 's'), "image/webp"};
    slow.delay = std::chrono::milliseconds(300);
    storage_.get("/still", slow);
    const std::string url = storage_.url("/still");
    std::vector<std::expected<std::string, ServerError>> got(4, std::unexpected(ServerError::io("not run")));
    std::vector<std::thread> callers;
    for (auto& slot : got) callers.emplace_back([&, slot = &slot] { *slot = fetch(url); });
    for (auto& t : callers) t.join();
    for (const auto& g : got) {
        ASSERT_TRUE(g) << g.error().to_string();
        EXPECT_EQ(*g, *got[0]);
    }
    EXPECT_EQ(storage_.hits("/still"), 1u);
    EXPECT_EQ(names(), std::vector<std::string>{utils::sha256_hex(url) + ".webp"});
}

TEST_F(DownloadCache, ReadGrantsAreOnlyForFinishedFilesOfTheCache) {
    fs::create_directories(folder_);
    const fs::path outside = scratch_.path() / "elsewhere.png";
    write_file(outside, "x");
    const fs::path nested = folder_ / "sub" / "x.png";
    fs::create_directories(nested.parent_path());
    write_file(nested, "x");
    const fs::path empty = folder_ / "empty.png";
    write_file(empty, "");
    const fs::path partial = folder_ / ".key.part";
    write_file(partial, "x");
    const fs::path link = folder_ / "link.png";
    fs::create_symlink(outside, link);
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {
        {outside, "io error: download is outside its managed cache"},
        {nested, "io error: download is outside its managed cache"},
        {empty, "io error: download is not a complete regular file"},
        {partial, "io error: download is not a complete regular file"},
        {link, "io error: download is not a complete regular file"},
    };
    for (const auto& c : cases) {
        auto granted = completed_download_path(c.path);
        ASSERT_FALSE(granted) << c.path;
        EXPECT_EQ(granted.error().to_string(), c.error) << c.path;
        EXPECT_FALSE(download_read_granted(c.path)) << c.path;
    }
}

TEST_F(DownloadCache, OnlyAFinishedEntryNamedByTheUrlsSha256sumIsFoundAndGranted) {
    const std::string url = "https://cdn.example/r/clip.MP4?sig=1 2";
    auto digest = test::shell_output("printf %s " + test::shell_quote(url) + " | sha256sum");
    ASSERT_TRUE(digest);
    const std::string key = digest->substr(0, 64);
    EXPECT_EQ(cache_key(url), key);

    fs::create_directories(folder_);
    const fs::path elsewhere = scratch_.path() / "elsewhere.mp4";
    write_file(elsewhere, "bytes");
    write_file(folder_ / (key + ".MP4"), "bytes");             // upper-case extension
    write_file(folder_ / (key + ".gif"), "bytes");             // not a cache extension
    write_file(folder_ / ("." + key + ".0c6f.part"), "bytes");  // unfinished
    write_file(folder_ / (key + ".mp4"), "");                  // empty
    fs::create_symlink(elsewhere, folder_ / (key + ".mov"));   // a link
    fs::create_directories(folder_ / (key + ".png"));          // a folder
    EXPECT_EQ(cached_path(folder_, key), std::nullopt);
    EXPECT_EQ(cached_path(scratch_.path() / "missing", key), std::nullopt);

    // A folder is no complete file either, and a path looked up but never
    // handed out through completed_download_path is not readable.
    auto folder_grant = completed_download_path(folder_ / (key + ".png"));
    ASSERT_FALSE(folder_grant);
    EXPECT_EQ(folder_grant.error().to_string(), "io error: download is not a complete regular file");
    write_file(folder_ / (key + ".webm"), "bytes");
    const auto found = cached_path(folder_, key);
    EXPECT_EQ(found, folder_ / (key + ".webm"));
    EXPECT_FALSE(download_read_granted(*found));
    ASSERT_TRUE(completed_download_path(*found));
    EXPECT_TRUE(download_read_granted(fs::canonical(*found)));
}

TEST(DownloadLocks, OneLockPerKeyWhileSomeoneHoldsIt) {
    auto a = download_lock("k1");
    EXPECT_EQ(download_lock("k1"), a);
    EXPECT_NE(download_lock("k2"), a);
    std::weak_ptr<runtime::AsyncMutex> weak = a;
    a.reset();
    (void)download_lock("k3");
    EXPECT_TRUE(weak.expired()) << "the registry holds its locks weakly";
}

}  // namespace
}  // namespace tavik::server
