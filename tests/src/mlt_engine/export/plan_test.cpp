// The export plan's checks and derivations without rendering: which settings
// the engine refuses, the encoder options each codec and colour choice gives,
// the output LUT test, the loudness label and the bake-lease scopes.

#include "mlt_engine/export/plan.hpp"

#include <cerrno>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "mlt_engine/export/validation.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

namespace tl = mlt::timeline;
using types::export_::ExportPreset;
using types::export_::ExportSettings;
using types::export_::QualityMode;
using types::export_::VideoCodec;

ExportSettings base_settings() {
    ExportSettings s;
    s.width = 320;
    s.height = 180;
    s.fps = 30;
    s.crf = 23;
    s.audio_bitrate_kbps = 192;
    return s;
}

tl::TimelineSpec contract(tl::DisplayColorSpace space = tl::DisplayColorSpace::Rec709) {
    tl::TimelineSpec spec;
    spec.profile.frame_rate_num = 30;
    spec.profile.frame_rate_den = 1;
    spec.profile.display_color_space = space;
    spec.explicit_duration = 90;
    return spec;
}

TEST(ExportOptions, EachCodecGetsItsContainerEncoderAndPictureFormat) {
    struct Case {
        const char* name;
        std::function<void(ExportSettings&)> change;
        const char* container;
        const char* codec;
        const char* pixel_format;
        std::optional<std::string> profile;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {"h264", [](ExportSettings&) {}, "mp4", "libx264", "yuv420p", "high", std::nullopt},
        {"h265 8-bit by depth despite the 10-bit preset",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::H265;
             s.preset = ExportPreset::H265Main10;
             s.color.bit_depth = 8;
         },
         "mp4", "libx265", "yuv420p", "main", "hvc1"},
        {"h265 10-bit by preset",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::H265;
             s.preset = ExportPreset::H265Main10;
         },
         "mp4", "libx265", "yuv420p10le", "main10", "hvc1"},
        {"dnxhr 10-bit", [](ExportSettings& s) { s.video_codec = VideoCodec::DnxHR; s.color.bit_depth = 10; },
         "mov", "dnxhd", "yuv422p10le", "dnxhr_hqx", std::nullopt},
        {"dnxhr default", [](ExportSettings& s) { s.video_codec = VideoCodec::DnxHR; }, "mov", "dnxhd", "yuv422p",
         "dnxhr_sq", std::nullopt},
        {"prores without preset", [](ExportSettings& s) { s.video_codec = VideoCodec::ProRes; }, "mov", "prores_ks",
         "yuv422p10le", "hq", std::nullopt},
        {"prores 422 hq",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::ProRes;
             s.preset = ExportPreset::ProRes422HQ;
         },
         "mov", "prores_ks", "yuv422p10le", "hq", std::nullopt},
        {"prores proxy",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::ProRes;
             s.preset = ExportPreset::ProRes422Proxy;
         },
         "mov", "prores_ks", "yuv422p10le", "proxy", std::nullopt},
        {"prores 4444 xq",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::ProRes;
             s.preset = ExportPreset::ProRes4444Xq;
         },
         "mov", "prores_ks", "yuv444p10le", "4444xq", std::nullopt},
        {"exr", [](ExportSettings& s) { s.video_codec = VideoCodec::Exr; }, "image2", "exr", "gbrpf32le", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings = base_settings();
        c.change(settings);
        const auto options = export_options(settings, contract());
        ASSERT_TRUE(options) << options.error().to_string();
        EXPECT_EQ(options->container, c.container);
        EXPECT_EQ(options->video_codec, c.codec);
        EXPECT_EQ(options->pixel_format, c.pixel_format);
        EXPECT_EQ(options->video_profile, c.profile);
        EXPECT_EQ(options->video_tag, c.tag);
    }
}

TEST(ExportOptions, QualityModesOfTheLongGopCodecs) {
    ExportSettings crf = base_settings();
    crf.crf = 18;
    const auto by_crf = export_options(crf, contract());
    ASSERT_TRUE(by_crf);
    EXPECT_EQ(by_crf->crf, 18);
    EXPECT_FALSE(by_crf->video_bitrate);
    EXPECT_FALSE(by_crf->constant_bit_rate);

    ExportSettings bitrate = base_settings();
    bitrate.video_codec = VideoCodec::H265;
    bitrate.quality_mode = QualityMode::Bitrate;
    bitrate.video_bitrate_kbps = 8000;
    const auto by_rate = export_options(bitrate, contract());
    ASSERT_TRUE(by_rate);
    EXPECT_EQ(by_rate->video_bitrate, "8000k");
    EXPECT_FALSE(by_rate->crf);

    ExportSettings prores = base_settings();
    prores.video_codec = VideoCodec::ProRes;
    const auto intra = export_options(prores, contract());
    ASSERT_TRUE(intra);
    EXPECT_FALSE(intra->crf);
    EXPECT_FALSE(intra->video_bitrate);
}

