#include "corner_pin_pixels.hpp"
#include "gpu_effect.hpp"
#include "mlt-module/support/mlt_env.hpp"
#include "warp_stabilizer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

class GeometryFilters : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(48, 32);
        path_ = make_png("testsrc2=size=48x32", "geometry_source").string();
    }
    void TearDown() override { mlt_profile_close(profile_); }

    // The picture through `service` with `properties`, inside a graph.
    RgbaImage filtered(const char* service, const std::vector<std::pair<std::string, std::string>>& properties) {
        mlt_producer producer = mlt_factory_producer(profile_, "avformat", path_.c_str());
        mlt_filter filter = mlt_factory_filter(profile_, service, nullptr);
        EXPECT_NE(producer, nullptr);
        EXPECT_NE(filter, nullptr);
        if (producer == nullptr || filter == nullptr) {
            return {};
        }
        for (const auto& [name, value] : properties) {
            mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name.c_str(), value.c_str());
        }
        mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
        RgbaImage image = fetch_rgba(producer, 0);
        mlt_filter_close(filter);
        mlt_producer_close(producer);
        return image;
    }

    // Runs a descriptor's operation for `filter` on a fresh frame.
    int plan(const tavik_gpu_effect& effect, mlt_filter filter, tavik_gpu_op& op, int& active) {
        mlt_frame frame = mlt_frame_init(MLT_FILTER_SERVICE(filter));
        op = tavik_gpu_op{};
        active = 0;
        const int status = effect.operation(filter, frame, &op, &active);
        frames_.push_back(frame);
        return status;
    }
    void close_frames() {
        for (mlt_frame frame : frames_) {
            mlt_frame_close(frame);
        }
        frames_.clear();
    }

    mlt_profile profile_ = nullptr;
    std::string path_;
    std::vector<mlt_frame> frames_;
};

TEST_F(GeometryFilters, ServicesRenderTheirKernels) {
    const RgbaImage source = filtered("tavik.corner_pin", {});
    ASSERT_EQ(source.width, 48);
    const tavik_corner_pin_parameters block{0.1, 0.05, 0.95, 0.0, 0.0, 1.0, 0.9, 0.92};
    RgbaImage expected = source;
    ASSERT_EQ(tavik_corner_pin_rgba(expected.pixels.data(), 48, 32, 48 * 4, &block), 0);
    const RgbaImage pinned = filtered("tavik.corner_pin", {{"upper_left_x", "0.1"},
                                                           {"upper_left_y", "0.05"},
                                                           {"upper_right_x", "0.95"},
                                                           {"upper_right_y", "0"},
                                                           {"lower_right_x", "0.9"},
                                                           {"lower_right_y", "0.92"}});
    EXPECT_EQ(pinned.pixels, expected.pixels);
    const tavik_basic_3d_parameters card{15, -25, 140, 1};
    expected = source;
    ASSERT_EQ(tavik_basic_3d_rgba(expected.pixels.data(), 48, 32, 48 * 4, &card), 0);
    const RgbaImage turned =
        filtered("tavik.basic_3d", {{"tilt", "15"}, {"swivel", "-25"}, {"distance", "140"}, {"specular_highlight", "1"}});
    EXPECT_EQ(turned.pixels, expected.pixels);
    // Corners beyond -1..2 refuse the frame: MLT shows its fall-back picture.
    int error = 0;
    mlt_producer producer = mlt_factory_producer(profile_, "avformat", path_.c_str());
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.corner_pin", nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "lower_right_x", 2.5);
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
    const RgbaImage refused = fetch_rgba(producer, 0, &error);
    EXPECT_NE(refused.pixels, source.pixels);
    mlt_filter_close(filter);
    mlt_producer_close(producer);
}

