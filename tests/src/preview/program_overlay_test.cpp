// The program overlay against a fake HTML engine host: which layers and
// captions are drawn at a time, Hold when a frame is missing, the documents
// asked to open and warm ahead, and the caption drag.

#include <gtest/gtest.h>

#include <mutex>

#include "preview/program_overlay.hpp"
#include "types/caption/cue.hpp"

namespace tavik::preview {
namespace {

GraphicsPlacement placed(std::string path, double start, double end, std::uint32_t order = 0) {
    return GraphicsPlacement{.path = std::move(path), .start = start, .end = end, .track = order};
}

std::shared_ptr<const OverlayFrame> frame_for(double time) {
    return std::make_shared<const OverlayFrame>(OverlayFrame{.pixels = {0, 0, 0, 0}, .time = time, .width = 1, .height = 1});
}

class FakeSource final : public ProgramOverlaySource {
public:
    std::shared_ptr<const OverlayFrame> frame_at(const std::string& path, const std::optional<std::string>&,
                                                 double local_time) override {
        std::lock_guard lock(mutex);
        if (missing == path) return nullptr;
        auto& cached = frames[{path, local_time + time_skew}];
        if (!cached) cached = frame_for(local_time + time_skew);
        return cached;
    }
    void prepare(const std::vector<std::string>& paths) override {
        std::lock_guard lock(mutex);
        prepared.push_back(paths);
    }
    void warm_entries(const std::vector<GraphicsPlacement>& placements, std::optional<double>) override {
        std::lock_guard lock(mutex);
        warmed.push_back(placements);
    }
    bool prepare_start(const std::vector<std::pair<GraphicsPlacement, double>>&, double) override { return true; }
    void invalidate(const std::string& path) override { invalidated.push_back(path); }
    bool rewrite_in_place(const std::string&, const graphic_edit::LiveRewrite&) override { return false; }
    std::shared_ptr<const OverlayFrame> caption_frame(const CaptionFrameRequest& request) override {
        return request.width == 0 ? nullptr : frame_for(0);
    }

