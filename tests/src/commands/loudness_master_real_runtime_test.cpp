// Master loudness normalisation through the dispatcher on the real runtime:
// programmes made by sox at known loudness and true peak, the corrected
// files measured by ffmpeg's ebur128 filter, and the failures that must
// leave the disk as it was.

#include "commands/loudness_master.hpp"

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::loudness_master {
namespace {

namespace fs = std::filesystem;

struct Reading {
    double integrated;
    double peak;
};

Reading ebur128(const fs::path& file) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -af ebur128=peak=true -f null - 2>&1");
    const std::string text = out.value_or("");
    const std::string tail = text.substr(std::min(text.rfind("Summary:"), text.size()));
    auto read = [&](const char* pattern) {
        std::smatch m;
        if (!std::regex_search(tail, m, std::regex(pattern))) return std::nan("");
        return std::strtod(m[1].str().c_str(), nullptr);
    };
    return {read(R"(I:\s+(-?[0-9.]+) LUFS)"), read(R"(Peak:\s+(-?[0-9.]+) dBFS)")};
}

class MasterLoudness : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(register_commands(dispatcher_));
        out_ = home_.path() / "out";
        fs::create_directories(out_);
    }

    // 20 s of a 1 kHz stereo sine at -20 dBFS (-20 LUFS) ending in a 20 ms
    // burst at `burst_db`, which sets the true peak and barely moves the
    // integrated loudness. 24-bit PCM.
    fs::path programme(const std::string& name, double burst_db) {
        const fs::path dir = home_.path() / "src";
        fs::create_directories(dir);
        const fs::path main = dir / (name + ".main.wav");
        const fs::path burst = dir / (name + ".burst.wav");
        const fs::path file = dir / (name + ".wav");
        const std::string sox = "sox -n -r 48000 -c 2 -b 24 ";
        EXPECT_TRUE(test::shell_output(sox + test::shell_quote(main.string()) + " synth 19.98 sine 1000 gain -20"));
        EXPECT_TRUE(test::shell_output(sox + test::shell_quote(burst.string()) + " synth 0.02 sine 1000 gain " +
                                       std::to_string(burst_db)));
        EXPECT_TRUE(test::shell_output("sox " + test::shell_quote(main.string()) + " " +
                                       test::shell_quote(burst.string()) + " " + test::shell_quote(file.string())));
        return file;
    }

    std::string call(const fs::path& input, const fs::path& output, const std::string& target) {
        ipc::testing::Recorder recorder;
        const nlohmann::json args = {
            {"inputPath", input.string()}, {"outputPath", output.string()}, {"target", target}};
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("normalize_master_loudness", args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string rejected(const std::string& reason) {
        return "error:" + TavikError::edit_rejected(reason).to_json().dump();
    }
    std::set<std::string> files_in_out() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(out_)) names.insert(entry.path().filename().string());
        return names;
    }

    test::ScratchDir home_{"master-home"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    fs::path out_;
};

TEST_F(MasterLoudness, ReachesTheTargetUnlessTheCeilingStopsItFirst) {
    struct Case {
        const char* name;
        double burst_db;
        const char* output;
        double lands_at;
    };
    // +6 dB reaches -14 LUFS with the peak at -2 dBTP; +2 dB brings the -3
    // dBTP peak to the -1 dBTP ceiling and the programme to -18 LUFS.
    const Case cases[] = {{"peak8", -8, "peak8.mov", -14}, {"peak3", -3, "peak3.mkv", -18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = programme(c.name, c.burst_db);
        const Reading before = ebur128(input);
        ASSERT_NEAR(before.integrated, -20, 0.2);
        ASSERT_NEAR(before.peak, c.burst_db, 0.1);
        const std::string answer = call(input, out_ / c.output, " YouTube ");
        ASSERT_TRUE(answer.starts_with(R"(json:{"target_lufs":-14.0,"target_tp":-1.0,"measured_input_lufs":)"))
            << answer;
        const auto result = nlohmann::json::parse(answer.substr(5));
        EXPECT_NEAR(result["measured_input_lufs"].get<double>(), before.integrated, 0.1);
        EXPECT_NEAR(result["measured_input_tp"].get<double>(), before.peak, 0.2);
        const Reading after = ebur128(out_ / c.output);
        EXPECT_NEAR(after.integrated, c.lands_at, 0.3);
        EXPECT_LE(after.peak, -1 + 0.3);
        // The sound keeps its PCM codec; a picture-less input writes no video.
        EXPECT_EQ(mlt::test::ffprobe(out_ / c.output, "-show_entries stream=codec_type,codec_name -of csv=p=0"),
                  "pcm_s24le,audio");
    }
    // Only the finished files: no partial sibling is left.
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"peak3.mkv", "peak8.mov"}));
}

