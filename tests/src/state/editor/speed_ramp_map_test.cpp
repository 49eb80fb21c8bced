#include "state/editor/speed_ramp_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavik::state::editor {
namespace {

using types::Keyframe;
using types::Time;
namespace easing = types::easing;

Time ms(std::int64_t n) { return Time::from_rational(n, 1000); }

Keyframe<double> point(Time t, double speed, types::EasingType e = easing::Linear{}) { return {t, speed, e}; }

std::string message_of(const TavikError& e) {
    const auto* r = e.as<error_kind::EditRejected>();
    return r ? r->reason : e.to_string();
}

// ---- against adaptive quadrature -------------------------------------------

// One ramp of tests/data/editor/speed_ramp_reference.txt (written by the
// script beside it with scipy's quad and brentq).
struct ReferenceCase {
    std::string name;
    std::vector<Keyframe<double>> points;
    std::vector<double> durations;
    std::vector<std::pair<double, double>> timeline_at;  // source, timeline
    std::vector<std::pair<double, double>> source_at;    // timeline, source
};

types::EasingType read_easing(std::istringstream& in) {
    std::string kind;
    in >> kind;
    if (kind == "linear") return easing::Linear{};
    if (kind == "hold") return easing::Hold{};
    if (kind == "easeIn") return easing::EaseIn{};
    if (kind == "easeOut") return easing::EaseOut{};
    if (kind == "easeInOut") return easing::EaseInOut{};
    easing::BezierCurve b;
    in >> b.x1 >> b.y1 >> b.x2 >> b.y2;
    EXPECT_EQ(kind, "bezierCurve");
    return b;
}

std::vector<ReferenceCase> reference_cases() {
    std::ifstream file(std::string(TAVIK_TEST_DATA_DIR) + "/editor/speed_ramp_reference.txt");
    EXPECT_TRUE(file.good());
    std::vector<ReferenceCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "case") {
            cases.emplace_back();
            in >> cases.back().name;
            continue;
        }
        auto& c = cases.back();
        if (tag == "point") {
            std::int64_t t = 0;
            double v = 0;
            in >> t >> v;
            c.points.push_back(point(ms(t), v, read_easing(in)));
        } else if (tag == "duration") {
            std::size_t i = 0;
            double d = 0;
            in >> i >> d;
            c.durations.push_back(d);
        } else {
            double a = 0;
            double b = 0;
            in >> a >> b;
            (tag == "timeline_at" ? c.timeline_at : c.source_at).emplace_back(a, b);
        }
    }
    return cases;
}

// Simpson's rule over 64 intervals is exact for the linear and hold
// segments and within a few 1e-7 of adaptive quadrature for the standard
// Bezier easings. The steep S-curve (0.9, 0, 0.1, 1) is where 64 intervals
// fall short: up to about 5e-5 of E(r) close to the end of a segment.
double tolerance_for(const std::string& name) { return name == "bezier_0.9_0.0_0.1_1.0" ? 1e-4 : 2e-6; }

TEST(SpeedRampMapReference, MatchesQuadratureForEveryEasing) {
    const auto cases = reference_cases();
    ASSERT_EQ(cases.size(), 8u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double kTolerance = tolerance_for(c.name);
        auto map = SpeedRampMap::create(c.points);
        ASSERT_TRUE(map.has_value()) << message_of(map.error());
        ASSERT_EQ(map->segments().size(), c.durations.size());
        for (std::size_t i = 0; i < c.durations.size(); ++i) {
            EXPECT_NEAR(map->segments()[i].duration, c.durations[i], kTolerance * c.durations[i]) << "segment " << i;
        }
        for (const auto& [source, timeline] : c.timeline_at) {
            EXPECT_NEAR(map->timeline_at(source), timeline, kTolerance * std::max(1.0, std::abs(timeline)))
                << "timeline_at " << source;
        }
        for (const auto& [timeline, source] : c.source_at) {
            EXPECT_NEAR(map->source_at(timeline), source, kTolerance * std::max(1.0, std::abs(source)))
                << "source_at " << timeline;
        }
    }
}

TEST(SpeedRampMapReference, LinearAndHoldAreExactUpToRounding) {
    for (const auto& c : reference_cases()) {
        if (c.name != "linear" && c.name != "hold") continue;
        SCOPED_TRACE(c.name);
        auto map = SpeedRampMap::create(c.points);
        ASSERT_TRUE(map.has_value());
        for (std::size_t i = 0; i < c.durations.size(); ++i) {
            EXPECT_NEAR(map->segments()[i].duration, c.durations[i], 1e-12);
        }
        for (const auto& [source, timeline] : c.timeline_at) EXPECT_NEAR(map->timeline_at(source), timeline, 1e-12);
        for (const auto& [timeline, source] : c.source_at) EXPECT_NEAR(map->source_at(timeline), source, 1e-12);
    }
}