TEST_F(GeometryFilters, PlanOperationsMatchTheWholeImageKernels) {
    std::vector<uint16_t> deep(48 * 32 * 4);
    for (size_t i = 0; i < deep.size(); ++i) {
        deep[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
        if (i % 4 == 3) {
            deep[i] = 65535;
        }
    }
    tavik_gpu_op op{};
    int active = 0;

    mlt_filter pin = mlt_factory_filter(profile_, "tavik.corner_pin", nullptr);
    ASSERT_EQ(plan(tavik_gpu_effect_corner_pin, pin, op, active), 0);
    EXPECT_EQ(op.kind, 24);
    EXPECT_EQ(active, 0); // identity corners
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(pin), "upper_left_x", 0.2);
    ASSERT_EQ(plan(tavik_gpu_effect_corner_pin, pin, op, active), 0);
    EXPECT_EQ(active, 1);
    std::vector<uint16_t> by_op = deep;
    std::vector<uint16_t> by_kernel = deep;
    ASSERT_EQ(tavik_gpu_effect_corner_pin.apply_cpu(by_op.data(), 48, 32, &op), 0);
    const tavik_corner_pin_parameters block{0.2, 0, 1, 0, 0, 1, 1, 1};
    ASSERT_EQ(tavik_corner_pin_rgba64(by_kernel.data(), 48, 32, 48 * 8, &block), 0);
    EXPECT_EQ(by_op, by_kernel);
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(pin), "edge_repeat", 2);
    EXPECT_EQ(plan(tavik_gpu_effect_corner_pin, pin, op, active), 1);

    mlt_filter card = mlt_factory_filter(profile_, "tavik.basic_3d", nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(card), "swivel", 30);
    ASSERT_EQ(plan(tavik_gpu_effect_basic_3d, card, op, active), 0);
    EXPECT_EQ(op.kind, 25);
    EXPECT_EQ(active, 1);
    by_op = deep;
    by_kernel = deep;
    ASSERT_EQ(tavik_gpu_effect_basic_3d.apply_cpu(by_op.data(), 48, 32, &op), 0);
    const tavik_basic_3d_parameters turned{0, 30, 100, 0};
    ASSERT_EQ(tavik_basic_3d_rgba64(by_kernel.data(), 48, 32, 48 * 8, &turned), 0);
    EXPECT_EQ(by_op, by_kernel);

    // The stabiliser's operation keeps its correction on the frame.
    mlt_filter warp = mlt_factory_filter(profile_, "tavik.warp_stabilizer", nullptr);
    EXPECT_EQ(plan(tavik_gpu_effect_warp_stabilizer, warp, op, active), 1);
    std::vector<double> grid;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            grid.push_back(c / 2.0 + (c == 1 && r == 1 ? 0.05 : 0.0));
            grid.push_back(r / 2.0);
        }
    }
    uint64_t size = 0;
    ASSERT_EQ(tavik_warp_mesh_table_size(1, 3, 3, &size), 0);
    std::vector<uint8_t> table(size);
    const double scale = 1.0;
    ASSERT_EQ(tavik_warp_mesh_table_write(table.data(), size, 0, grid.data(), &scale, 1, 3, 3), 0);
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(warp), "tavik.warp.table", table.data(), static_cast<int>(size),
                            nullptr, nullptr);
    ASSERT_EQ(plan(tavik_gpu_effect_warp_stabilizer, warp, op, active), 0);
    EXPECT_EQ(op.kind, 37);
    EXPECT_EQ(active, 1);
    by_op = deep;
    by_kernel = deep;
    ASSERT_EQ(tavik_gpu_effect_warp_stabilizer.apply_cpu(by_op.data(), 48, 32, &op), 0);
    ASSERT_EQ(tavik_warp_mesh_pixels_rgba64(by_kernel.data(), 48, 32, 48 * 8, grid.data(), 3, 3), 0);
    EXPECT_EQ(by_op, by_kernel);
    close_frames();
    mlt_filter_close(warp);
    mlt_filter_close(card);
    mlt_filter_close(pin);
}

} // namespace
} // namespace tavik::module::test
