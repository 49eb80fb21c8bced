// The properties the graph hands to each filter, read back from its MLT XML
// dump: what the module's services will see.

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include "tavik-mlt/src/timeline/configured_filter.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
namespace vf = video_filter;

struct DumpedFilter {
    std::string service;
    std::map<std::string, std::string> properties;
    std::string in;
    std::string out;
};

// The filters of every producer of the dump, in document order, without the
// background's normaliser.
std::vector<DumpedFilter> dumped_filters(CompiledTimeline& graph, const std::string& name) {
    const auto dump = dump_dir() / (name + ".mlt");
    EXPECT_TRUE(graph.write_mlt_xml(dump));
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(dump.c_str()));
    std::vector<DumpedFilter> filters;
    for (const pugi::xpath_node node : doc.select_nodes("//filter")) {
        DumpedFilter f;
        for (const pugi::xml_node p : node.node().children("property")) {
            f.properties[p.attribute("name").as_string()] = p.text().as_string();
        }
        f.service = f.properties["mlt_service"];
        f.in = node.node().attribute("in").as_string();
        f.out = node.node().attribute("out").as_string();
        if (f.service != "tavik.background_normalize") filters.push_back(std::move(f));
    }
    return filters;
}

TimelineSpec clip_with(std::vector<VideoFilterSpec> filters, bool linear = false) {
    TimelineSpec spec;
    spec.profile = hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    spec.profile.output_linear = linear;
    TrackSpec track;
    ClipSpec clip = media_clip(0, 20, pattern_clip().string());
    clip.source_in = 30;
    clip.video_filters = std::move(filters);
    track.clips.push_back(clip);
    spec.tracks.push_back(track);
    return spec;
}

std::vector<DumpedFilter> filters_of(const TimelineSpec& spec, const std::string& name) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << graph.error().message();
    return graph ? dumped_filters(*graph, name) : std::vector<DumpedFilter>{};
}

TEST(FilterAttachment, ValuesReachTheServicesInTheirTextForms) {
    vf::ChannelMixer mixer;
    mixer.red_green = 50;
    mixer.red_green.curve = curve({{0, 100, 1}});
    vf::Levels levels;
    levels.channels[1].gamma = 2;
    vf::Primaries primaries;
    primaries.gamma = primaries_gamma::Uniform{2.2};
    vf::Tone tone;
    tone.shadows.curve = curve({{0, 10, 1}, {19, -10, 1}});
    const auto filters = filters_of(
        clip_with({mixer, levels, primaries, tone,
                   vf::Ranged{10, 5, VideoFilterSpec(vf::Mirror{90, {}})}, vf::Median{3},
                   vf::Mosaic{8, {}, 6, {}, true}}),
        "values");
    ASSERT_EQ(filters.size(), 7u);

    EXPECT_EQ(filters[0].service, "tavik.channel_mixer");
    EXPECT_EQ(filters[0].properties.at("red_green"), "0=1");  // the keyframe replaced the static 0.5
    EXPECT_EQ(filters[0].properties.at("red_red"), "1");
    EXPECT_EQ(filters[0].in, "30");
    EXPECT_EQ(filters[0].out, "49");

    EXPECT_EQ(filters[1].properties.at("green_gamma"), "2");
    EXPECT_FALSE(filters[1].properties.contains("red_gamma"));
    EXPECT_EQ(filters[1].properties.at("gamma"), "1");

    EXPECT_EQ(filters[2].properties.at("gamma_mode"), "1");
    EXPECT_EQ(filters[2].properties.at("blue_gamma"), "2.2");
    EXPECT_EQ(filters[2].properties.at("red_in_max"), "1");

    EXPECT_EQ(filters[3].properties.at("highlights"), "0");
    EXPECT_EQ(filters[3].properties.at("shadows").substr(0, 5), "0=10;");

    EXPECT_EQ(filters[4].service, "tavik.mirror");
    EXPECT_EQ(filters[4].in, "40");
    EXPECT_EQ(filters[4].out, "44");

    EXPECT_EQ(filters[5].service, "avfilter.median");
    EXPECT_EQ(filters[5].properties.at("av.radius"), "3");
    EXPECT_EQ(filters[5].properties.at("av.radiusV"), "3");
    EXPECT_EQ(filters[5].properties.at("av.planes"), "15");
    EXPECT_EQ(filters[5].properties.at("av.percentile"), "0.5");

    EXPECT_EQ(filters[6].properties.at("sharp_colors"), "1");
}

