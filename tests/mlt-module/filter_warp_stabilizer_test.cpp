#include "corner_pin_pixels.hpp"
#include "mlt-module/support/mlt_env.hpp"
#include "warp_stabilizer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr tavik_warp_projective_correction kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0};

struct Upstream {
    int width = 8;
    int height = 6;
    int error = 0;
    int asked_format = -1;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(8 * 6 * 4, 200);
};

int upstream_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto* upstream = static_cast<Upstream*>(mlt_frame_pop_service(frame));
    upstream->asked_format = *format;
    if (upstream->error != 0) {
        return upstream->error;
    }
    *image = upstream->pixels.data();
    *format = mlt_image_rgba;
    *width = upstream->width;
    *height = upstream->height;
    return 0;
}

std::vector<uint8_t> projective_table(const std::vector<tavik_warp_projective_correction>& corrections) {
    std::vector<uint8_t> table(48 + 88 * corrections.size());
    EXPECT_EQ(tavik_warp_table_write(table.data(), table.size(), 0, corrections.data(), corrections.size()), 0);
    return table;
}

std::vector<uint8_t> mesh_table(const std::vector<double>& grid, int cols, int rows) {
    uint64_t size = 0;
    EXPECT_EQ(tavik_warp_mesh_table_size(1, cols, rows, &size), 0);
    std::vector<uint8_t> table(size);
    const double scale = 1.0;
    EXPECT_EQ(tavik_warp_mesh_table_write(table.data(), size, 0, grid.data(), &scale, 1, cols, rows), 0);
    return table;
}

class WarpStabilizerFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        filter_ = mlt_factory_filter(profile_, "tavik.warp_stabilizer", nullptr);
        ASSERT_NE(filter_, nullptr);
    }
    void TearDown() override {
        mlt_filter_close(filter_);
        mlt_profile_close(profile_);
    }
    void attach(std::vector<uint8_t>& table) {
        mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter_), "tavik.warp.table", table.data(),
                                static_cast<int>(table.size()), nullptr, nullptr);
    }
    // Runs the filter's own image step; returns its status and the frame's
    // error code.
    int run(Upstream& upstream, std::string* error, int format = mlt_image_rgba, int position = 0) {
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_frame_set_position(frame, position);
        mlt_frame_push_service(frame, &upstream);
        mlt_frame_push_get_image(frame, upstream_get_image);
        frame = mlt_filter_process(filter_, frame);
        mlt_get_image get_image = mlt_frame_pop_get_image(frame);
        auto asked = static_cast<mlt_image_format>(format);
        int width = 0;
        int height = 0;
        uint8_t* pixels = nullptr;
        const int status = get_image(frame, &pixels, &asked, &width, &height, 0);
        const char* code = mlt_properties_get(MLT_FRAME_PROPERTIES(frame), "tavik.warp.error");
        *error = code != nullptr ? code : "";
        mlt_frame_close(frame);
        return status;
    }

    mlt_profile profile_ = nullptr;
    mlt_filter filter_ = nullptr;
};

TEST_F(WarpStabilizerFilter, EachFailureNamesItsCode) {
    tavik_warp_projective_correction edge_on = kIdentity;
    edge_on.h[6] = -1.0 + 1e-10; // w at (1, 0) is 1e-10
    tavik_warp_projective_correction stretched = kIdentity;
    stretched.h[0] = 30.0; // corners far beyond the extended range
    auto one_frame = projective_table({kIdentity});
    auto degenerate = projective_table({edge_on});
    auto too_wide = projective_table({stretched});
    tavik_warp_projective_correction shifted = kIdentity;
    shifted.h[2] = 0.1;
    auto moving = projective_table({shifted});
    std::vector<uint8_t> short_block(47, 0);
    struct Case {
        std::vector<uint8_t>* table;
        int position;
        int upstream_error;
        const char* code;
    };
    const Case cases[] = {
        {nullptr, 0, 0, "missing_table"},
        {&short_block, 0, 0, "malformed_table"},
        {&one_frame, 1, 0, "position_out_of_range"},
        {&degenerate, 0, 0, "invalid_geometry"},
        {&too_wide, 0, 0, "render_context"},
        {&moving, 0, -1, "source_image"},
    };
    for (const Case& c : cases) {
        if (c.table != nullptr) {
            attach(*c.table);
        }
        Upstream upstream;
        // MLT hides an upstream failure behind its fall-back picture; an
        // empty picture is what reaches the filter.
        if (c.upstream_error != 0) {
            upstream.width = 0;
        }
        std::string error;
        EXPECT_EQ(run(upstream, &error, mlt_image_rgba, c.position), 1) << c.code;
        EXPECT_EQ(error, c.code);
    }
}

