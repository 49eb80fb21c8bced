#include "server/agent_sse.hpp"

#include <random>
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
        while (auto payload = cutter.next_payload()) payloads.emplace_back(payload->data);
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
    // Line endings mixed in one stream, and within one event.
    EXPECT_EQ(cut({"data: a\n\ndata: b\r\n\r\ndata: c\n\ndata: d\r\ndata: e\n\r\r"}), (V{"a", "b", "c", "d\ne"}));
    // A CR LF split across chunks is one line end, not an empty line.
    EXPECT_EQ(cut({"data: 1\r", "\ndata: 2\r", "\n\r", "\n"}), (V{"1\n2"}));
    // An event's data lines joined across chunks, the first held while
    // the buffer moves under it.
    EXPECT_EQ(cut({"data: 0\n\ndata: first\n", "data: second\n", "da", "ta: third\n\n"}),
              (V{"0", "first\nsecond\nthird"}));
    EXPECT_EQ(cut({"data: a\nda", "ta: b\n", "\n"}), (V{"a\nb"}));
}

// Feeds `stream` as two chunks cut at `at`, then ends it: the payloads
// with their hints.
std::vector<CutPayload> cut_at(const std::string& stream, std::size_t at, std::vector<std::string>& texts) {
    EventCutter cutter;
    std::vector<CutPayload> found;
    texts.clear();
    auto drain = [&] {
        while (auto payload = cutter.next_payload()) {
            texts.emplace_back(payload->data);
            found.push_back(*payload);
        }
    };
    EXPECT_TRUE(cutter.feed(stream.substr(0, at)));
    drain();
    EXPECT_TRUE(cutter.feed(stream.substr(at)));
    drain();
    cutter.end();
    drain();
    return found;
}

TEST(AgentSseCutter, EveryEventOfTheExtractorsTableGivesItsPayloadAtEverySplit) {
    // The cutter takes payloads in its own scan; for one event it must
    // agree with extract_data_payload wherever the chunks break.
    const std::vector<std::string> events = {
        "data:{\"a\":1}\n\n", "data:   {\"a\":1}\n\n", "data: a\ndata: b\n\n", "data: a\r\ndata: b\r\n\r\n",
        "event: ping\n\n", ": keep-alive\n\n", "data:\n\n", "data: x\ndata:\ndata: y\n\n", "data:\ndata: y\n\n",
        "data: last", "Data: upper\n\n", " data: indented\n\n", "data:\xC2\xA0\xE3\x80\x80wide\n\n",
        "id: 7\nevent: delta\ndata: {}\n\n", "data:", "data", "\n\ndata: after blank lines\n\n",
        "data: \"quoted\" \\\" and \\\\ \\u0041\n\n"};
    for (const auto& event : events) {
        const auto expected = extract_data_payload(event);
        for (std::size_t at = 0; at <= event.size(); ++at) {
            std::vector<std::string> texts;
            cut_at(event, at, texts);
            EXPECT_EQ(texts, expected ? std::vector<std::string>{*expected} : std::vector<std::string>{})
                << event << " cut at " << at;
        }
    }
}

TEST(AgentSseCutter, TypeHintsHoldWhereverTheChunksBreak) {
    const unsigned all = kHintDone | kHintError | kHintToolCall;
    struct Case {
        std::string payload;
        unsigned hints;
    };
    const std::vector<Case> cases = {
        {R"({"type":"done"})", kHintDone},
        {R"({"type":"error","detail":"x"})", kHintError},
        {R"({"type":"tool_call","id":"1","name":"web_fetch"})", kHintToolCall},
        {R"({"type":"text_delta","text":"done error tool_call"})", 0},
        // A set bit is only a maybe.
        {R"({"type":"text_delta","text":"done"})", kHintDone},
        {R"({"type":"text_delta","text":"\"done\""})", 0},
        // An escape may spell a name: every hint holds.
        {R"({"type":"\u0064one"})", all},
        {R"({"text":"a\\\u0041"})", all},
        // An escaped backslash before a u is no escape.
        {R"({"text":"a\\u"})", 0},
        {R"({"type":"do)", 0},
        {R"(x\)", 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(type_hints(c.payload), c.hints) << c.payload;
        for (const std::string framing : {"\n", "\r\n", "\r"}) {
            const std::string stream = "data: " + c.payload + framing + framing;
            for (std::size_t at = 0; at <= stream.size(); ++at) {
                std::vector<std::string> texts;
                const auto found = cut_at(stream, at, texts);
                ASSERT_EQ(found.size(), 1u) << stream << " cut at " << at;
                EXPECT_EQ(texts[0], c.payload);
                EXPECT_EQ(found[0].hints, c.hints) << c.payload << " cut at " << at;
            }
        }
    }
    // Several data lines: the hints of the joined payload, or more.
    std::vector<std::string> texts;
    const auto joined = cut_at("data: {\"type\":\n: \"error\"\ndata: \"done\"}\n\n", 20, texts);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(texts[0], "{\"type\":\n\"done\"}");
    EXPECT_EQ(joined[0].hints & type_hints(texts[0]), type_hints(texts[0]));
}

