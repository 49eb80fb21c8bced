// Which captions the caption page paints at a frame, and the state it gets.

#include <gtest/gtest.h>

#include "fonts/html.hpp"
#include "html_engine/caption_page.hpp"
#include "support/scoped_env.hpp"
#include "types/caption/document.hpp"
#include "types/sequence.hpp"

namespace tavik::html_engine::captions {
namespace {

using types::Time;
namespace caption = types::caption;

types::clip::CaptionClip caption_clip(std::string text, Time in, Time out) {
    types::clip::CaptionClip c;
    c.id = utils::Uuid::v4();
    c.content = std::move(text);
    c.timeline_in = in;
    c.timeline_out = out;
    return c;
}

types::Track caption_track(std::vector<types::clip::CaptionClip> clips, bool visible = true,
                           types::TrackType type = types::TrackType::Caption) {
    types::Track t;
    t.id = utils::Uuid::v4();
    t.track_type = type;
    t.is_visible = visible;
    for (auto& c : clips) t.clips.emplace_back(std::move(c));
    return t;
}

std::vector<std::string> texts(const std::vector<CaptionPaint>& paints) {
    std::vector<std::string> out;
    for (const auto& p : paints) out.push_back(p.clip.content);
    return out;
}

class CaptionFrames : public ::testing::Test {
protected:
    types::Sequence sequence;
    void SetUp() override {
        sequence.width = 1920;
        sequence.height = 1080;
        sequence.fps = 30;
    }
    // The active document's active file, made on first use.
    caption::CaptionFile& file() {
        if (sequence.caption_documents.empty()) {
            sequence.caption_documents.push_back(caption::CaptionDocument::create("Captions"));
            sequence.active_caption_document_id = sequence.caption_documents[0].id;
        }
        auto& document = sequence.caption_documents[0];
        for (auto& f : document.files) {
            if (f.id == *document.active_file_id) return f;
        }
        throw std::logic_error("no active file");
    }
    caption::CaptionCue& cue(std::size_t layer, std::string text, Time start, Time end) {
        auto& layers = file().layers;
        while (layers.size() <= layer) layers.push_back(caption::CaptionLayer::create("Layer"));
        layers[layer].cues.push_back(caption::CaptionCue::create(start, end, std::move(text)));
        return layers[layer].cues.back();
    }
};

TEST(CaptionFrameIndex, NearestFrameHalvesUp) {
    struct Case {
        std::int64_t v;
        std::uint32_t s, num, den;
        std::optional<std::int64_t> frame;
    };
    const std::vector<Case> cases = {
        {1, 1, 30000, 1001, 30},
        {2, 1, 30000, 1001, 60},
        {1, 60, 30, 1, 1},    // half a frame rounds up
        {-1, 60, 30, 1, 0},   // so does minus half a frame
        {-3, 2, 1, 1, -1},    // -1.5 → -1
        {-5, 2, 1, 1, -2},
        {1, 0, 30, 1, std::nullopt},
        {1, 1, 30, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_index(c.v, c.s, c.num, c.den), c.frame) << c.v << "/" << c.s;
}

TEST_F(CaptionFrames, ClipsCoverTheirFramesEndExclusive) {
    sequence.tracks = {caption_track({caption_clip("A", {1, 1}, {2, 1})}),
                       caption_track({caption_clip("hidden", {0, 1}, {9, 1})}, false),
                       caption_track({caption_clip("audio", {0, 1}, {9, 1})}, true, types::TrackType::Audio)};
    const std::vector<std::pair<std::int64_t, std::size_t>> table = {{29, 0}, {30, 1}, {59, 1}, {60, 0}};
    for (const auto& [frame, count] : table) {
        EXPECT_EQ(captions_on_frame(sequence, 30000, 1001, frame).size(), count) << frame;
    }
}

TEST_F(CaptionFrames, CuesThatNeverShow) {
    cue(0, "   ", {0, 1}, {2, 1});
    cue(0, "comment", {0, 1}, {2, 1}).is_dialogue = false;
    cue(0, "empty span", {1, 1}, {1, 1});
    cue(0, "under half a frame", {100, 100}, {101, 100});  // frames 30 and 30 at 30 fps
    for (std::int64_t frame : {0, 15, 30, 59}) EXPECT_TRUE(captions_on_frame(sequence, 30, 1, frame).empty()) << frame;
    EXPECT_FALSE(first_frame_request(sequence, 30, 1, 640, 360).has_value());
    // A hidden layer's cue never shows either.
    cue(1, "hidden", {0, 1}, {1, 1});
    file().layers[1].visible = false;
    EXPECT_FALSE(first_frame_request(sequence, 30, 1, 640, 360).has_value());
}

TEST_F(CaptionFrames, PaintingOrder) {
    sequence.tracks = {caption_track({caption_clip("track", {0, 1}, {5, 1})})};
    cue(0, "late", {2, 1}, {4, 1});
    cue(0, "early", {1, 1}, {4, 1});
    cue(1, "top", {0, 1}, {4, 1});
    cue(2, "bottom", {0, 1}, {4, 1});
    file().layers[0].z_index = 1;
    file().layers[1].z_index = 2;
    file().layers[2].z_index = 0;
    EXPECT_EQ(texts(captions_on_frame(sequence, 30, 1, 90)),
              (std::vector<std::string>{"track", "bottom", "early", "late", "top"}));
}

TEST_F(CaptionFrames, OnlyMovingCaptionsKeepTheirTime) {
    auto still = caption_clip("still", {0, 1}, {5, 1});
    auto moving = caption_clip("moving", {0, 1}, {5, 1});
    types::Animated<types::Position> path;
    path.keyframes = {{Time{0, 1}, {}, {}}, {Time{5, 1}, {}, {}}};
    moving.position = path;
    auto animated = caption_clip("animated", {0, 1}, {5, 1});
    types::clip::TextMotion motion;
    motion.enter = types::clip::TextMotionStep{};
    animated.motion = motion;
    sequence.tracks = {caption_track({still, moving, animated})};
    cue(0, "{\\fad(200,200)}faded", {0, 1}, {5, 1});

    const auto paints = captions_on_frame(sequence, 30, 1, 45);
    ASSERT_EQ(texts(paints), (std::vector<std::string>{"still", "moving", "animated", "faded"}));
    EXPECT_EQ(paints[0].local, 0);
    EXPECT_EQ(paints[1].local, 1.5);
    EXPECT_EQ(paints[2].local, 1.5);
    EXPECT_EQ(paints[3].local, 0);
    // A still caption asks the same of the page on every frame.
    sequence.tracks = {caption_track({still})};
    EXPECT_EQ(computed_frame_request(sequence, 30, 1, 10, 640, 360), computed_frame_request(sequence, 30, 1, 100, 640, 360));
}

TEST_F(CaptionFrames, RequestState) {
    EXPECT_FALSE(page_request(1920, 1080, 640, 360, {}).has_value());
    sequence.tracks = {caption_track({caption_clip("A", {0, 1}, {5, 1})})};
    auto request = computed_frame_request(sequence, 30, 1, 0, 640, 360);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->width, 640u);
    EXPECT_EQ(request->height, 360u);
    const std::string prefix = "{\"fontCatalogRevision\":" + std::to_string(fonts::revision()) +
                               ",\"width\":640,\"height\":360,\"sequenceWidth\":1920,\"sequenceHeight\":1080,"
                               "\"captions\":[{\"clip\":{";
    EXPECT_TRUE(request->request.starts_with(prefix)) << request->request;
    EXPECT_TRUE(request->request.ends_with("},\"local\":0.0}]}")) << request->request;
    EXPECT_NE(request->request.find("\"timeline_in\":"), std::string::npos) << "the clip in its own snake_case form";
}

TEST_F(CaptionFrames, FirstFrameIsTheEarliestStart) {
    EXPECT_FALSE(first_frame_request(sequence, 30, 1, 640, 360).has_value());
    sequence.tracks = {caption_track({caption_clip("clip", {12, 1}, {14, 1})})};
    cue(0, "cue", {10, 1}, {11, 1});
    auto first = first_frame_request(sequence, 30, 1, 640, 360);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, computed_frame_request(sequence, 30, 1, 300, 640, 360));
    EXPECT_NE(first->request.find("\"cue\""), std::string::npos);
}

TEST_F(CaptionFrames, HeldCaptionIsPaintedApart) {
    sequence.tracks = {caption_track({caption_clip("clip", {0, 1}, {5, 1})})};
    cue(0, "other", {0, 1}, {5, 1});
    const caption::CaptionCue held = cue(0, "held", {0, 1}, {5, 1});

    const ShownCaptions split = shown_captions(sequence, 30, 1, 30, 640, 360, &held);
    EXPECT_FALSE(split.held_missing);
    ASSERT_TRUE(split.held && split.rest);
    EXPECT_NE(split.held->request.find("\"held\""), std::string::npos);
    EXPECT_EQ(split.held->request.find("\"other\""), std::string::npos);
    EXPECT_NE(split.rest->request.find("\"other\""), std::string::npos);
    EXPECT_EQ(split.rest->request.find("\"held\""), std::string::npos);

    // Edited since it was picked up: the whole frame, and the drag let go.
    file().layers[0].cues.back().text = "held, edited";
    const ShownCaptions stale = shown_captions(sequence, 30, 1, 30, 640, 360, &held);
    EXPECT_TRUE(stale.held_missing);
    EXPECT_FALSE(stale.held.has_value());
    EXPECT_EQ(stale.rest, computed_frame_request(sequence, 30, 1, 30, 640, 360));

    const ShownCaptions none = shown_captions(sequence, 30, 1, 30, 640, 360, nullptr);
    EXPECT_FALSE(none.held_missing);
    EXPECT_EQ(none.rest, stale.rest);
}

struct PageStandIn : CaptionPage {
    html_composition_frames::FrameResult paint(const CaptionFrameRequest&) override {
        return std::unexpected(html_composition_frames::FrameRenderError::not_running());
    }
};

TEST_F(CaptionFrames, SwitchAndInstalledPage) {
    EXPECT_FALSE(engine_draws_captions());
    install(std::make_shared<PageStandIn>());
    sequence.tracks = {caption_track({caption_clip("A", {0, 1}, {5, 1})})};
    // A page without requests of its own paints the computed ones.
    EXPECT_EQ(frame_request(sequence, 30, 1, 3, 64, 36), computed_frame_request(sequence, 30, 1, 3, 64, 36));
    {
        const test::ScopedEnv forced("TAVIK_CAPTIONS_CORETEXT", "");
        EXPECT_FALSE(engine_draws_captions());
    }
    EXPECT_TRUE(engine_draws_captions());
    install(nullptr);
    EXPECT_EQ(paint(CaptionFrameRequest{}).error(), html_composition_frames::FrameRenderError::not_running());
}

}  // namespace
}  // namespace tavik::html_engine::captions
