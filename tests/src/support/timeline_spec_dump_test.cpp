#include "support/timeline_spec_dump.hpp"

#include <gtest/gtest.h>

namespace tavik::test {
namespace {

using namespace mlt::timeline;

TEST(TimelineSpecDump, OneLinePerSetFieldInDeclarationOrder) {
    ClipSpec clip;
    clip.source = clip_source::Color{"#ff0000"};
    clip.duration = 60;
    clip.opacity = 0.5;
    clip.opacity_curve = AutomationCurve{{{0, 0.5, 1}, {59, 1.0, 0}}};
    video_filter::GaussianBlur blur;
    blur.sigma = 2.5;
    clip.video_filters.push_back(video_filter::Ranged{3, 10, VideoFilterSpec(blur)});
    TrackSpec track;
    track.kind = TrackKind::VideoOnly;
    track.clips.push_back(clip);
    TimelineSpec spec;
    spec.tracks.push_back(track);
    spec.explicit_duration = 60;

    const std::string text = dump_timeline_spec(spec);
    EXPECT_NE(text.find("timeline.tracks[0].kind = VideoOnly\n"), std::string::npos) << text;
    EXPECT_NE(text.find("timeline.tracks[0].clips[0].source = Color\n"
                        "timeline.tracks[0].clips[0].source.Color.color = \"#ff0000\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("timeline.tracks[0].clips[0].opacity_curve = [0:0.5/1, 59:1/0]\n"), std::string::npos);
    EXPECT_NE(text.find("timeline.tracks[0].clips[0].video_filters[0].Ranged.filter.GaussianBlur.sigma = 2.5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("timeline.explicit_duration = 60\n"), std::string::npos);
    // Absent optionals print nothing.
    EXPECT_EQ(text.find("speed_curve"), std::string::npos);
    // Deterministic, and different for a changed value.
    EXPECT_EQ(text, dump_timeline_spec(spec));
    spec.tracks[0].clips[0].opacity = 0.25;
    EXPECT_NE(text, dump_timeline_spec(spec));
}

}  // namespace
}  // namespace tavik::test
