// The levels a placement reports, measured on the real runtime, against
// ffmpeg's ebur128 filter over the same source range.

#include "agent/tools/tools_av_link.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::tools_av_link {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::uid;

struct PlacedOracle {
    double integrated = std::nan("");
    double peak = std::nan("");
};

// ffmpeg's summary of `ebur128=peak=true` over [from, to) seconds.
PlacedOracle ebur128_of_range(const std::string& file, double from, double to) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file) +
                                        " -vn -af atrim=" + std::to_string(from) + ":" + std::to_string(to) +
                                        ",ebur128=peak=true -f null - 2>&1");
    EXPECT_TRUE(out);
    const std::string text = out.value_or("");
    const auto summary = text.rfind("Summary:");
    const std::string tail = summary == std::string::npos ? text : text.substr(summary);
    const auto read = [&](const char* pattern) {
        std::smatch m;
        if (!std::regex_search(tail, m, std::regex(pattern))) return std::nan("");
        return std::strtod(m[1].str().c_str(), nullptr);
    };
    return {read(R"(I:\s+(-?[0-9.]+) LUFS)"), read(R"(Peak:\s+(-?[0-9.inf]+) dBFS)")};
}

class PlacementLevels : public project::window_testing::ProjectWindowTest {};

TEST_F(PlacementLevels, TheReceiptReadsAsFfmpegDoesOverThePlacedRange) {
    open_window({&sequence_undo::register_commands});
    app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    // Picture with a tone that steps down 10 dB at 3 s, so the placed range
    // 1..5 s reads differently from the whole file.
    const auto file = mlt::test::make_media(
        "placement_levels.mov",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 -f lavfi -i "
        "\"aevalsrc=exprs='if(lt(t,3),0.3,0.095)*sin(2*PI*997*t)|if(lt(t,3),0.3,0.095)*sin(2*PI*997*t)':s=48000:d=6\" "
        "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest");
    auto item = test::probe_media_item(file);
    ASSERT_TRUE(item);
    item->id = uid(90);
    types::Track picture;
    picture.id = uid(1);
    picture.name = "V1";
    picture.track_type = types::TrackType::Video;
    types::Track sound = picture;
    sound.id = uid(2);
    sound.name = "A1";
    sound.track_type = types::TrackType::Audio;
    auto sequence = state::editor::clip_fixture::sequence({picture, sound});
    edit([&](types::ProjectState& p) {
        p.media_items = {*item};
        p.sequences = {sequence};
        p.active_sequence_id = sequence.id;
    });

    AddClipArgs args{"placement_levels.mov", "V1", 0, 1.0, 5.0};
    auto placed = runtime::block_on(place_from_media(app_, state_, args, true, false));
    ASSERT_TRUE(placed) << placed.error().to_string();
    const json receipt = json::parse(*placed);
    ASSERT_TRUE(receipt.contains("levels")) << receipt.dump();
    const json& levels = receipt["levels"];
    EXPECT_EQ(levels["clip_id"], receipt["linked_audio_clip_id"]);
    EXPECT_EQ(levels["basis"], "the placed range at unity clip gain, before clip effects, track and master");
    const PlacedOracle oracle = ebur128_of_range(item->file_path, 1.0, 5.0);
    ASSERT_TRUE(levels["integrated_lufs"].is_number());
    EXPECT_NEAR(levels["integrated_lufs"].get<double>(), oracle.integrated, 0.2);
    ASSERT_TRUE(levels["true_peak_dbtp"].is_number());
    EXPECT_NEAR(levels["true_peak_dbtp"].get<double>(), oracle.peak, 0.3);
    // The loudest 400 ms window is never quieter than the range as a whole.
    ASSERT_TRUE(levels["max_momentary_lufs"].is_number());
    EXPECT_GE(levels["max_momentary_lufs"].get<double>(), levels["integrated_lufs"].get<double>() - 0.05);
    EXPECT_FALSE(levels.contains("silent"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_av_link
