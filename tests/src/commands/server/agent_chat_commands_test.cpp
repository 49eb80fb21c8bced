#include "commands/server/agent_chat_commands.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/agent_chat_media.hpp"
#include "server/agent_chat_media_cache.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "support/product_server/agent_chat_routes.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::HttpReply;
using test::json_reply;
namespace fs = std::filesystem;
namespace chat_media = server::agent::chat_media;

HttpReply raw_reply(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class AgentChatCommands : public ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_agent_chat_commands);
        chat_ = test::StandInAgentChat::install(stand_in_);
        sign_in();
    }
    const test::HttpRequest& last(std::string_view method, std::string_view path) {
        last_ = requests(method, path);
        EXPECT_FALSE(last_.empty()) << method << " " << path;
        return last_.back();
    }
    std::shared_ptr<test::StandInAgentChat> chat_;
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    std::vector<test::HttpRequest> last_;
};

TEST_F(AgentChatCommands, SessionsAreCreatedListedReadAndDeleted) {
    EXPECT_EQ(call("agent_create_session", {{"projectId", "p 1"}}),
              R"(json:{"session_id":"sess-1","project_id":"p 1","title":"New chat",)"
              R"("created_at":"2026-01-02T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})");
    EXPECT_EQ(last("POST", "/v0/agent/sessions").body, R"({"project_id":"p 1"})");
    EXPECT_EQ(last_.back().header("Authorization"), "Bearer tok-a");
    (void)call("agent_create_session", {{"projectId", "p 1"}, {"title", nullptr}});
    EXPECT_EQ(last("POST", "/v0/agent/sessions").body, R"({"project_id":"p 1"})");
    (void)call("agent_create_session", {{"projectId", "p 1"}, {"title", ""}});
    EXPECT_EQ(last("POST", "/v0/agent/sessions").body, R"({"project_id":"p 1","title":""})");

    const auto listed = call("agent_list_sessions", {{"projectId", "p 1"}});
    EXPECT_NE(listed.find("sess-3"), std::string::npos) << listed;
    EXPECT_EQ(stand_in_.recorded().back().target, "/v0/agent/sessions/p%201");
    EXPECT_EQ(call("agent_list_sessions", {{"projectId", "other"}}), answered(json::array()));

    const json turns = {{"session_id", "a/b"}, {"turns", json::array()}};
    stand_in_.script("GET", "/v0/agent/history/{}/turns", {json_reply(200, turns), json_reply(200, turns)});
    const auto history = call("agent_get_session_history", {{"sessionId", "a/b"}});
    EXPECT_EQ(history, R"(json:{"session_id":"a/b","turns":[]})");
    EXPECT_EQ(history, call("agent_get_session_turns", {{"sessionId", "a/b"}}));
    EXPECT_EQ(stand_in_.recorded().back().target, "/v0/agent/history/a%2Fb/turns");

    EXPECT_EQ(call("agent_delete_session", {{"sessionId", "sess-1"}}), "json:null");
    EXPECT_EQ(stand_in_.recorded().back().target, "/v0/agent/sessions/sess-1/delete");
    EXPECT_EQ(stand_in_.recorded().back().body, "");
}

