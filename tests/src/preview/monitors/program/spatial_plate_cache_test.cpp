// The two-entry plate cache, fed with cut frames: a repeat finds its plate,
// a third plate evicts the oldest, and the project's media files key it.

#include "preview/monitors/program/spatial_plate_cache.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "preview/monitors/program/spatial_plates.hpp"
#include "preview/monitors/program/spatial_sources.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::metal_preview::program::spatial_plate_cache {
namespace {

mlt::timeline::BgraFrame cut_frame(std::uint8_t value) {
    mlt::timeline::BgraFrame frame;
    frame.bytes.buffer().assign(4, value);
    frame.width = 1;
    frame.height = 1;
    frame.stride = 4;
    return frame;
}

struct Project {
    Project() {
        std::ofstream(dir.path() / "a.mp4") << "a";
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = (dir.path() / "a.mp4").string();
        media.push_back(item);
        sequences.push_back(test::one_clip_sequence({.media = item.id, .width = 64, .height = 36}));
    }
    PlateContext context(std::uint32_t frame) const {
        return {sequences, media, nullptr, frame, spatial_sources::program_options(false), false};
    }
    test::ScratchDir dir{"plate-cache"};
    std::vector<types::MediaItem> media;
    std::vector<types::Sequence> sequences;
};

TEST(PlateCache, TheTwoLatestPlatesAreKeptAndAThirdEvictsTheOldest) {
    Project p;
    const types::Sequence& plate = p.sequences[0];
    auto below = render_plate_cached(p.context(1), plate, spatial_plates::kBelowPlate, cut_frame(1));
    ASSERT_TRUE(below) << below.error();
    auto above = render_plate_cached(p.context(1), plate, spatial_plates::kAbovePlate, cut_frame(2));
    ASSERT_TRUE(above);
    EXPECT_EQ(cached_plate(p.context(1), plate, spatial_plates::kBelowPlate), *below);
    EXPECT_EQ(cached_plate(p.context(1), plate, spatial_plates::kAbovePlate), *above);
    // A repeat finds the plate and drops its cut.
    auto repeat = render_plate_cached(p.context(1), plate, spatial_plates::kBelowPlate, cut_frame(9));
    ASSERT_TRUE(repeat);
    EXPECT_EQ(*repeat, *below);
    // The revision counter is not part of the key.
    types::Sequence edited = plate;
    edited.version += 5;
    EXPECT_EQ(cached_plate(p.context(1), edited, spatial_plates::kBelowPlate), *below);

    ASSERT_TRUE(render_plate_cached(p.context(2), plate, spatial_plates::kBelowPlate, cut_frame(3)));
    EXPECT_EQ(cached_plate(p.context(1), plate, spatial_plates::kBelowPlate), nullptr);
    EXPECT_NE(cached_plate(p.context(1), plate, spatial_plates::kAbovePlate), nullptr);
    EXPECT_NE(cached_plate(p.context(2), plate, spatial_plates::kBelowPlate), nullptr);
}

TEST(PlateCache, AMediaFileThatChangesOrCannotBeStampedMisses) {
    Project p;
    const types::Sequence& plate = p.sequences[0];
    ASSERT_TRUE(render_plate_cached(p.context(7), plate, spatial_plates::kBelowPlate, cut_frame(1)));
    std::ofstream(p.media[0].file_path) << "rewritten";
    EXPECT_EQ(cached_plate(p.context(7), plate, spatial_plates::kBelowPlate), nullptr);

    p.media[0].file_path = (p.dir.path() / "missing.mp4").string();
    ASSERT_TRUE(render_plate_cached(p.context(8), plate, spatial_plates::kBelowPlate, cut_frame(1)));
    EXPECT_EQ(cached_plate(p.context(8), plate, spatial_plates::kBelowPlate), nullptr);
    // Without a cut frame or a runtime nothing can be rendered.
    EXPECT_EQ(render_plate_cached(p.context(8), plate, spatial_plates::kBelowPlate, std::nullopt).error(),
              "MLT runtime unavailable");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::spatial_plate_cache