TEST(ExportOptions, ColourTagsAudioMetadataAndTheCommonFields) {
    const struct {
        tl::DisplayColorSpace space;
        std::optional<types::ColorRange> range;
        std::int32_t primaries;
        std::int32_t transfer;
        const char* color_range;
    } colours[] = {
        {tl::DisplayColorSpace::Rec709, std::nullopt, 1, 1, "tv"},
        {tl::DisplayColorSpace::Srgb, std::nullopt, 1, 13, "pc"},
        {tl::DisplayColorSpace::DisplayP3, std::nullopt, 12, 13, "pc"},
        {tl::DisplayColorSpace::AcesCg, std::nullopt, 2, 8, "pc"},
        {tl::DisplayColorSpace::Rec709, types::ColorRange::Full, 1, 1, "pc"},
        {tl::DisplayColorSpace::Srgb, types::ColorRange::Limited, 1, 13, "tv"},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(std::string(tl::to_string(c.space)));
        ExportSettings settings = base_settings();
        settings.color.range = c.range;
        const auto options = export_options(settings, contract(c.space));
        ASSERT_TRUE(options);
        EXPECT_EQ(options->color_primaries, c.primaries);
        EXPECT_EQ(options->color_transfer, c.transfer);
        EXPECT_EQ(options->color_range, c.color_range);
    }

    ExportSettings settings = base_settings();
    settings.metadata.title = "Trip";
    settings.metadata.copyright = "me";
    settings.scaling.interpolation = types::export_::ScalingInterpolation::Bicubic;
    const auto aac = export_options(settings, contract());
    ASSERT_TRUE(aac);
    EXPECT_EQ(aac->audio_codec, "aac");
    EXPECT_EQ(aac->audio_bitrate, "192k");
    EXPECT_EQ(aac->audio_channels, 2U);
    EXPECT_EQ(aac->rescale, "bicubic");
    EXPECT_EQ(aac->metadata, (std::map<std::string, std::string>{{"copyright", "me"}, {"title", "Trip"}}));
    EXPECT_TRUE(aac->faststart);
    EXPECT_EQ(aac->threads, 1);
    EXPECT_EQ(aac->timeout, std::chrono::seconds(86400));
    EXPECT_FALSE(aac->frame_range);

    for (const auto& [codec, name] : {std::pair{types::export_::AudioCodec::Wav, "pcm_s16le"},
                                     std::pair{types::export_::AudioCodec::Flac, "flac"}}) {
        settings.audio_codec = codec;
        const auto lossless = export_options(settings, contract());
        ASSERT_TRUE(lossless);
        EXPECT_EQ(lossless->audio_codec, name);
        EXPECT_FALSE(lossless->audio_bitrate);
    }

    ExportSettings exr = base_settings();
    exr.video_codec = VideoCodec::Exr;
    const auto frames = export_options(exr, contract(tl::DisplayColorSpace::AcesCg));
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->image_sequence_start, 1001U);
    EXPECT_FALSE(frames->audio_codec);
    EXPECT_FALSE(frames->audio_channels);
    EXPECT_FALSE(frames->faststart);
    EXPECT_EQ(frames->consumer_properties.at("compression"), "zip16");
    EXPECT_EQ(frames->consumer_properties.at("format"), "half");
    EXPECT_EQ(frames->consumer_properties.at("mlt_image_format"), "rgba64");
}

TEST(ExportOptions, TheCustomRangeBecomesTheFrameRange) {
    ExportSettings settings = base_settings();
    settings.range = types::export_::range::Custom{1.0, 2.0};
    const auto options = export_options(settings, contract());
    ASSERT_TRUE(options) << options.error().to_string();
    EXPECT_EQ(options->frame_range, (std::pair<std::uint32_t, std::uint32_t>{30, 60}));
}

