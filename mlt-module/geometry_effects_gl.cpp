#include "geometry_effects_gl.hpp"

#include "corner_pin_pixels.hpp"
#include "magnify_pixels.hpp"
#include "ultra_key_pixels.hpp"
#include "warp_stabilizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tavik {

static_assert(offsetof(CornerPinParams, renderable) == 216 && sizeof(CornerPinParams) == 248);
static_assert(offsetof(Basic3dSpecularParams, width) == 32 && sizeof(Basic3dSpecularParams) == 40);
static_assert(offsetof(MagnifyParams, square) == 48 && sizeof(MagnifyParams) == 76);
static_assert(offsetof(MirrorLineParams, width) == 40 && sizeof(MirrorLineParams) == 48);
static_assert(offsetof(PrimariesUniformGammaParams, luma) == 112 && offsetof(PrimariesUniformGammaParams, rows) == 624 &&
              sizeof(PrimariesUniformGammaParams) == 656);
static_assert(offsetof(UltraKeyParams, taps) == 256 && sizeof(UltraKeyParams) == 288);
// The kernels read the context's derived values as one run of doubles.
static_assert(offsetof(tavik_ultra_key_context, luminance_scale) - offsetof(tavik_ultra_key_context, choke_radius) ==
              22 * sizeof(double));
static_assert(offsetof(WarpMeshParams, tile) == 8 && sizeof(WarpMeshParams) == 20);
// The kernel reads the geometry's 25 doubles as one run.
static_assert(offsetof(tavik_corner_pin_geometry, edge_half_pixel) + 4 * sizeof(double) -
                  offsetof(tavik_corner_pin_geometry, inverse_x) ==
              25 * sizeof(double));

