// Timecodes in agent tool calls and results: the argument table, arguments
// converted at their clocks, unreadable arguments explained, results given
// timecodes at the rates the call was read with, and the scene times.

#include "agent/tools/video_time.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "types/timecode.hpp"

namespace tavik::commands::agent_tools::video_time {
namespace {

using nlohmann::json;

Clocks clocks_at(double rate) {
    Clocks clocks;
    clocks.default_rate = rate;
    return clocks;
}

// A call id no other case uses.
std::string fresh_call_id() {
    static std::atomic<int> next{0};
    return "video-time-call-" + std::to_string(next++);
}

std::string through(const std::string& tool, const Clocks& clocks, const json& result) {
    const std::string id = fresh_call_id();
    remember_call(id, tool, clocks);
    return tool_result_with_timecodes(id, result.dump());
}

TEST(VideoTimeTable, RowsAndToolSets) {
    ASSERT_EQ(time_arguments().size(), 60U);
    EXPECT_EQ(time_arguments()[0].tool, "get_project_model");
    EXPECT_EQ(time_arguments()[59].tool, "preview_graphic");
    EXPECT_EQ(seconds_field("look_at_media", "time")->member, "seconds");
    EXPECT_EQ(seconds_field("look_at_sequence", "times")->member, "times");
    EXPECT_EQ(seconds_field("watch_media", "start")->member, "start_seconds");
    EXPECT_EQ(seconds_field("export_sequence", "in_point")->member, "in_point_secs");
    EXPECT_FALSE(seconds_field("split_clip", "start").has_value());
    for (const char* tool : {"split_clip", "propose_changes", "scene_get", "get_media", "analyze_media_metadata"}) {
        EXPECT_TRUE(takes_times(tool)) << tool;
    }
    EXPECT_FALSE(takes_times("read_project_file"));
    EXPECT_EQ(media_keys("look_at_media"), (std::vector<std::string>{"query"}));
    EXPECT_EQ(media_keys("preview_graphic"), (std::vector<std::string>{"media_id", "reference"}));
    EXPECT_TRUE(media_keys("split_clip").empty());
    const auto& keys = field_keys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    for (const char* key : {"tavik:source", "split_clip:at", "scene_stage:cameras[].marks[].t",
                            "get_canvas_state:key_cut_time", "update_node:range_in"}) {
        EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), std::string(key))) << key;
    }
}