TEST(FilterAttachment, InputColourStageFollowsTheLeadingInputLuts) {
    const auto linear = filters_of(clip_with({vf::InputLut3d{"/luts/a.cube"}, vf::Levels{}}, true),
                                   "linear stack");
    std::vector<std::string> services;
    for (const auto& f : linear) services.push_back(f.service);
    // The background colour is brought into the linear working space too.
    EXPECT_EQ(services, (std::vector<std::string>{"tavik.working_space", "tavik.lut",
                                                  "tavik.working_space", "tavik.levels",
                                                  "tavik.display_transform"}));
    EXPECT_EQ(linear[2].properties.at("output_linear"), "1");
    EXPECT_EQ(linear[4].properties.at("target"), "0");
    EXPECT_EQ(linear[4].properties.at("input_linear"), "1");

    const auto plain = filters_of(clip_with({}), "plain stack");
    EXPECT_TRUE(plain.empty());
}

TEST(FilterAttachment, ColourMaskMixCarriesTheEncodedFrames) {
    TimelineSpec spec = clip_with({vf::FilmGrain{0.5}, vf::Sharpen{1, {}}});
    spec.tracks[0].clips[0].color_mask = ColorMaskSpec{
        640, 360, {{0, {VideoMaskSpec{MaskRectangle{0.25, 0.25, 0.5, 0.5}, 1, 0, 0, 0, false}}}}, 5};
    const auto filters = filters_of(spec, "colour mask");
    std::vector<std::string> services;
    for (const auto& f : filters) services.push_back(f.service);
    EXPECT_EQ(services, (std::vector<std::string>{"tavik.adjustment_source", "tavik.grain",
                                                  "tavik.sharpen", "tavik.adjustment_mix"}));
    const auto& mix = filters[3].properties;
    EXPECT_EQ(mix.at("mask_frame_count"), "1");
    EXPECT_EQ(mix.at("mask_reference_width"), "640");
    EXPECT_EQ(mix.at("opacity"), "1");
    EXPECT_EQ(mix.at("mask_frame_0").substr(0, 8), "0|1,0,0,");
}

TEST(FilterAttachment, ClipAudioBecomesGainFiltersAndFades) {
    TimelineSpec spec = clip_with({});
    ClipSpec& clip = spec.tracks[0].clips[0];
    clip.audio_gain = 1.0 + 1e-15;
    clip.audio_filters.push_back(audio_filter::ParametricEq{1000, 0.7, -3});
    clip.audio_fades.push_back({5, 1, 1});
    spec.tracks[0].pan = 0.5;
    const auto filters = filters_of(spec, "audio");
    std::vector<std::string> services;
    for (const auto& f : filters) services.push_back(f.service);
    EXPECT_EQ(services, (std::vector<std::string>{"avfilter.volume", "avfilter.equalizer",
                                                  "tavik.audio_fade", "panner"}));
    EXPECT_EQ(filters[1].properties.at("av.frequency"), "1000");
    EXPECT_EQ(filters[1].properties.at("av.width"), "0.7");
    EXPECT_EQ(filters[1].properties.at("av.gain"), "-3");
    EXPECT_EQ(filters[2].properties.at("curve"), "2");
    EXPECT_EQ(filters[2].properties.at("edge"), "1");
    EXPECT_EQ(filters[3].properties.at("start"), "0.75");
    EXPECT_FALSE(filters[3].properties.contains("split"));

    clip.audio_gain = 1.0;
    clip.audio_filters.clear();
    clip.audio_fades.clear();
    spec.tracks[0].pan = 0;
    EXPECT_TRUE(filters_of(spec, "no audio filters").empty());
}

TEST(FilterAttachment, ConfiguredFilterRangesMustFitMlt) {
    auto compiled = CompiledTimeline::compile(mlt::test::real_runtime(), clip_with({}));
    ASSERT_TRUE(compiled);
    Graph& graph = compiled->graph();
    const std::size_t before = graph.filters.size();
    FilterRequest request{"tavik.grain", "Film Grain", {}, {{"amount", "0.5"}}};
    request.start = 10;
    request.length = 0;
    EXPECT_EQ(attach_configured_filter(graph, graph.tractor_producer(), request).error().message(),
              "invalid timeline: Film Grain filter range overflows");
    request.start = 0;
    EXPECT_EQ(attach_configured_filter(graph, graph.tractor_producer(), request).error().message(),
              "invalid timeline: frame position exceeds the MLT ABI range");
    request.start = 2147483648U;
    request.length = 1;
    EXPECT_EQ(attach_configured_filter(graph, graph.tractor_producer(), request).error().message(),
              "invalid timeline: frame position exceeds the MLT ABI range");
    request.service = "tavik.no_such_filter";
    request.start = 0;
    EXPECT_EQ(attach_configured_filter(graph, graph.tractor_producer(), request).error().message(),
              "MLT could not create filter service `tavik.no_such_filter` for Film Grain");
    EXPECT_EQ(graph.filters.size(), before);
    EXPECT_EQ(curve_lut_values_property({0, 1}), "0.000000000,1.000000000");
    EXPECT_EQ(curve_lut_values_property({}), "");
}

}  // namespace
}  // namespace tavik::mlt::timeline