namespace {

void put_double(uint32_t* words, double value) { std::memcpy(words, &value, sizeof value); }

constexpr uint32_t kMeshTile = 32;
constexpr uint32_t kIndexRow = 4096;

// The corner pin of a valid block; identity corners leave the picture as it is.
bool encode_corners(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                    const tavik_corner_pin_parameters& block, int edge_repeat) {
    if (tavik_corner_pin_is_identity(&block) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    tavik_corner_pin_geometry geometry{};
    tavik_corner_pin_geometry_prepare(&block, static_cast<int>(input->width), static_cast<int>(input->height),
                                      edge_repeat, &geometry);
    CornerPinParams params{};
    std::memcpy(params.doubles, geometry.inverse_x, 25 * sizeof(double));
    // The CPU's bounds on homogeneous weights and source coordinates.
    constexpr double kTiny = 1e-12;
    put_double(params.doubles + 50, kTiny);
    put_double(params.doubles + 52, 1.0 + kTiny);
    params.renderable = geometry.renderable;
    params.edge_repeat = geometry.edge_repeat;
    params.output_x0 = geometry.output_x0;
    params.output_x1 = geometry.output_x1;
    params.output_y0 = geometry.output_y0;
    params.output_y1 = geometry.output_y1;
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("corner_pin", textures, &params, sizeof params, output->width, output->height);
}

// Triangle lists per 32 x 32 tile, each in triangle order, so that a pixel
// meets its triangles in the order the CPU tries them.
struct MeshTextures {
    std::vector<uint32_t> planes, bounds, bins, indices;
    uint32_t tiles_x = 0, tiles_y = 0, index_rows = 0;
};

bool mesh_textures(const std::vector<tavik_warp_mesh_triangle>& triangles, uint32_t width, uint32_t height,
                   MeshTextures& out) {
    out.tiles_x = (width + kMeshTile - 1) / kMeshTile;
    out.tiles_y = (height + kMeshTile - 1) / kMeshTile;
    const size_t tiles = size_t{out.tiles_x} * out.tiles_y;
    out.planes.resize(triangles.size() * 24);
    out.bounds.resize(triangles.size() * 4);
    out.bins.assign(tiles * 4, 0);
    auto for_each_tile = [&](const tavik_warp_mesh_triangle& t, auto&& visit) {
        if (t.x1 <= t.x0 || t.y1 <= t.y0) {
            return;
        }
        for (uint32_t ty = uint32_t(t.y0) / kMeshTile; ty <= uint32_t(t.y1 - 1) / kMeshTile; ++ty) {
            for (uint32_t tx = uint32_t(t.x0) / kMeshTile; tx <= uint32_t(t.x1 - 1) / kMeshTile; ++tx) {
                visit(size_t{ty} * out.tiles_x + tx);
            }
        }
    };
    for (size_t i = 0; i < triangles.size(); ++i) {
        const tavik_warp_mesh_triangle& t = triangles[i];
        const double values[12] = {t.c[0], t.c[2], t.c[4], t.c[1], t.c[3], t.c[5],
                                   t.u[0], t.u[1], t.u[2], t.v[0], t.v[1], t.v[2]};
        std::memcpy(out.planes.data() + i * 24, values, sizeof values);
        const int32_t box[4] = {t.x0, t.x1, t.y0, t.y1};
        std::memcpy(out.bounds.data() + i * 4, box, sizeof box);
        for_each_tile(t, [&](size_t tile) { ++out.bins[tile * 4 + 1]; });
    }
    uint32_t total = 0;
    for (size_t tile = 0; tile < tiles; ++tile) {
        out.bins[tile * 4] = total;
        total += out.bins[tile * 4 + 1];
    }
    out.index_rows = std::max<uint32_t>(1, (total + kIndexRow - 1) / kIndexRow);
    out.indices.assign(size_t{out.index_rows} * kIndexRow, 0);
    std::vector<uint32_t> filled(tiles, 0);
    for (size_t i = 0; i < triangles.size(); ++i) {
        for_each_tile(triangles[i], [&](size_t tile) {
            out.indices[out.bins[tile * 4] + filled[tile]++] = static_cast<uint32_t>(i);
        });
    }
    return true;
}

bool encode_mesh(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const double* grid, int32_t cols,
                 int32_t rows) {
    if (tavik_warp_mesh_pixels_validate(grid, cols, rows) != 0) {
        return false;
    }
    if (tavik_warp_mesh_pixels_is_identity(grid, cols, rows) != 0) {
        return frame.frame().copy_texture(input, output);
    }
    MeshTextures textures_data;
    std::vector<tavik_warp_mesh_triangle> triangles;
    try {
        triangles.resize(size_t{2} * static_cast<size_t>(cols - 1) * static_cast<size_t>(rows - 1));
        if (tavik_warp_mesh_triangles(grid, cols, rows, static_cast<int>(input->width),
                                      static_cast<int>(input->height), triangles.data(), triangles.size()) != 0 ||
            !mesh_textures(triangles, input->width, input->height, textures_data)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto count = static_cast<uint32_t>(triangles.size());
    GlEffectTexture* planes = frame.texture({6, count, 7, 1});
    GlEffectTexture* bounds = frame.texture({count, 1, 7, 1});
    GlEffectTexture* bins = frame.texture({textures_data.tiles_x, textures_data.tiles_y, 7, 1});
    GlEffectTexture* indices = frame.texture({kIndexRow, textures_data.index_rows, 3, 1});
    if (planes == nullptr || bounds == nullptr || bins == nullptr || indices == nullptr ||
        !frame.frame().upload(planes, textures_data.planes.data(), 6 * 16) ||
        !frame.frame().upload(bounds, textures_data.bounds.data(), size_t{count} * 16) ||
        !frame.frame().upload(bins, textures_data.bins.data(), size_t{textures_data.tiles_x} * 16) ||
        !frame.frame().upload(indices, textures_data.indices.data(), size_t{kIndexRow} * 4)) {
        return false;
    }
    WarpMeshParams params{};
    put_double(params.epsilon, 1e-9);
    params.tile = kMeshTile;
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output, planes, bounds, bins, indices};
    return frame.dispatch("warp_mesh", textures, &params, sizeof params, output->width, output->height);
}

} // namespace

bool encode_gl_corner_pin(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_corner_pin_op>(op);
    if (tavik_corner_pin_validate(&p.block) != 0 || p.edge_repeat > 1) {
        return false;
    }
    return encode_corners(frame, input, output, p.block, static_cast<int>(p.edge_repeat));
}

bool encode_gl_basic_3d(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_basic_3d_parameters>(op);
    tavik_basic_3d_geometry geometry{};
    if (tavik_basic_3d_prepare_geometry(&block, &geometry) != 0) {
        return false;
    }
    if (geometry.specular_active == 0) {
        return encode_corners(frame, input, output, geometry.corners, 0);
    }
    GlEffectTexture* lit = input;
    if (tavik_corner_pin_is_identity(&geometry.corners) == 0) {
        lit = frame.texture({input->width, input->height, 6, 0});
        if (lit == nullptr || !encode_corners(frame, input, lit, geometry.corners, 0)) {
            return false;
        }
    }
    Basic3dSpecularParams params{};
    put_double(params.doubles, geometry.specular_center_x);
    put_double(params.doubles + 2, geometry.specular_center_y);
    put_double(params.doubles + 4, geometry.specular_radius);
    put_double(params.doubles + 6, geometry.specular_intensity);
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {lit, output};
    return frame.dispatch("basic_3d_specular", textures, &params, sizeof params, output->width, output->height);
}

bool encode_gl_magnify(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    tavik_magnify_parameters block;
    double aspect;
    std::memcpy(&block, op.parameters, sizeof block);
    std::memcpy(&aspect, op.parameters + sizeof block, sizeof aspect);
    if (tavik_magnify_validate(&block, aspect) != 0) {
        return false;
    }
    tavik_magnify_geometry geometry{};
    if (block.magnification == 1.0 ||
        tavik_magnify_geometry_prepare(&block, static_cast<int>(input->width), static_cast<int>(input->height),
                                       &geometry, aspect) != 0) {
        return block.magnification == 1.0 && frame.frame().copy_texture(input, output);
    }
    MagnifyParams params{};
    const double values[6] = {geometry.cx, geometry.cy, aspect, block.magnification, block.size,
                              std::min(block.feather, block.size)};
    std::memcpy(params.doubles, values, sizeof values);
    params.square = block.shape == 1 ? 1 : 0;
    params.output_x0 = geometry.output_x0;
    params.output_x1 = geometry.output_x1;
    params.output_y0 = geometry.output_y0;
    params.output_y1 = geometry.output_y1;
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch("magnify", textures, &params, sizeof params, output->width, output->height);
}

bool encode_gl_mirror_slanted(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                              const tavik_mirror_parameters& block, double aspect) {
    const auto width = static_cast<int>(input->width);
    const auto height = static_cast<int>(input->height);
    std::vector<tavik_mirror_row> rows;
    std::vector<uint32_t> spans;
    try {
        rows.resize(input->height);
        spans.assign(size_t{input->height} * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    double steps[2];
    double line[4];
    if (tavik_mirror_geometry(width, height, &block, rows.data(), steps, aspect) != 0 ||
        tavik_mirror_line(width, height, &block, aspect, line) != 0) {
        return false;
    }
    for (size_t y = 0; y < rows.size(); ++y) {
        spans[y * 4] = static_cast<uint32_t>(rows[y].first);
        spans[y * 4 + 1] = static_cast<uint32_t>(rows[y].end);
    }
    GlEffectTexture* table = frame.texture({1, input->height, 7, 1});
    if (table == nullptr || !frame.frame().upload(table, spans.data(), 16)) {
        return false;
    }
    MirrorLineParams params{};
    std::memcpy(params.doubles, line, sizeof line);
    put_double(params.doubles + 8, aspect);
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output, table};
    return frame.dispatch("mirror", textures, &params, sizeof params, output->width, output->height);
}

bool encode_gl_primaries_uniform_gamma(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                                       const tavik_primaries_parameters& block) {
    std::unique_ptr<tavik_primaries_plan, void (*)(tavik_primaries_plan*)> plan(tavik_primaries_plan_new(&block, 1),
                                                                                tavik_primaries_plan_free);
    if (!plan || tavik_primaries_plan_uniform_gamma(plan.get()) == 0) {
        return false;
    }
    const uint16_t* range = tavik_primaries_plan_pre16(plan.get());
    const uint16_t* offset = tavik_primaries_plan_post16(plan.get());
    const uint8_t* luma = tavik_primaries_plan_luma8(plan.get());
    const uint8_t* chroma = tavik_primaries_plan_chroma8(plan.get());
    if (range == nullptr || offset == nullptr || luma == nullptr || chroma == nullptr) {
        return false;
    }
    constexpr size_t kEntries = 3 * 65536;
    PrimariesUniformGammaParams params{};
    GlEffectTexture* range_table = upload_lut16(frame, {range, kEntries}, params.rows);
    GlEffectTexture* offset_table = upload_lut16(frame, {offset, kEntries}, params.rows + 3);
    if (range_table == nullptr || offset_table == nullptr) {
        return false;
    }
    double weights[14];
    tavik_primaries_ycbcr_weights(weights, weights + 9);
    std::memcpy(params.doubles, weights, sizeof weights);
    std::memcpy(params.luma, luma, sizeof params.luma);
    std::memcpy(params.chroma, chroma, sizeof params.chroma);
    params.width = output->width;
    params.height = output->height;
    GlEffectTexture* textures[] = {input, output, range_table, offset_table};
    return frame.dispatch("primaries_uniform_gamma", textures, &params, sizeof params, output->width, output->height);
}

bool encode_gl_ultra_key(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op) {
    const auto block = parameters_of<tavik_ultra_key_parameters>(op);
    const auto width = static_cast<int>(input->width);
    const auto height = static_cast<int>(input->height);
    // The derived values only: the context's image and planes stay unused.
    uint8_t no_image = 0;
    uint16_t no_planes = 0;
    tavik_ultra_key_context context{};
    if (tavik_ultra_key_context_init(&context, &no_image, width, height, width * 8, 1, &no_planes,
                                     tavik_ultra_key_scratch_elements(width, height), &block) != 0) {
        return false;
    }
    UltraKeyParams params{};
    std::memcpy(params.doubles, &context.choke_radius, 23 * sizeof(double));
    // The keyer's luma weights, then the constants of its formulas.
    double constants[8] = {0.0, 0.0, 0.0, 1.0 / 6.0, 2.0 / 3.0, 1.0 / 3.0, 1.5, 0.25};
    tavik_ultra_key_luma_weights(constants);
    std::memcpy(params.doubles + 46, constants, sizeof constants);
    params.output_mode = block.output;
    params.hsl_identity = context.hsl_identity;
    params.matte_cleanup = context.matte_cleanup;
    params.width = input->width;
    params.height = input->height;
    GlEffectTexture* matte = frame.texture({input->width, input->height, 3, 0});
    GlEffectTexture* distance = frame.texture({input->width, input->height, 3, 0});
    if (matte == nullptr || distance == nullptr) {
        return false;
    }
    GlEffectTexture* first[] = {input, matte, distance};
    if (!frame.dispatch("ultra_key_matte", first, &params, sizeof params, input->width, input->height)) {
        return false;
    }
    // Choke then soften, each along rows (matte into distance) then columns
    // (back into the matte).
    for (int pass = 1; pass <= 4; ++pass) {
        if (tavik_ultra_key_pass_runs(&context, pass) == 0) {
            continue;
        }
        const bool choke = pass <= 2;
        const double radius = choke ? context.choke_radius : context.soften_radius;
        put_double(params.doubles + 62, radius);
        params.taps = static_cast<int32_t>(std::ceil(radius));
        params.choke = choke ? 1 : 0;
        params.vertical = pass % 2 == 0 ? 1 : 0;
        GlEffectTexture* planes[] = {params.vertical != 0 ? distance : matte, params.vertical != 0 ? matte : distance};
        if (!frame.dispatch("ultra_key_neighbourhood", planes, &params, sizeof params, input->width, input->height)) {
            return false;
        }
    }
    GlEffectTexture* last[] = {input, output, matte, distance};
    return frame.dispatch("ultra_key_final", last, &params, sizeof params, output->width, output->height);
}

bool encode_gl_warp_stabilizer(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                               const tavik_gpu_op& op) {
    const auto p = parameters_of<tavik_warp_stabilizer_op>(op);
    if (p.mode == 0) {
        return tavik_corner_pin_validate_extended(&p.block) == 0 && encode_corners(frame, input, output, p.block, 0);
    }
    return p.mode == 1 && p.grid != nullptr && encode_mesh(frame, input, output, p.grid, p.cols, p.rows);
}

} // namespace tavik
