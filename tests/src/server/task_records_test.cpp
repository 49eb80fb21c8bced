// The generation task records as they cross the tasks API and reach the
// page, and the small steps every task call shares.

#include "server/task_records.hpp"

#include <gtest/gtest.h>

#include "server/tasks.hpp"
#include "server/tasks_api.hpp"
#include "server/tasks_codec.hpp"

namespace tavik::server {
namespace {

TEST(TaskEvents, DataPayloadsFollowTheEventStreamLineRules) {
    struct Case {
        const char* name;
        std::string event;
        std::optional<std::string> payload;
    };
    const std::vector<Case> cases{
        {"event line then data", "event: progress\ndata: {\"a\":1}", "{\"a\":1}"},
        {"two CRLF lines, leading spaces dropped", "data: one\r\ndata:  two\r\n", "one\ntwo"},
        {"empty first data line adds nothing", "data:\ndata: text", "text"},
        {"empty data line after text adds a line feed", "data: text\ndata:", "text\n"},
        {"comments only", ": keep-alive\n: again", std::nullopt},
        {"event lines only", "event: a\nevent: b", std::nullopt},
        {"space before the colon", "data : x", std::nullopt},
        {"upper-case D", "Data: x", std::nullopt},
        {"unterminated last line keeps its CR", "data: x\r", "x\r"},
        {"trailing white space kept", "data: x  ", "x  "},
        {"Unicode white space stripped", "data:\xC2\xA0\xE2\x80\x83x", "x"},
        {"id and data", "id: 7\ndata: {}\n", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_data_payload(c.event), c.payload);
    }
}

TEST(TaskEvents, FailedStatusesBecomeTheirErrorAndRefusalsTheirMessage) {
    struct Case {
        std::uint16_t status;
        std::string body;
        ServerError error;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases{
        {403, R"({"detail":"quota reached"})", ServerError::forbidden("quota reached"), "quota reached"},
        {403, R"({"detail":5})", ServerError::forbidden(R"({"detail":5})"), R"({"detail":5})"},
        {403, "plain words", ServerError::forbidden("plain words"), "plain words"},
        {403, "", ServerError::forbidden(""), ""},
        {404, "gone", ServerError::bad_status(404, "gone"), "unexpected status 404: gone"},
        {401, R"({"detail":"other"})", ServerError::unauthorized(), "unauthorized (check API token)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        const ServerError error = server_error_from_status(c.status, c.body);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(connect_refusal_message(error), c.refusal);
    }
    EXPECT_EQ(connect_refusal_message(ServerError::not_authenticated()), "not authenticated (no active session)");
    for (const auto& quiet : {ServerError::network("reset"), ServerError::invalid_url("x"),
                              ServerError::auth_session_changed(), ServerError::oauth_aborted("x"),
                              ServerError::io("disk"), ServerError::serialization("x")}) {
        EXPECT_EQ(connect_refusal_message(quiet), std::nullopt) << quiet.to_string();
    }
}

TEST(TaskRecords, RecordsAreWrittenWholeInTheirOrder) {
    auto minimal = json::from_text<TaskRecord>(R"({"status":"queued","task_id":"t1","type":"image","x":1})");
    ASSERT_TRUE(minimal) << minimal.error().to_string();
    EXPECT_EQ(json::to_text(*minimal).value(),
              R"({"task_id":"t1","type":"image","status":"queued","session_id":null,"progress":null,)"
              R"("progress_message":null,"result_url":null,"result_metadata":null,"params":null,"error":null,)"
              R"("created_at":null,"updated_at":null})");

    auto progress = json::from_text<TaskProgressEvent>(R"({"task_id":"t1","status":"running","message":"half"})");
    ASSERT_TRUE(progress);
    EXPECT_EQ(json::to_text(*progress).value(),
              R"({"task_id":"t1","status":"running","progress":null,"progress_message":"half",)"
              R"("result_url":null,"error":null})");

    const tasks::TaskCreateBody bare{"image", {{"p", 1}}, {}, {}, {}, {}, {}, "k-1"};
    EXPECT_EQ(tasks::create_body_text(bare), R"({"type":"image","params":{"p":1},"idempotency_key":"k-1"})");
}

TEST(TaskRecords, MalformedAnswersFailByKeyAndNeverCrash) {
    for (const char* text : {R"({"task_id":"t","type":"i"})", R"({"task_id":"t","type":"i","status":"s","type":"j"})",
                             R"({"task_id":1,"type":"i","status":"s"})", "[]", R"({"task_id":"t","type":"i","status":"s"} x)"}) {
        EXPECT_FALSE(json::from_text<TaskRecord>(text)) << text;
    }
    EXPECT_NE(json::from_text<TaskRecord>(R"({"task_id":"t","type":"i"})").error().to_string().find("`status`"),
              std::string::npos);
    for (const char* text : {R"({"count":-1})", R"({"count":1.5})", R"({})"}) {
        EXPECT_FALSE(json::from_text<ActiveCountResponse>(text)) << text;
    }
    HttpResponse empty_array;
    empty_array.status = 200;
    empty_array.body = "[]";
    const auto parsed = parse_response<TaskRecord>(empty_array);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ServerError::Kind::Network);
}

}  // namespace
}  // namespace tavik::server