TEST(SpeedRampMapReference, TimelineAndSourceAreInverses) {
    for (const auto& c : reference_cases()) {
        SCOPED_TRACE(c.name);
        auto map = SpeedRampMap::create(c.points);
        ASSERT_TRUE(map.has_value());
        for (double s = -1; s <= 9; s += 0.37) EXPECT_NEAR(map->source_at(map->timeline_at(s)), s, 1e-9) << s;
    }
}

// ---- building the map --------------------------------------------------------

TEST(SpeedRampMapCreate, RefusesBadPoints) {
    const auto ordered = "Speed ramp source points must be ordered with positive supported speeds";
    const auto bezier = "Speed ramp Bezier controls must stay between zero and one";
    struct Case {
        const char* name;
        std::vector<Keyframe<double>> points;
        const char* message;
    };
    const Case cases[] = {
        {"no points", {}, "Speed ramp needs at least two source points"},
        {"one point", {point(ms(0), 1)}, "Speed ramp needs at least two source points"},
        {"speed below the minimum", {point(ms(0), 1), point(ms(1000), 0.005)}, ordered},
        {"speed above the maximum", {point(ms(0), 25), point(ms(1000), 1)}, ordered},
        {"speed not a number", {point(ms(0), 1), point(ms(1000), NAN)}, ordered},
        {"same time twice", {point(ms(0), 1), point(ms(0), 1)}, ordered},
        {"time going back", {point(ms(500), 1), point(ms(400), 1)}, ordered},
        {"negative time", {point(ms(-1), 1), point(ms(400), 1)}, ordered},
        {"zero denominator", {point(Time{1, 0}, 1), point(ms(400), 1)}, ordered},
        {"Bezier y1 above one", {point(ms(0), 1, easing::BezierCurve{0.2, 1.2, 0.5, 1}), point(ms(1000), 1)}, bezier},
        {"Bezier x2 below zero", {point(ms(0), 1, easing::BezierCurve{0.2, 0.2, -0.1, 1}), point(ms(1000), 1)}, bezier},
        // Point by point: the first point's bad Bezier wins over the second's speed.
        {"first failure decides",
         {point(ms(0), 1, easing::BezierCurve{0.2, NAN, 0.5, 1}), point(ms(1000), 50)},
         bezier},
        {"speed checked before the easing of the same point",
         {point(ms(0), 50, easing::BezierCurve{2, 2, 2, 2}), point(ms(1000), 1)},
         ordered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = SpeedRampMap::create(c.points);
        ASSERT_FALSE(map.has_value());
        EXPECT_EQ(message_of(map.error()), c.message);
    }
    // The supported range includes both ends.
    EXPECT_TRUE(SpeedRampMap::create(std::vector{point(ms(0), kMinSpeed), point(ms(1000), kMaxSpeed)}).has_value());
}

TEST(SpeedRampMapCreate, SegmentsOfAConstantAndARisingRamp) {
    auto identity = SpeedRampMap::create(std::vector{point(ms(0), 1), point(ms(10000), 1)});
    ASSERT_TRUE(identity.has_value());
    for (double s : {0.0, 2.5, 7.25, 10.0}) EXPECT_NEAR(identity->timeline_at(s), s, 1e-12);

    auto rising = SpeedRampMap::create(std::vector{point(ms(0), 1), point(ms(10000), 2)});
    ASSERT_TRUE(rising.has_value());
    EXPECT_DOUBLE_EQ(rising->segments()[0].duration, 10 / 1.5);
    EXPECT_NEAR(rising->timeline_at(10), 10 / 1.5, 1e-12);
}

TEST(SpeedRampMapLookup, HoldPlaysAtTheFirstSpeedAndTheEndsExtrapolate) {
    auto map = SpeedRampMap::create(
        std::vector{point(ms(1000), 2, easing::Hold{}), point(ms(5000), 0.5, easing::EaseIn{}), point(ms(6000), 4)});
    ASSERT_TRUE(map.has_value());
    // Hold: 4 s of source at speed 2 take 2 s, evenly.
    EXPECT_DOUBLE_EQ(map->segments()[0].duration, 2.0);
    EXPECT_NEAR(map->timeline_at(2.0), 0.5, 1e-12);
    EXPECT_NEAR(map->source_at(1.5), 4.0, 1e-12);
    // Before the first point at its speed, after the last at the last one's.
    EXPECT_DOUBLE_EQ(map->timeline_at(0.0), -0.5);
    EXPECT_DOUBLE_EQ(map->source_at(-0.25), 0.5);
    const double end = map->segments()[1].timeline_start + map->segments()[1].duration;
    EXPECT_DOUBLE_EQ(map->timeline_at(8.0), end + 0.5);
    EXPECT_DOUBLE_EQ(map->source_at(end + 1), 10.0);
}

// ---- projection --------------------------------------------------------------

TEST(SpeedRampMapProjection, FramesPlayTheWindowExactly) {
    auto map = SpeedRampMap::create(std::vector{point(ms(0), 0.5, easing::EaseInOut{}), point(ms(4000), 3)});
    ASSERT_TRUE(map.has_value());
    const double fps = 25;
    const std::uint64_t n = 60;
    auto keys = map->project_on_grid(ms(500), ms(3500), n, false, fps);
    ASSERT_TRUE(keys.has_value());
    // Sampled per frame as a renderer would (linear between kept keys), the
    // frames add up to the 3 s of the window.
    double source = 0;
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = Time::from_frames(static_cast<std::int64_t>(i), fps).to_seconds();
        while (k + 1 < keys->size() && (*keys)[k + 1].time.to_seconds() <= t) ++k;
        double v = (*keys)[k].value;
        if (k + 1 < keys->size()) {
            const auto& a = (*keys)[k];
            const auto& b = (*keys)[k + 1];
            v = a.value + (b.value - a.value) * (t - a.time.to_seconds()) / (b.time.to_seconds() - a.time.to_seconds());
        }
        source += v / fps;
    }
    EXPECT_NEAR(source, 3.0, 1e-9);
    EXPECT_EQ(keys->front().time, Time{});
    for (const auto& key : *keys) EXPECT_TRUE(std::holds_alternative<easing::Linear>(key.easing));
}

