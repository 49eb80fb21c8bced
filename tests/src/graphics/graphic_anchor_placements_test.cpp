#include "graphics/graphic_anchor_placements.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/graphics/graphic_anchor_test_support.hpp"
#include "types/project.hpp"

namespace tavik::graphic_anchor {
namespace {

namespace fs = std::filesystem;
using types::Time;
using types::clip::Clip;

Time at_tenth_ms(double secs) { return Time::from_rational(std::llround(secs * 10000), 10000); }

Clip media_clip(int clip, int media, double in, double out, double src_in) {
    Clip c;
    c.id = id(clip);
    c.media_ref = id(media);
    c.timeline_in = at_tenth_ms(in);
    c.timeline_out = at_tenth_ms(out);
    c.source_in = at_tenth_ms(src_in);
    c.source_out = at_tenth_ms(src_in + out - in);
    c.speed = types::Static<double>{1.0};
    return c;
}

Anchor clip_anchor(int clip, double secs) { return Anchor{Anchor::Kind::Clip, id(clip), secs, 0}; }

TEST(GraphicPlacements, BeatsAndSamplesInTheGraphicsOwnTime) {
    // The graphic plays its seconds 2..12 at timeline 10..20; the video under
    // it plays source 100.. from timeline 0.
    const Clip graphic = media_clip(1, 90, 10, 20, 2);
    const Clip video = media_clip(2, 50, 0, 30, 100);
    types::Sequence sequence;
    sequence.tracks.push_back(video_track({video}));
    sequence.tracks.push_back(video_track({graphic}));

    DocumentAnchors anchors;
    anchors.duration_secs = 8;
    anchors.width = 1920;
    anchors.height = 1080;
    anchors.beats = {{"rounded", clip_anchor(2, 113.0004)},  // local 5.0004
                     {"before", clip_anchor(2, 107.5)},      // local -0.5
                     {"at-end", clip_anchor(2, 116)},        // local 8 = the duration
                     {"gone", clip_anchor(7, 101)},          // clip deleted
                     {"twice", clip_anchor(2, 111)},
                     {"twice", clip_anchor(2, 112)}};        // the later wins
    anchors.tracked = {{"dot", id(2), {{112, 0.5, 0.25}, {200, 0.1, 0.1}, {112.5, 0.75, 1}}},
                       {"lost", id(2), {{500, 0.5, 0.5}}}};

    const PlacementState state = placement_state(sequence, graphic, anchors);
    EXPECT_EQ(state.beats, (std::map<std::string, double>{{"rounded", 5.0}, {"twice", 4.0}}));
    ASSERT_EQ(state.tracks.size(), 1u);
    EXPECT_EQ(state.tracks.at("dot"), (std::vector<Sample>{{4, 960, 270}, {4.5, 1440, 1080}}));
    EXPECT_EQ(state.to_page_json(),
              R"({"beats":{"rounded":5.0,"twice":4.0},"tracks":{"dot":[[4.0,960.0,270.0],[4.5,1440.0,1080.0]]}})");

    PlacementState beats_only;
    beats_only.beats["q\"uote"] = 0.25;
    EXPECT_EQ(beats_only.to_page_json(), R"({"beats":{"q\"uote":0.25}})");
    EXPECT_EQ(PlacementState{}.to_page_json(), std::nullopt);
}

TEST(GraphicPlacements, OnlyEnabledClipsOfOnlineGraphics) {
    const fs::path dir = fs::temp_directory_path() / ("tavik-placements-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "g.html";
    std::ofstream(file) << R"(<div data-composition-id data-width="100" data-height="50" data-duration="10">)"
                           R"(<b data-beat="hit" data-start="1" data-anchor="clip:00000000-0000-4000-8000-100000000002@3"></b></div>)";
    const fs::path plain = dir / "p.html";
    std::ofstream(plain) << R"(<div data-composition-id data-width="100" data-height="50" data-duration="10"></div>)";

    const auto item = [&](int n, const fs::path& path, std::string codec, bool offline) {
        types::MediaItem m;
        m.id = id(n);
        m.file_path = path.string();
        m.media_info.codec_video = std::move(codec);
        m.is_offline = offline;
        return m;
    };
    const std::vector<types::MediaItem> media = {item(90, file, "html-composition", false),
                                                 item(91, file, "html-composition", true),
                                                 item(92, file, "h264", false),
                                                 item(93, plain, "html-composition", false)};
    Clip off = media_clip(12, 90, 0, 5, 0);
    off.is_enabled = false;
    types::Sequence sequence;
    sequence.tracks.push_back(video_track({media_clip(2, 50, 0, 10, 0)}));
    sequence.tracks.push_back(video_track({media_clip(11, 90, 0, 5, 0), off, media_clip(13, 91, 0, 5, 0),
                                           media_clip(14, 92, 0, 5, 0), media_clip(15, 93, 0, 5, 0),
                                           media_clip(10, 90, 1, 5, 0)}));
    const auto states = sequence_states(sequence, media);
    ASSERT_EQ(states.size(), 2u);
    // Ascending clip ids, whatever the order on the track.
    EXPECT_EQ(states.begin()->first, id(10).to_string());
    EXPECT_EQ(states.begin()->second.beats.at("hit"), 2.0);
    EXPECT_EQ(std::next(states.begin())->first, id(11).to_string());
    EXPECT_EQ(std::next(states.begin())->second.beats.at("hit"), 3.0);
    EXPECT_TRUE(sequence_states(types::Sequence{}, media).empty());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavik::graphic_anchor
