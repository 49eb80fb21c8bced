#include "subscription_runtime/response_stream.hpp"

#include <gtest/gtest.h>

#include "subscription_runtime/inference_error.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;

struct Outcome {
    std::string text;  // the deltas, joined
    std::expected<CompletedResponse, StreamError> result = std::unexpected(StreamError::InvalidStream);
};

// The body fed in pieces cut at `cuts` (ascending offsets).
Outcome feed_cut(std::string_view body, const std::vector<std::size_t>& cuts) {
    ResponseStream stream;
    Outcome out;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(body.size());
    for (const std::size_t end : ends) {
        auto events = stream.feed(body.substr(from, end - from));
        from = end;
        if (!events) {
            EXPECT_EQ(stream.feed("data: {}\n\n").error(), events.error()) << "a failure is final";
            break;
        }
        for (const StreamEvent& event : *events) out.text += std::get<TextDelta>(event).text;
    }
    out.result = std::move(stream).finish();
    return out;
}

std::string event(const Json& document, std::string_view eol = "\n") {
    return "data: " + document.dump() + std::string(eol) + std::string(eol);
}
std::string created(std::string id = "resp_1") { return event({{"type", "response.created"}, {"response", {{"id", id}}}}); }
std::string delta(std::string text) { return event({{"type", "response.output_text.delta"}, {"delta", text}}); }
std::string item_done(Json index, Json item = {{"type", "message"}, {"status", "completed"}}) {
    return event({{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}});
}
std::string completed(Json output = Json::array(), std::string id = "resp_1") {
    return event({{"type", "response.completed"},
                  {"response", {{"id", id}, {"status", "completed"}, {"output", output}, {"model", "gpt-x"},
                                {"usage", {{"input_tokens", 3}}}}}});
}