TEST(SpeedRampMapProjection, ReversedGivesTheSameSpeedsBackwards) {
    auto map = SpeedRampMap::create(
        std::vector{point(ms(0), 1, easing::EaseOut{}), point(ms(2000), 4, easing::EaseIn{}), point(ms(3000), 2)});
    ASSERT_TRUE(map.has_value());
    const std::uint64_t n = 40;
    auto forward = map->project_on_grid(ms(0), ms(3000), n, false, 30);
    auto backward = map->project_on_grid(ms(0), ms(3000), n, true, 30);
    ASSERT_TRUE(forward.has_value());
    ASSERT_TRUE(backward.has_value());
    // Every frame is kept (the curve is not straight), so frame i of one is
    // frame n - 1 - i of the other.
    ASSERT_EQ(forward->size(), n);
    ASSERT_EQ(backward->size(), n);
    for (std::uint64_t i = 0; i < n; ++i) EXPECT_NEAR((*forward)[i].value, (*backward)[n - 1 - i].value, 1e-9) << i;
}

TEST(SpeedRampMapProjection, StraightRunsCollapse) {
    auto map = SpeedRampMap::create(std::vector{point(ms(0), 1), point(ms(10000), 1)});
    ASSERT_TRUE(map.has_value());
    auto keys = map->project_on_grid(ms(0), ms(10000), 250, false, 25);
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].time, Time{});
    EXPECT_EQ((*keys)[1].time, Time::from_rational(249, 25));
    EXPECT_NEAR((*keys)[0].value, 1.0, 1e-12);
    EXPECT_NEAR((*keys)[1].value, 1.0, 1e-12);
}

TEST(SpeedRampMapProjection, RefusesABrokenGridOrWindow) {
    auto map = SpeedRampMap::create(std::vector{point(ms(0), 1), point(ms(10000), 1)});
    ASSERT_TRUE(map.has_value());
    struct Case {
        const char* name;
        Time start;
        Time end;
        std::uint64_t frames;
        double fps;
    };
    const Case cases[] = {
        {"empty window", ms(1000), ms(1000), 10, 25},
        {"inverted window", ms(2000), ms(1000), 10, 25},
        {"window before zero", ms(-1), ms(1000), 10, 25},
        {"no frames", ms(0), ms(1000), 0, 25},
        {"zero rate", ms(0), ms(1000), 10, 0},
        {"rate not a number", ms(0), ms(1000), 10, NAN},
        {"infinite rate", ms(0), ms(1000), 10, INFINITY},
        {"broken time", Time{1, 0}, ms(1000), 10, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = map->project_on_grid(c.start, c.end, c.frames, false, c.fps);
        ASSERT_FALSE(keys.has_value());
        EXPECT_EQ(message_of(keys.error()), "Speed ramp output grid or source window is invalid");
    }
}

}  // namespace
}  // namespace tavik::state::editor
