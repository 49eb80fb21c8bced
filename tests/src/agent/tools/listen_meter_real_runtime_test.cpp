// The listening meter fed by the real runtime: a sox file with a tone
// between silences rendered through MLT over a window, read as ffmpeg's
// EBU R128 filter reads the same window, with event times in source
// seconds; the renderer's range errors come back unchanged.

#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "agent/tools/listen.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::agent_tools::listen {
namespace meter_runtime_test {

namespace fs = std::filesystem;

struct Oracle {
    double integrated = std::nan("");
    double peak = std::nan("");
};

// ffmpeg's summary of `ebur128=peak=true` over [from, to) seconds.
Oracle ebur128_window(const fs::path& file, double from, double to) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -af atrim=" + std::to_string(from) + ":" + std::to_string(to) +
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

TEST(SoundMeterRealRuntime, MeasuresAWindowOfASource) {
    test::ScratchDir dir("listen-runtime");
    const fs::path file = dir.path() / "tone.wav";
    // 1 s of silence, 1.5 s of a 1 kHz tone at -20 dBFS peak, 1.5 s of silence.
    ASSERT_TRUE(test::shell_output("sox -V1 -n -r 48000 -c 2 -b 24 " + test::shell_quote(file.string()) +
                                   " synth 1.5 sine 1000 vol 0.1 pad 1 1.5"));
    auto item = test::probe_media_item(file);
    ASSERT_TRUE(item);
    const auto runtime = mlt::test::real_runtime();
    auto measured = measure_source(runtime, *item, 0.5, 3.0);
    ASSERT_TRUE(measured) << measured.error().message();
    const SoundReport& r = measured->report;
    EXPECT_EQ(r.analyzed_sec, 2.5);
    EXPECT_NEAR(measured->picture.seconds, 2.5, 1e-9);
    const Oracle oracle = ebur128_window(file, 0.5, 3.0);
    ASSERT_TRUE(r.integrated_lufs);
    ASSERT_TRUE(r.true_peak_dbtp);
    EXPECT_NEAR(*r.integrated_lufs, oracle.integrated, 0.1 + 1e-9);
    EXPECT_NEAR(*r.true_peak_dbtp, oracle.peak, 0.1 + 1e-9);
    EXPECT_EQ(r.sample_peak_dbfs, -20.0);
    // One event over the tone, in source seconds.
    ASSERT_EQ(r.event_count, 1U);
    EXPECT_NEAR(r.events[0].start_sec, 1.0, 0.011);
    EXPECT_NEAR(r.events[0].end_sec, 2.5, 0.011);
    EXPECT_EQ(r.events[0].dominant_hz, 1000.0);
    ASSERT_TRUE(r.spectrum);
    EXPECT_EQ(r.spectrum->dominant_hz, 1000.0);
    // The picture's spans count from the window's start.
    ASSERT_EQ(measured->picture.spans.size(), 1U);
    EXPECT_NEAR(measured->picture.spans[0].first, 0.5, 0.011);

    // A window past the end of the source is the renderer's own error.
    auto beyond = measure_source(runtime, *item, 10.0, 12.0);
    ASSERT_FALSE(beyond);
    EXPECT_NE(beyond.error().message().find("audio range starts beyond the compiled timeline"), std::string::npos)
        << beyond.error().message();
}

}  // namespace meter_runtime_test
}  // namespace tavik::commands::agent_tools::listen
