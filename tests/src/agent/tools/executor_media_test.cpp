// The media lookup tools: get_media over the bin, grep_media over every
// item, their argument records, and how an import with links assembles its
// one answer.

#include "agent/tools/executor_media.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/media_json.hpp"

namespace tavik::commands::agent_tools::executor_media {
namespace {

using Json = nlohmann::json;

utils::Uuid media_uid(int n) {
    return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(100000000000 + n));
}

types::MediaItem bin_item(int n, std::string file_name) {
    types::MediaItem item;
    item.id = media_uid(n);
    item.file_name = file_name;
    item.file_path = "/media/" + file_name;
    item.media_info.width = 1920;
    item.media_info.height = 1080;
    item.media_info.fps = 25;
    item.media_info.duration = 12.5;
    item.media_info.codec_video = "h264";
    return item;
}

TEST(MediaArgs, RecordsReadObjectsArraysAndRefuseDuplicates) {
    struct Case {
        const char* name;
        std::string text;
        std::string error_start;  // empty: reads
    };
    const Case cases[] = {
        {"object", R"({"query":"a","extra":1})", ""},
        {"array", R"(["a"])", ""},
        {"missing", R"({})", "missing field `query`"},
        {"duplicate", R"({"query":"a","query":"b"})", "duplicate field `query`"},
        {"short array", R"([])", "invalid length 0, expected struct QueryArg with 1 element"},
        {"not an object", R"("a")", "invalid type: string \"a\", expected struct QueryArg"},
        {"trailing text", R"({"query":"a"} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<QueryArg>(c.text);
        if (c.error_start.empty()) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
            EXPECT_EQ(read->query, "a") << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_TRUE(read.error().to_string().starts_with(c.error_start)) << c.name << ": " << read.error().to_string();
            EXPECT_NE(read.error().to_string().find(" at line 1 column "), std::string::npos) << c.name;
        }
    }
    auto look = json::from_text<LookArg>(R"(["face", null, [1, 2.5]])");
    ASSERT_TRUE(look) << look.error().to_string();
    EXPECT_FALSE(look->seconds);
    EXPECT_EQ(look->times, (std::vector<double>{1, 2.5}));
    auto short_look = json::from_text<LookArg>(R"(["face"])");
    ASSERT_TRUE(short_look) << short_look.error().to_string();
    EXPECT_FALSE(short_look->times);

    auto import = json::from_text<ImportMediaArgs>(R"({"folder":null})");
    ASSERT_TRUE(import) << import.error().to_string();
    EXPECT_TRUE(import->paths.empty());
    EXPECT_TRUE(import->links.empty());
    EXPECT_FALSE(import->folder);
}

TEST(GetMedia, DescribesTheOneBinItemOrAnswersWhyNot) {
    std::vector<types::MediaItem> items = {bin_item(1, "Interview A.mov"), bin_item(2, "Interview B.mov"),
                                           bin_item(3, "parked.mov")};
    items[2].folder_id = utils::Uuid{};  // parked outside the bin
    items[0].description = "two people talking";
    items[0].tags = {"talk", "indoor"};

    const auto found = get_media_result(items, R"({"query":" interview a.MOV "})");
    EXPECT_FALSE(found.is_error);
    EXPECT_EQ(found.text,
              R"({"codec":"h264","description":"two people talking","duration_sec":12.5,"file_name":"Interview A.mov",)"
              R"("fps":25.0,"kind":"video","media_id":")" +
                  media_uid(1).to_string() +
                  R"(","resolution":"1920x1080","tags":["talk","indoor"],"transcript":""})");

    struct Case {
        const char* name;
        std::string args;
        std::string text;
        bool is_error;
    };
    const Case cases[] = {
        {"ambiguous is an answer", R"({"query":"interview"})",
         R"({"error":"'interview' matches 2 media items (Interview A.mov, Interview B.mov) \u2014 use a more specific name"})",
         false},
        {"an item outside the bin is not found", R"({"query":"parked.mov"})",
         R"({"error":"no media matching 'parked.mov' in the media bin"})", false},
        {"empty query", R"({"query":"  "})", R"({"code":"AgentToolRejected","error":"Agent tool rejected: get_media: empty query"})",
         true},
        {"unreadable", R"({"q":"x"})", R"({"error":"invalid args for get_media: missing field `query` at line 1 column 9"})",
         true},
    };
    for (const auto& c : cases) {
        const auto got = get_media_result(items, c.args);
        EXPECT_EQ(got.text, Json::parse(c.text).dump()) << c.name;
        EXPECT_EQ(got.is_error, c.is_error) << c.name;
    }
}