// Every case is fed whole and cut at each single offset, and must come out
// the same way every time.
TEST(ResponseStreamTest, EachStreamReadsTheSameWhereverItIsCut) {
    const Json message = {{"type", "message"}, {"status", "completed"}};
    struct Case {
        const char* name;
        std::string body;
        std::optional<StreamError> error;  // none: completes
        std::string text;
        std::size_t items = 0;
    };
    const std::vector<Case> cases = {
        {"items kept for an empty output", created() + delta("Hel") + delta("lo") + item_done(0) + item_done(1) + completed(),
         std::nullopt, "Hello", 2},
        {"output of the completion wins", item_done(0) + completed(Json::array({message, message, message})),
         std::nullopt, "", 3},
        {"CR LF line ends", created() + event({{"type", "response.output_text.delta"}, {"delta", "a"}}, "\r\n") +
                                event({{"type", "response.completed"},
                                       {"response", {{"id", "resp_1"}, {"status", "completed"}, {"output", Json::array()}}}},
                                      "\r\n"),
         std::nullopt, "a"},
        {"lone CR line ends", "data: " + Json{{"type", "response.output_text.delta"}, {"delta", "b"}}.dump() + "\r\r" +
                                  completed(),
         std::nullopt, "b"},
        {"no space, one space and a comment", "data:{\"type\":\"response.output_text.delta\",\"delta\":\"x\"}\n\n"
                                              ": keep-alive\nid: 7\nretry: 10\n\n" +
                                                  delta("y") + completed(),
         std::nullopt, "xy"},
        {"data over two lines", "data: {\"type\":\"response.output_text.delta\",\ndata:\"delta\":\"two\"}\n\n" + completed(),
         std::nullopt, "two"},
        {"two spaces keep one", "data:  {\"type\":\"response.output_text.delta\",\"delta\":\"z\"}\n\n" + completed(),
         std::nullopt, "z"},
        {"named events", "event: response.output_text.delta\n" + delta("n") + completed(), std::nullopt, "n"},
        {"done markers around the completion", "data:  [DONE] \n\n" + completed() + "data: [DONE]\n\nevent: ping\n\n",
         std::nullopt, ""},
        {"typed event after the completion", completed() + delta("late"), StreamError::InvalidStream, ""},
        {"second completion", completed() + completed(), StreamError::InvalidStream, ""},
        {"event name against another type", "event: response.created\n" + completed(), StreamError::InvalidStream, ""},
        {"document without a type", event({{"delta", "x"}}) + completed(), StreamError::InvalidStream, ""},
        {"not JSON", "data: {\"type\":\n\n" + completed(), StreamError::InvalidStream, ""},
        {"trailing text after the document", "data: {\"type\":\"ping\"} x\n\n" + completed(), StreamError::InvalidStream, ""},
        {"delta that is not text", event({{"type", "response.output_text.delta"}, {"delta", 5}}),
         StreamError::InvalidStream, ""},
        {"invalid UTF-8", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"\xC3\x28\"}\n\n" + completed(),
         StreamError::InvalidStream, ""},
        {"index 128", item_done(128), StreamError::EventTooLarge, ""},
        {"negative index", item_done(-1), StreamError::InvalidStream, ""},
        {"fractional index", item_done(1.5), StreamError::InvalidStream, ""},
        {"repeated index", item_done(0) + item_done(0), StreamError::InvalidStream, ""},
        {"unfinished item", item_done(0, {{"type", "message"}, {"status", "in_progress"}}), StreamError::Unfinished, ""},
        {"item without status", item_done(0, {{"type", "message"}}) + completed(), std::nullopt, "", 1},
        {"item without type", item_done(0, {{"status", "completed"}}), StreamError::InvalidStream, ""},
        {"gap in the items", item_done(0) + item_done(2) + completed(), StreamError::InvalidStream, ""},
        {"two response ids", created("resp_1") + completed(Json::array(), "resp_2"), StreamError::InvalidStream, ""},
        {"created twice with two ids", created("resp_1") + created("resp_2"), StreamError::InvalidStream, ""},
        {"completion not completed",
         event({{"type", "response.completed"}, {"response", {{"id", "r"}, {"status", "failed"}, {"output", Json::array()}}}}),
         StreamError::InvalidStream, ""},
        {"incomplete", delta("a") + event({{"type", "response.incomplete"}}), StreamError::Unfinished, ""},
        {"plan limit", event({{"type", "error"}, {"code", "subscription_sharing_usage_limit_exceeded"}}),
         StreamError::PlanLimitReached, ""},
        {"error without a code", event({{"type", "error"}}), StreamError::ResponseRejected, ""},
        {"failed response",
         event({{"type", "response.failed"}, {"response", {{"error", {{"code", "subscription_sharing_usage_unavailable"}}}}}}),
         StreamError::PlanSharingUnavailable, ""},
        {"failed response with another code",
         event({{"type", "response.failed"}, {"response", {{"error", {{"code", "Subscription_sharing_usage_unavailable"}}}}}}),
         StreamError::ResponseRejected, ""},
        {"ends in a line", completed() + "data: {", StreamError::EndedEarly, ""},
        {"ends before the blank line", completed() + "data: {\"type\":\"ping\"}\n", StreamError::EndedEarly, ""},
        {"never completes", created() + delta("a"), StreamError::EndedEarly, "a"},
        {"empty body", "", StreamError::EndedEarly, ""},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
            const Outcome out = feed_cut(c.body, {cut});
            ASSERT_EQ(out.result.has_value(), !c.error) << c.name << " cut at " << cut;
            if (c.error) {
                ASSERT_EQ(out.result.error(), *c.error) << c.name << " cut at " << cut;
                continue;
            }
            ASSERT_EQ(out.text, c.text) << c.name << " cut at " << cut;
            ASSERT_EQ(out.result->output.size(), c.items) << c.name << " cut at " << cut;
        }
    }
}

