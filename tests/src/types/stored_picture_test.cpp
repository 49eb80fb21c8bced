#include "types/stored_picture.hpp"

#include <gtest/gtest.h>

namespace tavik::types {
namespace {

// A phone clip shown 1080 × 1920: a quarter turn stores it landscape, any
// other orientation stores it as shown.
TEST(StoredPicture, AQuarterTurnStoresThePictureTheOtherWayRound) {
    struct Case {
        std::int16_t rotation;
        bool flip;
        bool quarter;
        utils::media_geometry::Dimensions stored;
    };
    const Case cases[] = {
        {0, false, false, {1080, 1920}},  {0, true, false, {1080, 1920}},   {90, false, true, {1920, 1080}},
        {180, false, false, {1080, 1920}}, {270, true, true, {1920, 1080}},
        // Not an orientation the orientation filter takes: the size stays as shown.
        {-90, false, false, {1080, 1920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        MediaItem item;
        item.media_info.width = 1080;
        item.media_info.height = 1920;
        item.display_rotation_degrees = c.rotation;
        item.display_flip_horizontal = c.flip;
        EXPECT_EQ(quarter_turned(item), c.quarter);
        EXPECT_EQ(stored_picture_size(item), c.stored);
    }
}

}  // namespace
}  // namespace tavik::types