TEST(GrepMedia, MatchesEveryItemsTextAndCapsThePreviews) {
    std::vector<types::MediaItem> items;
    for (int i = 0; i < 30; ++i) items.push_back(bin_item(i, "shot" + std::to_string(i) + ".mov"));
    items[3].folder_id = utils::Uuid{};  // outside the bin, still searched
    items[4].file_name = "other.mov";
    items[4].transcript = "we walk to the SHOT list";

    auto answer = Json::parse(grep_media_result(items, R"({"pattern":" SHOT "})").text);
    EXPECT_EQ(answer["count"], 25);
    EXPECT_EQ(answer["total_matches"], 30);
    EXPECT_EQ(answer["omitted"], 5);
    EXPECT_EQ(answer["note"], "5 more matches omitted \u2014 narrow the pattern, or call get_media per item");
    EXPECT_EQ(answer["matches"][3]["file_name"], "shot3.mov");
    EXPECT_EQ(answer["matches"][4]["file_name"], "other.mov");

    auto none = Json::parse(grep_media_result(items, R"(["drone"])").text);
    EXPECT_EQ(none, Json::parse(R"({"count":0,"matches":[],"omitted":0,"total_matches":0})"));

    const auto empty = grep_media_result(items, R"({"pattern":""})");
    EXPECT_TRUE(empty.is_error);
    EXPECT_EQ(empty.text, R"({"code":"AgentToolRejected","error":"Agent tool rejected: grep_media: empty pattern"})");
}

TEST(MediaPreview, CutsLongTextsByCharactersAndListsEightTags) {
    types::MediaItem item = bin_item(1, "a.mov");
    item.description = std::string(299, 'x') + "\u00e9\u00e9";  // 301 characters
    item.transcript = std::string(500, 'y');                     // exactly the limit
    for (int i = 0; i < 11; ++i) item.tags.push_back("t" + std::to_string(i));
    const auto preview = media_json::media_json_preview(item);
    EXPECT_EQ(preview["description"], std::string(299, 'x') + "\u00e9\u2026 [truncated: 300 of 301 chars \u2014 call "
                                                               "get_media(\"a.mov\") for the full description]");
    EXPECT_EQ(preview["transcript"], std::string(500, 'y'));
    ASSERT_EQ(preview["tags"].size(), 9u);
    EXPECT_EQ(preview["tags"][8], "\u2026 [3 more tags omitted]");
}

TEST(MediaJson, KindsByExtensionAndProbeAndAbsentValues) {
    struct Row {
        const char* path;
        const char* codec;
        double duration;
        const char* kind;
    };
    const Row rows[] = {
        {"/m/a.MOV", "h264", 3, "video"},       {"/m/a.wav", "", 3, "audio"},   {"/m/a.png", "png", 0, "image"},
        {"/m/a.txt", "", 0, "text"},            {"/m/a.pdf", "", 0, "document"}, {"/m/a.zip", "", 0, "non_media"},
        {"/m/a.qqq", "", 4, "unknown"},         {"/m/a.qqq", "vp9", 4, "video"}, {"/m/a.qqq", "png", 0, "image"},
        {"/m/a.qqq", "png", -1, "image"},
    };
    for (const Row& row : rows) {
        types::MediaItem item = bin_item(1, "a");
        item.file_path = row.path;
        item.media_info.codec_video = row.codec;
        item.media_info.duration = row.duration;
        EXPECT_EQ(media_json::media_json(item)["kind"], row.kind) << row.path << " " << row.codec << " " << row.duration;
    }
    types::MediaItem sound = bin_item(2, "a.wav");
    sound.media_info = {};
    sound.media_info.codec_audio = "pcm_s16le";
    sound.media_info.duration = std::numeric_limits<double>::quiet_NaN();
    sound.media_info.fps = std::numeric_limits<double>::infinity();
    EXPECT_EQ(media_json::media_json(sound).dump(),
              R"({"codec":"","description":"","duration_sec":null,"file_name":"a.wav","fps":null,"kind":"audio",)"
              R"("media_id":")" + media_uid(2).to_string() + R"(","resolution":"0x0","tags":[],"transcript":""})");
}

