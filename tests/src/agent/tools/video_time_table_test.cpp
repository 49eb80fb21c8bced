// Timecodes in tool calls held to their table: the 60 time arguments, media
// made by ffmpeg at the common rates read at their own clocks, the readings
// and refusals of timecode texts, and the cap on calls waiting for results.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/video_time.hpp"
#include "agent/tools/video_time_call.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/probed_media.hpp"
#include "types/time.hpp"
#include "types/timecode.hpp"

namespace tavik::commands::agent_tools::video_time {
namespace {

using nlohmann::json;

// tool, timecode argument, seconds field, clock (s, m:<key>, c).
constexpr const char* kTable = R"(get_project_model focus_tc focus_sec s
trim_clip duration_tc duration_sec s
move_clip start_tc start_sec s
add_clip_from_media start_tc start_sec s
add_clip_from_media source_in_tc source_in_sec m:media_id
add_clip_from_media source_out_tc source_out_sec m:media_id
insert_clip_from_media start_tc start_sec s
insert_clip_from_media source_in_tc source_in_sec m:media_id
insert_clip_from_media source_out_tc source_out_sec m:media_id
split_clip at_tc at_sec s
measure_loudness start_tc start_sec s
measure_loudness end_tc end_sec s
apply_transition duration_tc duration_sec s
add_caption start_tc start_sec s
add_caption end_tc end_sec s
set_audio_fade fade_in_tc fade_in_sec s
set_audio_fade fade_out_tc fade_out_sec s
set_clip_keyframes at_tc at_sec s
switch_workspace time_tc time_sec s
close_gaps from_tc from_sec s
close_gaps to_tc to_sec s
set_caption_timing start_tc start_sec s
set_caption_timing end_tc end_sec s
set_caption_timing delta_tc delta_sec s
seek_playhead time_tc time_sec s
trim_clip_range head_delta_tc head_delta_sec s
trim_clip_range tail_delta_tc tail_delta_sec s
show_candidates timeline_tc timeline_sec s
show_candidates source_in_tc source_in_sec m:media_id
open_in_source_monitor source_tc source_sec m:media_id
watch_media start_tc start_seconds m:query
watch_media end_tc end_seconds m:query
watch_timeline start_tc start_seconds s
watch_timeline end_tc end_seconds s
add_canvas_result_to_timeline start_tc start_sec s
add_timeline_clip_to_canvas start_tc start_secs s
add_timeline_clip_to_canvas end_tc end_secs s
stage_vfx_preview timeline_in_tc timeline_in_sec s
stage_vfx_preview source_in_tc source_in_sec m:media_id
stage_vfx_preview source_out_tc source_out_sec m:media_id
export_sequence start_tc start_secs s
export_sequence end_tc end_secs s
export_sequence in_point_tc in_point_secs s
export_sequence out_point_tc out_point_secs s
create_graphic start_tc start_sec s
patch_graphic start_tc start_secs s
patch_graphic duration_tc duration_secs s
track_graphic_point at_tc at_sec s
preview_graphic reference_start_tc reference_start_sec m:reference
scene_set_camera start_tc start_sec c
scene_set_camera end_tc end_sec c
scene_snapshot times_tc times c
scene_extract time_tc time_sec c
scene_extract start_tc start_sec c
scene_extract end_tc end_sec c
scene_place_shots start_tc start_sec s
look_at_media time_tc seconds m:query
look_at_media times_tc times m:query
look_at_sequence times_tc times s
preview_graphic times_tc times m:media_id
)";

TEST(VideoTimeTable, TheSixtyRows) {
    std::istringstream rows(kTable);
    std::string tool, argument, seconds, clock;
    std::size_t index = 0;
    while (rows >> tool >> argument >> seconds >> clock) {
        ASSERT_LT(index, time_arguments().size());
        const TimeArgument& row = time_arguments()[index];
        EXPECT_EQ(row.tool, tool) << index;
        EXPECT_EQ(std::string(row.field) + "_tc", argument) << index;
        const std::string base = argument.substr(0, argument.size() - 3);
        const auto field = seconds_field(tool, base);
        ASSERT_TRUE(field.has_value()) << tool << " " << base;
        EXPECT_EQ(field->member, seconds) << tool << " " << base;
        if (clock == "s") {
            EXPECT_EQ(field->clock, Clock::Sequence) << tool << " " << base;
        } else if (clock == "c") {
            EXPECT_EQ(field->clock, Clock::Scene) << tool << " " << base;
        } else {
            EXPECT_EQ(field->clock, Clock::Media) << tool << " " << base;
            EXPECT_EQ("m:" + std::string(field->media_argument), clock) << tool << " " << base;
        }
        EXPECT_TRUE(takes_times(tool)) << tool;
        ++index;
    }
    EXPECT_EQ(index, 60U);
    EXPECT_EQ(time_arguments().size(), 60U);
}

TEST(VideoTimeTable, TimecodeTextsReadOrRefusedWithTheirReasons) {
    struct Case {
        const char* text;
        double rate;
        std::variant<double, std::string> expected;
    };
    const Case cases[] = {
        {"00:00:01:12", 25, 1.48},
        {"00:00:10:00", 29.97, types::Time::from_frames(300, 29.97).to_seconds()},
        {"48", 24, 2.0},
        {"1:2", 25, 1.08},  // SS:FF
        {"-00:00:00:12", 24, -0.5},
        // Seventeen digits fit an unsigned 64-bit count.
        {"10000000000000000", 25, 400000000000000.0},
        {"00:00:61:00", 25, std::string("\"00:00:61:00\" has 61 seconds; minutes and seconds run 00-59")},
        {"00:61:00:00", 25, std::string("\"00:61:00:00\" has 61 minutes; minutes and seconds run 00-59")},
        {"00:00:01:30", 29.97,
         std::string("\"00:00:01:30\" names frame 30, but a second has frames 00-29 at 29.97 fps")},
        {"-", 25, std::string("\"-\" is not a timecode; write HH:MM:SS:FF")},
        {"1:2:3:4:5", 25, std::string("\"1:2:3:4:5\" is not a timecode; write HH:MM:SS:FF")},
        {"99999999999999999999", 25, std::string("\"99999999999999999999\" is not a timecode; write HH:MM:SS:FF")},
    };
    for (const Case& c : cases) {
        const auto read = seconds_value(json(c.text), c.rate);
        if (const double* seconds = std::get_if<double>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<double>(read)) << c.text << ": " << std::get<std::string>(read);
            EXPECT_DOUBLE_EQ(std::get<double>(read), *seconds) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
            EXPECT_EQ(std::get<std::string>(read), std::get<std::string>(c.expected)) << c.text;
        }
    }
}

