#include "preview/title_pins.hpp"

#include <gtest/gtest.h>

namespace tavik::preview {
namespace {

using types::clip::ResponsivePinReference;
using types::clip::TextClip;

// Two layers with fixed metrics; a third id is known but not measurable.
class TwoLayers final : public TitleLayerMeasure {
public:
    utils::Uuid child = utils::Uuid::v4(), parent = utils::Uuid::v4(), blank = utils::Uuid::v4();
    mutable double seen_time = -1;
    mutable std::uint32_t seen_width = 0, seen_height = 0;

    std::optional<LayerMetrics> measure(const TextClip&, const utils::Uuid& id, double clip_time, std::uint32_t width,
                                        std::uint32_t height) const override {
        seen_time = clip_time;
        seen_width = width;
        seen_height = height;
        if (id == child) return LayerMetrics{100, 200, 30, 40, 9, 9, 99};
        if (id == parent) return LayerMetrics{500, 600, 70, 80, 1.5, 0.5, -30};
        return std::nullopt;
    }
};

TEST(TitlePins, ReferenceIsTheChildsBoxThenTheParentsBoxScaleAndRotation) {
    TwoLayers measure;
    const auto* previous = install_title_layer_measure(&measure);
    EXPECT_EQ(previous, nullptr);
    const TextClip clip;
    EXPECT_EQ(capture_pin_reference(clip, measure.child, measure.parent, 1280, 720),
              (ResponsivePinReference{100, 200, 30, 40, 500, 600, 70, 80, 1.5, 0.5, -30}));
    EXPECT_EQ(measure.seen_time, 0.0);  // laid out at the clip's start
    EXPECT_EQ(measure.seen_width, 1280u);
    EXPECT_EQ(measure.seen_height, 720u);
    EXPECT_FALSE(capture_pin_reference(clip, measure.child, measure.blank, 1280, 720).has_value());
    EXPECT_FALSE(capture_pin_reference(clip, measure.blank, measure.parent, 1280, 720).has_value());
    EXPECT_EQ(install_title_layer_measure(nullptr), &measure);
}

TEST(TitlePins, NothingIsMeasurableUntilALayoutIsInstalled) {
    const TextClip clip;
    const auto id = utils::Uuid::v4();
    EXPECT_FALSE(title_layer_measure().measure(clip, id, 0, 1920, 1080).has_value());
    EXPECT_FALSE(capture_pin_reference(clip, id, utils::Uuid::v4(), 1920, 1080).has_value());
}

}  // namespace
}  // namespace tavik::preview
