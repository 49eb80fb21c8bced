// The sound-reading tools on the real runtime, each against ffmpeg reading
// the same file: auto_cut_clip splits where `silencedetect` hears silence,
// the linked sound with the picture, and set_clip_volume reports the
// loudness `ebur128` measures over the clip's source range, shifted by the
// clip's new gain.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using state::editor::clip_fixture::media;
using state::editor::clip_fixture::uid;

// (start, end) of each silence ffmpeg reports, in seconds.
std::vector<std::pair<double, double>> silencedetect(const fs::path& file) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -af silencedetect=n=-35dB:d=0.4 -f null - 2>&1");
    EXPECT_TRUE(out);
    const std::string text = out.value_or("");
    std::vector<std::pair<double, double>> silences;
    const std::regex starts(R"(silence_start: (-?[0-9.]+))");
    const std::regex ends(R"(silence_end: ([0-9.]+))");
    std::vector<double> from;
    std::vector<double> to;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), starts); it != std::sregex_iterator(); ++it) {
        from.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ends); it != std::sregex_iterator(); ++it) {
        to.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
    }
    for (std::size_t i = 0; i < from.size(); ++i) silences.emplace_back(std::max(0.0, from[i]), i < to.size() ? to[i] : -1);
    return silences;
}

double ebur128_integrated(const fs::path& file, double from, double to) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -af atrim=" + std::to_string(from) + ":" + std::to_string(to) +
                                        ",ebur128 -f null - 2>&1");
    EXPECT_TRUE(out);
    const std::string text = out.value_or("");
    const auto summary = text.rfind("Summary:");
    const std::string tail = summary == std::string::npos ? text : text.substr(summary);
    std::smatch m;
    if (!std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) return std::nan("");
    return std::strtod(m[1].str().c_str(), nullptr);
}

class SoundToolsRealRuntime : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
    // Tone and silence stretches joined into one file: (seconds, tone?).
    fs::path bursts(const std::vector<std::pair<double, bool>>& layout, const std::string& name) {
        std::ostringstream parts;
        int n = 0;
        for (const auto& [seconds, tone] : layout) {
            const fs::path part = root_ / (name + std::to_string(n++) + ".wav");
            const std::string make = "sox -n -r 48000 -c 1 " + test::shell_quote(part.string()) +
                                     (tone ? " synth " + std::to_string(seconds) + " sine 440 vol 0.5"
                                           : " trim 0 " + std::to_string(seconds));
            EXPECT_TRUE(test::shell_output(make)) << make;
            parts << ' ' << test::shell_quote(part.string());
        }
        const fs::path file = root_ / (name + ".wav");
        EXPECT_TRUE(test::shell_output("sox" + parts.str() + " -b 16 " + test::shell_quote(file.string())));
        return file;
    }
    // A picture on V1 and its linked sound on A1, both the whole file long.
    void place_linked(const fs::path& file, double length) {
        auto item = test::probe_media_item(file);
        ASSERT_TRUE(item);
        item->id = uid(900);
        const types::Time end = types::Time::from_rational(static_cast<std::int64_t>(std::llround(length * 1000)), 1000);
        auto picture = media(10, 1, types::Time{}, end);
        auto sound = media(20, 2, types::Time{}, end);
        picture.is_linked = sound.is_linked = true;
        picture.linked_clip_id = sound.id;
        sound.linked_clip_id = picture.id;
        auto v1 = state::editor::clip_fixture::track(1, types::TrackType::Video, {picture});
        v1.name = "V1";
        auto a1 = state::editor::clip_fixture::track(2, types::TrackType::Audio, {sound});
        a1.name = "A1";
        auto s = state::editor::clip_fixture::sequence({v1, a1});
        edit([&](types::ProjectState& p) {
            p.sequences = {s};
            p.active_sequence_id = s.id;
            p.media_items = {*item};
        });
    }
    // The inner edges between the pieces of a lane, in seconds.
    std::vector<double> edges(std::size_t track) {
        std::vector<double> out;
        const types::ProjectState now = project();
        const auto& clips = now.sequences[0].tracks[track].clips;
        for (std::size_t i = 1; i < clips.size(); ++i) out.push_back(clips[i].timeline_in().to_seconds());
        return out;
    }
};

TEST_F(SoundToolsRealRuntime, AutoCutSplitsWhereSilencedetectHearsSilence) {
    // 0.3 s of silence is under the 0.4 s both ask for; the others count.
    const fs::path file = bursts({{0.6, false}, {1.0, true}, {0.3, false}, {1.0, true}, {0.7, false}, {1.2, true},
                                  {0.5, false}},
                                 "gaps");
    const double length = 5.3;
    place_linked(file, length);
    const auto silences = silencedetect(file);
    ASSERT_EQ(silences.size(), 3u) << "the file's layout";
    std::vector<double> expected;
    for (const auto& [from, to] : silences) {
        if (from > 0.01) expected.push_back(from);
        if (to > 0 && to < length - 0.01) expected.push_back(to);
    }

    const auto cut = runtime::block_on(execute_tool(
        "auto_cut_clip", R"({"clip_id":")" + uid(10).to_string() + R"(","remove_silence":false,"padding_ms":0})", app_,
        state_, false));
    ASSERT_FALSE(cut.is_error) << cut.result;
    EXPECT_EQ(json::parse(cut.result)["status"], "applied");
    for (std::size_t track : {0u, 1u}) {
        const std::vector<double> got = edges(track);
        ASSERT_EQ(got.size(), expected.size()) << "lane " << track << ": " << cut.result;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Cuts land on the sequence's frames: within one frame.
            EXPECT_NEAR(got[i], expected[i], 1.0 / 25 + 0.005) << "lane " << track << " edge " << i;
        }
    }
    EXPECT_EQ(undo_entries(), 1u);
}

TEST_F(SoundToolsRealRuntime, VolumeReportsWhatEbur128MeasuresAtTheNewGain) {
    const fs::path file = bursts({{2.0, true}, {1.0, false}, {2.0, true}}, "tone");
    place_linked(file, 5.0);
    // The sound plays 1..4 s of its source.
    edit([&](types::ProjectState& p) {
        auto* sound = p.sequences[0].tracks[1].clips[0].get_if<types::clip::Clip>();
        sound->source_in = types::Time::from_rational(1, 1);
        sound->source_out = types::Time::from_rational(4, 1);
        sound->timeline_out = types::Time::from_rational(3, 1);
    });
    const auto set = runtime::block_on(execute_tool(
        "set_clip_volume", R"({"clip_id":")" + uid(20).to_string() + R"(","volume":0.5})", app_, state_, false));
    ASSERT_FALSE(set.is_error) << set.result;
    const json report = json::parse(set.result);
    EXPECT_EQ(report["gain_db"], -6.0);
    EXPECT_EQ(report["volume"], 0.5);
    ASSERT_TRUE(report["levels"].is_object()) << set.result;
    const json& levels = report["levels"];
    EXPECT_EQ(levels["clip_id"], uid(20).to_string());
    EXPECT_EQ(levels["basis"], "this clip's source range at its clip gain, before clip effects, track and master");
    const double oracle = ebur128_integrated(file, 1.0, 4.0);
    ASSERT_TRUE(std::isfinite(oracle));
    ASSERT_TRUE(levels["integrated_lufs"].is_number()) << set.result;
    EXPECT_NEAR(levels["integrated_lufs"].get<double>(), oracle - 6.0, 0.2);
    EXPECT_FALSE(report.contains("levels_unavailable"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools
