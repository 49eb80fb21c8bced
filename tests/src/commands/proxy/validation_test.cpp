// Staging names, the probe check of proxy files against real files ffmpeg
// makes, and the sweep of staging files left by an interrupted run.

#include "commands/proxy/validation.hpp"

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/media/probe.hpp"
#include "runtime/runtime.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::proxy {
namespace {

namespace fs = std::filesystem;

const utils::Uuid kId = *utils::Uuid::parse("01234567-89ab-cdef-0123-456789abcdef");
constexpr const char* kHex = "0123456789abcdef0123456789abcdef";

TEST(StagingNames, BesideTheFinalFileKeepingItsExtension) {
    const struct {
        const char* final_path;
        std::string staged;
    } cases[] = {
        {"/c/abc.mp4", std::string("/c/abc.") + kHex + ".tmp.mp4"},
        {"/c/abc", std::string("/c/abc.") + kHex + ".tmp"},
        {"/c/key.tile-640x360-v1.avi", std::string("/c/key.tile-640x360-v1.") + kHex + ".tmp.avi"},
        {"abc.avi", std::string("./abc.") + kHex + ".tmp.avi"},
        {"/c/", std::string("/c/proxy.") + kHex + ".tmp"},
    };
    for (const auto& c : cases) {
        const fs::path staged = temp_path_for(c.final_path, kId);
        EXPECT_EQ(staged.string(), c.staged) << c.final_path;
        EXPECT_TRUE(is_staging_name(staged.filename().string())) << staged;
    }
}

TEST(StagingNames, RecognisedByNameAlone) {
    const std::string hex = kHex;
    const struct {
        std::string name;
        bool staging;
    } cases[] = {
        {"abc." + hex + ".tmp.avi", true},
        {"abc." + hex + ".tmp", true},
        {"abc." + std::string("0123456789ABCDEF0123456789ABCDEF") + ".tmp.mp4", true},
        {"abc.tmp", false},
        {"abc." + hex.substr(1) + ".tmp.avi", false},
        {"abc." + hex + ".tmp.avi.part", false},
        {hex + ".tmp.x.y", false},
        {"tmp." + hex, false},
        {"abc." + hex + ".mp4", false},
        {"abc.mp4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_staging_name(c.name), c.staging) << c.name;
}

TEST(ExpectedRate, QualityKeepsTheSourceRateOthersRunAt24) {
    types::MediaItem item;
    item.media_info.fps = 30000.0 / 1001.0;
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Quality), 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Performance), 24.0);
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Balanced), 24.0);
    item.media_info.fps = 0;
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Quality), 24.0);
}

// A source item that claims the facts given, for checking a proxy file.
types::MediaItem claimed(std::uint32_t width, std::uint32_t height, double fps, double duration, bool audio) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.fps = fps;
    item.media_info.duration = duration;
    item.media_info.has_audio = audio;
    return item;
}

