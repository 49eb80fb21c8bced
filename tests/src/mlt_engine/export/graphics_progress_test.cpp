// Graphics preparation progress: how many graphics an item prepares, how the
// baker's per-graphic reports fold into one fraction with repeats dropped,
// and the watch that carries them and the cancellation.

#include "mlt_engine/export/graphics_progress.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::export_::graphics_progress {
namespace {

types::MediaItem media(bool graphic) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.media_info.codec_video = graphic ? "html-composition" : "h264";
    return item;
}

types::clip::ClipItem uses(const types::MediaItem& item) {
    types::clip::Clip clip;
    clip.id = utils::Uuid::v4();
    clip.media_ref = item.id;
    return clip;
}

types::clip::ClipItem nests(const types::Sequence& sequence) {
    types::clip::NestedClip clip;
    clip.id = utils::Uuid::v4();
    clip.sequence_ref = sequence.id;
    return clip;
}

types::Sequence sequence_of(std::vector<types::clip::ClipItem> clips) {
    types::Sequence s;
    s.id = utils::Uuid::v4();
    types::Track track;
    track.clips = std::move(clips);
    s.tracks.push_back(std::move(track));
    return s;
}

TEST(GraphicCount, CountsDistinctGraphicsThroughNestingOnce) {
    const auto title = media(true);
    const auto lower_third = media(true);
    const auto footage = media(false);
    auto inner = sequence_of({uses(title), uses(lower_third)});
    auto middle = sequence_of({nests(inner), uses(title)});
    // A loop: the inner sequence nests the middle one again.
    inner.tracks[0].clips.push_back(nests(middle));

    types::export_::SequenceSnapshot snapshot;
    snapshot.sequence = sequence_of({uses(title), uses(title), uses(footage), nests(middle), nests(inner)});
    snapshot.sequences = {inner, middle};
    snapshot.media_items = {title, lower_third, footage};
    EXPECT_EQ(graphic_count(snapshot), 2U);

    types::export_::SequenceSnapshot plain;
    plain.sequence = sequence_of({uses(footage)});
    plain.media_items = {footage};
    EXPECT_EQ(graphic_count(plain), 0U);
}

TEST(GraphicsStep, FoldsReportsIntoOneFractionAndDropsRepeats) {
    Step step;
    const struct {
        const char* key;
        std::uint32_t done;
        std::uint32_t total;
        std::optional<GraphicsProgress> expected;
    } reports[] = {
        {"a", 0, 10, GraphicsProgress{0, 2, 0.0F}},
        {"a", 5, 10, GraphicsProgress{0, 2, 0.25F}},
        {"a", 5, 10, std::nullopt},
        {"a", 10, 10, GraphicsProgress{1, 2, 0.5F}},
        {"a", 10, 10, GraphicsProgress{1, 2, 0.5F}},
        {"b", 10, 10, GraphicsProgress{2, 2, 1.0F}},
        {"a", 0, 0, GraphicsProgress{1, 2, 0.5F}},
    };
    for (const auto& r : reports) {
        SCOPED_TRACE(std::string(r.key) + " " + std::to_string(r.done) + "/" + std::to_string(r.total));
        EXPECT_EQ(step.advance(r.key, r.done, r.total, 2), r.expected);
    }

    Step unexpected;
    EXPECT_EQ(unexpected.advance("a", 1, 2, 0), (GraphicsProgress{0, 1, 0.5F}));
    EXPECT_EQ(unexpected.advance("b", 1, 2, 0), (GraphicsProgress{1, 2, 0.75F})) << "the total grows with new keys";
    EXPECT_EQ(unexpected.advance("a", 1, 2, 0), (GraphicsProgress{0, 2, 0.25F})) << "sent again: the last report changed";
}

TEST(BakeWatch, EmitsGraphicsProgressAndReadsTheCancelFlag) {
    std::vector<ProgressReport> sent;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const auto watch = bake_watch([&](const ProgressReport& r) { sent.push_back(r); }, 1, flag);
    watch.progress("title", 1, 4);
    watch.progress("title", 1, 4);
    watch.progress("title", 4, 4);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], (ProgressReport{0.0F, 0, 1, GraphicsProgress{0, 1, 0.25F}}));
    EXPECT_EQ(sent[1], (ProgressReport{0.0F, 0, 1, GraphicsProgress{1, 1, 1.0F}}));
    EXPECT_FALSE(watch.cancelled());
    flag->store(true);
    EXPECT_TRUE(watch.cancelled());
}

}  // namespace
}  // namespace tavik::mlt_engine::export_::graphics_progress
