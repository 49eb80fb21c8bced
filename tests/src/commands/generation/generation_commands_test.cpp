#include "commands/generation/generation_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "utils/log.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/wait_until.hpp"

namespace tavik::commands::generation {
namespace {

using test::json_reply;

nlohmann::json task(const std::string& id) { return {{"task_id", id}, {"type", "image"}, {"status", "queued"}}; }
// The record as the page receives it, its fields in declaration order.
// The page gets every key of a task, an absent one as null.
const std::string kNullKeys = R"("session_id":null,"progress":null,"progress_message":null,"result_url":null,)"
                              R"("result_metadata":null,"params":null,"error":null,"created_at":null,"updated_at":null)";

std::string shown_task(const std::string& id) {
    return R"(json:{"task_id":")" + id + R"(","type":"image","status":"queued",)" + kNullKeys + "}";
}

class GenerationCommands : public testing::ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_generation_commands);
        // The calling window's session; the paths tested here never read it.
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<ipc::testing::FakeSessions>()));
        sign_in();
    }
    std::vector<test::HttpRequest> posts() const { return stand_in_.recorded("POST", "/v0/tasks"); }
};

TEST_F(GenerationCommands, CreateTaskForTheUserOrForAChatJobsAccount) {
    // The signed-in user's path: only the type, the params and a key.
    stand_in_.script("POST", "/v0/tasks", {json_reply(200, task("t1")), json_reply(200, task("t2"))});
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {{"n", 1}}}, {"chatJob", nullptr}}),
              shown_task("t1"));
    EXPECT_EQ(call("gen_create_task", {{"taskType", "image"}, {"params", {{"n", 1}}}}), shown_task("t2"));
    ASSERT_EQ(posts().size(), 2u);
    const auto first = nlohmann::json::parse(posts()[0].body);
    EXPECT_EQ(first.size(), 3u) << first.dump();
    EXPECT_NE(first["idempotency_key"], nlohmann::json::parse(posts()[1].body)["idempotency_key"]);
    EXPECT_EQ(posts()[0].header("Authorization"), "Bearer tok-a");

    // A chat job needs the server's support for persistent jobs.
    stand_in_.clear_requests();
    stand_in_.script("GET", "/v0/agent/jobs/capabilities", {json_reply(200, nlohmann::json::object())});
    EXPECT_EQ(call("gen_create_task", {{"taskType", "chat"}, {"params", {}}, {"chatJob", {{"id", "j"}}}}),
              error("unexpected status 501: Server does not support persistent chat jobs"));
    EXPECT_TRUE(posts().empty());
    stand_in_.script("GET", "/v0/agent/jobs/capabilities", {json_reply(200, {{"version", 1}})});
    stand_in_.script("POST", "/v0/tasks", {json_reply(200, task("t4"))});
    EXPECT_EQ(call("gen_create_task", {{"taskType", "chat"}, {"params", {}}, {"chatJob", {{"id", "j"}}}}),
              shown_task("t4"));
    EXPECT_EQ(nlohmann::json::parse(posts()[0].body)["chat_job"], (nlohmann::json{{"id", "j"}}));
    EXPECT_EQ(call("gen_create_task", {{"params", {}}}).rfind("error:", 0), 0u) << "taskType is required";
}