TEST(ValidateProxy, ProbesTheFileAgainstWhatTheItemNeeds) {
    const auto& runtime = mlt::test::real_runtime();
    // A 480x270 24 fps proxy of two seconds with sound, and a silent 25 fps one.
    const fs::path good = mlt::test::make_media(
        "validate_good.mp4",
        "-f lavfi -i testsrc2=size=480x270:rate=24:duration=2 -f lavfi -i sine=duration=2 -shortest "
        "-pix_fmt yuv420p -c:v libx264 -c:a aac");
    const fs::path at25 = mlt::test::make_media(
        "validate_25.mp4", "-f lavfi -i testsrc2=size=480x270:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264");
    const fs::path anamorphic = mlt::test::make_media(
        "validate_par.mp4",
        "-f lavfi -i testsrc2=size=480x270:rate=24:duration=2 -vf setsar=4/3 -pix_fmt yuv420p -c:v libx264");
    using P = types::ProxyProfile;
    const std::string dash = "proxy validation failed \u2014 ";
    // The file with sound may run a little past two seconds (the audio
    // codec's priming): the messages carry the duration the probe saw.
    const auto probed = media::probe_media_with_metadata_at(runtime, good);
    ASSERT_TRUE(probed) << probed.error().to_string();
    const std::string good_duration = fmt::format("{:.3f}", probed->media_info.duration);
    const struct {
        fs::path file;
        types::MediaItem item;
        std::uint32_t width, height;
        std::string error;  // empty: valid
    } cases[] = {
        {good, claimed(1920, 1080, 29.97, 2.0, true), 480, 270, ""},
        {good, claimed(1920, 1080, 29.97, 2.09, true), 480, 270, ""},  // within 0.1 s at 24 fps
        {good, claimed(1920, 1080, 29.97, 1.0, true), 480, 270,
         dash + "duration " + good_duration + "s differs from source 1.000s"},
        {good, claimed(1920, 1080, 29.97, 2.0, true), 480, 272,
         dash + "got 480x270 PAR 1.0000 at 24.000 fps (duration " + good_duration +
             "s, audio true), expected 480x272 PAR 1 at 24.000 fps (audio true)"},
        {at25, claimed(1920, 1080, 29.97, 2.0, true), 480, 270,
         dash + "got 480x270 PAR 1.0000 at 25.000 fps (duration 2.000s, audio false), expected 480x270 PAR 1 at "
                "24.000 fps (audio true)"},
        {at25, claimed(1920, 1080, 25, 2.0, false), 480, 270,
         dash + "got 480x270 PAR 1.0000 at 25.000 fps (duration 2.000s, audio false), expected 480x270 PAR 1 at "
                "24.000 fps (audio false)"},
        {anamorphic, claimed(1920, 1080, 24, 2.0, false), 480, 270,
         dash + "got 480x270 PAR 1.3333 at 24.000 fps (duration 2.000s, audio false), expected 480x270 PAR 1 at "
                "24.000 fps (audio false)"},
    };
    for (const auto& c : cases) {
        const auto valid = validate_proxy_for_dimensions(runtime, c.file, c.item, P::Balanced, c.width, c.height);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.file << ": " << valid.error().to_string();
        } else {
            ASSERT_FALSE(valid) << c.file;
            EXPECT_EQ(valid.error().to_string(), "Edit rejected: " + c.error);
        }
    }
    // The 25 fps file is a valid quality proxy of a 25 fps silent source.
    EXPECT_TRUE(validate_proxy_for_dimensions(runtime, at25, claimed(960, 540, 25, 2.0, false), P::Quality, 480, 270));
    // A silent source accepts a proxy with sound; a missing file is a probe error.
    EXPECT_TRUE(validate_proxy_for_dimensions(runtime, good, claimed(960, 540, 24, 2.0, false), P::Balanced, 480, 270));
    const auto missing = validate_proxy_for_dimensions(runtime, mlt::test::media_dir() / "none.mp4",
                                                       claimed(960, 540, 24, 2.0, false), P::Balanced, 480, 270);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("Edit rejected: " + dash + "probe error: "))
        << missing.error().to_string();
}

TEST(Cleanup, RemovesOnlyWhatExistsAndTheSweepOnlyStagingNames) {
    test::ScratchDir scratch{"proxy-sweep"};
    const fs::path dir = scratch.path();
    const std::string hex = kHex;
    const std::vector<std::string> staging = {"k." + hex + ".tmp.mp4", "k.tile-640x360-v1." + hex + ".tmp.avi",
                                              "k." + hex + ".tmp"};
    const std::vector<std::string> kept = {"k.mp4", "k.tile-640x360-v1.avi", "k." + hex + ".tmp.mp4.part",
                                           "notes.tmp"};
    for (const auto& name : staging) std::ofstream(dir / name) << "x";
    for (const auto& name : kept) std::ofstream(dir / name) << "x";
    sweep_orphan_staging(dir);
    for (const auto& name : staging) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    sweep_orphan_staging(dir / "missing");  // nothing to list: nothing happens

    runtime::block_on(cleanup_all({dir / "k.mp4", dir / "gone.mp4"}));
    EXPECT_FALSE(fs::exists(dir / "k.mp4"));
    runtime::block_on(cleanup_incomplete(dir / "notes.tmp"));
    EXPECT_FALSE(fs::exists(dir / "notes.tmp"));
}

}  // namespace
}  // namespace tavik::commands::proxy
