// The agent's connector tools and the landing of their media links: the
// model browser called through the dispatcher on the MCP SDK's own server
// (tests/support/mcp/media_links_peer.mjs, standing in for Higgsfield),
// whose reply links to a loopback file host reached through the public URL
// guard under stand-in names; the link rules; refusals of private targets;
// a body past the bound; landings within one second.
#include "agent/tools/tools_connector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands/mcp_connectors/land_reply.hpp"
#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/spawned_program.hpp"

namespace tavik::commands::agent_tools::tools_connector {
namespace {

namespace fs = std::filesystem;
namespace mc = tavik::mcp_connector;
using Json = nlohmann::json;

// files.test is the loopback file host; inside.test resolves into the LAN.
LandingServices stand_in_landing(std::size_t max_body = kMaxLandedBytes) {
    LandingServices services;
    services.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
        if (host == "files.test") return std::vector<std::string>{"127.0.0.1"};
        if (host == "inside.test") return std::vector<std::string>{"10.0.0.1"};
        return std::unexpected("unknown host " + host);
    };
    services.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
    services.request.max_body = max_body;
    return services;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The saved-files note after the reply, or null when none was added.
Json note_of(const std::string& landed, const std::string& reply) {
    if (landed == reply) return nullptr;
    const std::string head = reply + "\n\n" + std::string(kLandingNote);
    EXPECT_TRUE(landed.starts_with(head)) << landed;
    return landed.starts_with(head) ? Json::parse(landed.substr(head.size())) : Json();
}

TEST(ConnectorLinks, CandidatesFollowTheLinkRules) {
    struct Case {
        std::string reply;
        std::vector<std::string> links;
    };
    const std::vector<Case> cases = {
        // Plain text: trailing brackets and commas dropped, duplicates once.
        {"done: https://cdn.example/a.png), see (https://cdn.example/c.png https://cdn.example/a.png.\n"
         "http://x.example/v.mp4]",
         {"https://cdn.example/a.png", "http://x.example/v.mp4"}},
        // A JSON line: members named after thumbnails skipped in any case,
        // object members in sorted key order; the text line after it still read.
        {R"({"url":"https://cdn.example/full.png","Thumbnail_Url":"https://cdn.example/small.png"})"
         "\nalso https://cdn.example/b.jpg",
         {"https://cdn.example/full.png", "https://cdn.example/b.jpg"}},
        {R"({"z":"https://z.example/1.png","a":["https://a.example/2.png",{"previewUrl":"https://p.example/3.png"}]})",
         {"https://a.example/2.png", "https://z.example/1.png"}},
        // Path words refuse a link; the same words in the query do not.
        {"https://cdn.example/thumb/a.png https://cdn.example/a_min.png https://cdn.example/PREVIEW.mp4 "
         "https://cdn.example/ok.png?size=thumb#preview",
         {"https://cdn.example/ok.png?size=thumb#preview"}},
        {"ftp://cdn.example/a.png HTTPS://cdn.example/b.png www.example/c.png", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(candidate_urls(c.reply), c.links) << c.reply;
}

TEST(ConnectorLinks, ExtensionsFromTypeThenEnding) {
    struct Case {
        std::optional<std::string> type;
        std::string link;
        std::optional<std::string> extension;
    };
    const std::vector<Case> cases = {
        {"image/jpeg; charset=binary", "https://h/x", "jpg"},
        {" Video/QuickTime ", "https://h/x", "mov"},
        {"audio/x-wav", "https://h/x.bin", "wav"},
        {"text/html", "https://h/a.JPEG?x=1.png", "jpg"},
        {std::nullopt, "https://h/a.webm#t=1", "webm"},
        {"application/octet-stream", "https://h/a.bin", std::nullopt},
        {std::nullopt, "https://h/png", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> type;
        if (c.type) type = *c.type;
        EXPECT_EQ(media_extension(type, c.link), c.extension) << c.link;
    }
    EXPECT_EQ(media_kind("mov"), "video");
    EXPECT_EQ(media_kind("mp3"), "audio");
    EXPECT_EQ(media_kind("webp"), "image");
}

class ConnectorLanding : public ::testing::Test {
protected:
    std::string at(std::string_view path) const {
        return "http://files.test:" + std::to_string(files.port()) + std::string(path);
    }
    void serve(const std::string& path, std::string body, std::string type = "image/png") {
        test::HttpReply reply;
        reply.body = std::move(body);
        reply.content_type = std::move(type);
        files.get(path, reply);
    }
    std::string land(const std::string& reply, LandingServices services = stand_in_landing(),
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
        return runtime::block_on(land_reply_at(scratch.path(), "higgsfield_models_explore", reply,
                                               std::move(services), now));
    }
    fs::path folder() const { return scratch.path() / ".tavik" / "agent" / "chat-media" / "higgsfield"; }

    test::LoopbackHttpServer files;
    test::ScratchDir scratch{"connector-landing"};
};

TEST_F(ConnectorLanding, PrivateTargetsFailuresAndSkipsLeaveTheReplyAsItCame) {
    test::HttpReply page;
    page.body = "<html></html>";
    page.content_type = "text/html";
    files.get("/skip", page);
    serve("/missing.png", "x");
    test::HttpReply absent;
    absent.status = 404;
    files.get("/gone.png", absent);
    const std::string loopback = "http://127.0.0.1:" + std::to_string(files.port()) + "/direct.png";
    const std::string inside = "http://inside.test:" + std::to_string(files.port()) + "/inside.png";
    // A redirect is checked like the link itself.
    files.get("/hop.png", test::HttpReply::redirect(inside));
    const std::string reply =
        loopback + " " + inside + " " + at("/skip") + " " + at("/gone.png") + " " + at("/hop.png");
    EXPECT_EQ(land(reply), reply);
    EXPECT_EQ(files.hits("/hop.png"), 1u);
    EXPECT_EQ(files.hits("/direct.png"), 0u);
    EXPECT_EQ(files.hits("/inside.png"), 0u);
    EXPECT_EQ(files.hits("/skip"), 1u);  // no known ending nor type: skipped unread
    EXPECT_EQ(files.hits("/gone.png"), 1u);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{});

    // No project: nothing fetched, the reply unchanged.
    const std::string one = at("/missing.png");
    EXPECT_EQ(runtime::block_on(land_reply_at(std::unexpected(std::string("no project open")),
                                              "higgsfield_models_explore", one, stand_in_landing(),
                                              std::chrono::system_clock::now())),
              one);
    EXPECT_EQ(files.hits("/missing.png"), 0u);
    // A name of no connector lands nothing.
    EXPECT_EQ(runtime::block_on(land_reply_at(scratch.path(), "web_fetch", one, stand_in_landing(),
                                              std::chrono::system_clock::now())),
              one);
}

TEST_F(ConnectorLanding, ABodyPastTheBoundLeavesNoFileWhileOneAtItLands) {
    test::HttpReply chunked;
    chunked.body = std::string(4097, 'b');
    chunked.declare_length = false;
    chunked.piece_size = 512;
    files.get("/big.mp4", chunked);
    test::HttpReply announced;
    announced.body = std::string(4097, 'b');
    files.get("/announced.mp4", announced);
    const std::string told = at("/announced.mp4");
    EXPECT_EQ(land(told, stand_in_landing(4096)), told);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{});
    test::HttpReply exact;
    exact.body = std::string(4096, 'e');
    exact.declare_length = false;
    files.get("/exact.mp4", exact);
    const std::string big = at("/big.mp4");
    EXPECT_EQ(land(big, stand_in_landing(4096)), big);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{});  // neither the file nor its temporary

    const std::string fits = at("/exact.mp4");
    const Json note = note_of(land(fits, stand_in_landing(4096)), fits);
    ASSERT_EQ(note["files"].size(), 1u);
    EXPECT_EQ(note["files"][0]["kind"], "video");
    EXPECT_EQ(read_file(note["files"][0]["path"].get<std::string>()).size(), 4096u);
    EXPECT_EQ(names_in(folder()).size(), 1u);
}

TEST_F(ConnectorLanding, TheAnswersTypeNamesTheFileAndTheBodyLandsByteForByte) {
    // Every byte value, in no repeating pattern, over many pieces.
    std::string bytes(2 * 1024 * 1024 + 3, '\0');
    std::uint32_t x = 88172645u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    test::HttpReply picture;
    picture.body = bytes;
    picture.content_type = "image/png";
    picture.declare_length = false;
    picture.piece_size = 100'000;
    files.get("/render/out", picture);
    test::HttpReply typed;
    typed.body = "jpeg bytes";
    typed.content_type = "Image/JPEG; charset=binary";
    files.get("/still.png", typed);
    const std::string reply = at("/render/out") + "\n" + at("/still.png");
    const auto now = std::chrono::system_clock::now();
    const Json note = note_of(land(reply, stand_in_landing(), now), reply);
    ASSERT_EQ(note["files"].size(), 2u);
    const fs::path first = note["files"][0]["path"].get<std::string>();
    const fs::path second = note["files"][1]["path"].get<std::string>();
    EXPECT_EQ(first.extension(), ".png");
    EXPECT_EQ(note["files"][0]["kind"], "image");
    EXPECT_EQ(note["files"][0]["source_url"], at("/render/out"));
    EXPECT_TRUE(read_file(first) == bytes) << fs::file_size(first) << " of " << bytes.size();
    EXPECT_EQ(second.extension(), ".jpg");  // the type wins over the ending
    EXPECT_EQ(read_file(second), "jpeg bytes");
    // Only the two files: no temporary left beside them.
    EXPECT_EQ(names_in(folder()),
              (std::vector<std::string>{first.filename().string(), second.filename().string()}));
}

TEST_F(ConnectorLanding, SameSecondLandingsKeepBothAndALinkLandsOnce) {
    serve("/first.png", "first");
    serve("/second.png", "second");
    const auto now = std::chrono::system_clock::now();
    const Json a = note_of(land(at("/first.png"), stand_in_landing(), now), at("/first.png"));
    const Json b = note_of(land(at("/second.png"), stand_in_landing(), now), at("/second.png"));
    ASSERT_EQ(a["files"].size(), 1u);
    ASSERT_EQ(b["files"].size(), 1u);
    const fs::path first = a["files"][0]["path"].get<std::string>();
    const fs::path second = b["files"][0]["path"].get<std::string>();
    EXPECT_NE(first, second);
    EXPECT_EQ(read_file(first), "first");
    EXPECT_EQ(read_file(second), "second");
    EXPECT_EQ(second.filename().string(), first.stem().string() + "-2.png");
    EXPECT_EQ(names_in(folder()).size(), 2u);

    // The same link again: already landed, nothing fetched.
    EXPECT_EQ(land(at("/first.png")), at("/first.png"));
    EXPECT_EQ(files.hits("/first.png"), 1u);
}

// The connector call command of the page lands through the same code, and
// keeps the reply's structured part.
TEST_F(ConnectorLanding, TheConnectorCallCommandLandsTheSameWay) {
    serve("/command.webp", "webp bytes");
    set_landing_services_for_tests(stand_in_landing());
    auto state = state::app::testing::make_main_state();
    runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(path);
    }(*state, (scratch.path() / ".tavik" / "project.tavik").string()));
    mc::ToolReply reply;
    reply.text = "done " + at("/command.webp");
    reply.structured = Json{{"job", 7}};
    const mc::ToolReply landed = runtime::block_on(
        mcp_connectors::land_reply(nullptr, std::make_shared<state::ProjectSession>(state), "kling_job_status", reply));
    set_landing_services_for_tests(std::nullopt);
    EXPECT_EQ(landed.structured, reply.structured);
    const Json note = note_of(landed.text, reply.text);
    ASSERT_EQ(note["files"].size(), 1u);
    const fs::path path = note["files"][0]["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), scratch.path() / ".tavik" / "agent" / "chat-media" / "kling");
    EXPECT_EQ(read_file(path), "webp bytes");
}

// Through the dispatcher: the model browser on a signed-in Higgsfield
// account, its reply's links landed in the open project.
class ConnectorToolCalls : public ConnectorLanding {
protected:
    void SetUp() override {
        mc::forget(mc::ConnectorId::higgsfield);
        set_landing_services_for_tests(stand_in_landing());
        const std::string script = std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/media_links_peer.mjs";
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_ = test::spawn_program({"node", script, "tok-h"}, fds[1]);
        ::close(fds[1]);
        ASSERT_GT(pid_, 0) << "node is not on PATH";
        std::FILE* out = ::fdopen(fds[0], "r");
        char line[32] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        std::fclose(out);
        ASSERT_TRUE(read) << "the MCP peer did not start (scripts/setup installs its SDK)";
        mc::ConnectorSettings settings;
        settings.endpoints[0] = "http://127.0.0.1:" + std::string(line, std::strcspn(line, "\n")) + "/mcp";
        mc::set_connector_settings(settings);
        mc::IdentifiedAccount identified;
        identified.credential.client_id = "cid";
        identified.credential.token_endpoint = "http://127.0.0.1:1/token";
        identified.credential.resource = "higgsfield";
        identified.credential.access_token = "tok-h";
        identified.credential.account = "maker@example.com";
        auto key = runtime::block_on(mc::store::sign_in(mc::ConnectorId::higgsfield, identified, std::nullopt));
        ASSERT_TRUE(key) << key.error();
        runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(*state_, (scratch.path() / ".tavik" / "project.tavik").string()));
    }
    void TearDown() override {
        set_landing_services_for_tests(std::nullopt);
        mc::forget(mc::ConnectorId::higgsfield);
        mc::set_connector_settings(std::nullopt);
        if (pid_ > 0) test::stop_program(pid_);
    }
    ToolOutcome call(std::string name, std::string args) {
        ToolCall c;
        c.name = std::move(name);
        c.args = std::move(args);
        c.app = &app_;
        c.state = state_;
        return runtime::block_on(dispatch_tool(std::move(c)));
    }

