#include "mcp_connector/adapter_readers.hpp"

#include <gtest/gtest.h>

namespace tavik::mcp_connector::adapters {
namespace {

using Json = nlohmann::json;

TEST(AdapterReaders, KeySearchIsDepthFirstInKeyOrderAndSkipsEmptyOrOddMembers) {
    const struct {
        const char* name;
        Json value;
        const char* key;
        std::optional<std::string> hit;
    } cases[] = {
        {"own empty status, nested done", {{"status", ""}, {"job", {{"status", "done"}}}}, "status", "done"},
        {"a number answers its text", {{"data", {{"task_id", 42}}}}, "task_id", "42"},
        {"member a before member b", {{"b", {{"id", "from-b"}}}, {"a", {{"id", "from-a"}}}}, "id", "from-a"},
        {"arrays in order", Json::array({Json::object(), {{"id", "second"}}, {{"id", "third"}}}), "id", "second"},
        {"an object under the key is searched too", {{"id", {{"id", "inner"}}}}, "id", "inner"},
        {"a boolean is no hit", {{"id", true}}, "id", std::nullopt},
        {"a plain value", "id", "id", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_key(c.value, c.key), c.hit) << c.name;
}

TEST(AdapterReaders, TextReaders) {
    EXPECT_EQ(first_line(std::string(500, 'x')), std::string(300, 'x'));
    EXPECT_EQ(first_line("first\r\nsecond"), "first");
    EXPECT_EQ(first_line("no line feed\r"), "no line feed\r");
    EXPECT_EQ(first_line(""), "");
    EXPECT_EQ(first_line(std::string(299, 'x') + "\xC3\xA9\xC3\xA9"), std::string(299, 'x') + "\xC3\xA9")
        << "characters, not bytes";

    EXPECT_EQ(first_https("see (https://cdn.test/a.mp4) now"), "https://cdn.test/a.mp4");
    EXPECT_EQ(first_https("url: https://cdn.test/a]b"), "https://cdn.test/a");
    EXPECT_EQ(first_https("https://cdn.test/a\xC2\xA0tail"), "https://cdn.test/a") << "a no-break space ends it";
    EXPECT_EQ(first_https("https://cdn.test/\xC3\xA9t\xC3\xA9"), "https://cdn.test/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(first_https("http://cdn.test/a"), std::nullopt);

    EXPECT_EQ(task_sentence_status("Task abc\n  Task 123 SUCCEEDED..  \n"), "SUCCEEDED");
    EXPECT_EQ(task_sentence_status("The Task 1 done\nnothing"), std::nullopt);

    EXPECT_EQ(text_json("words {\"no\":1}\n{bad\n{\"a\":[1]} trailing words"), (Json{{"a", {1}}}));
    EXPECT_EQ(text_json("{\"at\":\"start\"}"), nullptr) << "a brace at the very start is not considered";
    EXPECT_EQ(text_json("none here"), nullptr);
}

TEST(AdapterReaders, StatusWordsAreMappedAsWholeLowerCasedWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"SUCCEEDED", "succeeded"}, {"Done", "succeeded"},  {"complete", "succeeded"}, {"FAILURE", "failed"},
        {"error", "failed"},        {"Canceled", "cancelled"}, {"queued", "running"},   {"", "running"},
        {"done ", "running"},
    };
    for (const auto& [word, status] : cases) EXPECT_EQ(normalized_status(word), status) << word;
}

TEST(AdapterReaders, OptionValues) {
    EXPECT_EQ(numeric("5"), Json(5));
    EXPECT_TRUE(numeric("5").is_number_integer());
    EXPECT_EQ(numeric("2.5"), Json(2.5));
    EXPECT_EQ(numeric("720p"), Json("720p"));
    EXPECT_EQ(numeric("1e3"), Json(1000));
    EXPECT_TRUE(numeric("1e3").is_number_integer());
    EXPECT_EQ(numeric("inf"), nullptr);
    EXPECT_EQ(numeric("1e400"), nullptr);
    EXPECT_EQ(numeric("1e19"), Json(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(numeric(7), Json(7));
    EXPECT_EQ(numeric_if_duration("duration", {"5", "10"}), (std::vector<Json>{5, 10}));
    EXPECT_EQ(numeric_if_duration("resolution", {"5"}), (std::vector<Json>{"5"}));

    EXPECT_EQ(tier_of("2K (default)"), "2K");
    EXPECT_EQ(tier_of("4K."), "4K");
    EXPECT_EQ(tier_of("K"), std::nullopt);
    EXPECT_EQ(tier_of("720p"), std::nullopt);
    EXPECT_EQ(tier_of(""), std::nullopt);
}

TEST(AdapterReaders, DescriptionSectionsReadHyphenLinesUpToTheFirstBlankLine) {
    const std::string description =
        "Generates a video.\nAspect ratios: (see below)\n"
        "- `gen4`, gen4_turbo: 16:9, 9:16.\n"
        "not an entry\n"
        "- no colon here\n"
        "- veo3: 1280:720\n"
        "\n"
        "- after: the blank line\n";
    const auto entries = description_section(description, "Aspect ratios:");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, (std::vector<std::string>{"gen4", "gen4_turbo"}));
    EXPECT_EQ(entries[0].second, (std::vector<std::string>{"16:9", "9:16"}));
    EXPECT_EQ(entries[1].first, (std::vector<std::string>{"veo3"}));
    EXPECT_TRUE(description_section(description, "Durations:").empty());
}

TEST(AdapterReaders, ParametersAndRows) {
    EXPECT_EQ(enum_param("audio", {"false", "true"}, Json("true")).dump(),
              R"({"default":true,"name":"audio","options":[true,false],"type":"boolean"})");
    EXPECT_EQ(enum_param("audio", {"true", "true"}, std::nullopt).dump(),
              R"({"name":"audio","options":[true,false],"type":"boolean"})")
        << "repetitions still make a boolean";
    EXPECT_EQ(enum_param("duration", {5, 10}, Json(5)).dump(), R"({"default":5,"name":"duration","options":[5,10]})");
    EXPECT_EQ(enum_param("quality", {}, std::nullopt).dump(), R"({"name":"quality","options":[]})");

    EXPECT_EQ(row(ConnectorId::magnific, false, "m1", "Model 1", {"1:1"}, {}).dump(),
              R"({"aspect_ratios":["1:1"],"connector_id":"magnific","id":"m1","medias":[],"name":"Model 1",)"
              R"("output_type":"image","parameters":[],"provider_name":"Magnific","quote_mode":"preflight"})");
    EXPECT_EQ(row(ConnectorId::kling, true, "k", "K", {}, {})["quote_mode"], "post_submit");
}

}  // namespace
}  // namespace tavik::mcp_connector::adapters