TEST(ExportValidation, RefusesWhatTheEngineCannotHonour) {
    const std::string prefix = "Invalid export settings: ";
    struct Case {
        const char* name;
        std::function<void(ExportSettings&)> change;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"plain h264", [](ExportSettings&) {}, std::nullopt},
        {"preview resolution first",
         [](ExportSettings& s) {
             s.scaling.use_preview_resolution = true;
             s.color.view_transform = "x";
         },
         "preview-resolution export has no explicit scale in the project model"},
        {"exr in display p3",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::Exr;
             s.color.color_space = types::ColorSpaceId("display-p3");
         },
         "the requested output color space is not implemented by the MLT graph"},
        {"h264 in acescg", [](ExportSettings& s) { s.color.color_space = types::ColorSpaceId("acescg"); },
         "the requested output color space is not implemented by the MLT graph"},
        {"exr in acescg with a lut",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::Exr;
             s.color.color_space = types::ColorSpaceId("acescg");
             s.color.lut_path = "/x.cube";
         },
         "an output LUT cannot be applied to a scene-linear EXR export"},
        {"unknown range", [](ExportSettings& s) { s.color.range = types::ColorRange::Unknown; },
         "the requested output color range is unknown"},
        {"view transform", [](ExportSettings& s) { s.color.view_transform = ""; },
         "OCIO view transforms are not yet implemented"},
        {"exr at 8 bits",
         [](ExportSettings& s) {
             s.video_codec = VideoCodec::Exr;
             s.color.bit_depth = 8;
         },
         "the selected codec does not support the requested output bit depth"},
        {"h264 at 10 bits", [](ExportSettings& s) { s.color.bit_depth = 10; },
         "the selected codec does not support the requested output bit depth"},
        {"prores at 10 bits", [](ExportSettings& s) { s.video_codec = VideoCodec::ProRes; s.color.bit_depth = 10; },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings = base_settings();
        c.change(settings);
        const auto checked = validation::validate_supported_settings(settings);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << checked.error().to_string();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().to_string(), prefix + *c.refusal);
        }
    }
}

TEST(OutputLut, KeepsTheCanonicalPathOfAParsedCubeFile) {
    test::ScratchDir dir("output-lut");
    const auto path = dir.path() / "look.cube";
    {
        std::ofstream out(path);
        out << "LUT_3D_SIZE 2\n";
        for (int i = 0; i < 8; ++i) out << (i & 1) << ' ' << ((i >> 1) & 1) << ' ' << ((i >> 2) & 1) << '\n';
    }
    const auto lut = build_output_lut((dir.path() / "." / "look.cube").string());
    ASSERT_TRUE(lut) << lut.error().to_string();
    ASSERT_TRUE(*lut);
    EXPECT_EQ((*lut)->path, std::filesystem::canonical(path).string());
    EXPECT_TRUE((*lut)->is_3d);

    EXPECT_EQ(build_output_lut(std::nullopt).value(), std::nullopt);
    const std::string missing = (dir.path() / "missing.cube").string();
    const auto refused = build_output_lut(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Invalid export settings: output LUT " + missing + ": " + os_error_text(ENOENT));
}

TEST(MltExportPlan, RefusesSettingsBeforeCompiling) {
    types::export_::ExportRequest request;
    request.output_path = "/tmp/never.mp4";
    request.settings = base_settings();
    request.settings.loudness.target = "moon";
    const auto unknown = MltExportPlan::build(request, types::export_::SequenceSnapshot{});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Invalid export settings: unknown loudness target: moon");

    request.settings.width = 3;
    const auto odd = MltExportPlan::build(request, types::export_::SequenceSnapshot{});
    ASSERT_FALSE(odd);
    EXPECT_NE(odd.error().as<error_kind::InvalidExportSettings>(), nullptr);
}

TEST(MltExportPlan, FrameCountFollowsTheRangeThenTheDuration) {
    MltExportPlan plan;
    EXPECT_EQ(plan.frame_count(), 0U);
    plan.spec.explicit_duration = 90;
    EXPECT_EQ(plan.frame_count(), 90U);
    plan.options.frame_range = std::pair<std::uint32_t, std::uint32_t>{10, 25};
    EXPECT_EQ(plan.frame_count(), 15U);
}

TEST(BakeLeaseScope, NestedScopesCollectApartAndAnUnfinishedOneReleases) {
    EXPECT_FALSE(BakeLeaseScope::retain(std::make_shared<int>(0)));
    auto kept = std::make_shared<int>(1);
    auto dropped = std::make_shared<int>(2);
    BakeLeaseScope outer;
    EXPECT_TRUE(BakeLeaseScope::retain(kept));
    {
        BakeLeaseScope inner;
        EXPECT_TRUE(BakeLeaseScope::retain(dropped));
    }
    EXPECT_EQ(dropped.use_count(), 1) << "the unfinished scope released its lease";
    auto leases = outer.finish();
    ASSERT_EQ(leases.size(), 1U);
    EXPECT_EQ(leases[0], kept);
    EXPECT_FALSE(BakeLeaseScope::retain(dropped)) << "no scope is open after the outer one finished";
}

}  // namespace
}  // namespace tavik::mlt_engine::export_