TEST_F(GenerationCommands, CatalogueCommandsCheckModelIdsAndScopeByTeam) {
    // Every catalogue path answers the target it was asked with.
    const auto echo = [](const test::HttpRequest& request) { return json_reply(200, {{"target", request.target}}); };
    for (const char* shape : {"/v0/generation-models/{}", "/v0/generation-models/{}/{}",
                              "/v0/generation-models/{}/{}/{}", "/v0/generation-models/{}/{}/{}/{}"}) {
        stand_in_.add_route("GET", shape, echo);
    }
    const auto target = [&](const std::string& answer) {
        return nlohmann::json::parse(answer.substr(5)).at("target").get<std::string>();
    };
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string target;  // empty: refused before any request
    };
    const std::vector<Case> cases{
        {"gen_get_image_model_capabilities", nlohmann::json::object(), "/v0/generation-models/image"},
        {"gen_get_audio_model_capabilities", {{"credentialTeamId", ""}},
         "/v0/generation-models/audio?credential_team_id="},
        {"gen_get_video_model_capabilities", {{"credentialTeamId", "t 1"}},
         "/v0/generation-models/video?credential_team_id=t%201"},
        {"gen_list_image_styles", {{"model", "m 1/x"}}, "/v0/generation-models/image/m%201%2Fx/styles"},
        {"gen_list_image_styles", {{"model", "m 1"}, {"credentialTeamId", "t"}}, ""},
        {"gen_list_image_styles", {{"model", "m-1._A"}, {"credentialTeamId", "t"}},
         "/v0/generation-models/image/m-1._A/styles?credential_team_id=t"},
        {"gen_list_video_preset_voices", {{"model", ""}}, ""},
        {"gen_list_video_preset_voices", {{"model", "a/b"}, {"credentialTeamId", "t"}}, ""},
        {"gen_list_video_preset_voices", {{"model", "mödel"}}, ""},
        {"gen_list_video_preset_voices", {{"model", "v2"}}, "/v0/generation-models/video/v2/voices"},
        {"gen_search_audio_voices", {{"query", "warm voice"}}, "/v0/generation-models/audio/voices?q=warm%20voice&language=&gender="},
        {"gen_search_audio_voices", {{"query", "x"}, {"gender", "f"}, {"credentialTeamId", "t"}},
         "/v0/generation-models/audio/voices?q=x&language=&gender=f&credential_team_id=t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        stand_in_.clear_requests();
        const std::string answer = call(c.command, c.args);
        if (c.target.empty()) {
            EXPECT_EQ(answer, error("Invalid catalog model id"));
            EXPECT_TRUE(stand_in_.recorded().empty());
            continue;
        }
        ASSERT_EQ(answer.rfind("json:", 0), 0u) << answer;
        EXPECT_EQ(target(answer), c.target);
        EXPECT_EQ(stand_in_.recorded()[0].header("X-Tavik-Client-Version"), "0.80.0");
    }
    stand_in_.clear_requests();
    ASSERT_EQ(call("gen_get_vendor_marks").rfind("json:", 0), 0u);
    EXPECT_EQ(stand_in_.recorded()[0].header("Authorization"), "") << "the marks go without a bearer";
    stand_in_.script("GET", "/v0/generation-models/marks", {json_reply(401, {})});
    EXPECT_EQ(call("gen_get_vendor_marks"), error("unauthorized (check API token)"));
    stand_in_.script("GET", "/v0/generation-models/image", {json_reply(403, "plain refusal")});
    EXPECT_EQ(call("gen_get_image_model_capabilities"), error("forbidden: \"plain refusal\""));
}

