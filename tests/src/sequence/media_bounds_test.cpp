// Source ranges checked against their media before an edit: unknown length,
// still images, tolerances, trims by delta, slides, speed-ramp points.

#include "sequence/media_bounds.hpp"

#include <gtest/gtest.h>

#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::sequence {
namespace {

using namespace state::editor::clip_fixture;
using state::editor::clip_fixture::media;
using types::TrackType;

types::MediaItem media_item(int id, double duration, double fps = 30, std::string path = "/m/clip.mov") {
    types::MediaItem m;
    m.id = uid(id);
    m.file_path = std::move(path);
    m.media_info.duration = duration;
    m.media_info.fps = fps;
    m.media_info.width = 1920;
    m.media_info.height = 1080;
    m.media_info.has_audio = true;
    return m;
}

types::clip::Clip on(int media_id, types::clip::Clip c) {
    c.media_ref = uid(media_id);
    return c;
}

std::string outcome(const Result<void>& r) {
    if (r) return "ok";
    const auto* e = r.error().as<error_kind::EditRejected>();
    return e ? e->reason : r.error().to_string();
}

Time secs(double s) { return Time::from_rational(static_cast<std::int64_t>(s * 300300 + (s < 0 ? -0.5 : 0.5)), 300300); }

TEST(MediaRange, LimitsAndTolerances) {
    types::MediaItem still = media_item(2, 0.0, 0, "/m/photo.png");
    still.media_info.has_audio = false;
    const std::vector<types::MediaItem> media = {media_item(1, 10.0), still, media_item(3, 0.0)};
    const struct {
        int media;
        double in;
        double out;
        std::string expected;
    } cases[] = {
        {1, 0, 10, "ok"},
        {1, -0.00001, 1, "ok"},
        {1, -0.0001, 1, "Invalid media source range: -0.000..1.000"},
        {1, 2, 2, "Invalid media source range: 2.000..2.000"},
        {1, 0, 10.00001, "ok"},
        {1, 0, 10.001, "Media source range exceeds media duration: source_out=10.001s duration=10.000s"},
        {2, 0, 5.0, "ok"},  // a still counts as five seconds
        {2, 0, 5.001, "Media source range exceeds media duration: source_out=5.001s duration=5.000s"},
        {3, 4, 1, "ok"},    // unknown length passes anything
        {404, 4, 1, "ok"},  // unknown media passes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(outcome(validate_media_range(uid(c.media), secs(c.in), secs(c.out), media)), c.expected);
    }
}

class Bounds : public ::testing::Test {
protected:
    // V1: text [0,2), clip 1 [2,4) src [1,3), clip 2 [4,6) src [8,10) ; media 10 s
    types::Sequence s = state::editor::clip_fixture::sequence({track(10, TrackType::Video,
                                        {text(5, 10, sec(0), sec(2)), on(1, media(1, 10, sec(2), sec(4), sec(1))),
                                         on(1, media(2, 10, sec(4), sec(6), sec(8)))})});
    std::vector<types::MediaItem> items = {media_item(1, 10.0)};

    std::string check(edit::EditCommand c) { return outcome(validate_media_source_bounds(s, items, c)); }
};

TEST_F(Bounds, ByKind) {
    edit::AddClip add{};
    add.media_ref = uid(404);
    EXPECT_EQ(check(add), "Media not found in project: " + uid(404).to_string());
    add.media_ref = uid(1);
    add.source_in = sec(9);
    add.source_out = sec(11);
    EXPECT_EQ(check(add), "Media source range exceeds media duration: source_out=11.000s duration=10.000s");

    EXPECT_EQ(check(edit::ReplaceClipMedia{uid(2), uid(1), sec(9)}),
              "Media source range exceeds media duration: source_out=11.000s duration=10.000s");
    EXPECT_EQ(check(edit::TrimClipEnd{uid(2), sec(7), sec(11)}),
              "Media source range exceeds media duration: source_out=11.000s duration=10.000s");
    EXPECT_EQ(check(edit::TrimClipStart{uid(1), sec(1), sec(-1)}), "Invalid media source range: -1.000..3.000");
    EXPECT_EQ(check(edit::RippleTrimClipEnd{uid(2), sec(1)}),
              "Media source range exceeds media duration: source_out=11.000s duration=10.000s");
    EXPECT_EQ(check(edit::RippleTrimClipStart{uid(1), sec(-2)}), "Invalid media source range: -1.000..3.000");
    EXPECT_EQ(check(edit::SlipClip{uid(2), sec(1)}),
              "Media source range exceeds media duration: source_out=11.000s duration=10.000s");
    // The left clip is reported first.
    EXPECT_EQ(check(edit::RollingTrim{uid(1), uid(2), sec(8)}),
              "Media source range exceeds media duration: source_out=11.000s duration=10.000s");
    EXPECT_EQ(check(edit::RollingTrim{uid(1), uid(2), sec(2)}), "Invalid media source range: 10.000..10.000");
    edit::SetAudioSourceRange audio{uid(1), std::nullopt, sec(12)};
    EXPECT_EQ(check(audio), "Media source range exceeds media duration: source_out=12.000s duration=10.000s");
    // Kinds and clips not checked.
    EXPECT_EQ(check(edit::TrimClipEnd{uid(404), sec(7), sec(99)}), "ok");
    EXPECT_EQ(check(edit::MoveClip{uid(1), uid(10), sec(99)}), "ok");
}

TEST_F(Bounds, SlideChecksOnlyMediaNeighbours) {
    // Clip 1's previous neighbour is a text clip; only clip 2 is checked.
    EXPECT_EQ(check(edit::SlideClip{uid(1), sec(-9)}), "Invalid media source range: -1.000..10.000");
    EXPECT_EQ(check(edit::SlideClip{uid(1), sec(1)}), "ok");
    // Clip 2 has no next neighbour; its previous (clip 1) gets the delta on its out.
    EXPECT_EQ(check(edit::SlideClip{uid(2), sec(8)}),
              "Media source range exceeds media duration: source_out=11.000s duration=10.000s");
    EXPECT_EQ(check(edit::SlideClip{uid(2), sec(7)}), "ok");
}

TEST_F(Bounds, SpeedRampPoints) {
    const auto point = [](Time t) { return types::Keyframe<double>{t, 1.0, {}}; };
    const auto ramp = [&](std::vector<types::Keyframe<double>> points) {
        return check(edit::SetClipSpeedRamp{uid(1), std::move(points)});
    };
    EXPECT_EQ(ramp({}), "ok");
    EXPECT_EQ(ramp({point(Time::from_rational(1, 30)), point(sec(10))}), "ok");
    EXPECT_EQ(ramp({point(Time::from_rational(1, 60))}), "Speed ramp points must be source frame boundaries within the media");
    EXPECT_EQ(ramp({point(Time::from_rational(301, 30))}), "Speed ramp points must be source frame boundaries within the media");
    EXPECT_EQ(ramp({point(Time::from_rational(-1, 30))}), "Speed ramp points must be source frame boundaries within the media");
    EXPECT_EQ(check(edit::SetClipSpeedRamp{uid(5), {}}), "Speed ramp clip no longer exists");
    items[0].media_info.fps = 0;
    EXPECT_EQ(ramp({}), "Speed ramp requires a source video frame rate");
    items.clear();
    EXPECT_EQ(ramp({}), "Speed ramp source is missing");
}

}  // namespace
}  // namespace tavik::commands::sequence