TEST_F(AgentChatCommands, RepliesAreJudgedByTheAgentRule) {
    struct Case {
        HttpReply reply;
        std::string expected;
    };
    const std::vector<Case> cases{
        {json_reply(200, json::object()), "json:null"},
        {json_reply(200, nullptr), "json:null"},
        {raw_reply(200, ""), error("network error: error decoding response body")},
        {json_reply(201, json::object()), error("unexpected status 201: {}")},
        {raw_reply(204, ""), error("unexpected status 204: ")},
        {json_reply(403, {{"detail", "no"}}), error("unauthorized (check API token)")},
        {raw_reply(404, "gone away"), error("unexpected status 404: gone away")},
        {json_reply(409, {{"detail", "conflict"}}), error(R"(unexpected status 409: {"detail":"conflict"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        stand_in_.script("DELETE", "/v0/agent/sessions/{}/delete", {c.reply});
        EXPECT_EQ(call("agent_delete_session", {{"sessionId", "s"}}), c.expected);
    }
    stand_in_.script("GET", "/v0/agent/sessions/{}", {json_reply(403, json::object())});
    EXPECT_EQ(call("agent_list_sessions", {{"projectId", "p"}}), error("unauthorized (check API token)"));
    const auto before = stand_in_.recorded().size();
    EXPECT_EQ(call("agent_delete_session", {{"sessionId", ".."}}),
              error("session id cannot stand as one path segment"));
    EXPECT_EQ(stand_in_.recorded().size(), before);
}

TEST_F(AgentChatCommands, MemoryIsListedWithAllThreePairsAndWrittenInItsOrder) {
    EXPECT_EQ(call("agent_list_memory", {{"store", "notes"}}), answered({{"entries", json::array()}}));
    EXPECT_EQ(stand_in_.recorded().back().target, "/v0/agent/memory?store=notes&project_id=&query=");
    (void)call("agent_list_memory", {{"store", "notes"}, {"projectId", "p"}, {"query", "a b&c"}});
    EXPECT_EQ(stand_in_.recorded().back().target, "/v0/agent/memory?store=notes&project_id=p&query=a+b%26c");
    EXPECT_EQ(stand_in_.recorded().back().query_param("query"), "a b&c");

    EXPECT_EQ(call("agent_write_memory",
                   {{"store", "notes"}, {"key", "k"}, {"content", "hello"}, {"expectedRevision", 0}}),
              answered({{"revision", 1}}));
    EXPECT_EQ(last("PUT", "/v0/agent/memory").body,
              R"({"store":"notes","project_id":"","key":"k","content":"hello","expected_revision":0,"delete":false})");
    EXPECT_EQ(call("agent_write_memory", {{"store", "notes"},
                                          {"key", "k"},
                                          {"content", "x"},
                                          {"expectedRevision", 0},
                                          {"delete", nullptr}}),
              error(R"(unexpected status 409: {"detail":"revision mismatch","revision":1})"));
    EXPECT_EQ(call("agent_list_memory", {{"store", "notes"}, {"query", "ell"}}),
              answered({{"entries", {{{"content", "hello"}, {"key", "k"}, {"revision", 1}}}}}));
    EXPECT_EQ(call("agent_write_memory", {{"store", "notes"},
                                          {"key", "k"},
                                          {"content", ""},
                                          {"expectedRevision", 1},
                                          {"delete", true}}),
              answered({{"deleted", true}}));
    EXPECT_FALSE(chat_->memory_entry("notes", "", "k"));

    const auto before = stand_in_.recorded().size();
    for (const json& revision : {json(-1), json(1.5), json(4294967296LL), json("1")}) {
        const auto answer =
            call("agent_write_memory", {{"store", "s"}, {"key", "k"}, {"content", ""}, {"expectedRevision", revision}});
        EXPECT_EQ(answer.rfind("error:", 0), 0u) << revision;
    }
    EXPECT_EQ(stand_in_.recorded().size(), before);
}

TEST_F(AgentChatCommands, ChatCardsPassThroughWithSortedKeysAndTheServerDecidesStaleness) {
    const json graph = json::parse(R"({"z":1,"m":{"b":2,"a":[1.5,null]},"a":"x"})");
    const auto put = call("agent_put_chat_cards", {{"sessionId", "s1"}, {"graph", graph}});
    EXPECT_EQ(put, answered({{"graph", graph}, {"updated_at", "t1"}}));
    EXPECT_EQ(last("PUT", "/v0/agent/history/s1/cards").body,
              R"({"base_updated_at":null,"graph":{"a":"x","m":{"a":[1.5,null],"b":2},"z":1}})");
    EXPECT_EQ(call("agent_put_chat_cards", {{"sessionId", "s1"}, {"graph", nullptr}, {"baseUpdatedAt", "t0"}}),
              error(R"(unexpected status 409: {"detail":"stale"})"));
    EXPECT_EQ(call("agent_put_chat_cards", {{"sessionId", "s1"}, {"graph", nullptr}, {"baseUpdatedAt", "t1"}}),
              answered({{"graph", nullptr}, {"updated_at", "t2"}}));
    EXPECT_EQ(call("agent_get_chat_cards", {{"sessionId", "s1"}}), answered({{"graph", nullptr}, {"updated_at", "t2"}}));
    EXPECT_EQ(call("agent_put_chat_cards", {{"sessionId", "s1"}}).rfind("error:", 0), 0u) << "graph is required";
}

TEST_F(AgentChatCommands, ChatMediaIsListedPatchedAndCachedOnce) {
    EXPECT_EQ(call("agent_list_chat_media", {{"sessionId", "s1"}}), answered({{"media", json::array()}}));
    chat_->put_media("s1", "m.1", "picture bytes");
    EXPECT_EQ(call("agent_list_chat_media", {{"sessionId", "s1"}}), answered({{"media", {"m.1"}}}));
    EXPECT_EQ(call("agent_patch_chat_media", {{"sessionId", "s1"}, {"mediaId", "m.1"}, {"metadata", {{"k", 2}}}}),
              answered({{"media_id", "m.1"}, {"metadata", {{"k", 2}}}}));
    EXPECT_EQ(last("PATCH", "/v0/agent/history/s1/media/m.1").body, R"({"metadata":{"k":2}})");

    const auto root = agent_chat_media::synced_chat_media_root();
    ASSERT_TRUE(root);
    const fs::path expected = *root / "s1" / "m.1.mov";
    EXPECT_EQ(call("agent_chat_media_path", {{"sessionId", "s1"}, {"mediaId", "m.1"}, {"name", "clip.MOV"}}),
              answered(expected.string()));
    EXPECT_EQ(read_all(expected), "picture bytes");
    EXPECT_EQ((fs::status(expected.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
    chat_->put_media("s1", "m.1", "changed on the server");
    EXPECT_EQ(call("agent_chat_media_path", {{"sessionId", "s1"}, {"mediaId", "m.1"}, {"name", "clip.MOV"}}),
              answered(expected.string()));
    EXPECT_EQ(chat_->media_downloads(), 1u) << "a cached copy is answered from disk";
    EXPECT_EQ(read_all(expected), "picture bytes");

    // Another extension is another copy; a name without one caches as png.
    EXPECT_EQ(call("agent_chat_media_path", {{"sessionId", "s1"}, {"mediaId", "m.1"}}),
              answered((*root / "s1" / "m.1.png").string()));
    EXPECT_EQ(call("agent_chat_media_path", {{"sessionId", "s1"}, {"mediaId", "nope"}}),
              error(R"(unexpected status 404: {"detail":"no such media"})"));
    const auto before = stand_in_.recorded().size();
    EXPECT_EQ(call("agent_chat_media_path", {{"sessionId", "s1"}, {"mediaId", "a/b"}}),
              error(R"(io error: Invalid chat media id: "a/b")"));
    EXPECT_EQ(stand_in_.recorded().size(), before);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*root / "s1", ec)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

TEST_F(AgentChatCommands, AFileIsUploadedIntoTheSessionsMediaAsAMultipartForm) {
    const fs::path file = scratch_.path() / "still.JPG";
    std::ofstream(file, std::ios::binary) << "jpeg bytes";
    EXPECT_EQ(call("agent_upload_chat_media",
                   {{"sessionId", "s1"}, {"toolCallId", "t1"}, {"prompt", "a cat"}, {"path", file.string()}}),
              answered({{"media_id", "chat-media-1"}}));
    const auto part = [](const test::HttpRequest& request, const std::string& name) {
        for (const auto& p : request.form_parts) {
            if (p.name == name) return p;
        }
        return test::HttpRequest::FormPart{};
    };
    const auto& sent = last("POST", "/v0/agent/history/s1/media");
    ASSERT_EQ(sent.form_parts.size(), 3u);
    EXPECT_EQ(part(sent, "file").filename, "still.JPG");
    EXPECT_EQ(part(sent, "file").content_type, "image/jpeg");
    EXPECT_EQ(part(sent, "file").content, "jpeg bytes");
    EXPECT_EQ(part(sent, "tool_call_id").content, "t1");
    EXPECT_EQ(part(sent, "prompt").content, "a cat");
    (void)call("agent_upload_chat_media", {{"sessionId", "s1"},
                                           {"toolCallId", "t1"},
                                           {"prompt", ""},
                                           {"path", file.string()},
                                           {"metadata", R"({"k":1})"}});
    EXPECT_EQ(part(last("POST", "/v0/agent/history/s1/media"), "metadata").content, R"({"k":1})");
}

TEST_F(AgentChatCommands, AShortDownloadLeavesNeitherCopyNorTemporary) {
    const auto root = agent_chat_media::synced_chat_media_root();
    ASSERT_TRUE(root);
    HttpReply cut = raw_reply(200, std::string(1000, 'x'));
    cut.cut_after = 600;
    stand_in_.script("GET", "/v0/agent/history/{}/media/{}", {cut});
    const auto answer = call("agent_chat_media_path", {{"sessionId", "s2"}, {"mediaId", "m"}});
    EXPECT_EQ(answer, error("network error: chat media download ended at 600 of 1000 bytes"));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(*root / "s2", ec)) << "nothing is left in the session folder";

    // A folder where the copy belongs fails at the rename and is kept.
    fs::create_directories(*root / "s3" / "m.png");
    chat_->put_media("s3", "m", "bytes");
    const auto blocked = call("agent_chat_media_path", {{"sessionId", "s3"}, {"mediaId", "m"}});
    EXPECT_EQ(blocked.rfind("error:\"io error: ", 0), 0u) << blocked;
    EXPECT_TRUE(fs::is_directory(*root / "s3" / "m.png"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(*root / "s3", ec)) ++entries;
    EXPECT_EQ(entries, 1u);
}

// An empty answer is no picture: it fails and leaves nothing, and an empty
// file where the copy belongs is fetched again, not answered for good.
TEST_F(AgentChatCommands, AnEmptyDownloadIsAFailureAndAnEmptyCopyIsFetchedAgain) {
    const auto root = agent_chat_media::synced_chat_media_root();
    ASSERT_TRUE(root);
    const std::string empty = error("network error: chat media download returned an empty body");
    HttpReply unannounced = raw_reply(200, "");
    unannounced.declare_length = false;
    for (const HttpReply& reply : {raw_reply(200, ""), raw_reply(204, ""), unannounced}) {
        stand_in_.script("GET", "/v0/agent/history/{}/media/{}", {reply});
        EXPECT_EQ(call("agent_chat_media_path", {{"sessionId", "s4"}, {"mediaId", "m"}}), empty) << reply.status;
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(*root / "s4", ec)) << "neither copy nor temporary";
    }

    const fs::path copy = *root / "s5" / "m.png";
    fs::create_directories(copy.parent_path());
    { std::ofstream touch(copy); }
    chat_->put_media("s5", "m", "real bytes");
    EXPECT_EQ(call("agent_chat_media_path", {{"sessionId", "s5"}, {"mediaId", "m"}}), answered(copy.string()));
    EXPECT_EQ(read_all(copy), "real bytes");
    EXPECT_EQ(chat_->media_downloads(), 1u);
}

TEST_F(AgentChatCommands, TwoFetchesOfOneItemAtOnceLeaveOneWholeCopy) {
    const auto root = agent_chat_media::synced_chat_media_root();
    ASSERT_TRUE(root);
    HttpReply slow = raw_reply(200, std::string(200000, 'b'));
    slow.piece_size = 50000;
    slow.piece_delay = std::chrono::milliseconds(50);
    stand_in_.script("GET", "/v0/agent/history/{}/media/{}", {slow, slow});
    const json args = {{"sessionId", "s4"}, {"mediaId", "m"}, {"name", "a.webm"}};
    ipc::testing::Recorder first;
    ipc::testing::Recorder second;
    EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("agent_chat_media_path", args, "main", &app_, first)));
    EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("agent_chat_media_path", args, "main", &app_, second)));
    const std::string expected = answered((*root / "s4" / "m.webm").string());
    EXPECT_EQ(ipc::testing::show(first.wait()), expected);
    EXPECT_EQ(ipc::testing::show(second.wait()), expected);
    EXPECT_EQ(read_all(*root / "s4" / "m.webm"), std::string(200000, 'b'));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(*root / "s4")) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary is left";
}

