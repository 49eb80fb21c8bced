// What an accepted edit of an HTML graphic did to its picture: the changed
// seconds of two renderings, carried through placements to the sequence,
// as text; and the report of an accepted `edit_project_file` on a window
// whose graphic a stand-in engine draws.

#include "agent/tools/picture_change.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "agent/tools/changes.hpp"
#include "agent/tools/dispatch.hpp"
#include "html_composition/frames.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::picture_change {
namespace {

using Json = nlohmann::json;
using state::editor::clip_fixture::uid;

Frames flat_frames(std::size_t n, std::uint8_t value) { return Frames(n, std::vector<std::uint8_t>(16, value)); }

TEST(PictureChange, ChangedFramesBecomeSeconds) {
    Frames before = flat_frames(60, 100);
    Frames after = before;
    for (std::size_t j = 45; j < 60; ++j) after[j][3] = 110;  // the last half second of two
    after[10][0] = 104;                                        // within 4: unchanged
    EXPECT_EQ(seconds(changed(before, after, 30), "of the graphic"), "1.50-2.00 s of the graphic");

    Frames longer = before;
    longer.push_back(std::vector<std::uint8_t>(16, 100));
    Frames odd = before;
    odd[0].clear();
    odd[1].clear();
    odd[5].pop_back();
    EXPECT_EQ(changed(before, longer, 30), (std::vector<Range>{{2.0, 61.0 / 30}}));
    const auto ranges = changed(before, odd, 30);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_DOUBLE_EQ(ranges[0].second, 2.0 / 30);
    EXPECT_DOUBLE_EQ(ranges[1].first, 5.0 / 30);
    EXPECT_EQ(seconds(changed(before, before, 30), "of the graphic"), "none");
}

TEST(PictureChange, OnTheTimelineThroughEachPlacement) {
    const std::vector<Range> moved = {{0.5, 1.5}};
    EXPECT_EQ(seconds(on_timeline(moved, {{{1, 3}, {10, 12}}}), "of the sequence"), "10.00-10.50 s of the sequence");
    // Twice as fast on the timeline, and a placement that misses the change.
    EXPECT_EQ(seconds(on_timeline(moved, {{{1, 3}, {20, 21}}, {{0, 1}, {4, 5}}, {{2, 3}, {0, 1}}}), "x"),
              "4.50-5.00, 20.00-20.25 s x");
    EXPECT_TRUE(on_timeline(moved, {}).empty());
}

// Draws every frame flat grey: `level` before `from` seconds, `after`
// from then on.
class FlatRenderer : public html_composition_frames::FrameRenderer {
public:
    std::atomic<double> from{1e9};
    std::atomic<bool> broken{false};
    html_composition_frames::FrameResult render(const std::filesystem::path&, const std::optional<std::string>&,
                                                double seconds) override {
        if (broken) return std::unexpected(html_composition_frames::FrameRenderError::failed("engine died"));
        html_composition_frames::HtmlFrame frame;
        frame.width = 8;
        frame.height = 8;
        const std::uint8_t v = seconds + 1e-9 >= from ? 200 : 60;
        frame.pixels.assign(8 * 8 * 4, v);
        for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
        return frame;
    }
    void invalidate(const std::filesystem::path&) override {}
};

class PictureReports : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({});
        html_composition_frames::install_renderer(renderer_);
        types::MediaItem graphic;
        graphic.id = uid(90);
        graphic.file_path = (root_ / "graphics" / "title.html").string();
        graphic.file_name = "title.html";
        graphic.media_info.codec_video = "html-composition";
        graphic.media_info.duration = 2;
        types::MediaItem other = graphic;
        other.id = uid(91);
        other.file_path = (root_ / "graphics" / "subtitle.html").string();
        other.media_info.codec_video = "h264";
        types::Sequence sequence;
        sequence.id = uid(40);
        sequence.fps = 25;
        types::Track v1;
        v1.id = uid(1);
        types::clip::Clip clip;
        clip.id = uid(11);
        clip.track_id = v1.id;
        clip.media_ref = graphic.id;
        clip.source_in = {1, 1};
        clip.source_out = {3, 1};
        clip.timeline_in = {10, 1};
        clip.timeline_out = {12, 1};
        v1.clips.push_back(clip);
        sequence.tracks = {v1};
        edit([&](types::ProjectState& p) {
            p.media_items = {other, graphic};
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    void TearDown() override { html_composition_frames::install_renderer(nullptr); }

    Json edit_file(std::string path) {
        changes::ApplyChangesRequest request;
        request.title = "Edit";
        request.changes = {{"edit_project_file", Json{{"path", std::move(path)}}}};
        auto applied = runtime::block_on(changes::apply_changes(app_, state_, std::move(request)));
        EXPECT_TRUE(applied) << applied.error().to_string();
        return applied ? Json::parse(applied->receipts.at(0).detail) : Json();
    }

    std::shared_ptr<FlatRenderer> renderer_ = std::make_shared<FlatRenderer>();
    double change_from_ = 1e9;
    ScopedToolRunner editor_{"edit_project_file", [this](ToolCall call) -> runtime::Task<ToolOutcome> {
                                 EXPECT_TRUE(call.staged_apply);
                                 renderer_->from = change_from_;
                                 co_return ToolOutcome{R"({"sha256":"ab"})", false};
                             }};
};

TEST_F(PictureReports, AnAcceptedGraphicEditTellsWhatChangedOnScreen) {
    change_from_ = 1.5;
    const Json result = edit_file("  graphics/title.html ");
    EXPECT_EQ(result["sha256"], "ab");
    ASSERT_TRUE(result.contains("picture")) << result.dump();
    EXPECT_EQ(result["picture"]["changed"], "1.50-2.00 s of the graphic");
    EXPECT_EQ(result["picture"]["read"], std::string(kReadNote));
    // Source 1..3 s shows at 10..12 s: the changed 1.5..2 s falls at 10.5..11.
    EXPECT_EQ(result["picture"]["in_sequence"], "10.50-11.00 s of the sequence");
    EXPECT_FALSE(result["picture"].contains("lurches"));
}

TEST_F(PictureReports, NoReportWithoutAGraphicOrWithoutFrames) {
    // Nothing changed on screen: "none" and no place on the sequence.
    const Json same = edit_file("title.html");
    EXPECT_EQ(same["picture"]["changed"], "none");
    EXPECT_FALSE(same["picture"].contains("in_sequence"));
    // Only part of a file name, only spaces, or a file that is no graphic.
    for (const char* path : {"itle.html", "   ", "graphics/subtitle.html"}) {
        EXPECT_FALSE(edit_file(path).contains("picture")) << path;
    }
    renderer_->broken = true;
    EXPECT_FALSE(edit_file("title.html").contains("picture"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::picture_change
