// Transform drag previews through the dispatcher: every refusal of the
// preparation with its text, the move's offsets and timings, and an
// activation that succeeds only while the monitor still shows the baseline.

#include "commands/metal_preview/program/spatial_preview.hpp"

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "preview/presented_layer.hpp"
#include "preview/scheduler_types.hpp"
#include "src/preview/fake_view_host.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::metal_preview::program::spatial_preview {
namespace {

using nlohmann::json;

constexpr const char* kClip = "00000000-0000-4000-8000-0000000000d1";
constexpr const char* kSequence = "00000000-0000-4000-8000-0000000000b1";

types::clip::Clip& clip_of(types::Sequence& s, std::size_t track = 0) {
    return *s.tracks[track].clips[0].get_if<types::clip::Clip>();
}

// A 25 fps sequence whose clip shows [0, 1) of a 640 × 360 media item on
// V1, and a second clip on V2 at [1, 2).
struct Drag {
    Drag() {
        std::ofstream(dir.path() / "clip.mp4") << "media";
        media.id = utils::Uuid::v4();
        media.file_path = (dir.path() / "clip.mp4").string();
        media.media_info.width = 640;
        media.media_info.height = 360;
        sequence = test::one_clip_sequence({.media = media.id, .width = 1280, .height = 720});
        types::Track later = sequence.tracks[0];
        later.id = utils::Uuid::v4();
        clip_of(sequence).id = *utils::Uuid::parse(kClip);
        auto& other = *later.clips[0].get_if<types::clip::Clip>();
        other.id = utils::Uuid::v4();
        other.timeline_in = {1, 1};
        other.timeline_out = {2, 1};
        sequence.tracks.push_back(std::move(later));
    }

    // Runs the preparation through the dispatcher; the answer as shown.
    std::string prepare(json args, const std::function<void(preview::MetalPreviewState&)>& before = {}) {
        types::ProjectState project;
        project.sequences.push_back(sequence);
        project.media_items.push_back(media);
        preview::testing::RenderFixture f;
        if (before) before(*f.state);
        ipc::testing::FakeApp app;
        app.managed().manage(f.state);
        auto sessions = std::make_shared<state::ProjectSessions>(state::app::AppState::create(std::move(project), 10));
        app.managed().manage<ipc::ProjectSessionsView>(sessions);
        ipc::CommandDispatcher dispatcher;
        EXPECT_TRUE(register_commands(dispatcher));
        json body = {{"sequenceId", kSequence}, {"timeSecs", 0.5}, {"clipId", kClip}};
        body.update(args);
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("prepare_program_spatial_baseline", body, "main", &app, r)));
        return ipc::testing::show(r.wait());
    }
    // The refusal's reason, or the whole answer when it is none.
    std::string reason(json args = json::object(), const std::function<void(preview::MetalPreviewState&)>& before = {}) {
        const std::string answer = prepare(std::move(args), before);
        if (!answer.starts_with("json:")) return answer;
        const json reply = json::parse(answer.substr(5));
        EXPECT_EQ(reply["ready"], false);
        EXPECT_EQ(reply["baselineId"], 0);
        EXPECT_EQ(reply["renderMs"], 0);
        EXPECT_EQ(reply["uploadMs"], 0);
        return reply["reason"].is_string() ? reply["reason"].get<std::string>() : answer;
    }

    test::ScratchDir dir{"spatial-preview"};
    types::MediaItem media;
    types::Sequence sequence;
};

// No MLT runtime is installed in this test program: a drag that passes
// every check stops there.
constexpr const char* kPassed = "MLT runtime unavailable";