TEST(VideoTimeArguments, ConvertedAtTheirClocks) {
    Clocks clocks = clocks_at(25);
    json split = {{"clip_id", "c"}, {"at_tc", "00:00:10:12"}};
    arguments_from_timecodes("split_clip", split, clocks);
    EXPECT_EQ(split, (json{{"clip_id", "c"}, {"at_sec", 10.48}}));

    // Source times at the rate of the media named in the same call.
    clocks.rate_by_media["m24"] = 24;
    json add = {{"media_id", "m24"}, {"start_tc", "00:00:01:12"}, {"source_in_tc", "00:00:01:12"},
                {"source_out_sec", 99}, {"source_out_tc", "-00:00:00:06"}};
    arguments_from_timecodes("add_clip_from_media", add, clocks);
    EXPECT_DOUBLE_EQ(add.at("start_sec").get<double>(), 1.48);
    EXPECT_DOUBLE_EQ(add.at("source_in_sec").get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(add.at("source_out_sec").get<double>(), -0.25);  // replaced
    EXPECT_FALSE(add.contains("start_tc"));

    // A media argument resolved by the executor (a handle, not the key).
    Clocks resolved = clocks_at(30);
    resolved.rate_by_media["key-1"] = 25;
    resolved.media_by_argument["query"] = "key-1";
    json look = {{"query", "beach"}, {"time_tc", "00:00:00:05"}, {"times_tc", {"1", "00:00:01:00"}}};
    arguments_from_timecodes("look_at_media", look, resolved);
    EXPECT_DOUBLE_EQ(look.at("seconds").get<double>(), 0.2);
    EXPECT_EQ(look.at("times"), (json{0.04, 1.0}));

    // 29.97: whole frames at the nominal 30.
    json at_2997 = {{"at_tc", "00:00:01:00"}};
    arguments_from_timecodes("split_clip", at_2997, clocks_at(29.97));
    EXPECT_DOUBLE_EQ(at_2997.at("at_sec").get<double>(), 30 / 29.97);

    // Only the op's rows inside each change; nothing at the top level.
    json proposal = {{"at_tc", "00:00:01:00"},
                     {"changes", {{{"op", "split_clip"}, {"args", {{"at_tc", "00:00:02:00"}}}},
                                  {{"op", "move_clip"}, {"args", {{"start_tc", "00:00:00:10"}, {"at_tc", "x"}}}}}}};
    arguments_from_timecodes("propose_changes", proposal, clocks_at(25));
    EXPECT_EQ(proposal.at("at_tc"), "00:00:01:00");
    EXPECT_EQ(proposal.at("changes")[0].at("args"), (json{{"at_sec", 2.0}}));
    EXPECT_EQ(proposal.at("changes")[1].at("args"), (json{{"at_tc", "x"}, {"start_sec", 0.4}}));

    // Keys without a row stay, also in nested objects.
    json nested = {{"foo_tc", "00:00:01:00"}, {"inner", {{"at_tc", "00:00:01:00"}}}};
    arguments_from_timecodes("split_clip", nested, clocks_at(25));
    EXPECT_EQ(nested, (json{{"foo_tc", "00:00:01:00"}, {"inner", {{"at_sec", 1.0}}}}));
}

TEST(VideoTimeArguments, UnreadableTimecodesAreExplained) {
    json look = {{"times_tc", {"00:00:01:00", "00:00:01:99", "2"}}};
    arguments_from_timecodes("look_at_sequence", look, clocks_at(25));
    // One bad element keeps the whole member; the list carries the reason.
    ASSERT_TRUE(look.contains("times_tc"));
    ASSERT_EQ(look.at("times").size(), 3U);
    EXPECT_EQ(look.at("times")[0], 1.0);
    ASSERT_TRUE(look.at("times")[1].is_string());
    const std::string reason = look.at("times")[1].get<std::string>();
    EXPECT_EQ(unread_timecode("look_at_sequence", look.dump()), "times_tc: " + reason);

    json number = {{"at_tc", 12}};
    arguments_from_timecodes("split_clip", number, clocks_at(25));
    EXPECT_EQ(number.at("at_sec"), "12 is not a timecode; write HH:MM:SS:FF");
    EXPECT_EQ(unread_timecode("split_clip", number.dump()), "at_tc: 12 is not a timecode; write HH:MM:SS:FF");

    EXPECT_EQ(std::get<std::string>(seconds_value("00:61:00:00", 25)),
              types::timecode::rejection("00:61:00:00", 25));
    EXPECT_EQ(unread_timecode("split_clip", "{\"at_sec\":1}"), std::nullopt);
    EXPECT_EQ(unread_timecode("split_clip", "not json"), std::nullopt);
    EXPECT_EQ(unread_timecode("read_project_file", "{\"at_tc\":\"x\",\"at_sec\":\"x\"}"), std::nullopt);
    EXPECT_DOUBLE_EQ(std::get<double>(seconds_value(" -00:00:01:15 ", 30)), -1.5);
}

TEST(VideoTimeUnread, PathsEscapedKeysAndALongKeyOverALongArray) {
    EXPECT_EQ(unread_timecode("split_clip", R"({"ops":[{"x":1},{"at_tc":"9","at_sec":"why"}]})"),
              "ops[1].at_tc: why");
    EXPECT_EQ(unread_timecode("split_clip", R"([{"at_tc":"9","at_sec":["1",2]}])"), "[0].at_tc: 1");
    // A key the reader spells out of an escape is a key all the same.
    EXPECT_EQ(unread_timecode("split_clip", R"({"at\u005ftc":"9","at_sec":"why"})"), "at_tc: why");
    EXPECT_EQ(unread_timecode("split_clip", R"({"at_sec":"why","note":"no timecode key"})"), std::nullopt);

    // The walk writes a path only for its report: a megabyte key over a
    // million elements is one pass, not a copy of the key per element.
    const std::string key(std::size_t{1} << 20, 'k');
    std::string text = "{\"" + key + "\":[";
    for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) text += i == 0 ? "0" : ",0";
    text += R"(],"z":{"at_tc":"9","at_sec":"why"}})";
    EXPECT_EQ(unread_timecode("split_clip", text), "z.at_tc: why");
}

