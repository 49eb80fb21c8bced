#include "subscription_runtime/conversation.hpp"

#include <gtest/gtest.h>

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;

const Json kUser = {{"role", "user"}, {"content", "cut the intro"}};
const Json kTool = {{"type", "function"}, {"name", "cut"}, {"description", "Cuts."}, {"parameters", Json::object()}};

Json call(std::string id, Json patch = Json::object()) {
    Json item = {{"type", "function_call"}, {"call_id", id}, {"name", "cut"}, {"namespace", "tavik"},
                 {"arguments", R"({"at":2})"}, {"status", "completed"}};
    item.merge_patch(patch);
    return item;
}

CompletedResponse response(std::vector<Json> output) { return CompletedResponse{"resp", std::move(output), {}, {}}; }

Conversation conversation() { return *Conversation::create({kUser}, "tavik", {kTool}); }

TEST(ConversationTest, TheToolContractIsCheckedWhenTheTurnBegins) {
    Json other_type = kTool;
    other_type["type"] = "web_search";
    Json bad_parameters = kTool;
    bad_parameters["parameters"] = "none";
    struct Case {
        const char* name;
        std::vector<Json> input;
        std::string space;
        std::vector<Json> tools;
    };
    const std::vector<Case> refused = {
        {"no input", {}, "tavik", {kTool}},
        {"no namespace", {kUser}, "", {kTool}},
        {"one name twice", {kUser}, "tavik", {kTool, kTool}},
        {"not a function", {kUser}, "tavik", {other_type}},
        {"parameters not an object", {kUser}, "tavik", {bad_parameters}},
    };
    for (const Case& c : refused) {
        auto made = Conversation::create(c.input, c.space, c.tools);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(conversation_error_message(made.error()), "The subscription tool contract could not be verified.");
    }
    EXPECT_TRUE(Conversation::create({kUser}, "tavik", {})->tools().empty());
    EXPECT_EQ(conversation().tools(),
              (std::vector<Json>{{{"description", "Tavik tools approved for this turn."},
                                  {"name", "tavik"},
                                  {"tools", {kTool}},
                                  {"type", "namespace"}}}));
}

TEST(ConversationTest, CallsOutsideTheContractAreRefusedWhole) {
    struct Case {
        const char* name;
        std::vector<Json> output;
    };
    const std::vector<Case> refused = {
        {"another namespace", {call("a", {{"namespace", "other"}})}},
        {"no namespace", {call("a", {{"namespace", nullptr}})}},
        {"a tool not offered", {call("a", {{"name", "delete"}})}},
        {"arguments that are an array", {call("a", {{"arguments", "[1]"}})}},
        {"arguments not JSON", {call("a", {{"arguments", "{"}})}},
        {"an asynchronous call", {call("a", {{"async", true}})}},
        {"another caller", {call("a", {{"caller", {{"type", "agent"}}}})}},
        {"an unfinished call", {call("a", {{"status", "in_progress"}})}},
        {"an empty call id", {call("")}},
        {"a provider-run tool", {Json{{"type", "web_search_call"}}}},
        {"an item without a type", {Json{{"call_id", "a"}}}},
        {"one call id twice", {call("a"), call("a")}},
    };
    for (const Case& c : refused) {
        Conversation convo = conversation();
        auto accepted = convo.accept(response(c.output));
        ASSERT_FALSE(accepted) << c.name;
        EXPECT_EQ(accepted.error(), ConversationError::InvalidCall) << c.name;
        EXPECT_EQ(convo.input().size(), 1u) << c.name << ": nothing changes";
    }
    auto without_tools = Conversation::create({kUser}, "tavik", {});
    EXPECT_EQ(without_tools->accept(response({call("a")})).error(), ConversationError::InvalidCall);

    Conversation convo = conversation();
    ASSERT_TRUE(convo.accept(response({call("a", {{"caller", {{"type", "direct"}}}})})));
    ASSERT_TRUE(convo.finish_call("a", "done"));
    EXPECT_EQ(convo.accept(response({call("a")})).error(), ConversationError::InvalidCall)
        << "a call id of an earlier response";
}

TEST(ConversationTest, OutputsAreRecordedInTheOrderOfTheCalls) {
    Conversation convo = conversation();
    const Json thought = {{"type", "reasoning"}, {"summary", Json::array()}};
    auto calls = convo.accept(response({thought, call("a"), call("b")}));
    ASSERT_TRUE(calls);
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[0].arguments, (Json{{"at", 2}}));
    EXPECT_EQ(convo.input().size(), 4u);
    EXPECT_EQ(convo.accept(response({})).error(), ConversationError::OutOfOrder) << "calls are pending";

    EXPECT_EQ(convo.finish_call("b", "early").error(), ConversationError::OutOfOrder);
    EXPECT_EQ(convo.finish_call("a", 5).error(), ConversationError::OutOfOrder);
    EXPECT_EQ(convo.finish_call("a", Json::object()).error(), ConversationError::OutOfOrder);
    ASSERT_TRUE(convo.finish_call("a", "cut at 2 s"));
    ASSERT_TRUE(convo.finish_call("b", Json::array({{{"type", "input_text"}, {"text", "ok"}}})));
    EXPECT_EQ(convo.input()[4], (Json{{"call_id", "a"}, {"output", "cut at 2 s"}, {"type", "function_call_output"}}));
    EXPECT_EQ(convo.input()[5]["call_id"], "b");
    EXPECT_EQ(convo.input()[4].dump(), R"({"call_id":"a","output":"cut at 2 s","type":"function_call_output"})");

    ASSERT_TRUE(convo.accept(response({call("c"), call("d")})));
    convo.cancel_pending("The user sent a new message.");
    EXPECT_TRUE(convo.pending().empty());
    ASSERT_TRUE(convo.accept(response({{{"type", "message"}, {"content", Json::array()}}})));
    const auto& input = convo.input();
    EXPECT_EQ(input[input.size() - 3]["output"], "The user sent a new message.");
    EXPECT_EQ(input[input.size() - 2]["call_id"], "d");
}

}  // namespace
}  // namespace tavik::subscription_runtime