TEST(PrepareSpatialBaseline, EveryRefusalWithItsText) {
    struct Case {
        const char* name;
        std::function<void(Drag&)> change;
        json args;
        std::string reason;
    };
    const auto effect = types::VideoEffect{utils::Uuid::v4(), true, types::effect_kind::Mosaic{}, std::nullopt, {}};
    std::vector<Case> cases = {
        {"plain drag", {}, json::object(), kPassed},
        {"minus zero", {}, {{"timeSecs", -0.0}}, kPassed},
        {"negative", {}, {{"timeSecs", -0.001}}, "invalid time"},
        {"unknown sequence", {}, {{"sequenceId", utils::Uuid::v4().to_string()}}, "sequence not found"},
        {"unknown clip", {}, {{"clipId", utils::Uuid::v4().to_string()}}, "clip not found"},
        {"disabled", [](Drag& d) { clip_of(d.sequence).is_enabled = false; }, json::object(), "selected clip is not active"},
        {"hidden track", [](Drag& d) { d.sequence.tracks[0].is_visible = false; }, json::object(), "selected clip is not active"},
        {"at timeline_out", {}, {{"timeSecs", 1.0}}, "selected clip is not active"},
        {"past the end: last frame", {}, {{"timeSecs", 99.0}}, "selected clip is not active"},
        {"half opacity", [](Drag& d) { clip_of(d.sequence).opacity = types::Static<double>{0.5}; }, json::object(),
         "clip is not an opaque normal layer"},
        {"nearly opaque", [](Drag& d) { clip_of(d.sequence).opacity = types::Static<double>{0.99995}; }, json::object(), kPassed},
        {"multiply", [](Drag& d) { clip_of(d.sequence).blend_mode = types::clip::BlendMode::Multiply; }, json::object(),
         "clip is not an opaque normal layer"},
        {"effect", [&](Drag& d) { clip_of(d.sequence).effects.push_back(effect); }, json::object(), "clip has video effects"},
        {"disabled effect", [&](Drag& d) { auto e = effect; e.enabled = false; clip_of(d.sequence).effects.push_back(e); },
         json::object(), kPassed},
        {"colour", [](Drag& d) { clip_of(d.sequence).color_ops.exposure = types::Static<double>{1.0}; }, json::object(),
         "clip has color operations"},
        {"clip below", [](Drag& d) { auto& c = clip_of(d.sequence, 1); c.timeline_in = {0, 1}; c.timeline_out = {1, 1};
                                     std::swap(d.sequence.tracks[0], d.sequence.tracks[1]); },
         json::object(), "multi-layer drags are not verified on macOS"},
        {"blended clip above", [](Drag& d) { auto& c = clip_of(d.sequence, 1); c.timeline_in = {0, 1};
                                             c.blend_mode = types::clip::BlendMode::Screen; },
         json::object(), "a blended layer above the dragged clip"},
        {"media gone", [](Drag& d) { d.media.id = utils::Uuid::v4(); }, json::object(), "active layer is not media"},
        {"anamorphic sequence", [](Drag& d) { d.sequence.pixel_aspect_ratio = 1.5f; }, json::object(),
         "source baseline requires square pixels"},
        {"offline media", [](Drag& d) { d.media.is_offline = true; }, json::object(), "source raster unavailable"},
    };
    for (Case& c : cases) {
        Drag d;
        if (c.change) c.change(d);
        EXPECT_EQ(d.reason(c.args), c.reason) << c.name;
    }
}

TEST(PrepareSpatialBaseline, PlayingMalformedIdsAndUnsendableTimes) {
    Drag d;
    EXPECT_EQ(d.reason(json::object(), [](preview::MetalPreviewState& s) { s.scheduler().set_mode(preview::PreviewMode::playback(1)); }),
              "playing");
    EXPECT_TRUE(d.prepare({{"sequenceId", "nope"}}).starts_with("error:"));
    EXPECT_TRUE(d.prepare({{"clipId", "nope"}}).starts_with("error:"));
    EXPECT_TRUE(d.prepare({{"chromeExtent", {1}}}).starts_with("error:"));

    // NaN and infinity never come as JSON; the function refuses them alike.
    preview::testing::RenderFixture f;
    for (const double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        PrepareSpatialBaseline request{kSequence, t, kClip};
        auto reply = runtime::block_on(prepare_program_spatial_baseline(nullptr, nullptr, f.state, request));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->reason, "invalid time");
    }
}

TEST(SpatialDelta, OffsetsAreFractionsOfTheSequenceClampedAndZeroWithoutASize) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float dx, dy;
        std::uint32_t w, h;
        preview::DragDelta delta;
    };
    for (const Case& c : {Case{480, -180, 1920, 1080, {0.25f, -1.0f / 6}}, Case{100000, -100000, 1920, 1080, {8, -8}},
                          Case{50, 50, 0, 100, {0, 0.5f}}, Case{inf, std::nanf(""), 10, 10, {0, 0}}}) {
        const preview::DragDelta delta = normalised_delta(c.dx, c.dy, c.w, c.h);
        EXPECT_FLOAT_EQ(delta.x, c.delta.x);
        EXPECT_FLOAT_EQ(delta.y, c.delta.y);
    }
    EXPECT_EQ(input_to_present_ms(std::nullopt, 3.5), 3.5);
    EXPECT_EQ(input_to_present_ms(0.0, 3.5), 3.5);
    EXPECT_EQ(input_to_present_ms(-5.0, 3.5), 3.5);
    EXPECT_EQ(input_to_present_ms(1e15, 3.5), 0);  // an input in the future
    EXPECT_GT(input_to_present_ms(1.0, 3.5), 1e12);
}

TEST(SpatialDelta, DescriptorFramesOnTheirOwnGrid) {
    preview::descriptor::FrameDescriptor d;
    d.canvas.fps_num = 25;
    d.canvas.fps_den = 1;
    d.time_ticks = 4800 * 7 + 10;
    EXPECT_EQ(descriptor_frame_index(d), 7u);
    d.time_ticks = -100;
    EXPECT_EQ(descriptor_frame_index(d), 0u);
    // 120000 × 1001 ÷ 30000 = 4004 ticks.
    d.canvas = {0, 0, 30000, 1001};
    d.time_ticks = 4004 * 3;
    EXPECT_EQ(descriptor_frame_index(d), 3u);
    // 7 fps has no whole tick count per frame.
    d.canvas = {0, 0, 7, 1};
    d.time_ticks = 120000;
    EXPECT_EQ(descriptor_frame_index(d), 0u);
}