    std::mutex mutex;
    std::map<std::pair<std::string, double>, std::shared_ptr<const OverlayFrame>> frames;
    std::vector<std::vector<std::string>> prepared;
    std::vector<std::vector<GraphicsPlacement>> warmed;
    std::vector<std::string> invalidated;
    std::optional<std::string> missing;
    double time_skew = 0;
};

struct Overlay {
    Overlay(std::vector<GraphicsPlacement> p = {}) : placements(std::move(p)) {
        overlay.set_program_sequence(utils::Uuid{});
        overlay.set_placements_provider([this](const utils::Uuid&) { return placements; });
        overlay.set_source(source);
    }
    std::vector<GraphicsPlacement> placements;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    ProgramOverlay overlay;
};

using Kind = OverlayDecision::Kind;

TEST(ProgramOverlay, WithoutASourceClearAndRightAfterOneHoldUntilARefresh) {
    ProgramOverlay bare;
    EXPECT_EQ(bare.resolve(true, 1).kind, Kind::Clear);
    EXPECT_EQ(bare.resolve(false, 1).kind, Kind::Clear);
    Overlay o({placed("a.html", 0, 5)});
    EXPECT_EQ(o.overlay.resolve(false, 1).kind, Kind::Hold);
    const OverlayDecision shown = o.overlay.resolve(true, 1);
    ASSERT_EQ(shown.kind, Kind::Show);
    // Re-presenting hands back the same shared frames.
    const OverlayDecision again = o.overlay.resolve(false, 1);
    ASSERT_EQ(again.kind, Kind::Show);
    EXPECT_EQ(again.layers, shown.layers);
}

TEST(ProgramOverlay, ActiveIsStartInclusiveEndExclusiveAndLayersStackByOrder) {
    Overlay o({placed("top.html", 2, 4, 5), placed("bottom.html", 1, 3, 1), placed("ended.html", 0, 2)});
    const OverlayDecision d = o.overlay.resolve(true, 2);
    ASSERT_EQ(d.kind, Kind::Show);
    ASSERT_EQ(d.layers.size(), 2u);
    EXPECT_EQ(d.layers[0].frame, o.source->frames.at({"bottom.html", 1.0}));
    EXPECT_EQ(d.layers[1].frame, o.source->frames.at({"top.html", 0.0}));
    EXPECT_EQ(o.overlay.resolve(true, 10).kind, Kind::Clear);
}

TEST(ProgramOverlay, AFrameOfAnotherTimeOrAMissingFrameHolds) {
    Overlay o({placed("a.html", 0, 5), placed("b.html", 0, 5)});
    o.source->time_skew = 2e-6;
    EXPECT_EQ(o.overlay.resolve(true, 1).kind, Kind::Hold);
    o.source->time_skew = 1e-6;
    EXPECT_EQ(o.overlay.resolve(true, 1.5).kind, Kind::Show);
    o.source->time_skew = 0;
    o.source->missing = "b.html";
    EXPECT_EQ(o.overlay.resolve(true, 2).kind, Kind::Hold);
}

TEST(ProgramOverlay, CandidatesReachPastTheHorizonOfThePlacementOpeningNext) {
    const std::vector<GraphicsPlacement> p{placed("soon.html", 11.5, 14), placed("later.html", 15, 16),
                                           placed("far.html", 30, 31)};
    EXPECT_EQ(opening_candidates(p, 10.0, false, false), (std::vector<std::string>{"soon.html", "later.html"}));
    EXPECT_EQ(opening_candidates(p, 10.0, false, true), (std::vector<std::string>{"soon.html"}));
    // Nothing active and nothing near: the two next openings, however far.
    const std::vector<GraphicsPlacement> distant{placed("x.html", 100, 101), placed("x.html", 90, 91),
                                                 placed("y.html", 200, 201), placed("z.html", 150, 151)};
    EXPECT_EQ(opening_candidates(distant, 0.0, false, false), (std::vector<std::string>{"x.html", "z.html"}));
    EXPECT_TRUE(opening_candidates(distant, 0.0, false, true).empty());
    // No time yet: every placement, one per document, at most two.
    EXPECT_EQ(opening_candidates(distant, std::nullopt, false, false), (std::vector<std::string>{"x.html", "z.html"}));
    // Entering soon skips documents already active and counts each once.
    const std::vector<GraphicsPlacement> mixed{placed("a.html", 0, 10), placed("a.html", 1, 3), placed("b.html", 1.5, 2),
                                               placed("b.html", 1.8, 2)};
    const auto entering = entering_soon(mixed, 1, false);
    ASSERT_EQ(entering.size(), 1u);
    EXPECT_EQ(entering[0].path, "b.html");
    EXPECT_EQ(entering[0].start, 1.5);
}

TEST(ProgramOverlay, SteadyPlaybackWarmsOnceAndARateChangeWarmsAgain) {
    Overlay o({placed("a.html", 0, 100), placed("next.html", 1.5, 5)});
    o.overlay.resolve(true, 0.0);
    o.overlay.resolve(true, 0.04);
    const std::size_t after_step = o.source->warmed.size();
    o.overlay.resolve(true, 0.08);
    o.overlay.resolve(true, 0.12);
    EXPECT_EQ(o.source->warmed.size(), after_step);
    o.overlay.resolve(true, 0.20);  // twice the rate
    EXPECT_EQ(o.source->warmed.size(), after_step + 1);
}

TEST(ProgramOverlay, CaptionsBusyHoldOnlyWhenCaptionsWereShown) {
    Overlay o({placed("a.html", 0, 5)});
    bool busy = false;
    bool caption = true;
    o.overlay.set_captions_provider([&](const utils::Uuid&, double, const CaptionDrag*) -> std::optional<ShownCaptions> {
        if (busy) return std::nullopt;
        ShownCaptions shown;
        if (caption) shown.primary = CaptionFrameRequest{"{}", 1, 1};
        return shown;
    });
    ASSERT_EQ(o.overlay.resolve(true, 1).layers.size(), 2u);  // graphic, caption above it
    busy = true;
    EXPECT_EQ(o.overlay.resolve(true, 1.1).kind, Kind::Hold);
    busy = false;
    caption = false;
    EXPECT_EQ(o.overlay.resolve(true, 1.2).layers.size(), 1u);
    busy = true;
    EXPECT_EQ(o.overlay.resolve(true, 1.3).layers.size(), 1u);  // none shown: layers without captions
}

TEST(ProgramOverlay, ACommittedDragIsReleasedAndDrawnWhereItLanded) {
    Overlay o;
    o.overlay.set_caption_drag(CaptionDrag{.cue = {}, .dx = 0.25f, .dy = -0.5f});
    bool committed = false;
    o.overlay.set_captions_provider([&](const utils::Uuid&, double, const CaptionDrag* drag) -> std::optional<ShownCaptions> {
        ShownCaptions shown;
        shown.primary = CaptionFrameRequest{"rest", 1, 1};
        if (drag && !committed) {
            shown.dragged = CaptionFrameRequest{"dragged", 1, 1};
        } else {
            shown.release_drag = drag != nullptr;
        }
        return shown;
    });
    const OverlayDecision dragging = o.overlay.resolve(true, 1);
    ASSERT_EQ(dragging.layers.size(), 2u);
    EXPECT_EQ(dragging.layers[1].drag_dx, 0.25f);
    EXPECT_EQ(dragging.layers[1].drag_dy, -0.5f);
    committed = true;
    const OverlayDecision released = o.overlay.resolve(true, 1.1);
    ASSERT_EQ(released.kind, Kind::Show);
    EXPECT_EQ(released.layers.size(), 1u);
    EXPECT_FALSE(o.overlay.caption_drag());
}

TEST(ProgramOverlay, ARewrittenDocumentIsInvalidatedAndForgotten) {
    Overlay o({placed("a.html", 0, 5)});
    ASSERT_EQ(o.overlay.resolve(true, 1).kind, Kind::Show);
    o.overlay.rewritten("a.html", std::nullopt);
    EXPECT_EQ(o.source->invalidated, (std::vector<std::string>{"a.html"}));
    EXPECT_EQ(o.overlay.resolve(false, 1).kind, Kind::Hold);
}

}  // namespace
}  // namespace tavik::preview
