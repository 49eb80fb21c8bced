#include "server/agent_sse.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::server::agent::sse {
namespace {

TEST(AgentSseExtract, DataLinesJoinAndEverythingElseIsIgnored) {
    struct Case {
        std::string event;
        std::optional<std::string> payload;
    };
    const std::vector<Case> cases = {
        {"data:{\"a\":1}\n\n", "{\"a\":1}"},
        {"data:   {\"a\":1}\n\n", "{\"a\":1}"},
        {"data: a\ndata: b\n\n", "a\nb"},
        {"data: a\r\ndata: b\r\n\r\n", "a\nb"},
        {"event: ping\n\n", std::nullopt},
        {": keep-alive\n\n", std::nullopt},
        {"data:\n\n", std::nullopt},
        {"data: x\ndata:\ndata: y\n\n", "x\n\ny"},
        {"data:\ndata: y\n\n", "y"},
        {"data: last", "last"},
        {"Data: upper\n\n", std::nullopt},
        {" data: indented\n\n", std::nullopt},
        {"data:\xC2\xA0\xE3\x80\x80wide\n\n", "wide"},
        {"id: 7\nevent: delta\ndata: {}\n\n", "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_data_payload(c.event), c.payload) << c.event;
        std::string scratch = "left over";
        const auto view = extract_data_view(c.event, scratch);
        EXPECT_EQ(view ? std::optional<std::string>(std::string(*view)) : std::nullopt, c.payload) << c.event;
    }
}

TEST(AgentSseExtract, OneDataLineIsShownInPlaceAndSeveralAreJoinedApart) {
    const std::string single = "event: delta\ndata: {\"a\":1}\n\n";
    std::string scratch;
    const auto in_place = extract_data_view(single, scratch).value();
    EXPECT_EQ(in_place, "{\"a\":1}");
    EXPECT_GE(in_place.data(), single.data());
    EXPECT_LE(in_place.data() + in_place.size(), single.data() + single.size());
    EXPECT_TRUE(scratch.empty());

    const std::string several = "data: a\ndata: b\n\n";
    const auto joined = extract_data_view(several, scratch).value();
    EXPECT_EQ(joined, "a\nb");
    EXPECT_EQ(joined.data(), scratch.data());
}

// Cuts `chunks` fed one by one (then the end) into payloads.
std::vector<std::string> cut(const std::vector<std::string>& chunks, std::vector<std::size_t>* seen_after = nullptr) {
    EventCutter cutter;
    std::vector<std::string> payloads;
    auto drain = [&] {
        while (auto event = cutter.next_event()) {
            if (auto payload = extract_data_payload(*event)) payloads.push_back(*payload);
        }
    };
    for (const auto& chunk : chunks) {
        EXPECT_TRUE(cutter.feed(chunk));
        drain();
        if (seen_after) seen_after->push_back(payloads.size());
    }
    cutter.end();
    drain();
    return payloads;
}

TEST(AgentSseCutter, FramingsAllCutEventByEvent) {
    using V = std::vector<std::string>;
    std::vector<std::size_t> seen;
    // LF framing, two events in one chunk, one split across chunks.
    EXPECT_EQ(cut({"data: 1\n\ndata: 2\n\nda", "ta: 3\n", "\n"}, &seen), (V{"1", "2", "3"}));
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 2, 3}));
    // CRLF framing streams event by event, not as one merged payload at the end.
    seen.clear();
    EXPECT_EQ(cut({"data: 1\r\n\r\n", "data: 2\r\n", "\r\n", "data: 3\r", "\n\r\n"}, &seen), (V{"1", "2", "3"}));
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1, 2, 2, 3}));
    // CR framing.
    EXPECT_EQ(cut({"data: a\rdata: b\r\rdata: c\r\r"}), (V{"a\nb", "c"}));
    // A last event without its empty line still counts.
    EXPECT_EQ(cut({"data: 1\n\ndata: tail"}), (V{"1", "tail"}));
    // Comments and keep-alives give nothing.
    EXPECT_EQ(cut({": ping\n\n", "event: x\n\n", "data: real\n\n"}), (V{"real"}));
}

