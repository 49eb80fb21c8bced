// The argument records of the clip edit tools as the model sends them:
// objects with exact keys, arrays in field order, and the reader's messages
// that the model reads back; and the checks on their values.

#include "agent/tools/executor_args.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/tools/tools_av_link.hpp"

namespace tavik::commands::agent_tools::executor {
namespace {

using tools_av_link::AddClipArgs;

template <class Args>
std::string refusal(std::string_view tool, std::string_view text) {
    auto read = read_tool_args<Args>(tool, text);
    return read ? std::string("read") : read.error();
}

TEST(ClipArgs, ObjectsAndArraysReadAlike) {
    const std::string id = "00000000-0000-4000-8000-100000000001";
    auto object = read_tool_args<MoveClipArgs>("move_clip", R"({"clip_id":")" + id + R"(","track_id":"V1","start_sec":2.5})");
    auto array = read_tool_args<MoveClipArgs>("move_clip", R"([")" + id + R"(","V1",2.5])");
    ASSERT_TRUE(object) << object.error();
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*object, *array);
    EXPECT_EQ(*object, (MoveClipArgs{id, "V1", 2.5}));

    auto trim = read_tool_args<TrimClipArgs>("trim_clip", R"({"clip_id":"c","duration_sec":1,"ripple":true})");
    ASSERT_TRUE(trim) << trim.error();  // unknown keys are skipped
    EXPECT_EQ(trim->duration_sec, 1);

    auto add_null = read_tool_args<AddClipArgs>(
        "add_clip_from_media", R"({"media_id":"a.mov","track_id":"V1","start_sec":0,"source_in_sec":null})");
    auto add_absent =
        read_tool_args<AddClipArgs>("add_clip_from_media", R"({"media_id":"a.mov","track_id":"V1","start_sec":0})");
    auto add_short = read_tool_args<AddClipArgs>("add_clip_from_media", R"(["a.mov","V1",0,1.5])");
    ASSERT_TRUE(add_null && add_absent && add_short);
    EXPECT_EQ(*add_null, *add_absent);
    EXPECT_EQ(add_short->source_in_sec, 1.5);
    EXPECT_FALSE(add_short->source_out_sec);

    auto remove = read_tool_args<RemoveClipsArgs>("remove_clips", R"({"clip_ids":[]})");
    ASSERT_TRUE(remove) << remove.error();
    EXPECT_FALSE(remove->ripple);
    auto image = read_tool_args<GenerateImageArgs>("generate_image", R"(["a cat", null])");
    ASSERT_TRUE(image) << image.error();
    EXPECT_FALSE(image->size);
}

TEST(ClipArgs, ReaderRefusalsNameTheToolAndTheKey) {
    struct Case {
        const char* name;
        std::string got;
        std::string starts;
    };
    const Case cases[] = {
        {"missing key", refusal<MoveClipArgs>("move_clip", R"({"clip_id":"c","start_sec":1})"),
         "invalid args for move_clip: missing field `track_id` at line 1 column "},
        {"duplicate key", refusal<SplitClipArgs>("split_clip", R"({"clip_id":"c","at_sec":1,"at_sec":2})"),
         "invalid args for split_clip: duplicate field `at_sec` at line 1 column "},
        {"short array", refusal<MoveClipArgs>("move_clip", R"(["c","V1"])"),
         "invalid args for move_clip: invalid length 2, expected struct MoveClipArgs with 3 elements at line 1"},
        {"short array of five", refusal<AddClipArgs>("insert_clip_from_media", R"(["a.mov"])"),
         "invalid args for insert_clip_from_media: invalid length 1, expected struct AddClipArgs with 5 elements"},
        {"null ripple is a type error", refusal<DeleteClipArgs>("delete_clip", R"({"clip_id":"c","ripple":null})"),
         "invalid args for delete_clip: invalid type: null, expected a boolean"},
        {"neither object nor array", refusal<SetSpeedArgs>("set_clip_speed", R"("fast")"),
         "invalid args for set_clip_speed: invalid type: string \"fast\", expected struct SetSpeedArgs"},
        {"text after the value", refusal<SetVolumeArgs>("set_clip_volume", R"({"clip_id":"c","volume":1}})"),
         "invalid args for set_clip_volume: trailing characters at line 1 column "},
        {"a number past double", refusal<SetVolumeArgs>("set_clip_volume", R"({"clip_id":"c","volume":1e400})"),
         "invalid args for set_clip_volume: number out of range"},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.got.starts_with(c.starts)) << c.name << ": " << c.got;
}

TEST(ClipArgs, SecondsLandOnTheTickGrid) {
    struct Case {
        double seconds;
        types::Time time;
    };
    const Case cases[] = {{0, {0, 1}},           {-0.0, {0, 1}},         {1.5, {3, 2}},
                          {0.04, {1, 25}},       {1.0000001, {1, 1}},    {-0.5, {-1, 2}},
                          {2.5, {5, 2}},         {1.0 / 3, {1, 3}}};
    for (const auto& c : cases) EXPECT_EQ(seconds_to_time(c.seconds), c.time) << c.seconds;
    // The latest start the checks let through still converts exactly.
    EXPECT_EQ(seconds_to_time(max_timeline_sec()).to_seconds(), max_timeline_sec());
}

TEST(ClipArgs, ValueChecksPrintShortestNumbers) {
    struct Case {
        Result<void> got;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {check_start_sec(-0.5), "start_sec must be >= 0, got -0.5"},
        {check_start_sec(0), ""},
        // Far starts saturated the time and landed the clip elsewhere.
        {check_start_sec(1e308), "start_sec must be at most " + shortest_number(max_timeline_sec()) + ", got " + shortest_number(1e308)},
        {check_start_sec(max_timeline_sec() + 1), "start_sec must be at most " + shortest_number(max_timeline_sec()) +
                                                      ", got " + shortest_number(max_timeline_sec() + 1)},
        {check_start_sec(max_timeline_sec()), ""},
        {check_duration_sec(0), "duration_sec must be positive, got 0"},
        {check_at_sec(-1), "at_sec must be >= 0, got -1"},
        {check_speed(0), "speed must be positive, got 0"},
        {check_speed(0.5), ""},
        {check_volume(-0.1), "volume must be >= 0, got -0.1"},
        {check_volume(0), ""},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            EXPECT_TRUE(c.got) << c.got.error().to_string();
        } else {
            ASSERT_FALSE(c.got) << c.error;
            EXPECT_EQ(c.got.error().to_string(), "Agent tool rejected: " + c.error);
        }
    }
    EXPECT_EQ(parse_clip_id("nope").error().to_string(), "Agent tool rejected: invalid clip_id: nope");

    const std::string sizes =
        "generate_image: size must be one of auto, 1024x1024, 1536x1024, 1024x1536, 2048x2048, 2048x1152, 3840x2160, "
        "2160x3840";
    EXPECT_EQ(generate_image_refusal({"   ", std::nullopt}), "generate_image: prompt is empty");
    EXPECT_EQ(generate_image_refusal({"a cat", "1024X1024"}), sizes);
    EXPECT_EQ(generate_image_refusal({"a cat", "auto"}), std::nullopt);
    EXPECT_EQ(generate_image_refusal({"a cat", std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::executor