    test::ScratchDir config_dir_{"connector-config"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (config_dir_.path() / "config").string()};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    pid_t pid_ = -1;
};

TEST_F(ConnectorToolCalls, TheModelBrowserLandsSixOfSevenLinksInOrder) {
    std::vector<std::string> links;
    for (int i = 0; i < 7; ++i) {
        const std::string path = "/m" + std::to_string(i) + (i % 2 == 0 ? ".png" : ".mp4");
        serve(path, "body " + std::to_string(i), i % 2 == 0 ? "image/png" : "video/mp4");
        links.push_back(at(path));
    }
    // Three links inside a JSON line (next to a thumbnail that is skipped),
    // four on text lines.
    Json line = {{"images", {links[0], links[1], links[2]}}, {"thumbnail", at("/m0.png?small")}};
    const std::string reply = line.dump() + "\n" + links[3] + ", " + links[4] + "\nsee " + links[5] + "), " + links[6];
    const ToolOutcome out = call("higgsfield_models_explore", Json{{"reply", reply}}.dump());
    ASSERT_FALSE(out.is_error) << out.result;
    const Json note = note_of(out.result, reply);
    EXPECT_EQ(note["shown_to_user"], std::string(kShownToUser));
    ASSERT_EQ(note["files"].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const Json& file = note["files"][i];
        EXPECT_EQ(file["source_url"], links[i]);
        EXPECT_EQ(file["kind"], i % 2 == 0 ? "image" : "video");
        const fs::path path = file["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), folder());
        EXPECT_EQ(read_file(path), "body " + std::to_string(i));
        EXPECT_TRUE(path.filename().string().ends_with("-" + std::to_string(i) + (i % 2 == 0 ? ".png" : ".mp4")));
    }
    EXPECT_EQ(files.hits("/m6.png"), 0u);
    EXPECT_EQ(names_in(folder()).size(), 6u);
}

TEST_F(ConnectorToolCalls, NullArgumentsServiceErrorsAndRefusedTools) {
    const ToolOutcome empty = call("higgsfield_models_explore", "null");
    ASSERT_FALSE(empty.is_error) << empty.result;
    EXPECT_EQ(Json::parse(empty.result), Json::object());  // the peer echoes what it received

    const ToolOutcome failed = call("higgsfield_models_explore", R"({"reply":"no models","fail":true})");
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.result, "no models");

    const ToolOutcome unreadable = call("higgsfield_models_explore", "{nope");
    EXPECT_TRUE(unreadable.is_error);
    EXPECT_TRUE(Json::parse(unreadable.result)["error"].get<std::string>().starts_with(
        "invalid args for higgsfield_models_explore: "));

    const ToolOutcome runway = call("runway_generate_video", "{}");
    EXPECT_TRUE(runway.is_error);
    EXPECT_EQ(Json::parse(runway.result),
              Json({{"error", "Runway paid generation requires Tavik's editable generation card and quote"}}));
    const ToolOutcome other = call("higgsfield_generate_image", "{}");
    EXPECT_EQ(Json::parse(other.result)["error"],
              "Higgsfield paid generation requires Tavik's editable generation card and quote");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_connector