TEST(MediaPreview, KeepsTextsAtTheLimitAndShortensTags) {
    types::MediaItem item = bin_item(1, "b.mov");
    std::string korean;
    for (int i = 0; i < 301; ++i) korean += "\uac00";
    item.description = korean;
    const auto preview = media_json::media_json_preview(item);
    EXPECT_EQ(preview["description"], korean.substr(0, 900) + "\u2026 [truncated: 300 of 301 chars \u2014 call "
                                                               "get_media(\"b.mov\") for the full description]");
    item.description = std::string(300, 'd');
    EXPECT_EQ(media_json::media_json_preview(item)["description"], std::string(300, 'd'));

    Json object = {{"tags", {"a", 5, std::string(50, 't'), "b", "c", "d", "e", "f", "g", "h"}}, {"x", 1}};
    media_json::truncate_tags(object);
    EXPECT_EQ(object["tags"], Json({"a", std::string(40, 't') + "\u2026", "b", "c", "d", "e", "f",
                                    "\u2026 [2 more tags omitted]"}));
    Json loose = {{"tags", "not a list"}, {"description", 7}};
    media_json::truncate_tags(loose);
    media_json::truncate_field(loose, "description", 1);
    media_json::truncate_field(loose, "missing", 1);
    EXPECT_EQ(loose, Json({{"tags", "not a list"}, {"description", 7}}));
    Json nameless = {{"transcript", "abcdef"}, {"file_name", 3}};
    media_json::truncate_field(nameless, "transcript", 2);
    EXPECT_EQ(nameless["transcript"],
              "ab\u2026 [truncated: 2 of 6 chars \u2014 call get_media(\"\") for the full transcript]");
}

TEST(MediaLinkImport, MergesImportsAndMarksVimeoSignIn) {
    Json result = {{"imported", Json::array()}, {"failures", Json::array({{{"link", "a"}, {"error", "x"}}})}};
    merge_import(result, Json{{"imported", {"one"}}, {"failures", Json::array()}, {"folder", "Web videos"}});
    merge_import(result, Json{{"imported", {"two"}}, {"folder", "Mine"}});
    merge_import(result, Json::array({1}));  // not an object: dropped
    EXPECT_EQ(result["imported"], Json({"one", "two"}));
    EXPECT_EQ(result["failures"].size(), 1u);
    EXPECT_EQ(result["folder"], "Mine");

    const std::string vimeo =
        "the video could not be downloaded: ERROR: [vimeo] 12345: The web client only works when logged-in. Use --cookies";
    const std::string sign_in =
        "Vimeo requires sign-in for this link import. If you have the video file, attach it directly.";
    const auto alone =
        complete_link_import(Json{{"imported", Json::array()}, {"failures", {{{"link", "v"}, {"error", vimeo}}}}});
    EXPECT_TRUE(alone.is_error);
    auto alone_json = Json::parse(alone.text);
    EXPECT_EQ(alone_json["code"], "VimeoLoginRequired");
    EXPECT_EQ(alone_json["error"], sign_in);
    EXPECT_EQ(alone_json["failures"][0]["error"], sign_in);

    const auto with_import =
        complete_link_import(Json{{"imported", {"x"}}, {"failures", {{{"link", "v"}, {"error", vimeo}}}}});
    EXPECT_FALSE(with_import.is_error);
    auto with_json = Json::parse(with_import.text);
    EXPECT_FALSE(with_json.contains("code"));
    EXPECT_EQ(with_json["failures"][0]["error"], sign_in);

    // Another failure among them: rewritten, but no sign-in code.
    const auto mixed = complete_link_import(
        Json{{"failures", {{{"link", "v"}, {"error", vimeo}}, {{"link", "w"}, {"error", "HTTP 404"}}}}});
    EXPECT_TRUE(mixed.is_error);
    EXPECT_FALSE(Json::parse(mixed.text).contains("code"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::executor_media