// The payloads of a whole decoded stream, read the slow way: lines at LF,
// CR or CR LF, events at empty lines, data lines joined.
std::vector<std::string> payloads_the_slow_way(const std::string& text) {
    std::vector<std::string> out;
    std::vector<std::string> data;
    const auto finish_event = [&] {
        std::string joined;
        for (const auto& line : data) {
            if (!joined.empty()) joined.push_back('\n');
            joined += line;
        }
        if (!joined.empty()) out.push_back(joined);
        data.clear();
    };
    const auto take = [&](const std::string& line) {
        if (line.empty()) return finish_event();
        if (line.size() >= 5 && line.starts_with("data:")) {
            data.push_back(extract_data_payload("data:" + line.substr(5)).value_or(""));
        }
    };
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            line.push_back(text[i]);
            continue;
        }
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        take(line);
        line.clear();
    }
    if (!line.empty()) take(line);
    finish_event();
    return out;
}

TEST(AgentSseCutter, RandomStreamsCutAnyWayGiveTheSlowReadersPayloads) {
    const std::vector<std::string> pieces = {
        "data:", "data: ", " ", "\n", "\n", "\r", "\r\n", "x", "\"", "\"done\"", "\"error\"", "\"tool_call\"", "\"to",
        "\\", "u", "\xC3\xA9", "\xED\x95\x9C", "\xF0\x9F\x8E\xAC", "\xC2\xA0", ": note", "event: e", "\xFF"};
    std::mt19937 random(132);
    for (int round = 0; round < 400; ++round) {
        std::string stream;
        const int count = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) stream += pieces[random() % pieces.size()];
        std::string decoded;
        std::string tail;
        append_utf8_lossy(decoded, tail, stream, true);
        const auto expected = payloads_the_slow_way(decoded);

        EventCutter cutter;
        std::vector<std::string> texts;
        std::vector<unsigned> hints;
        const auto drain = [&] {
            while (auto payload = cutter.next_payload()) {
                texts.emplace_back(payload->data);
                hints.push_back(payload->hints);
            }
        };
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = 1 + random() % 24;
            ASSERT_TRUE(cutter.feed(std::string_view(stream).substr(at, size)));
            drain();
            at += size;
        }
        cutter.end();
        drain();
        ASSERT_EQ(texts, expected) << testing::PrintToString(stream);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // A hint the payload has is never missing (more is allowed).
            EXPECT_EQ(hints[i] & type_hints(texts[i]), type_hints(texts[i])) << testing::PrintToString(texts[i]);
        }
    }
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
        EXPECT_FALSE(cutter.next_payload());
        refused = cutter.over_limit();
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(cutter.held(), kMaxEventBytes + piece.size());

    // Many small events: what is held stays the unfinished part.
    EventCutter small;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(small.feed("data: {\"type\":\"text_delta\",\"text\":\"abc\"}\n\nda"));
        while (small.next_payload()) {
        }
        ASSERT_FALSE(small.over_limit());
        ASSERT_LT(small.held(), 64u);
        ASSERT_TRUE(small.feed("ta: x\n\n"));
        while (small.next_payload()) {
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