TEST_F(GenerationCommands, UnscopedCapabilitiesTakeOneAttemptAndVersionOnlyExtendAndV2v) {
    // The client's base ends in "//": every request still has one "/" before "v0".
    struct Case {
        const char* command;
        const char* kind;
        const char* version_header;  // "" when not sent
    };
    const std::vector<Case> cases{
        {"gen_get_llm_model_capabilities", "llm", ""},
        {"gen_get_video_extend_model_capabilities", "video-extend", "0.80.0"},
        {"gen_get_v2v_model_capabilities", "v2v", "0.80.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        stand_in_.clear_requests();
        const std::string path = std::string("/v0/generation-models/") + c.kind;
        EXPECT_EQ(call(c.command), answered({{"kind", c.kind}, {"models", nlohmann::json::array()}}));
        ASSERT_EQ(requests("GET", path).size(), 1u);
        EXPECT_EQ(requests("GET", path)[0].header("X-Tavik-Client-Version"), c.version_header);
        EXPECT_EQ(requests("GET", path)[0].header("Authorization"), "Bearer tok-a");

        // With a team the scoped read answers, which always names the version.
        stand_in_.clear_requests();
        ASSERT_EQ(call(c.command, {{"credentialTeamId", "team-1"}}).rfind("json:", 0), 0u);
        ASSERT_EQ(requests("GET", path).size(), 1u);
        EXPECT_EQ(requests("GET", path)[0].query, "credential_team_id=team-1");
        EXPECT_EQ(requests("GET", path)[0].header("X-Tavik-Client-Version"), "0.80.0");

        // Unscoped, a 401 is the answer: no re-authentication, no second try.
        stand_in_.clear_requests();
        stand_in_.script("GET", path, {json_reply(401, {{"detail", "expired"}})});
        EXPECT_EQ(call(c.command), error("not authenticated (no active session)"));
        EXPECT_EQ(requests("GET", path).size(), 1u);
        stand_in_.script("GET", path, {json_reply(500, "down")});
        EXPECT_EQ(call(c.command), error("unexpected status 500: \"down\""));
    }
    EXPECT_EQ(call("gen_get_llm_model_capabilities", {{"credentialTeamId", 7}}).rfind("error:", 0), 0u)
        << "a mistyped team id is refused before any request";
}

TEST_F(GenerationCommands, UploadsAnswerTheUrlOrTheUrlAndItsKey) {
    const auto file = scratch_.path() / "clip one.png";
    {
        std::ofstream(file, std::ios::binary) << "png bytes";
    }
    const std::string url = stand_in_.url("/files/clip one.png");
    EXPECT_EQ(call("gen_upload_file", {{"filePath", file.string()}}), answered(url));
    EXPECT_EQ(call("gen_upload_file_keyed", {{"filePath", file.string()}}),
              "json:{\"url\":" + nlohmann::json(url).dump() + R"(,"s3Key":"uploads/clip one.png"})");
    const auto uploads = requests("POST", "/v0/files/upload");
    ASSERT_EQ(uploads.size(), 2u);
    ASSERT_EQ(uploads[0].form_parts.size(), 1u);
    EXPECT_EQ(uploads[0].form_parts[0].name, "file");
    EXPECT_EQ(uploads[0].form_parts[0].content, "png bytes");

    // A server that names no storage key: the key is empty, not an error.
    stand_in_.script("POST", "/v0/files/upload", {json_reply(200, {{"url", "https://cdn.example/u"}})});
    EXPECT_EQ(call("gen_upload_file_keyed", {{"filePath", file.string()}}),
              R"(json:{"url":"https://cdn.example/u","s3Key":""})");
    stand_in_.script("POST", "/v0/files/upload", {json_reply(413, {{"detail", "too large"}})});
    EXPECT_EQ(call("gen_upload_file", {{"filePath", file.string()}}),
              error(R"(unexpected status 413: {"detail":"too large"})"));
    // An answer without "url" is the upload's reading error.
    stand_in_.script("POST", "/v0/files/upload", {json_reply(200, {{"s3_key", "k"}})});
    EXPECT_EQ(call("gen_upload_file", {{"filePath", file.string()}}).rfind("error:", 0), 0u);

    const auto missing = scratch_.path() / "gone.png";
    const std::string refused = call("gen_upload_file", {{"filePath", missing.string()}});
    EXPECT_EQ(refused.rfind("error:", 0), 0u);
    EXPECT_NE(refused.find("failed to open file " + missing.string() + ": "), std::string::npos) << refused;
    EXPECT_EQ(call("gen_upload_file", nlohmann::json::object()).rfind("error:", 0), 0u) << "filePath is required";
}

TEST_F(GenerationCommands, AnUnknownTaskIsTheServersNotFound) {
    EXPECT_EQ(call("gen_get_task", {{"taskId", "nope"}}), error(R"(unexpected status 404: {"detail":"task not found"})"));
}

TEST_F(GenerationCommands, TaskCommandsAnswerTheirForms) {
    stand_in_.add_route("GET", "/v0/tasks", [](const test::HttpRequest&) {
        return json_reply(200, nlohmann::json::array({{{"task_id", "a"}, {"type", "t"}, {"status", "running"}}}));
    });
    const std::string& nulls = kNullKeys;
    EXPECT_EQ(call("gen_list_tasks"), R"(json:[{"task_id":"a","type":"t","status":"running",)" + nulls + "}]");
    stand_in_.add_route("GET", "/v0/tasks/{}", [](const test::HttpRequest& request) {
        return json_reply(200, {{"task_id", request.target}, {"type", "t"}, {"status", "completed"}});
    });
    EXPECT_EQ(call("gen_get_task", {{"taskId", "a/b"}}),
              R"(json:{"task_id":"/v0/tasks/a%2Fb","type":"t","status":"completed",)" + nulls + "}");
    EXPECT_EQ(call("gen_get_task", {{"taskId", ".."}}), error("task id cannot stand as one path segment"));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/tasks")[0].query, "limit=20&category=generation");
    stand_in_.script("DELETE", "/v0/tasks/{}", {json_reply(204, ""), json_reply(403, "no")});
    EXPECT_EQ(call("gen_cancel_task", {{"taskId", "a"}}), "json:null");
    EXPECT_EQ(call("gen_cancel_task", {{"taskId", "a"}, {"forfeitStarted", true}}),
              error("unexpected status 403: \"no\""));
    EXPECT_EQ(stand_in_.recorded("DELETE", "/v0/tasks/a")[1].query, "forfeit_started=true");
    stand_in_.script("GET", "/v0/tasks/active-count", {json_reply(200, {{"count", 2}})});
    EXPECT_EQ(call("gen_active_generation_count"), "json:2");
    stand_in_.add_route("GET", "/v0/files/{}", [](const test::HttpRequest&) {
        return json_reply(200, {{"download_url", "https://cdn.example/f"}});
    });
    EXPECT_EQ(call("gen_get_file_url", {{"taskId", "f1"}}), R"(json:"https://cdn.example/f")");
}


// The events the page heard after the first `skip`, "<event> <payload>" each.
std::vector<std::string> heard(const ipc::testing::FakeApp& app, std::size_t skip) {
    std::vector<std::string> out;
    const auto events = app.emitted();
    for (std::size_t i = skip; i < events.size(); ++i) out.push_back(events[i].event + " " + events[i].payload.dump());
    return out;
}

TEST_F(GenerationCommands, AStreamedTaskIsToldToThePageUntilItEnds) {
    struct Case {
        const char* name;
        test::HttpReply stream;
        std::vector<test::HttpReply> polls;  // GET /v0/tasks/t answers, if it falls back
        std::vector<std::string> events;
    };
    test::HttpReply sse;
    sse.content_type = "text/event-stream";
    // Small pieces: events and the two bytes of "é" arrive split across reads.
    sse.piece_size = 5;
    sse.body = "event: progress\r\ndata: {\"task_id\":\"t\",\"status\":\"running\",\"progress\":0.5,"
               "\"message\":\"r\xC3\xA9\"}\n\n: keep-alive\n\n"
               "data: {\"task_id\":\"t\",\"status\":\"completed\",\"result_url\":\"u\"}\n\n";
    test::HttpReply failed = sse;
    failed.body = "data: {\"task_id\":\"t\",\"status\":\"failed\",\"error\":\"nsfw\"}";  // no blank line at the end
    test::HttpReply open_ended = sse;
    open_ended.body = "data: {\"task_id\":\"t\",\"status\":\"queued\"}\n\n";
    const std::string running =
        R"(gen-task-progress {"error":null,"progress":0.5,"progress_message":"ré","result_url":null,"status":"running","task_id":"t"})";
    // One reply of the whole body in pieces of `piece`.
    const auto stream_of = [&](std::string body, std::size_t piece) {
        test::HttpReply reply = sse;
        reply.body = std::move(body);
        reply.piece_size = piece;
        return reply;
    };
    const std::string queued = R"(data: {"task_id":"t","status":"queued"})";
    const std::string done = R"(data: {"task_id":"t","status":"completed"})";
    const std::string told_done = R"(gen-task-done {"error":null,"ok":true,"task_id":"t"})";
    const std::string queued_heard =
        R"(gen-task-progress {"error":null,"progress":null,"progress_message":null,"result_url":null,"status":"queued","task_id":"t"})";
    const std::string done_heard =
        R"(gen-task-progress {"error":null,"progress":null,"progress_message":null,"result_url":null,"status":"completed","task_id":"t"})";
    const auto completed_poll = json_reply(200, {{"task_id", "t"}, {"type", "image"}, {"status", "completed"}});
    const std::vector<Case> cases{
        // The first read ends between the separator's two line feeds.
        {"a read ending inside the separator", stream_of(queued + "\n\n" + done + "\n\n", queued.size() + 1), {},
         {queued_heard, done_heard, told_done}},
        // "\r\n\r\n" holds no blank line: nothing is cut, and at the end the
        // whole text is one event of two data lines, which is no JSON.
        {"events ended by CRLF CRLF", stream_of(queued + "\r\n\r\n" + done + "\r\n\r\n", 4096), {completed_poll},
         {done_heard, told_done}},
        {"two data lines are one document",
         stream_of("data: {\"task_id\":\"t\",\r\ndata:   \"status\":\"completed\"}\n\n", 7), {},
         {done_heard, told_done}},
        {"nothing after the end is forwarded", stream_of(done + "\n\n" + queued + "\n\n" + done + "\n\n", 4096), {},
         {done_heard, told_done}},
        {"the done event names the task asked for",
         stream_of(R"(data: {"task_id":"other","status":"completed"})" "\n\n", 4096), {},
         {R"(gen-task-progress {"error":null,"progress":null,"progress_message":null,"result_url":null,"status":"completed","task_id":"other"})",
          told_done}},
        {"completed", sse, {},
         {running,
          R"(gen-task-progress {"error":null,"progress":null,"progress_message":null,"result_url":"u","status":"completed","task_id":"t"})",
          R"(gen-task-done {"error":null,"ok":true,"task_id":"t"})"}},
        {"failed in a last unterminated event", failed, {},
         {R"(gen-task-progress {"error":"nsfw","progress":null,"progress_message":null,"result_url":null,"status":"failed","task_id":"t"})",
          R"(gen-task-done {"error":"nsfw","ok":false,"task_id":"t"})"}},
        {"refused", json_reply(403, {{"detail", "quota reached"}}), {},
         {R"(gen-task-done {"error":"quota reached","ok":false,"task_id":"t"})"}},
        {"ends open, then polled", open_ended,
         {json_reply(200, {{"task_id", "t"}, {"type", "image"}, {"status", "cancelled"}, {"error", "stopped"}})},
         {R"(gen-task-progress {"error":null,"progress":null,"progress_message":null,"result_url":null,"status":"queued","task_id":"t"})",
          R"(gen-task-progress {"error":"stopped","progress":null,"progress_message":null,"result_url":null,"status":"cancelled","task_id":"t"})",
          R"(gen-task-done {"error":"stopped","ok":false,"task_id":"t"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = app_.emitted().size();
        stand_in_.clear_requests();
        stand_in_.script("GET", "/v0/tasks/t/stream", {c.stream});
        if (!c.polls.empty()) stand_in_.script("GET", "/v0/tasks/t", c.polls);
        EXPECT_EQ(call("gen_stream_task", {{"taskId", "t"}}), "json:null");
        ASSERT_TRUE(test::wait_until_true([&] {
            const auto events = app_.emitted();
            return events.size() > before && events.back().event == "gen-task-done";
        }));
        EXPECT_EQ(heard(app_, before), c.events);
        EXPECT_EQ(requests("GET", "/v0/tasks/t").size(), c.polls.size());
    }
}

TEST_F(GenerationCommands, AStreamRefusedWith401IsOpenedOnceMoreAfterSignInRecovery) {
    const auto grant = stand_in_.issue_grant("acct-a");
    client_->set_access_token("stale");
    runtime::block_on(client_->set_refresh_token(grant.refresh_token));
    test::HttpReply sse;
    sse.content_type = "text/event-stream";
    // A payload longer than the log keeps, with "é" across its 120th byte.
    const std::string message = std::string(72, 'a') + "\xC3\xA9" + std::string(40, 'b');
    sse.body = R"(data: {"task_id":"t","status":"completed","message":")" + message + "\"}\n\n";
    stand_in_.script("GET", "/v0/tasks/t/stream", {json_reply(401, {{"detail", "expired"}}), sse});
    log::Capture logs;
    EXPECT_EQ(call("gen_stream_task", {{"taskId", "t"}}), "json:null");
    ASSERT_TRUE(test::wait_until_true([&] {
        const auto events = app_.emitted();
        return !events.empty() && events.back().event == "gen-task-done";
    }));
    const auto opened = requests("GET", "/v0/tasks/t/stream");
    ASSERT_EQ(opened.size(), 2u) << "401, recovery, exactly one more request";
    EXPECT_EQ(opened[0].header("Authorization"), "Bearer stale");
    EXPECT_NE(opened[1].header("Authorization"), "Bearer stale");
    EXPECT_EQ(app_.emitted().back().payload, (nlohmann::json{{"task_id", "t"}, {"ok", true}, {"error", nullptr}}));

    std::vector<std::string> lines;
    for (const auto& record : logs.records()) {
        if (record.message.starts_with("[gen-sse] payload: ") || record.message.starts_with("[gen-sse] emit")) {
            lines.push_back(record.message);
        }
    }
    const std::string payload = R"({"task_id":"t","status":"completed","message":")" + message + "\"}";
    // Byte 120 is the second byte of "é": the line stops before the character.
    ASSERT_EQ(payload.find("\xC3\xA9"), 119u);
    EXPECT_EQ(lines, (std::vector<std::string>{"[gen-sse] payload: " + payload.substr(0, 119),
                                               "[gen-sse] emit progress: t completed"}));
}

TEST_F(GenerationCommands, FilesAreCopiedWholeAndDownloadsReused) {
    namespace fs = std::filesystem;
    const test::ScopedEnv cache("XDG_CACHE_HOME", (scratch_.path() / "cache").string());
    const fs::path source = scratch_.path() / "result.png";
    std::ofstream(source, std::ios::binary) << "new bytes";
    const fs::path dest = scratch_.path() / "a" / "b" / "copy.png";
    EXPECT_EQ(call("gen_copy_file", {{"sourcePath", source.string()}, {"destPath", dest.string()}}), "json:null");
    std::ofstream(source, std::ios::binary) << "newer bytes";
    EXPECT_EQ(call("gen_copy_file", {{"sourcePath", source.string()}, {"destPath", dest.string()}}), "json:null");
    std::ifstream in(dest, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "newer bytes") << "an existing file is replaced";

    // A source that is no regular file, or none at all: nothing is made.
    const fs::path fifo = scratch_.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& bad : {fifo, scratch_.path() / "gone.png"}) {
        const fs::path target = scratch_.path() / "never" / "x.png";
        const std::string refused = call("gen_copy_file", {{"sourcePath", bad.string()}, {"destPath", target.string()}});
        EXPECT_TRUE(refused.starts_with(error("failed to copy file: ").substr(0, 27))) << refused;
        EXPECT_FALSE(fs::exists(scratch_.path() / "never")) << bad;
    }

    stand_in_.add_route("GET", "/blobs/{}", [](const test::HttpRequest&) {
        test::HttpReply reply;
        reply.body = "blob";
        reply.content_type = "image/png";
        return reply;
    });
    const std::string url = stand_in_.url("/blobs/one");
    const std::string first = call("gen_download_to_temp", {{"url", url}});
    ASSERT_TRUE(first.starts_with("json:")) << first;
    EXPECT_EQ(call("gen_download_to_temp", {{"url", url}}), first);
    EXPECT_EQ(requests("GET", "/blobs/one").size(), 1u) << "the second call reuses the cached file";
    EXPECT_TRUE(call("gen_download_to_temp", {{"url", stand_in_.url("/missing")}}).starts_with("error:"));
}

}  // namespace
}  // namespace tavik::commands::generation