TEST(ChatMediaCachePath, IdsAndExtensionsFollowTheCacheRule) {
    const fs::path root = "/cache";
    struct Case {
        std::optional<std::string> name;
        std::string file;
    };
    for (const auto& c : std::vector<Case>{{"a.MOV", "m.mov"},
                                           {"noext", "m.png"},
                                           {"ends.", "m.png"},
                                           {"long.abcdef", "m.png"},
                                           {"bad.a-b", "m.png"},
                                           {std::nullopt, "m.png"},
                                           {"two.dots.Mp4", "m.mp4"}}) {
        EXPECT_EQ(chat_media::cached_media_path(root, "s", "m", c.name), root / "s" / c.file) << c.file;
    }
    for (const std::string bad : {"", ".", "..", "a/b", "a b", "\xC3\xA9"}) {
        const auto path = chat_media::cached_media_path(root, "s", bad, std::nullopt);
        ASSERT_FALSE(path) << bad;
        EXPECT_EQ(path.error().to_string().rfind("io error: Invalid chat media id: \"", 0), 0u);
    }
    EXPECT_FALSE(chat_media::cached_media_path(root, "..", "m", std::nullopt));
    EXPECT_TRUE(chat_media::cached_media_path(root, "s", "a.b", std::nullopt));
    EXPECT_EQ(chat_media::whole_body(600, 1000).error().to_string(),
              "network error: chat media download ended at 600 of 1000 bytes");
    EXPECT_TRUE(chat_media::whole_body(600, std::nullopt));
}

}  // namespace
}  // namespace tavik::commands::testing
