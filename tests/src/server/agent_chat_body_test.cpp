// The page's chat request and the hosted chat body built from it: which
// request members are required, null or defaulted, and the body's own key
// order, omission rules and the six members the desktop adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "agent/tools/video_time.hpp"
#include "server/agent_chat.hpp"

namespace tavik::server::agent {
namespace {

json::Result<AgentChatStreamRequest> read_request(std::string_view text) {
    return AgentChatStreamRequest::from_value(nlohmann::json::parse(text));
}

std::string body_text(std::string_view request_text) {
    auto request = read_request(request_text);
    if (!request) return "unreadable: " + request.error().to_string();
    return ChatInputBody::from_request(*request).to_text().value();
}

// The body's tail that every request gets: the six added members.
std::string added_members(const std::string& background_jobs) {
    const std::string timecodes =
        json::to_text(commands::agent_tools::video_time::field_keys()).value();
    return R"("background_jobs":)" + background_jobs +
           R"(,"file_edit_proposals":true,"board_feedback_images":true,"board_planning_fields":true,"video_timecodes":)" +
           timecodes + R"(,"previz_scene":12,"previz_scene_v2":true)";
}

TEST(ChatRequest, OnlyTheMessageIsRequired) {
    auto request = read_request(R"({"message":"hi","assistantMessageId":"a-1","unknown":{"x":[1]}})");
    ASSERT_TRUE(request) << request.error().to_string();
    EXPECT_EQ(request->message, "hi");
    EXPECT_FALSE(request->assistant_message_id) << "camelCase keys are unknown keys";
    EXPECT_FALSE(request->hidden || request->input_pull || request->context_window_reporting ||
                 request->background_jobs);
    EXPECT_FALSE(request->context || request->session_id || request->client_tools || request->model);
    EXPECT_TRUE(request->attachments.empty() && request->client_tool_definitions.empty());
    EXPECT_EQ(request->locale_or_default(), "en");

    struct Refused {
        const char* text;
        const char* error;
    };
    for (const Refused& r : std::initializer_list<Refused>{
             {R"({})", "missing field `message`"},
             {R"({"message":null})", "invalid type"},
             {R"({"message":"m","hidden":null})", "invalid type"},
             {R"({"message":"m","background_jobs":"true"})", "invalid type"},
             {R"({"message":"m","attachments":null})", "invalid type"},
             {R"({"message":"m","client_tool_definitions":null})", "invalid type"},
             {R"({"message":"m","client_tools":["a",1]})", "invalid type"},
             {R"({"message":"m","context":{}})", "missing field `project`"},
             {R"({"message":"m","context":{"project":{"tavik_source":""},"screen":{"canvas_visible":null}}})",
              "invalid type"},
             {R"({"message":"m","attachments":[{"state_rev":3.5}]})", "invalid type"},
             {R"("message")", "invalid type"},
         }) {
        auto read = read_request(r.text);
        ASSERT_FALSE(read) << r.text;
        EXPECT_NE(read.error().to_string().find(r.error), std::string::npos) << r.text << ": " << read.error().to_string();
    }

    auto nulls = read_request(R"({"message":"m","session_id":null,"client_tools":null,"context":null,"session_id":""})");
    ASSERT_TRUE(nulls) << nulls.error().to_string();
    EXPECT_EQ(nulls->session_id, std::optional<std::string>("")) << "an empty id is a value; the last key wins";
    EXPECT_FALSE(nulls->client_tools);
    EXPECT_FALSE(nulls->context);
}

TEST(ChatBody, AMessageAloneGivesTheNineKeys) {
    EXPECT_EQ(body_text(R"({"message":"cut"})"),
              R"({"message":"cut","input_pull":false,)" + added_members("false") + "}");
}

TEST(ChatBody, MembersKeepTheTableOrderAndEachOmissionRule) {
    // The page's key order; the body moves `session_id` before `context`.
    const std::string page =
        R"({"message":"m","assistant_message_id":"a-1","hidden":true,"input_pull":true,"project_id":"p",)"
        R"("context":{"viewport":{"playhead_sec":2},"project":{"tavik_source":"src"}},"session_id":"s",)"
        R"("client_tools":["read","cut"],"locale":"ko","agent_mode":"unified","model":"m1","effort":"high",)"
        R"("compaction_strength":"balanced","context_window_reporting":true,"background_jobs":true,)"
        R"("attachments":[{"label":"frame","s3_key":"k","filePath":"/x"}],)"
        R"("client_tool_definitions":[{"name":"web_fetch","description":"d","input_schema":{"type":"object"}}]})";
    EXPECT_EQ(body_text(page),
              R"({"message":"m","assistant_message_id":"a-1","hidden":true,"input_pull":true,"project_id":"p",)"
              R"("session_id":"s","context":{"project":{"tavik_source":"src"},"viewport":{"selected_clip_ids":[],"playhead_sec":2.0}},)"
              R"("client_tools":["read","cut"],)"
              R"("client_tool_definitions":[{"name":"web_fetch","description":"d","input_schema":{"type":"object"}}],)"
              R"("locale":"ko","agent_mode":"unified","model":"m1","effort":"high","compaction_strength":"balanced",)"
              R"("context_window_reporting":true,)" +
                  added_members("true") + R"(,"attachments":[{"s3_key":"k","label":"frame"}]})");

    // `hidden` sits right after the message without an id; false ones and
    // empty lists are left out, a present empty tool list is kept.
    EXPECT_EQ(body_text(R"({"message":"m","hidden":true,"client_tools":[],"attachments":[],"client_tool_definitions":[],"context_window_reporting":false})"),
              R"({"message":"m","hidden":true,"input_pull":false,"client_tools":[],)" + added_members("false") + "}");
    EXPECT_EQ(body_text(R"({"message":"","hidden":false,"session_id":"","project_id":""})"),
              R"({"message":"","input_pull":false,"project_id":"","session_id":"",)" + added_members("false") + "}");
}

TEST(ChatBody, TheObjectAndFlattenedFormsHoldTheSameMembers) {
    auto request = read_request(
        R"({"message":"m","session_id":"s","context":{"project":{"tavik_source":"x"},"creative_asset":{"asset_id":"a","revision":2}}})");
    ASSERT_TRUE(request) << request.error().to_string();
    const ChatInputBody body = ChatInputBody::from_request(*request);
    const std::string text = body.to_text().value();
    EXPECT_EQ(body.to_value().value(), nlohmann::json::parse(text));
    EXPECT_EQ(body.to_value().value()["context"]["creative_asset"]["appearance_id"], nullptr)
        << "the creative asset writes its absent appearance as null";
    EXPECT_EQ("{" + body.to_flattened_text().value() + "}", text);

    nlohmann::json merged{{"message", "old"}, {"input_id", "in-1"}};
    ASSERT_TRUE(body.write_into(merged));
    EXPECT_EQ(merged["message"], "m");
    EXPECT_EQ(merged["input_id"], "in-1");
    EXPECT_EQ(merged["previz_scene"], 12);

    // Two bodies of one request are equal and share the one list of time
    // fields; the body's context is its own copy.
    const ChatInputBody again = ChatInputBody::from_request(*request);
    EXPECT_EQ(again, body);
    EXPECT_EQ(again.video_timecodes.items.data(), body.video_timecodes.items.data());
    EXPECT_EQ(body.message.text.data(), request->message.data()) << "texts are borrowed";
    ASSERT_TRUE(body.context);
    EXPECT_NE(&*body.context, &*request->context);
    EXPECT_EQ(*body.context, *request->context);
}


// A request built or changed in code skips the reader's checks: a text that
// is not UTF-8 or a number that is not finite cannot be written, and every
// form says so instead of handing back a body that lost its members.
TEST(ChatBody, AnUnwritableRequestFailsInEveryFormAndMergesNothing) {
    auto broken_message = read_request(R"({"message":"m"})").value();
    broken_message.message = "cut \xff here";
    auto broken_number = read_request(R"({"message":"m","context":{"project":{"tavik_source":""},"viewport":{}}})").value();
    broken_number.context->viewport->playhead_sec = std::numeric_limits<double>::quiet_NaN();
    for (const auto* request : {&broken_message, &broken_number}) {
        const ChatInputBody body = ChatInputBody::from_request(*request);
        EXPECT_FALSE(body.to_text());
        EXPECT_FALSE(body.to_value());
        EXPECT_FALSE(body.to_flattened_text());
        nlohmann::json merged{{"input_id", "in-1"}};
        EXPECT_FALSE(body.write_into(merged));
        EXPECT_EQ(merged, (nlohmann::json{{"input_id", "in-1"}})) << "nothing is merged from a failed body";
    }
}
TEST(ChatBody, TheListOfTimeFieldsIsSortedWithoutDuplicates) {
    const auto& keys = commands::agent_tools::video_time::field_keys();
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "tavik:source"), keys.end());
}

}  // namespace
}  // namespace tavik::server::agent