TEST_F(MasterLoudness, RefusalsAndFailuresWriteNothingAndKeepAnExistingOutput) {
    const fs::path input = programme("refusals", -8);
    const fs::path kept = out_ / "kept.mov";
    test::write_text(kept, "the previous master");

    EXPECT_EQ(call(input, kept, "loud"), rejected("unknown loudness target: loud"));
    EXPECT_EQ(call(input, input.parent_path() / "." / input.filename(), "youtube"),
              rejected("master loudness output must differ from its input"));
    EXPECT_EQ(call(input, out_ / "master.wav", "youtube"), rejected("unsupported master output extension: wav"));
    const fs::path video = mlt::test::make_media("master_silent_video.mp4",
                                                 "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -pix_fmt yuv420p");
    EXPECT_EQ(call(video, kept, "ebu"), rejected("rendered program has no audio to normalize"));

    const fs::path silence = home_.path() / "src" / "silence.wav";
    ASSERT_TRUE(test::shell_output("sox -n -r 48000 -c 2 -b 24 " + test::shell_quote(silence.string()) +
                                   " trim 0 5"));
    EXPECT_EQ(call(silence, kept, "youtube"),
              rejected("loudness measurement produced no usable reading (silent program)"));

    // A write that fails after the whole render (the name is taken by a
    // folder, so the finished file cannot take it) leaves no partial file.
    const fs::path taken = out_ / "taken.mov";
    test::write_text(taken / "inside.txt", "kept inside");
    const std::string failed = call(input, taken, "youtube");
    EXPECT_TRUE(failed.starts_with(R"(error:{"code":"Io")")) << failed;
    EXPECT_EQ(test::read_text(taken / "inside.txt"), "kept inside");
    EXPECT_EQ(test::read_text(kept), "the previous master");
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"kept.mov", "taken.mov"}));

    // WebM takes only VP9 and Opus: the PCM programme is written as Opus.
    const fs::path webm = out_ / "master.webm";
    ASSERT_TRUE(call(input, webm, "youtube").starts_with("json:{")) << webm;
    EXPECT_EQ(mlt::test::ffprobe(webm, "-show_entries stream=codec_type,codec_name -of csv=p=0"), "opus,audio");
    EXPECT_NEAR(ebur128(webm).integrated, -14, 0.5);

    // A successful run replaces the existing output whole.
    ASSERT_TRUE(call(input, kept, "podcast").starts_with("json:{\"target_lufs\":-16.0"));
    EXPECT_NEAR(ebur128(kept).integrated, -16, 0.3);
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"kept.mov", "master.webm", "taken.mov"}));
}

TEST_F(MasterLoudness, AnAacMp4MasterKeepsItsPictureAndGetsAac) {
    const fs::path input = mlt::test::make_media(
        "master_av.mp4",
        "-f lavfi -i testsrc=size=160x90:rate=25:duration=6 -f lavfi -i "
        "\"aevalsrc=exprs='0.05*sin(2*PI*1000*t)|0.05*sin(2*PI*1000*t)':s=48000:d=6\" -pix_fmt yuv420p -c:v libx264 "
        "-c:a aac -shortest");
    const fs::path output = out_ / "master.MP4";
    const std::string answer = call(input, output, "ebu");
    ASSERT_TRUE(answer.starts_with("json:{\"target_lufs\":-23.0")) << answer;
    EXPECT_EQ(mlt::test::ffprobe(output, "-show_entries stream=codec_type,codec_name -of csv=p=0"),
              "h264,video\naac,audio");
    EXPECT_NEAR(ebur128(output).integrated, -23, 0.5);
}

}  // namespace
}  // namespace tavik::commands::loudness_master