// A stored baseline the monitor shows: the latest descriptor is its own.
struct Stored : preview::testing::RenderFixture {
    Stored() {
        state->scheduler().set_mode(preview::PreviewMode::scrub());
        preview::PaintRequest request;
        request.descriptor.content_hash = 77;
        request.mode = preview::PreviewMode::scrub();
        EXPECT_TRUE(state->scheduler().submit(std::move(request)).accepted());
        inline_app.managed().manage(state);
        EXPECT_TRUE(register_commands(dispatcher));
    }
    std::uint64_t store(std::uint64_t identity) {
        preview::SpatialBaselineInput in;
        in.frame = {layer, 8, 4};
        in.compose_size = {8, 4};
        in.placement.sequence_size = {8, 4};
        in.chrome = preview::DragChromeSpec{{{1, 1}, {7, 1}, {7, 3}, {1, 3}}, {4, 2}, {4, 0}};
        in.validity.descriptor_identity = identity;
        in.validity.surface_epoch = state->scheduler().surface_epoch.load();
        return state->store_program_spatial_baseline(in).value_or(0);
    }
    json call(const std::string& command, json args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, std::move(args), "main", &inline_app, r)));
        const std::string shown = ipc::testing::show(r.wait());
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
    }
    // Activates through the dispatcher, standing in for the widget's paint
    // clock: the first picture's watch is answered `on_screen` (or never).
    json activate(std::uint64_t id, std::optional<bool> on_screen) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("activate_program_spatial_baseline",
                                                              json{{"baselineId", id}}, "main", &inline_app, r)));
        std::uint64_t key = 0;
        state->with_inner([&](preview::MetalPreviewInner& inner) { key = inner.program.view.presentation_key(); });
        for (int i = 0; on_screen && i < 400; ++i) {
            if (auto completion = preview::presentation::take(key)) {
                completion->presented(*on_screen);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string shown = ipc::testing::show(r.wait());
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json(shown);
    }
    ipc::testing::FakeApp inline_app;  // main-thread work runs at once
    ipc::CommandDispatcher dispatcher;
    std::vector<std::uint8_t> layer = preview::testing::solid_bgra(8, 4, {0, 0, 255, 255});
};

TEST(SpatialActivation, ConfirmedOnScreenThenMovedUntilReleased) {
    Stored s;
    const std::uint64_t id = s.store(77);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(s.activate(id, true), true);
    const json moved = s.call("preview_program_spatial_delta", {{"baselineId", id}, {"deltaXPx", 2}, {"deltaYPx", 0},
                                                               {"sequenceWidth", 8}, {"sequenceHeight", 4}});
    EXPECT_EQ(moved["presented"], true);
    EXPECT_EQ(moved["inputToPresentMs"], moved["nativeMs"]);
    const std::vector<std::string> keys = {"presented", "nativeMs", "inputToPresentMs", "lockWaitMs", "renderMs"};
    std::vector<std::string> seen;
    for (auto it = moved.begin(); it != moved.end(); ++it) seen.push_back(it.key());
    std::ranges::sort(seen);
    auto sorted = keys;
    std::ranges::sort(sorted);
    EXPECT_EQ(seen, sorted);

    s.state->release_program_spatial_baseline(id);
    EXPECT_EQ(s.call("preview_program_spatial_delta", {{"baselineId", id}, {"deltaXPx", 1}, {"deltaYPx", 0},
                                                       {"sequenceWidth", 8}, {"sequenceHeight", 4}})["presented"],
              false);
}

TEST(SpatialActivation, ABaselineTheMonitorNoLongerShowsIsReleased) {
    Stored s;
    // Made for another Program frame than the one on screen.
    const auto gone = [&] {
        bool empty = false;
        s.state->with_inner([&](preview::MetalPreviewInner& inner) { empty = inner.spatial_baselines.empty(); });
        return empty;
    };
    const std::uint64_t stale = s.store(78);
    EXPECT_EQ(s.activate(stale, std::nullopt), false);
    EXPECT_TRUE(gone());
    EXPECT_EQ(s.activate(12345, std::nullopt), false);

    // A picture never confirmed within 2 seconds: false, and the baseline is gone.
    const std::uint64_t unseen = s.store(77);
    EXPECT_EQ(s.activate(unseen, std::nullopt), false);
    EXPECT_TRUE(gone());
    EXPECT_EQ(s.call("preview_program_spatial_delta", {{"baselineId", unseen}, {"deltaXPx", 1}, {"deltaYPx", 0},
                                                       {"sequenceWidth", 8}, {"sequenceHeight", 4}})["presented"],
              false);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::spatial_preview