TEST(VideoTimeResults, SecondsBecomeTimecodes) {
    struct Case {
        const char* name;
        double rate;
        json result;
        json expected;
    };
    const Case cases[] = {
        {"at 24", 24,
         {{"start_sec", 12.5}, {"timeout_sec", 3}, {"elapsed_sec", 1.5}, {"source_in_sec", 2}},
         {{"start_sec", 12.5},
          {"start_tc", "00:00:12:12"},
          {"timeout_sec", 3},
          {"elapsed_sec", 1.5},
          {"source_in_sec", 2}}},
        {"negative at 30", 30, {{"start_sec", -1.5}}, {{"start_sec", -1.5}, {"start_tc", "-00:00:01:15"}}},
        {"nested and listed", 25,
         {{"clips", {{{"end_secs", 2}, {"name", "a"}}, {{"at_seconds", 0.04}}}}},
         {{"clips",
           {{{"end_secs", 2}, {"end_tc", "00:00:02:00"}, {"name", "a"}},
            {{"at_seconds", 0.04}, {"at_tc", "00:00:00:01"}}}}}},
        // The seconds stay beside their timecode, which replaces one sent along.
        {"a stale timecode is replaced", 25,
         {{"start_sec", 1}, {"start_tc", "stale"}},
         {{"start_sec", 1}, {"start_tc", "00:00:01:00"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::parse(through("get_timeline_clips", clocks_at(c.rate), c.result)), c.expected) << c.name;
    }
    // Source members at the rate of the object's media.
    Clocks media = clocks_at(30);
    media.rate_by_media["m25"] = 25;
    media.rate_by_media["m0"] = 0;
    EXPECT_EQ(json::parse(through("get_timeline_clips", media,
                                  {{{"media_id", "m25"}, {"source_in_sec", 1.2}},
                                   {{"media_ref", "m0"}, {"source_in_sec", 1.5}},
                                   {{"media_item_id", "unknown"}, {"source_in_sec", 1.5}}})),
              (json{{{"media_id", "m25"}, {"source_in_sec", 1.2}, {"source_in_tc", "00:00:01:05"}},
                    {{"media_ref", "m0"}, {"source_in_sec", 1.5}, {"source_in_tc", "00:00:01:15"}},
                    {{"media_item_id", "unknown"}, {"source_in_sec", 1.5}}}));
    // Media durations, with the object's fps when its media is not known.
    Clocks durations = clocks_at(30);
    durations.media_durations = true;
    durations.rate_by_media["m24"] = 24;
    EXPECT_EQ(json::parse(through("get_media", durations,
                                  {{"items", {{{"media_id", "m24"}, {"duration_sec", 1.5}},
                                              {{"media_id", "x"}, {"fps", 10}, {"duration_sec", 1.5}}}}})),
              (json{{"items", {{{"media_id", "m24"}, {"duration_sec", 1.5}, {"duration_tc", "00:00:01:12"}},
                               {{"media_id", "x"}, {"fps", 10}, {"duration_sec", 1.5}, {"duration_tc", "00:00:01:05"}}}}}));
}

TEST(VideoTimeResults, RatesByToolAndOneResultPerCall) {
    // watch/look results count on the media the query resolved to.
    Clocks query = clocks_at(30);
    query.rate_by_media["k"] = 24;
    query.media_by_argument["query"] = "k";
    EXPECT_EQ(through("look_at_media", query, {{"at_sec", 0.5}}), R"({"at_sec":0.5,"at_tc":"00:00:00:12"})");
    EXPECT_EQ(through("watch_media", clocks_at(30), {{"at_sec", 0.5}}), R"({"at_sec":0.5})");
    // Reference members need the reference's media.
    Clocks reference = clocks_at(30);
    reference.rate_by_media["r"] = 10;
    reference.media_by_argument["reference"] = "r";
    EXPECT_EQ(through("preview_graphic", reference, {{"reference_start_sec", 0.5}}),
              R"({"reference_start_sec":0.5,"reference_start_tc":"00:00:00:05"})");
    EXPECT_EQ(through("preview_graphic", clocks_at(30), {{"reference_start_sec", 0.5}}),
              R"({"reference_start_sec":0.5})");

    const std::string id = fresh_call_id();
    remember_call(id, "split_clip", clocks_at(25));
    const std::string text = R"({"at_sec": 1})";
    EXPECT_EQ(tool_result_with_timecodes(id, text), R"({"at_sec":1,"at_tc":"00:00:01:00"})");
    EXPECT_EQ(tool_result_with_timecodes(id, text), text);  // taken out by the first
    EXPECT_EQ(tool_result_with_timecodes("never-remembered", text), text);
    // Not JSON, or a bare value: unchanged.
    EXPECT_EQ(through("split_clip", clocks_at(25), json("x")), "\"x\"");
    const std::string other = fresh_call_id();
    remember_call(other, "split_clip", clocks_at(25));
    EXPECT_EQ(tool_result_with_timecodes(other, "{oops"), "{oops");
}

TEST(VideoTimeResults, SceneTimesLabelledAtTheSceneRate) {
    Clocks scene = clocks_at(30);
    scene.scene_rate = 24;
    const json document = {{"cameras", {{{"in", 1.5}, {"out", 2}, {"marks", {{{"t", 0.5}}}}}}},
                           {"actors", {{{"mount", {{"on", 1}}}}}},
                           {"scene", {{"effects", {{{"start", 0.25}}}}}},
                           {"duration_sec", 3}};
    const json labelled = json::parse(through("scene_get", scene, document));
    EXPECT_EQ(labelled.at("cameras")[0].at("in"), 1.5);  // the seconds stay
    EXPECT_EQ(labelled.at("cameras")[0].at("in_tc"), "00:00:01:12");
    EXPECT_EQ(labelled.at("cameras")[0].at("marks")[0].at("t_tc"), "00:00:00:12");
    EXPECT_EQ(labelled.at("actors")[0].at("mount").at("on_tc"), "00:00:01:00");
    EXPECT_EQ(labelled.at("scene").at("effects")[0].at("start_tc"), "00:00:00:06");
    EXPECT_EQ(labelled.at("duration_tc"), "00:00:03:00");

    // Without a scene rate only listed scenes with their own fps are labelled.
    const json listed = json::parse(through(
        "scene_get", clocks_at(30), {{"scenes", {{{"fps", 10}, {"cameras", {{{"in", 0.5}}}}}}}, {"duration_sec", 3}}));
    EXPECT_EQ(listed.at("scenes")[0].at("cameras")[0].at("in_tc"), "00:00:00:05");
    EXPECT_EQ(listed.at("duration_sec"), 3);

    int visits = 0;
    json walk = {{"set", {{{"marks", {{{"t", 1}}, {{"t", 2}}}}}, {{"marks", "not a list"}}}}};
    each_scene_time(walk, "", [&](json& holder, const std::string& key) {
        EXPECT_EQ(key, "t");
        EXPECT_TRUE(holder.contains("t"));
        ++visits;
    });
    EXPECT_EQ(visits, 2);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::video_time
