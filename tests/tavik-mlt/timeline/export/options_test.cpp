#include "tavik-mlt/timeline/export/options.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace tavik::mlt::timeline {
namespace {

TEST(ExportOptions, DefaultsWriteVideoAndAudio) {
    const ExportOptions options;
    EXPECT_TRUE(writes_video(options));
    EXPECT_EQ(options.audio_codec, "aac");
    EXPECT_EQ(options.threads, 1);
    EXPECT_EQ(options.timeout, std::chrono::seconds(300));

    ExportOptions audio_only;
    audio_only.container = "mov";
    audio_only.audio_only = true;
    EXPECT_FALSE(writes_video(audio_only));
}

TEST(ExportOptions, AudioOnlyContainersIgnoreCaseAndSpace) {
    EXPECT_TRUE(format_is_audio_only(" FLAC "));
    EXPECT_TRUE(format_is_audio_only("\ttruehd\n"));
    EXPECT_TRUE(format_is_audio_only("Wav"));
    EXPECT_FALSE(format_is_audio_only("flac2"));
    EXPECT_FALSE(format_is_audio_only("mp4a"));
    EXPECT_FALSE(format_is_audio_only("mp4"));
    EXPECT_FALSE(format_is_audio_only(""));
}

TEST(ExportOptions, OutputMustBeANonEmptyRegularFile) {
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("export output " + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto empty = folder / "empty.mp4";
    std::ofstream(empty).close();
    const auto full = folder / "full.mp4";
    std::ofstream(full) << "data";

    EXPECT_TRUE(validate_export_output(full));
    EXPECT_EQ(validate_export_output(empty).error().message(),
              "MLT export did not produce a valid file at " + empty.string() +
                  ": expected a non-empty regular file, got 0 bytes");
    EXPECT_TRUE(validate_export_output(folder).error().message().starts_with(
        "MLT export did not produce a valid file at " + folder.string() +
        ": expected a non-empty regular file, got "));
    EXPECT_EQ(validate_export_output(folder / "missing.mp4").error().message(),
              "MLT export did not produce a valid file at " + (folder / "missing.mp4").string() +
                  ": No such file or directory");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavik::mlt::timeline