TEST(ResponseStreamTest, TheCompletedResponseKeepsItemsInOrderWithModelAndUsage) {
    const Outcome out = feed_cut(item_done(1, {{"type", "function_call"}, {"name", "b"}}) +
                                     item_done(0, {{"type", "function_call"}, {"name", "a"}}) + completed(),
                                 {});
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->id, "resp_1");
    ASSERT_EQ(out.result->output.size(), 2u);
    EXPECT_EQ(out.result->output[0]["name"], "a");
    EXPECT_EQ(out.result->output[1]["name"], "b");
    EXPECT_EQ(out.result->model, "gpt-x");
    EXPECT_EQ(out.result->usage, (Json{{"input_tokens", 3}}));

    const Outcome bare = feed_cut(event({{"type", "response.completed"},
                                         {"response", {{"id", "r"}, {"status", "completed"}, {"output", Json::array()},
                                                       {"model", 5}, {"usage", nullptr}}}}),
                                  {});
    ASSERT_TRUE(bare.result);
    EXPECT_EQ(bare.result->model, std::nullopt);
    EXPECT_EQ(bare.result->usage, std::nullopt);
}

TEST(ResponseStreamTest, AFailingChunkReturnsNoneOfItsDeltas) {
    ResponseStream stream;
    auto first = stream.feed(delta("kept"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1u);
    auto failed = stream.feed(delta("dropped") + event({{"type", "error"}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), StreamError::ResponseRejected);
    EXPECT_EQ(std::move(stream).finish().error(), StreamError::ResponseRejected);
}

// An event padded to `counted` bytes from its first byte through the
// terminator of its blank line.
std::string padded_event(std::size_t counted, std::string_view eol) {
    const std::string head = "data: {\"type\":\"ping\",\"pad\":\"";
    const std::string tail = "\"}";
    return head + std::string(counted - head.size() - tail.size() - 2, 'a') + tail + std::string(eol) +
           std::string(eol);
}

TEST(ResponseStreamTest, EventsAreBoundedAtOneMebibyteCountingTheirTerminators) {
    for (const std::string_view eol : {std::string_view("\n"), std::string_view("\r\n")}) {
        for (const std::size_t extra : {0u, 1u}) {
            const std::string body = padded_event(ResponseStream::kMaxEventBytes + extra, eol) + completed();
            const std::vector<std::vector<std::size_t>> cuts = {
                {}, {1}, {body.size() / 2}, {ResponseStream::kMaxEventBytes}, {body.size() - 1}, {100, 200, 300}};
            for (const auto& cut : cuts) {
                const Outcome out = feed_cut(body, cut);
                if (extra == 0) {
                    EXPECT_TRUE(out.result) << "exactly the limit";
                } else {
                    ASSERT_FALSE(out.result);
                    EXPECT_EQ(out.result.error(), StreamError::EventTooLarge);
                }
            }
        }
    }
}

TEST(ResponseStreamTest, ItemsAreBoundedInNumberAndSize) {
    std::string all;
    for (int i = 0; i < 128; ++i) all += item_done(i);
    const Outcome full = feed_cut(all + completed(), {all.size() / 3});
    ASSERT_TRUE(full.result);
    EXPECT_EQ(full.result->output.size(), 128u);

    std::string big;
    const Json huge = {{"type", "message"}, {"text", std::string(900'000, 'x')}};
    for (int i = 0; i < 5; ++i) big += item_done(i, huge);
    const Outcome over = feed_cut(big + completed(), {});
    ASSERT_FALSE(over.result);
    EXPECT_EQ(over.result.error(), StreamError::EventTooLarge) << "five items of 900 kB pass 4 MiB";
}

TEST(ResponseStreamTest, ErrorsReadAsTheirMessages) {
    EXPECT_EQ(stream_error_message(provider_error("subscription_sharing_usage_limit_exceeded")),
              "This ChatGPT plan has reached its usage limit.");
    EXPECT_EQ(stream_error_message(provider_error(std::nullopt)), "The provider rejected this response.");
    EXPECT_EQ(InferenceError::from(StreamError::EndedEarly).message(),
              "The response ended before completion. It was not retried.");
    EXPECT_EQ(InferenceError::from(StreamError::EventTooLarge).message(),
              "The provider response exceeded the event size limit.");
}

}  // namespace
}  // namespace tavik::subscription_runtime
