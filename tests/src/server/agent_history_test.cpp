#include "server/agent_history.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/raw_http_peer.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::json_reply;

// The answer's JSON text, or the failure's display text.
template <class T>
std::string shown(const std::expected<T, ServerError>& result) {
    if (!result) return result.error().to_string();
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return result->dump();
    } else {
        return json::to_text(*result).value();
    }
}

TEST(UploadWatchdog, EachWindowRunsFromTheLastActivity) {
    auto now = std::make_shared<std::atomic<std::int64_t>>(1000);
    UploadProgress progress([now] { return milliseconds(now->load()); }, {milliseconds(60'000), milliseconds(300'000)});
    const auto at = [&](std::int64_t ms) {
        now->store(1000 + ms);
        return progress.overdue();
    };
    EXPECT_EQ(at(59'999), std::nullopt);
    EXPECT_EQ(at(60'000), "chat media transfer: the upload stalled for 60 s");
    now->store(1000 + 50'000);
    progress.touch();  // a chunk taken moves the deadline
    EXPECT_EQ(at(109'999), std::nullopt);
    EXPECT_EQ(at(110'000), "chat media transfer: the upload stalled for 60 s");
    now->store(1000 + 120'000);
    progress.mark_sent();
    EXPECT_TRUE(progress.sent());
    EXPECT_EQ(at(120'000 + 299'999), std::nullopt);  // the answer window applies now
    EXPECT_EQ(at(420'000), "chat media transfer: no answer after the upload for 300 s");
    // A clock that runs backwards counts as no idle time.
    EXPECT_EQ(at(-5'000), std::nullopt);
}

TEST(ChatMediaMime, ByExtensionInAnyCaseElsePng) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"x.y.Mp4", "video/mp4"}, {"b.mov", "video/quicktime"},
        {"c.wav", "audio/wav"},  {"c.mp3", "audio/mpeg"},  {"d.webm", "video/webm"}, {"e.gif", "image/gif"},
        {"f.tiff", "image/png"}, {"noext", "image/png"},   {"g.", "image/png"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(chat_media_mime(name), mime) << name;
}

class ChatMedia : public ::testing::Test {
protected:
    std::unique_ptr<TavikServerClient> client_for(const std::string& base) {
        auto created = TavikServerClient::create(ServerConfig{base + "/", ""});
        EXPECT_TRUE(created);
        auto client = std::make_unique<TavikServerClient>(std::move(*created));
        client->set_access_token("tok-a");
        return client;
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path path = scratch_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::expected<nlohmann::json, ServerError> upload(const TavikServerClient& client, ChatMediaUpload what,
                                                      UploadWindows windows = {}) {
        UploadProgress::Clock clock = [] {
            return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
        };
        return runtime::block_on(upload_chat_media(client, std::move(what), std::move(clock), windows));
    }

    test::ScratchDir scratch_{"chat-media"};
};

TEST_F(ChatMedia, TheFormCarriesFileToolCallPromptAndMetadataInOrder) {
    const std::string bytes(200'000, 'j');
    const fs::path photo = file("Photo.JPG", bytes);
    struct Case {
        std::optional<std::string> metadata;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{std::nullopt, {"file", "tool_call_id", "prompt"}},
                          Case{std::string(), {"file", "tool_call_id", "prompt", "metadata"}}}) {
        test::RawHttpPeer peer(test::RawHttpPeer::Mode::Capture, 201, R"({"media_id":"m1"})");
        auto client = client_for(peer.base_url());
        auto answer = upload(*client, {"s-1", "call 7", "a cat", photo, c.metadata});
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(*answer, nlohmann::json({{"media_id", "m1"}}));
        EXPECT_EQ(peer.head().rfind("POST /v0/agent/history/s-1/media HTTP/1.1\r\n", 0), 0u) << peer.head();
        EXPECT_EQ(peer.header("Authorization"), "Bearer tok-a");
        auto parts = test::parse_multipart(peer.header("Content-Type"), peer.body());
        ASSERT_TRUE(parts);
        std::vector<std::string> names;
        for (const auto& part : *parts) names.push_back(part.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ((*parts)[0].filename, "Photo.JPG");
        EXPECT_EQ((*parts)[0].content_type, "image/jpeg");
        EXPECT_EQ((*parts)[0].content, bytes);
        EXPECT_EQ((*parts)[1].content, "call 7");
        EXPECT_EQ((*parts)[2].content, "a cat");
        if (c.metadata) {
            EXPECT_EQ((*parts)[3].content, "");
        }
    }
}

TEST_F(ChatMedia, OnlyTwoSuccessStatusesAndNoSecondAttempt) {
    test::ProductServerStandIn stand_in;
    auto client = client_for(stand_in.base_url());
    const fs::path clip = file("clip.mp4", "mp4");
    const fs::path empty = file("empty.wav", "");
    stand_in.script("POST", "/v0/agent/history/{}/media",
                    {json_reply(200, {{"ok", 1}}), json_reply(204, ""), json_reply(403, "no"), {200, "not json"},
                     json_reply(201, {{"ok", 2}})});
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", clip, std::nullopt})), R"({"ok":1})");
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", clip, std::nullopt})), "unexpected status 204: ");
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", clip, std::nullopt})), "unauthorized (check API token)");
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", clip, std::nullopt})),
              "network error: error decoding response body");
    // An empty file is sent whole at once; then only the answer window runs.
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", empty, std::nullopt})), R"({"ok":2})");
    EXPECT_EQ(stand_in.recorded("POST", "/v0/agent/history/s/media").size(), 5u);

    // Names that are no file name are refused before anything opens.
    for (const fs::path& bad : {scratch_.path() / "..", fs::path("/"), scratch_.path() / "bad\xff.png"}) {
        EXPECT_EQ(shown(upload(*client, {"s", "c", "p", bad, std::nullopt})), "io error: Invalid media filename") << bad;
    }
    EXPECT_EQ(stand_in.recorded("POST", "/v0/agent/history/s/media").size(), 5u);
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", scratch_.path() / "gone.png", std::nullopt})).rfind("io error: ", 0),
              0u);
}

TEST_F(ChatMedia, AReaderSilentPastTheStallWindowEndsTheUpload) {
    // More than the loopback socket buffers take, so the sender has to wait
    // for a reader that never comes.
    const fs::path big = scratch_.path() / "big.mov";
    std::ofstream(big, std::ios::binary).close();
    fs::resize_file(big, std::uintmax_t{48} << 20);
    test::RawHttpPeer silent(test::RawHttpPeer::Mode::Silent);
    auto client = client_for(silent.base_url());
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", big, std::nullopt}, {milliseconds(1500), milliseconds(60'000)})),
              "network error: chat media transfer: the upload stalled for 1 s");
}

TEST_F(ChatMedia, AReaderThatTakesEverythingAndAnswersLateSucceeds) {
    test::ProductServerStandIn stand_in;
    auto client = client_for(stand_in.base_url());
    const fs::path clip = file("clip.webm", std::string(300'000, 'w'));
    stand_in.script("POST", "/v0/agent/history/{}/media",
                    {test::delayed(json_reply(200, {{"late", true}}), milliseconds(2500))});
    // The answer comes after more than the stall window, well inside the
    // answer window.
    EXPECT_EQ(shown(upload(*client, {"s", "c", "p", clip, std::nullopt}, {milliseconds(1000), milliseconds(60'000)})),
              R"({"late":true})");
}

TEST_F(ChatMedia, HistoryIsReadOnceWithTheSessionAsOneSegment) {
    test::ProductServerStandIn stand_in;
    auto client = client_for(stand_in.base_url());
    stand_in.script("GET", "/v0/agent/history/{}/turns",
                    {json_reply(200, {{"session_id", "a?b"}, {"turns", {{{"role", "user"}, {"content", "hi"}}}}}),
                     json_reply(401, "x")});
    auto turns = runtime::block_on(get_session_history(*client, "a?b"));
    ASSERT_TRUE(turns) << turns.error().to_string();
    ASSERT_EQ(turns->turns.size(), 1u);
    EXPECT_EQ(turns->turns[0].content, "hi");
    EXPECT_EQ(stand_in.recorded().back().target, "/v0/agent/history/a%3Fb/turns");
    EXPECT_EQ(shown(runtime::block_on(get_session_history(*client, "a?b"))), "unauthorized (check API token)");
}

}  // namespace
}  // namespace tavik::server