TEST_F(WarpStabilizerFilter, IdentityPassesInTheCallersFormat) {
    auto projective = projective_table({kIdentity});
    std::vector<double> grid = {0, 0, 0.5, 0, 1, 0, 0, 1, 0.5, 1, 1, 1};
    auto mesh = mesh_table(grid, 3, 2);
    for (auto* table : {&projective, &mesh}) {
        attach(*table);
        Upstream upstream;
        std::string error;
        EXPECT_EQ(run(upstream, &error, mlt_image_yuv422), 0);
        EXPECT_EQ(upstream.asked_format, mlt_image_yuv422);
        EXPECT_EQ(error, "");
        EXPECT_EQ(upstream.pixels, std::vector<uint8_t>(8 * 6 * 4, 200));
    }
}

// A picture through the filter inside an MLT graph.
RgbaImage stabilised(mlt_profile profile, const std::string& path, std::vector<uint8_t>& table) {
    mlt_producer producer = mlt_factory_producer(profile, "avformat", path.c_str());
    mlt_filter filter = mlt_factory_filter(profile, "tavik.warp_stabilizer", nullptr);
    EXPECT_NE(producer, nullptr);
    EXPECT_NE(filter, nullptr);
    if (producer == nullptr || filter == nullptr) {
        return {};
    }
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter), "tavik.warp.table", table.data(),
                            static_cast<int>(table.size()), nullptr, nullptr);
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
    RgbaImage image = fetch_rgba(producer, 0);
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    return image;
}

TEST_F(WarpStabilizerFilter, ProjectiveCorrectionMatchesFfmpegPerspective) {
    const auto path = scratch_dir() / "stabilise_source.png";
    ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48 -vf gblur=sigma=1.5 "
                          "-frames:v 1 -pix_fmt rgb24 '" + path.string() + "'")
                  .status,
              0);
    // A slight rotation, zoom and keystone, as a stabiliser would correct.
    tavik_warp_projective_correction correction{{1.12, 0.03, -0.04, -0.02, 1.1, -0.02, 0.03, -0.02, 1.0}, 1.1};
    auto table = projective_table({correction});
    const RgbaImage ours = stabilised(profile_, path.string(), table);
    ASSERT_EQ(ours.width, 64);
    // The same corners, the images of the unit square's corners.
    const double* h = correction.h;
    double corners[8];
    const double unit[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        const double w = h[6] * unit[i][0] + h[7] * unit[i][1] + h[8];
        corners[i * 2] = (h[0] * unit[i][0] + h[1] * unit[i][1] + h[2]) / w * 64;
        corners[i * 2 + 1] = (h[3] * unit[i][0] + h[4] * unit[i][1] + h[5]) / w * 48;
    }
    char arguments[512];
    std::snprintf(arguments, sizeof arguments,
                  "perspective=x0=%.9f:y0=%.9f:x1=%.9f:y1=%.9f:x2=%.9f:y2=%.9f:x3=%.9f:y3=%.9f:sense=destination",
                  corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7]);
    const auto peer = run_command("ffmpeg -nostdin -loglevel error -i '" + path.string() + "' -vf format=gbrp," +
                                  arguments + ",format=rgba -frames:v 1 -f rawvideo -");
    ASSERT_EQ(peer.output.size(), 64u * 48 * 4);
    const RgbaImage theirs{64, 48, std::vector<uint8_t>(peer.output.begin(), peer.output.end())};
    // The correction zooms in, so the quad covers the whole frame.
    for (size_t i = 3; i < ours.pixels.size(); i += 4) {
        ASSERT_EQ(ours.pixels[i], 255) << i / 4;
    }
    EXPECT_GE(psnr_rgb(ours, theirs), 40.0);
}