TEST(VideoTimeTable, TheCallAfterTheCapEmptiesTheWaitingCalls) {
    Clocks clocks;
    clocks.default_rate = 25;
    for (std::size_t i = 0; i < kMaxPendingCalls; ++i) remember_call("cap-" + std::to_string(i), "split_clip", clocks);
    // Still 256 waiting: the oldest is there.
    EXPECT_EQ(tool_result_with_timecodes("cap-1", R"({"at_sec":1})"), R"({"at_sec":1,"at_tc":"00:00:01:00"})");
    remember_call("cap-1", "split_clip", clocks);
    // The 257th empties the table before it is recorded.
    remember_call("cap-257", "split_clip", clocks);
    EXPECT_EQ(tool_result_with_timecodes("cap-0", R"({"at_sec":1})"), R"({"at_sec":1})");
    EXPECT_EQ(tool_result_with_timecodes("cap-257", R"({"at_sec":1})"), R"({"at_sec":1,"at_tc":"00:00:01:00"})");
}

// Media made by ffmpeg at the rates cameras record: each file's source
// timecodes read at the rate ffprobe reports, while the sequence keeps its
// own.
TEST(VideoTimeTable, SourceTimecodesOfFfmpegMediaReadAtTheirOwnRate) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("video_time_rates_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Rate {
        const char* ffmpeg;
        const char* probed;
        double fps;
    };
    const Rate rates[] = {{"24000/1001", "24000/1001", 24000.0 / 1001}, {"25", "25/1", 25},
                          {"30000/1001", "30000/1001", 30000.0 / 1001}, {"60", "60/1", 60}};
    types::ProjectState project;
    types::Sequence sequence = state::editor::clip_fixture::sequence({}, 25);
    project.active_sequence_id = sequence.id;
    project.sequences.push_back(sequence);
    for (const Rate& rate : rates) {
        const std::filesystem::path file = folder / (std::string("clip_") + std::to_string(int(rate.fps)) + ".mp4");
        if (!test::make_media_with_ffmpeg(file, std::string("-f lavfi -i testsrc=s=160x90:r=") + rate.ffmpeg +
                                                    ":d=3 -c:v libx264 -pix_fmt yuv420p")) {
            GTEST_SKIP() << "ffmpeg cannot make test media";
        }
        EXPECT_EQ(test::ffprobe_video_entry(file, "r_frame_rate"), rate.probed);
        auto item = test::probe_media_item(file);
        ASSERT_TRUE(item.has_value()) << file;
        item->file_name = file.filename().string();
        EXPECT_NEAR(item->media_info.fps, rate.fps, 1e-6);
        project.media_items.push_back(*item);
    }
    for (const Rate& rate : rates) {
        const std::string name = std::string("clip_") + std::to_string(int(rate.fps)) + ".mp4";
        const std::string id = "rate-call-" + name;
        const json args = {{"media_id", name}, {"source_in_tc", "00:00:01:00"}, {"source_out_tc", "00:00:02:12"},
                           {"start_tc", "00:00:01:12"}};
        const json converted = json::parse(arguments_from_call(project, id, "add_clip_from_media", args.dump()));
        const double nominal = std::round(rate.fps);
        const auto frame_of = [&](double seconds_at_nominal) {
            return types::Time::from_frames(
                       static_cast<std::int64_t>(std::ceil(rate.fps * std::round(seconds_at_nominal * nominal) / nominal -
                                                           1e-9)),
                       rate.fps)
                .to_seconds();
        };
        EXPECT_DOUBLE_EQ(converted.at("source_in_sec").get<double>(), frame_of(1.0)) << name;
        EXPECT_DOUBLE_EQ(converted.at("source_out_sec").get<double>(), frame_of(2.0 + 12.0 / nominal)) << name;
        EXPECT_DOUBLE_EQ(converted.at("start_sec").get<double>(), 1.48) << name;  // the sequence's 25
        // The result's source seconds come back at the media's rate.
        const std::string result =
            tool_result_with_timecodes(id, json{{"media_id", name}, {"source_in_sec", frame_of(1.0)}}.dump());
        EXPECT_EQ(json::parse(result).at("source_in_tc"), "00:00:01:00") << name << " " << result;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::video_time