TEST(AgentSseCutter, CharactersSplitAcrossChunksArriveWhole) {
    const std::string hangul = "\xED\x95\x9C";          // 한
    const std::string emoji = "\xF0\x9F\x8E\xAC";       // 🎬
    const std::string text = "data: " + hangul + emoji + "\n\n";
    // Every split point of the stream gives the same payload.
    for (std::size_t at = 1; at < text.size(); ++at) {
        const auto payloads = cut({text.substr(0, at), text.substr(at)});
        ASSERT_EQ(payloads.size(), 1u) << at;
        EXPECT_EQ(payloads[0], hangul + emoji) << at;
    }
    // One byte per chunk.
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(cut(bytes), std::vector<std::string>{hangul + emoji});
}

TEST(AgentSseCutter, InvalidBytesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    using V = std::vector<std::string>;
    EXPECT_EQ(cut({"data: a\xFF" "b\n\n"}), (V{"a" + fffd + "b"}));
    // A lead byte followed by something that does not continue it.
    EXPECT_EQ(cut({"data: \xE2\x82" "x\n\n"}), (V{fffd + "x"}));
    // Surrogates and overlongs are refused.
    EXPECT_EQ(cut({"data: \xED\xA0\x80\n\n"}), (V{fffd + fffd + fffd}));
    EXPECT_EQ(cut({"data: \xC0\xAF\n\n"}), (V{fffd + fffd}));
    // A stream that ends inside a character.
    EXPECT_EQ(cut({"data: z\xF0\x9F"}), (V{"z" + fffd}));
}

TEST(AgentSseCutter, AnEventOverTheLimitIsRefusedAndMemoryStaysBounded) {
    EventCutter cutter;
    const std::string piece(1 << 20, 'x');
    ASSERT_TRUE(cutter.feed("data: "));
    bool refused = false;
    for (int i = 0; i < 20 && !refused; ++i) {
        ASSERT_TRUE(cutter.feed(piece));
        EXPECT_FALSE(cutter.next_event());
        refused = cutter.over_limit();
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(cutter.held(), kMaxEventBytes + piece.size());

    // Many small events: what is held stays the unfinished part.
    EventCutter small;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(small.feed("data: {\"type\":\"text_delta\",\"text\":\"abc\"}\n\nda"));
        while (small.next_event()) {
        }
        ASSERT_FALSE(small.over_limit());
        ASSERT_LT(small.held(), 64u);
        ASSERT_TRUE(small.feed("ta: x\n\n"));
        while (small.next_event()) {
        }
    }
}

TEST(AgentSseCompletion, VerdictTable) {
    struct Case {
        std::vector<std::string> payloads;
        std::expected<void, std::string> verdict;
    };
    const auto fail = [](std::string text) { return std::expected<void, std::string>(std::unexpected(text)); };
    const std::vector<Case> cases = {
        {{R"({"type":"text_delta","text":"x"})", R"({"type":"done"})"}, {}},
        {{R"({"type":"text_delta"})"}, fail("Agent connection ended before the response completed")},
        {{R"({"type":"error","detail":"  "})"}, fail("Agent response failed")},
        {{R"({"type":"error","detail":" bad "})", R"({"type":"error","detail":"later"})"}, fail(" bad ")},
        {{R"({"type":"done"})", R"({"type":"error","detail":"late"})"}, fail("late")},
        {{R"({"type":"error","detail":5})"}, fail("Agent response failed")},
        {{"not json", R"({"type":1})", R"(["done"])", R"({"type":"done"})"}, {}},
        {{R"({"type":"\u0064one"})"}, {}},
    };
    for (const auto& c : cases) {
        StreamCompletion completion;
        for (const auto& payload : c.payloads) ASSERT_TRUE(completion.observe(payload));
        EXPECT_EQ(completion.finish(), c.verdict) << c.payloads.front();
    }
    // JSON nested past the layer's limit ends the stream.
    StreamCompletion deep;
    std::string nested = R"({"type":"error","detail":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    EXPECT_FALSE(deep.observe(nested));
}

}  // namespace
}  // namespace tavik::server::agent::sse