TEST_F(WarpStabilizerFilter, MeshZoomEqualsTheProjectiveZoom) {
    const auto path = scratch_dir() / "mesh_source.png";
    ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 "
                          "-pix_fmt rgb24 '" + path.string() + "'")
                  .status,
              0);
    // Both zoom by 1.5 about the centre.
    std::vector<double> grid;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) {
            grid.push_back((c / 4.0 - 0.5) * 1.5 + 0.5);
            grid.push_back((r / 3.0 - 0.5) * 1.5 + 0.5);
        }
    }
    auto mesh = mesh_table(grid, 5, 4);
    auto projective = projective_table({{{1.5, 0, -0.25, 0, 1.5, -0.25, 0, 0, 1}, 1.5}});
    const RgbaImage by_mesh = stabilised(profile_, path.string(), mesh);
    const RgbaImage by_homography = stabilised(profile_, path.string(), projective);
    ASSERT_EQ(by_mesh.pixels.size(), 64u * 48 * 4);
    EXPECT_LE(max_rgb_difference(by_mesh, by_homography), 1);
}

TEST(WarpMeshPixels, OpaqueSourceKeepsItsBytesAndTransparencyStaysClean) {
    // A grid whose inner node moves along a whole-pixel diagonal still maps
    // every pixel centre outside the moved cells onto itself.
    std::vector<uint8_t> image(16 * 16 * 4);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i * 37) % 251);
    }
    const std::vector<uint8_t> original = image;
    std::vector<double> grid;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            grid.push_back(c / 4.0);
            grid.push_back(r / 4.0);
        }
    }
    grid[(2 * 5 + 2) * 2] += 1.0 / 16; // centre node one pixel right
    ASSERT_EQ(tavik_warp_mesh_pixels_rgba(image.data(), 16, 16, 16 * 4, grid.data(), 5, 5), 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool moved = x >= 4 && x < 12 && y >= 4 && y < 12;
            if (!moved) {
                ASSERT_EQ(std::memcmp(&image[(y * 16 + x) * 4], &original[(y * 16 + x) * 4], 4), 0) << x << "," << y;
            }
        }
    }
    // Opaque white beside transparent black: no dark fringe.
    std::vector<uint8_t> split(16 * 4 * 4, 0);
    for (int y = 0; y < 4; ++y) {
        std::memset(&split[y * 16 * 4], 255, 8 * 4);
    }
    std::vector<double> shifted = {0, 0, 0.53, 0, 1, 0, 0, 1, 0.53, 1, 1, 1};
    ASSERT_EQ(tavik_warp_mesh_pixels_rgba(split.data(), 16, 4, 16 * 4, shifted.data(), 3, 2), 0);
    for (int x = 0; x < 16; ++x) {
        const uint8_t* pixel = &split[(16 + x) * 4];
        if (pixel[3] != 0) {
            EXPECT_EQ(pixel[0], 255) << x;
        }
    }
    // Refusals: folded grid, identity grid, odd 16-bit stride.
    std::vector<double> folded = {0, 0, 1, 0, 0, 1, -0.5, 1};
    EXPECT_NE(tavik_warp_mesh_pixels_validate(folded.data(), 2, 2), 0);
    std::vector<double> identity = {0, 0, 1, 0, 0, 1, 1, 1};
    EXPECT_NE(tavik_warp_mesh_pixels_is_identity(identity.data(), 2, 2), 0);
    EXPECT_EQ(tavik_warp_mesh_pixel_context_new(image.data(), 16, 16, 64, 0, identity.data(), 2, 2), nullptr);
    EXPECT_EQ(tavik_warp_mesh_pixel_context_new(image.data(), 8, 16, 65, 1, shifted.data(), 3, 2), nullptr);
}

} // namespace
} // namespace tavik::module::test
